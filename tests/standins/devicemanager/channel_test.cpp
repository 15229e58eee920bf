// Channels of the simulated device: the password challenge and the knobs that tests and
// the demo turn.
#include "SimTestSupport.h"

#include <algorithm>
#include <thread>

using namespace simtest;

namespace {

// The right answer in the password test is made from this text, so it has to change together with
// the password given to SetPassword there.
const char kSecretSha1[] = "e53e230f35ee1f058832fec639bce320e95a6ebf";  // SHA-1 of "secret"

// Builds a complete successful answer around an XML body, so tests can compare whole messages. The
// length is counted in bytes: "<list></list>" gives 13.
std::string Xml(const std::string& body)
{
    return "DFTP/1.0 200\r\nContent-type: text/xml\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The challenges a link has been shown, in order, each as tries allowed and tries left: {3, 2} is
// the second question after one wrong answer.
typedef std::vector<std::pair<LONG, LONG>> Challenges;

} // namespace

// Follows one device's tries through several links in turn. The count belongs to the device and
// not to the channel, so the order of the blocks matters.
TEST_F(SimTest, PasswordChallengeCostsTriesAndLocks)
{
    ASSERT_TRUE(sim->SetPassword(device, L"secret", 3));
    // The wrong answer has the length of a SHA-1 digest, 20 bytes, so it is turned down for its
    // content and not for its size.
    const std::string right = Digest(kSecretSha1), wrong(20, 'w');
    long allowed = 0, left = 0;
    // Starts as true so that the check for false below shows the call really wrote it.
    bool locked = true;
    {
        RawLink link;
        // The link gives one answer for each challenge. The first question shows 3 tries left, the
        // wrong answer costs one, the next shows 2, and the right answer opens the channel.
        link.answers = {wrong, right};
        ASSERT_EQ(S_OK, link.Open());
        EXPECT_EQ((Challenges{{3, 3}, {3, 2}}), link.challenges);
        ASSERT_TRUE(sim->GetPasswordState(device, &allowed, &left, &locked));
        EXPECT_EQ(3, left);  // a right answer gives the tries back
        EXPECT_FALSE(locked);
        EXPECT_EQ(0u, link.Exchange("LIST / DFTP/1.0\r\n\r\n").find("DFTP/1.0 200\r\n"));
    }
    {
        // No answer (the user cancelled) refuses the channel and costs nothing.
        RawLink link;
        link.answers = {""};
        EXPECT_EQ(VMO_E_CHANNEL_REFUSED, link.Open());
        // Asked once and not again: an empty answer ends the attempt instead of bringing up a
        // second challenge.
        EXPECT_EQ((Challenges{{3, 3}}), link.challenges);
        ASSERT_TRUE(sim->GetPasswordState(device, &allowed, &left, &locked));
        EXPECT_EQ(3, left);
    }
    {
        RawLink link;
        // All three tries go within one Open: the questions show 3, 2 and 1 left, and after the
        // third wrong answer the count is 0 and the device is locked.
        link.answers = {wrong, wrong, wrong};
        EXPECT_EQ(VMO_E_CHANNEL_REFUSED, link.Open());
        EXPECT_EQ((Challenges{{3, 3}, {3, 2}, {3, 1}}), link.challenges);
        ASSERT_TRUE(sim->GetPasswordState(device, &allowed, &left, &locked));
        EXPECT_EQ(0, left);
        EXPECT_TRUE(locked);
    }
    {
        RawLink link;
        // Even the right answer does not help once the device is locked.
        link.answers = {right};
        EXPECT_EQ(VMO_E_CHANNEL_REFUSED, link.Open());  // locked: not even asked
        EXPECT_TRUE(link.challenges.empty());
    }
    // Taking the password away also ends the lock: the next link opens without being asked
    // anything.
    ASSERT_TRUE(sim->SetPassword(device, nullptr, 0));
    RawLink open;
    EXPECT_EQ(S_OK, open.Open());
    EXPECT_TRUE(open.challenges.empty());
    RawLink other;
    // With no password set, it is the channel name that gets this one refused.
    EXPECT_EQ(VMO_E_CHANNEL_REFUSED, other.Open(L"VMO_OTHER"));
}

// Pulling the device out must end an open channel, make later writes fail and leave nothing to
// connect to.
TEST_F(SimTest, RemovalClosesChannelsOnTheDeviceThread)
{
    RawLink link;
    ASSERT_EQ(S_OK, link.Open());
    ASSERT_TRUE(sim->RemoveDevice(device));
    // The closing is reported from another thread, so the test waits for it, up to five seconds,
    // before looking at the link.
    ASSERT_TRUE(link.WaitClosed(5000));
    // Code that handles a close must therefore expect it on a thread other than the one that
    // opened the channel.
    EXPECT_NE(GetCurrentThreadId(), link.closeThread);
    EXPECT_TRUE(FAILED(link.Send("LIST / DFTP/1.0\r\n\r\n")));
    RawLink again;
    EXPECT_NE(S_OK, again.Open());  // no device left
}

// A channel can be cut after a number of packets or on reaching a given verb. In both cases the
// link sees it close.
TEST_F(SimTest, DroppedChannels)
{
    WriteFileBytes(card + L"\\blob", std::string(1000, 'b'));
    // Two packets of 64 bytes get through before the cut, which makes 128 bytes: the 78-byte
    // header and the first 50 bytes of the file.
    Update([](SimDeviceSettings& s) { s.receiveSize = 64; s.dropAfterPackets = 2; });
    {
        RawLink link;
        ASSERT_EQ(S_OK, link.Open());
        EXPECT_EQ(S_OK, link.Send("GET /SDCard/blob DFTP/1.0\r\n\r\n"));
        // Asks for more than can come, so that a device sending too much would be noticed.
        EXPECT_EQ(128u, link.Bytes(1000, 5000).size());
        EXPECT_TRUE(link.WaitClosed(5000));
    }
    // Update changes the settings already in force, so the packet knob has to be set back to 0
    // before the verb knob is tested alone.
    Update([](SimDeviceSettings& s) { s.dropAfterPackets = 0; strcpy(s.dropAtVerb, "GET"); });
    RawLink link;
    ASSERT_EQ(S_OK, link.Open());
    // Other verbs work normally on the same channel; the cut comes with the GET.
    EXPECT_EQ(0u, link.Exchange("LIST / DFTP/1.0\r\n\r\n").find("DFTP/1.0 200"));
    EXPECT_EQ(S_OK, link.Send("GET /SDCard/blob DFTP/1.0\r\n\r\n"));
    EXPECT_TRUE(link.WaitClosed(5000));
    // The drop comes before any part of the answer is sent.
    EXPECT_EQ("", link.Bytes(1, 100));
}

// A stall differs from a drop in that the channel stays open and simply goes quiet, which a caller
// can notice only by a timeout.
TEST_F(SimTest, StalledChannels)
{
    WriteFileBytes(card + L"\\blob", std::string(1000, 'b'));
    Update([](SimDeviceSettings& s) { s.receiveSize = 64; s.stallAfterPackets = 1; });
    {
        RawLink link;
        ASSERT_EQ(S_OK, link.Open());
        EXPECT_EQ(S_OK, link.Send("GET /SDCard/blob DFTP/1.0\r\n\r\n"));
        // One packet of 64 bytes arrives, then the half second runs out without more.
        EXPECT_EQ(64u, link.Bytes(1000, 500).size());
        EXPECT_FALSE(link.closed);
    }
    Update([](SimDeviceSettings& s) { s.stallAfterPackets = 0; strcpy(s.stallAtVerb, "LIST"); });
    RawLink link;
    ASSERT_EQ(S_OK, link.Open());
    EXPECT_EQ(S_OK, link.Send("LIST / DFTP/1.0\r\n\r\n"));
    // An empty message means that nothing came within 300 ms.
    EXPECT_EQ("", link.Message(300));
    EXPECT_FALSE(link.closed);
    // A stalled device takes nothing more: the PC's packets stay pending.
    EXPECT_EQ(S_OK, link.Send("LIST / DFTP/1.0\r\n\r\n"));
    IChannelQueue* queue = nullptr;
    ASSERT_EQ(S_OK, link.channel()->QueryInterface(IID_IChannelQueue, reinterpret_cast<void**>(&queue)));
    ULONG packets = 0, bytes = 0;
    EXPECT_EQ(S_OK, queue->GetPending(&packets, &bytes));
    queue->Release();
    // The first LIST was taken and brought on the stall; the second is the one left waiting. "LIST
    // / DFTP/1.0" is 15 characters and the two line ends add 4, hence 19 bytes.
    EXPECT_EQ(1u, packets);
    EXPECT_EQ(19u, bytes);
}

// All steps share one link and one device, and the counters near the end add up what happened
// before them, so a step added earlier may change those numbers.
TEST_F(SimTest, StatusFaultsRawAnswersAndNotices)
{
    WriteFileBytes(card + L"\\keep", "k");
    RawLink link;
    ASSERT_EQ(S_OK, link.Open());
    // The fault replaces the work as well as the answer: the DELETE is answered with 404 and
    // detail 3, and the file is still there.
    ASSERT_TRUE(sim->SetStatusFault(device, "DELETE", 404, 3));
    EXPECT_EQ("DFTP/1.0 404\r\nError-details: 3\r\n\r\n", link.Exchange("DELETE /SDCard/keep DFTP/1.0\r\n\r\n"));
    EXPECT_TRUE(PathExists(card + L"\\keep"));
    // Status 0 clears the fault. The same DELETE now goes through and is followed by a notice for
    // the path, which must be read before the next exchange.
    ASSERT_TRUE(sim->SetStatusFault(device, "DELETE", 0, 0));
    EXPECT_EQ("DFTP/1.0 200\r\n\r\n", link.Exchange("DELETE /SDCard/keep DFTP/1.0\r\n\r\n"));
    EXPECT_EQ("UPDATE /SDCard/keep DFTP/1.0\r\n\r\n", link.Message());

    // Two answers in a row, the first with a lower-case protocol name and the second with another
    // version. They must arrive byte for byte, with nothing corrected.
    const std::string raw = "dftp/1.0 200\r\nX: y\r\n\r\nDFTP/1.1 200\r\n\r\n";
    ASSERT_TRUE(sim->SetRawResponse(device, raw.data(), (ULONG)raw.size(), 5));
    // Forgets the packets of the earlier answers so that the count below covers the raw bytes
    // alone.
    link.packetSizes.clear();
    EXPECT_EQ(S_OK, link.Send("LIST / DFTP/1.0\r\n\r\n"));
    EXPECT_EQ(raw, link.Bytes(raw.size()));
    // Rounds up: 38 bytes in packets of 5 make (38 + 4) / 5 = 8, seven full ones and a last one of
    // 3.
    ASSERT_EQ((raw.size() + 4) / 5, link.packetSizes.size());
    EXPECT_EQ(5u, link.packetSizes[0]);
    // Only the next request is answered raw.
    EXPECT_EQ(0u, link.Exchange("LIST / DFTP/1.0\r\n\r\n").find("DFTP/1.0 200\r\nContent-type: text/xml"));

    // The path and the extra header line go out as given; the %20 is neither decoded nor encoded
    // again.
    ASSERT_TRUE(sim->SendNotice(device, "/SDCard/DCIM/a%20b.jpg", "Change: 1\r\n"));
    EXPECT_EQ("UPDATE /SDCard/DCIM/a%20b.jpg DFTP/1.0\r\nChange: 1\r\n\r\n", link.Message());
    EXPECT_EQ(S_OK, link.Send("DFTP/1.0 200\r\n\r\n"));
    // The device answers this LIST after it has been sent the acknowledgement, so the counters are
    // read once both have been dealt with.
    EXPECT_EQ(0u, link.Exchange("LIST / DFTP/1.0\r\n\r\n").find("DFTP/1.0 200"));
    SimDeviceCounters counters;
    ASSERT_TRUE(sim->GetCounters(device, &counters));
    // One notice came from the DELETE and one from SendNotice. Only the second was acknowledged,
    // hence a single ack.
    EXPECT_EQ(2u, counters.noticesSent);
    EXPECT_EQ(1u, counters.acksReceived);

    Update([](SimDeviceSettings& s) { s.sendNotices = false; });
    EXPECT_EQ("DFTP/1.0 200\r\n\r\n", link.Exchange("MKDIR /SDCard/quiet/ DFTP/1.0\r\n\r\n"));
    EXPECT_EQ(0u, link.Exchange("LIST / DFTP/1.0\r\n\r\n").find("DFTP/1.0 200"));  // no notice between
}

TEST_F(SimTest, CardExchangeSizeAndFreeSpace)
{
    RawLink link;
    ASSERT_EQ(S_OK, link.Open());
    // The used size is the total less the free space: 5000 - 1000 = 4000.
    Update([](SimDeviceSettings& s) { s.totalSize = 5000; s.freeSize = 1000; s.maxFileSize = 4000; });
    EXPECT_EQ(Xml("<list><root><name>SDCard</name><totalsize>5000</totalsize><usedsize>4000</usedsize>"
                  "<maxfilesize>4000</maxfilesize></root></list>"),
              link.Exchange("LIST / DFTP/1.0\r\n\r\n"));
    // One byte more than the 1000 free. The file is well below the 4000-byte maximum, so it is the
    // free space that refuses it.
    EXPECT_EQ("DFTP/1.0 507\r\nError-details: 9\r\n\r\n",
              link.Exchange("PUT /SDCard/f DFTP/1.0\r\nContent-length: 1001\r\n\r\n" + std::string(1001, 'f')));

    // The card's own notice, then one for each top-level item of the card taken out and of
    // the one put in, each once, in no particular order. A LIST after them sees no more.
    auto notices = [&](const std::vector<std::string>& paths) {
        std::vector<std::string> expected, got;
        for (const std::string& path : paths)
            expected.push_back("UPDATE " + path + " DFTP/1.0\r\n\r\n");
        // Reads as many messages as are expected. One too many would be left over and turn up in
        // place of the next answer.
        for (size_t i = 0; i < expected.size(); ++i)
            got.push_back(link.Message());
        // The first message stays where it is, because the card's own notice must come first; the
        // rest are sorted as their order is open. Callers must therefore pass at least one path.
        std::sort(expected.begin() + 1, expected.end());
        // Guards the step past the first element, which an empty vector does not have.
        if (!got.empty())
            std::sort(got.begin() + 1, got.end());
        return got == expected ? ::testing::AssertionSuccess()
                               : ::testing::AssertionFailure() << ::testing::PrintToString(got);
    };
    // Written straight into the folder and not through the device, so these items are first
    // announced when the card is swapped.
    CreateDirectoryW((card + L"\\DCIM").c_str(), nullptr);
    WriteFileBytes(card + L"\\Both.txt", "1");
    std::wstring other = root + L"\\second";
    CreateDirectoryW(other.c_str(), nullptr);
    WriteFileBytes(other + L"\\other.txt", "22");
    SetTime(other + L"\\other.txt", 86400);
    // A folder whose name differs from the first card's Both.txt in case alone. The two count as
    // one path, which is announced once, in the old card's spelling.
    CreateDirectoryW((other + L"\\both.txt").c_str(), nullptr);
    // With a free size of -1 the used size comes from the files themselves: 2 bytes for other.txt,
    // where the fixed numbers would have given 4000.
    Update([&](SimDeviceSettings& s) { lstrcpyW(s.cardFolder, other.c_str()); s.freeSize = -1; });
    EXPECT_TRUE(notices({"/SDCard", "/SDCard/DCIM", "/SDCard/Both.txt", "/SDCard/other.txt"}));
    EXPECT_EQ(Xml("<list><totalsize>5000</totalsize><usedsize>2</usedsize>"
                  "<directory><name>both.txt</name><attrib>N</attrib></directory>"
                  "<file><name>other.txt</name><size>2</size><lastmod>86400</lastmod><attrib>A</attrib></file></list>"),
              link.Exchange("LIST /SDCard DFTP/1.0\r\n\r\n"));

    // An empty folder name means no card. The root listing then has no entries and the old card
    // path is answered with 404.
    Update([](SimDeviceSettings& s) { s.cardFolder[0] = 0; });  // card taken out
    EXPECT_TRUE(notices({"/SDCard", "/SDCard/both.txt", "/SDCard/other.txt"}));
    EXPECT_EQ(Xml("<list></list>"), link.Exchange("LIST / DFTP/1.0\r\n\r\n"));
    EXPECT_EQ("DFTP/1.0 404\r\nError-details: 14\r\n\r\n", link.Exchange("LIST /SDCard DFTP/1.0\r\n\r\n"));

    // A card of another name: the old card's items under the old name.
    Update([&](SimDeviceSettings& s) { lstrcpyW(s.cardFolder, other.c_str()); });
    // With no card before, there are just the new card's own notice and its two items.
    EXPECT_TRUE(notices({"/SDCard", "/SDCard/both.txt", "/SDCard/other.txt"}));
    // Folder and name change in one update, so the device sees a single swap.
    Update([&](SimDeviceSettings& s) { lstrcpyW(s.cardFolder, card.c_str()); lstrcpyW(s.cardName, L"Card2"); });
    // Both spellings of both.txt appear this time, since the card names make them different paths.
    // The card's own notice comes under the new name.
    EXPECT_TRUE(notices({"/Card2", "/SDCard/both.txt", "/SDCard/other.txt", "/Card2/DCIM", "/Card2/Both.txt"}));
    EXPECT_EQ(0u, link.Exchange("LIST / DFTP/1.0\r\n\r\n").find("DFTP/1.0 200"));
}

// Lower bounds only: the knobs slow the device down by at least what they say.
TEST_F(SimTest, DelayAndLinkRate)
{
    WriteFileBytes(card + L"\\blob", std::string(4000, 'b'));
    RawLink link;
    ASSERT_EQ(S_OK, link.Open());
    Update([](SimDeviceSettings& s) { s.responseDelayMs = 300; });
    DWORD start = GetTickCount();
    EXPECT_EQ(0u, link.Exchange("LIST / DFTP/1.0\r\n\r\n").find("DFTP/1.0 200"));
    // 50 ms below the setting, as GetTickCount moves in steps of several milliseconds. The
    // unsigned difference also stays right when the counter wraps.
    EXPECT_GE(GetTickCount() - start, 250u);

    Update([](SimDeviceSettings& s) { s.responseDelayMs = 0; s.linkRate = 20000; });
    start = GetTickCount();
    // The header is 78 bytes, so 4078 bytes pass at 20000 a second, which takes about 204 ms; the
    // bound below leaves room for the coarse clock.
    EXPECT_EQ(4000u + 78u, link.Exchange("GET /SDCard/blob DFTP/1.0\r\n\r\n").size());
    EXPECT_GE(GetTickCount() - start, 150u);
}

namespace {

// Announced packets once they have stopped coming for a while.
LONG SettledAnnouncements(RawLink& link)
{
    // No count is -1, so the loop body runs at least once. It ends when two readings 150 ms apart
    // agree; a longer pause in a slow transfer would be taken for the end.
    LONG seen = -1;
    while (seen != link.announced.load()) {
        seen = link.announced.load();
        Sleep(150);
    }
    return seen;
}

// Bytes the PC has written that the device has not yet taken. It also gives 0 when the channel
// offers no queue interface.
ULONG PendingBytes(IChannel* channel)
{
    IChannelQueue* queue = nullptr;
    if (FAILED(channel->QueryInterface(IID_IChannelQueue, reinterpret_cast<void**>(&queue))) || !queue)
        return 0;
    ULONG packets = 0, bytes = 0;
    queue->GetPending(&packets, &bytes);
    queue->Release();
    return bytes;
}

} // namespace

// A full window is refilled only once the PC has read it down to half, in one burst; the
// device's endpoint holds at most 2 MiB of the PC's packets and makes the writer wait,
// until the device takes them or the channel closes.
TEST_F(SimTest, WindowRefillsInBurstsAndTheEndpointPushesBack)
{
    // 8 MiB, twice the window, so that the device still has data to send after the refill.
    WriteFileBytes(card + L"\\big", std::string(8 << 20, 'g'));
    RawLink link;
    ASSERT_EQ(S_OK, link.Open());
    ASSERT_EQ(S_OK, link.Send("GET /SDCard/big DFTP/1.0\r\n\r\n"));
    const LONG full = SettledAnnouncements(link);
    EXPECT_EQ(256, full);  // 4 MiB in packets of 16 KiB
    // 64 KiB, four times the packet size in use, so each read takes one whole packet.
    std::vector<BYTE> packet(0x10000);
    ULONG got = 0;
    // 64 packets of 16 KiB are 1 MiB. That leaves 3 of the 4 MiB unread, still above half, so
    // nothing new may be announced.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(S_OK, link.channel()->ReadPacket(packet.data(), (ULONG)packet.size(), &got));
    EXPECT_EQ(full, SettledAnnouncements(link));  // 3 MiB unread: still waiting
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(S_OK, link.channel()->ReadPacket(packet.data(), (ULONG)packet.size(), &got));
    // 128 packets read leave 2 MiB, and the 2 MiB sent to fill up again are another 128 packets:
    // 384 in all.
    EXPECT_EQ(full + 128, SettledAnnouncements(link));  // down to 2 MiB: filled up again
    link.Close();

    // 1 MiB/s: a 4 MiB body written at once fills the endpoint.
    Update([](SimDeviceSettings& s) { s.linkRate = 1 << 20; });
    RawLink up;
    ASSERT_EQ(S_OK, up.Open());
    ASSERT_EQ(S_OK, up.Send("PUT /SDCard/up DFTP/1.0\r\nContent-length: 4194304\r\n\r\n"));
    // Written by the writer thread while this one reads them, so they have to be atomic.
    std::atomic<int> written{0};
    std::atomic<HRESULT> last{S_OK};
    std::thread writer([&]() {
        // 16 KiB a piece; 256 of them make exactly the 4194304 bytes announced in the request.
        const std::string piece(0x4000, 'u');
        for (int i = 0; i < 256; ++i) {
            // Send blocks here while the endpoint is full. The count goes up after a successful
            // return, so it tells how far the writer has come.
            HRESULT hr = up.Send(piece);
            last = hr;
            if (FAILED(hr))
                return;
            ++written;
        }
    });
    Sleep(1000);
    EXPECT_LE(PendingBytes(up.channel()), 2u << 20);
    // After a second the device has taken about 1 MiB and up to 2 MiB wait in the endpoint. That
    // is some 192 pieces, so the writer must still be held.
    EXPECT_LT(written.load(), 256);
    const DWORD removed = GetTickCount();
    ASSERT_TRUE(sim->RemoveDevice(device));
    // Ends only if the removal wakes the blocked writer. The result of the last Send is read after
    // this.
    writer.join();
    EXPECT_LT(GetTickCount() - removed, 2000u);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PIPE_NOT_CONNECTED), last.load());
}
