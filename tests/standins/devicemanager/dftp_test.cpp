// The simulated device's DFTP/1.0 file service, byte for byte, over a raw channel.
#include "SimTestSupport.h"

using namespace simtest;

namespace {

// Plays the PC side of DFTP/1.0 against the simulated device and compares whole replies with
// literal text. The helpers build the expected replies and notices, the fixture lays down a small
// known card, and the tests send raw packets over a RawLink, then look at the card folder on disk
// and at the device's counters. Replies and notices share one stream per channel, so while notices
// are on, a test must read and acknowledge them in the order the device sends them before it can
// expect its next reply. Uploads are also watched half done, which is why several tests poll.
const char kAck[] = "DFTP/1.0 200\r\n\r\n";

// Content-length is taken from the body, so a test states the XML alone. For STAT /SDCard the body
// "<directory><name>/SDCard</name><attrib>N</attrib></directory>" is 61 bytes and the header must
// say 61.
std::string Xml(const std::string& body)
{
    return "DFTP/1.0 200\r\nContent-type: text/xml\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A refusal has no body and no Content-length: the blank line ends it. Refused(404, 4) gives
// "DFTP/1.0 404", then "Error-details: 4", then the blank line.
std::string Refused(int status, int details)
{
    return "DFTP/1.0 " + std::to_string(status) + "\r\nError-details: " + std::to_string(details) + "\r\n\r\n";
}

// The path goes in as given, so callers pass it the way the device writes it: still
// percent-escaped, as in new%23.txt, and without a trailing slash for a folder.
std::string Notice(const std::string& path)
{
    return "UPDATE " + path + " DFTP/1.0\r\n\r\n";
}

class DftpTest : public SimTest
{
protected:
    // The two files hold 8 and 5 bytes, the 13 that the tests expect as used space. Folders come
    // before the files put in them, and times are set after the contents because writing a file
    // moves its last-write time.
    void SetUp() override
    {
        SimTest::SetUp();
        CreateDirectoryW((card + L"\\DCIM").c_str(), nullptr);
        CreateDirectoryW((card + L"\\Empty").c_str(), nullptr);
        WriteFileBytes(card + L"\\DCIM\\a b.jpg", "JPEGDATA");
        WriteFileBytes(card + L"\\notes.txt", "hello");
        SetTime(card + L"\\DCIM\\a b.jpg", 1000000000);
        SetTime(card + L"\\notes.txt", 1234567890);
    }
    // Takes the next message on the link, so the notice has to be the very next thing the device
    // sent there. A notice left unread would be taken for the reply to the following request.
    void Acknowledge(RawLink& link, const std::string& path)
    {
        EXPECT_EQ(Notice(path), link.Message());
        EXPECT_EQ(S_OK, link.Send(kAck));
    }
};

} // namespace

TEST_F(DftpTest, ReadingVerbsAnswerByteExactly)
{
    RawLink link;
    ASSERT_EQ(S_OK, link.Open());
    // Rows cover the points where the verbs differ. LIST gives bare entry names, folders ahead of
    // files, while STAT gives the full path, unescaped and without its trailing slash. The card's
    // name matches in lower case too, and listing DCIM still reports 13 used bytes, the whole
    // card's figure, although that folder holds 8.
    const struct { const char* request; std::string response; } table[] = {
        {"LIST / DFTP/1.0\r\n\r\n",
         Xml("<list><root><name>SDCard</name><totalsize>1073741824</totalsize><usedsize>13</usedsize>"
             "<maxfilesize>0</maxfilesize></root></list>")},
        {"LIST /SDCard DFTP/1.0\r\n\r\n",
         Xml("<list><totalsize>1073741824</totalsize><usedsize>13</usedsize>"
             "<directory><name>DCIM</name><attrib>N</attrib></directory>"
             "<directory><name>Empty</name><attrib>N</attrib></directory>"
             "<file><name>notes.txt</name><size>5</size><lastmod>1234567890</lastmod><attrib>A</attrib></file></list>")},
        {"LIST /sdcard/DCIM/ DFTP/1.0\r\n\r\n",
         Xml("<list><totalsize>1073741824</totalsize><usedsize>13</usedsize>"
             "<file><name>a b.jpg</name><size>8</size><lastmod>1000000000</lastmod><attrib>A</attrib></file></list>")},
        {"STAT /SDCard/DCIM/a%20b.jpg DFTP/1.0\r\n\r\n",
         Xml("<file><name>/SDCard/DCIM/a b.jpg</name><size>8</size><lastmod>1000000000</lastmod><attrib>A</attrib></file>")},
        {"STAT /SDCard/DCIM/ DFTP/1.0\r\n\r\n", Xml("<directory><name>/SDCard/DCIM</name><attrib>N</attrib></directory>")},
        {"STAT /SDCard DFTP/1.0\r\n\r\n", Xml("<directory><name>/SDCard</name><attrib>N</attrib></directory>")},
        {"GET /SDCard/notes.txt DFTP/1.0\r\n\r\n",
         "DFTP/1.0 200\r\nContent-type: application/octet-stream\r\nContent-length: 5\r\n\r\nhello"},
        {"GET /SDCard/DCIM/a%20b.jpg DFTP/1.0\r\n\r\n",
         "DFTP/1.0 200\r\nContent-type: application/octet-stream\r\nContent-length: 8\r\n\r\nJPEGDATA"},
    };
    for (const auto& row : table)
        EXPECT_EQ(row.response, link.Exchange(row.request)) << row.request;

    // A write-protected card shows "R" on the card and on every entry.
    Update([](SimDeviceSettings& s) { s.readOnly = true; });
    // The link stays open across the settings change, so the device has to apply the new flag to a
    // channel that already exists, not just to later ones.
    EXPECT_EQ(Xml("<directory><name>/SDCard</name><attrib>R</attrib></directory>"),
              link.Exchange("STAT /SDCard DFTP/1.0\r\n\r\n"));
    EXPECT_EQ(Refused(403, 11), link.Exchange("DELETE /SDCard/notes.txt DFTP/1.0\r\n\r\n"));
}

TEST_F(DftpTest, ChangingVerbsAnswerAndNotify)
{
    RawLink link;
    ASSERT_EQ(S_OK, link.Open());

    // PUT: the body follows in packets of its own, here in two.
    EXPECT_EQ(S_OK, link.Send("PUT /SDCard/DCIM/new%23.txt DFTP/1.0\r\nContent-length: 10\r\n\r\n"));
    // The device must count body bytes across packets: 5 + 5 reaches the announced 10, and the
    // reply is due only then.
    EXPECT_EQ(S_OK, link.Send("01234"));
    EXPECT_EQ(S_OK, link.Send("56789"));
    EXPECT_EQ("DFTP/1.0 200\r\n\r\n", link.Message());
    // The reply comes before the notice, and the channel that made the change is notified as well.
    // The name stays escaped in the notice, while the file on disk is called new#.txt.
    Acknowledge(link, "/SDCard/DCIM/new%23.txt");
    EXPECT_EQ("0123456789", ReadFileBytes(card + L"\\DCIM\\new#.txt"));

    // PUT over an existing file replaces it.
    EXPECT_EQ(S_OK, link.Send("PUT /SDCard/notes.txt DFTP/1.0\r\nContent-length: 3\r\n\r\n"));
    // The head was sent alone, so this exchange sends the three body bytes and reads the reply to
    // the whole PUT.
    EXPECT_EQ("DFTP/1.0 200\r\n\r\n", link.Exchange("abc"));
    Acknowledge(link, "/SDCard/notes.txt");
    EXPECT_EQ("abc", ReadFileBytes(card + L"\\notes.txt"));

    EXPECT_EQ("DFTP/1.0 200\r\n\r\n", link.Exchange("MKDIR /SDCard/Music/ DFTP/1.0\r\n\r\n"));
    // The request named the folder with a trailing slash; the notice drops it.
    Acknowledge(link, "/SDCard/Music");
    EXPECT_TRUE(PathExists(card + L"\\Music"));

    // The request line of COPY and MOVE names the destination, and the source travels in the
    // Original-filename header.
    EXPECT_EQ("DFTP/1.0 200\r\n\r\n",
              link.Exchange("COPY /SDCard/Music/n.txt DFTP/1.0\r\nOriginal-filename: /SDCard/notes.txt\r\n\r\n"));
    Acknowledge(link, "/SDCard/Music/n.txt");
    EXPECT_EQ("abc", ReadFileBytes(card + L"\\Music\\n.txt"));

    // The header's odd capitals are deliberate input: header names have to match without regard to
    // case.
    EXPECT_EQ("DFTP/1.0 200\r\n\r\n",
              link.Exchange("MOVE /SDCard/Music/m.txt DFTP/1.0\r\noriginal-FILENAME: /SDCard/notes.txt\r\n\r\n"));
    // A move changes two paths and so sends two notices, the vanished source first and the new
    // destination second. Reading them the other way round would fail.
    Acknowledge(link, "/SDCard/notes.txt");
    Acknowledge(link, "/SDCard/Music/m.txt");
    EXPECT_FALSE(PathExists(card + L"\\notes.txt"));
    EXPECT_EQ("abc", ReadFileBytes(card + L"\\Music\\m.txt"));

    // Deleting a folder works here because Empty has nothing in it; a filled folder is refused, as
    // the DCIM row of the refusal table shows.
    EXPECT_EQ("DFTP/1.0 200\r\n\r\n", link.Exchange("DELETE /SDCard/Empty DFTP/1.0\r\n\r\n"));
    Acknowledge(link, "/SDCard/Empty");
    EXPECT_EQ("DFTP/1.0 200\r\n\r\n", link.Exchange("DELETE /SDCard/Music/m.txt DFTP/1.0\r\n\r\n"));
    Acknowledge(link, "/SDCard/Music/m.txt");
    EXPECT_FALSE(PathExists(card + L"\\Empty"));
    EXPECT_FALSE(PathExists(card + L"\\Music\\m.txt"));

    // The device takes packets in order: once this is answered, every acknowledgement is in.
    EXPECT_EQ(0u, link.Exchange("LIST / DFTP/1.0\r\n\r\n").find("DFTP/1.0 200"));
    SimDeviceCounters counters;
    ASSERT_TRUE(sim->GetCounters(device, &counters));
    // One notice for each of the two PUTs, the MKDIR, the COPY and the two DELETEs, and two for
    // the MOVE, make 8. A new changing request above must raise this figure and the next.
    EXPECT_EQ(8u, counters.noticesSent);
    EXPECT_EQ(8u, counters.acksReceived);
    EXPECT_EQ(0u, counters.badAcks);
    // An acknowledgement nobody asked for, and one that is not the exact 16 bytes.
    EXPECT_EQ(S_OK, link.Send(kAck));
    EXPECT_EQ(S_OK, link.Send("DFTP/1.0 404\r\n\r\n"));
    // Neither stray packet may draw a reply. If the device answered one of them, this exchange
    // would read that answer in place of the listing.
    EXPECT_EQ(0u, link.Exchange("LIST / DFTP/1.0\r\n\r\n").find("DFTP/1.0 200"));
    ASSERT_TRUE(sim->GetCounters(device, &counters));
    EXPECT_EQ(2u, counters.badAcks);
}

TEST_F(DftpTest, RefusalsCarryStatusAndDetails)
{
    // Small limits let short bodies hit them: 100 bytes for one file and 200 for the card.
    Update([](SimDeviceSettings& s) { s.maxFileSize = 100; s.totalSize = 200; });
    RawLink link;
    ASSERT_EQ(S_OK, link.Open());
    // Details tell apart refusals that share a status: 409 comes with 6 for LIST on a file and
    // with 7 for GET on a folder. The PUT of 101 bytes breaks both limits, as 200 - 103 leaves 97
    // free, yet must get 413, so the file-size limit is checked before free space. The PUT of 100
    // passes the first check and gets 507.
    const struct { std::string request; std::string response; } table[] = {
        {"LIST /SDCard/none DFTP/1.0\r\n\r\n", Refused(404, 4)},
        {"LIST /Other DFTP/1.0\r\n\r\n", Refused(404, 4)},
        {"LIST /SDCard/notes.txt DFTP/1.0\r\n\r\n", Refused(409, 6)},
        {"GET /SDCard/DCIM DFTP/1.0\r\n\r\n", Refused(409, 7)},
        {"GET /SDCard/none DFTP/1.0\r\n\r\n", Refused(404, 4)},
        {"STAT / DFTP/1.0\r\n\r\n", Refused(400, 3)},
        {"MKDIR /SDCard/DCIM/ DFTP/1.0\r\n\r\n", Refused(409, 5)},
        {"MKDIR /SDCard/x/y/ DFTP/1.0\r\n\r\n", Refused(404, 4)},
        {"DELETE /SDCard/DCIM DFTP/1.0\r\n\r\n", Refused(409, 8)},
        {"DELETE /SDCard DFTP/1.0\r\n\r\n", Refused(403, 13)},
        {"MOVE /SDCard/DCIM/a%20b.jpg DFTP/1.0\r\nOriginal-filename: /SDCard/notes.txt\r\n\r\n", Refused(409, 5)},
        {"MOVE /SDCard/DCIM/sub DFTP/1.0\r\nOriginal-filename: /SDCard/DCIM\r\n\r\n", Refused(409, 15)},
        {"MOVE /SDCard/x DFTP/1.0\r\n\r\n", Refused(400, 2)},
        {"COPY /SDCard/D2 DFTP/1.0\r\nOriginal-filename: /SDCard/DCIM\r\n\r\n", Refused(409, 7)},
        {"PUT /SDCard/big DFTP/1.0\r\n\r\n", "DFTP/1.0 411\r\nError-details: 2\r\n\r\n"},
        {"PUT /SDCard/big DFTP/1.0\r\nContent-length: 1x\r\n\r\n", Refused(400, 2)},
        {"PUT /SDCard/big DFTP/1.0\r\nContent-length: 101\r\n\r\n" + std::string(101, 'x'), Refused(413, 10)},
        {"PUT /SDCard/big DFTP/1.0\r\nContent-length: 100\r\n\r\n" + std::string(100, 'x'), Refused(507, 9)},
        {"PUT /SDCard/DCIM DFTP/1.0\r\nContent-length: 1\r\n\r\nx", Refused(409, 7)},
        {"FETCH /SDCard DFTP/1.0\r\n\r\n", Refused(501, 1)},
        {"LIST /SDCard DFTP/1.1\r\n\r\n", Refused(505, 1)},
        {"LIST  /SDCard DFTP/1.0\r\n\r\n", Refused(400, 1)},
        {"LIST /SDCard DFTP/1.0\r\nBroken\r\n\r\n", Refused(400, 2)},
        {"LIST /SDCard DFTP/1.0\r\n", Refused(400, 1)},  // head not ended in its packet
    };
    // 103 of the card's 200 bytes are used: 100 is within the file-size limit but not free.
    WriteFileBytes(card + L"\\filler", std::string(90, 'f'));
    ASSERT_TRUE(sim->CardChanged(device));
    // All rows share one link, so each also tests what the previous one left behind. The body of a
    // refused PUT must be swallowed, or its bytes would be read as the next request, and a refusal
    // must send no notice, or the next row would read that instead of its reply.
    for (const auto& row : table)
        EXPECT_EQ(row.response, link.Exchange(row.request)) << row.request;
    EXPECT_FALSE(PathExists(card + L"\\big"));
    EXPECT_EQ("hello", ReadFileBytes(card + L"\\notes.txt"));
}

TEST_F(DftpTest, ResponsesAreCutToTheReceiveSize)
{
    Update([](SimDeviceSettings& s) { s.receiveSize = 64; s.sendSize = 100; });
    // Since 7 and 256 have no common factor, the first 256 steps run through all byte values,
    // zero, CR and LF among them. A reply treated as text or as a zero-terminated string would not
    // survive the comparison.
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data.push_back((char)(i * 7));
    WriteFileBytes(card + L"\\blob.bin", data);
    RawLink link;
    ASSERT_EQ(S_OK, link.Open());
    USHORT send = 0, receive = 0;
    ASSERT_EQ(S_OK, link.channel()->GetPacketSizes(&send, &receive));
    EXPECT_EQ(100, send);
    EXPECT_EQ(64, receive);
    // One byte above the send size of 100 is refused at the sender. The GET that follows must get
    // its normal reply, so none of these bytes may have reached the device as a request.
    EXPECT_EQ(E_INVALIDARG, link.Send(std::string(101, 'x')));

    std::string head = "DFTP/1.0 200\r\nContent-type: application/octet-stream\r\nContent-length: 1000\r\n\r\n";
    EXPECT_EQ(head + data, link.Exchange("GET /SDCard/blob.bin DFTP/1.0\r\n\r\n"));
    size_t total = head.size() + data.size();
    // Rounds up to whole packets. The head is 78 bytes and the data 1000, so 1078 bytes need (1078
    // + 63) / 64 = 17 packets.
    ASSERT_EQ((total + 63) / 64, link.packetSizes.size());
    for (size_t i = 0; i + 1 < link.packetSizes.size(); ++i)
        EXPECT_EQ(64u, link.packetSizes[i]);
    // All packets but the last must be full. Here 1078 % 64 leaves 54 for the last one; the other
    // branch covers a total that divides evenly, where the last packet is full rather than empty.
    EXPECT_EQ(total % 64 ? total % 64 : 64, link.packetSizes.back());
    // Each packet is announced once (the last announcement may trail its packet).
    for (int i = 0; i < 100 && link.announced.load() < (LONG)link.packetSizes.size(); ++i)
        Sleep(10);
    EXPECT_EQ((LONG)link.packetSizes.size(), link.announced.load());
}

// An upload cut off by the PC leaves neither the file nor its temporary, and the
// temporary is never listed while the body comes in.
TEST_F(DftpTest, InterruptedUploadLeavesNothing)
{
    // Taken before the upload starts, so the same snapshot can show first that the temporary
    // exists and later that nothing of it remains.
    std::string before = Snapshot(card);
    {
        RawLink uploader;
        ASSERT_EQ(S_OK, uploader.Open());
        EXPECT_EQ(S_OK, uploader.Send("PUT /SDCard/DCIM/part.bin DFTP/1.0\r\nContent-length: 100\r\n\r\n"));
        EXPECT_EQ(S_OK, uploader.Send(std::string(60, 'p')));
        IChannelQueue* queue = nullptr;
        ASSERT_EQ(S_OK, uploader.channel()->QueryInterface(IID_IChannelQueue, reinterpret_cast<void**>(&queue)));
        // Starts at 1 so that the loop runs at least once. It polls for about two seconds at most,
        // until the queue holds no packet that the device has yet to take.
        ULONG packets = 1, bytes = 1;
        for (int i = 0; i < 200 && packets; ++i, Sleep(10))
            queue->GetPending(&packets, &bytes);
        queue->Release();
        EXPECT_EQ(0u, packets);
        EXPECT_NE(before, Snapshot(card));  // the temporary is there

        RawLink lister;
        ASSERT_EQ(S_OK, lister.Open());
        // The device may still be writing the 60 bytes it has taken.
        std::string expected = Xml("<list><totalsize>1073741824</totalsize><usedsize>73</usedsize>"
                                   "<file><name>a b.jpg</name><size>8</size><lastmod>1000000000</lastmod>"
                                   "<attrib>A</attrib></file></list>");
        std::string listing;
        for (int i = 0; i < 50 && listing != expected; ++i, Sleep(20))
            listing = lister.Exchange("LIST /SDCard/DCIM DFTP/1.0\r\n\r\n");
        EXPECT_EQ(expected, listing);
    }
    // Leaving the block destroyed both links, which cut the upload at 60 of 100 bytes. There is no
    // retry here, so the temporary must be gone by the time the links' destructors have returned.
    EXPECT_EQ(before, Snapshot(card));
    EXPECT_FALSE(PathExists(card + L"\\DCIM\\part.bin"));
}

namespace {

// Waits until the device has taken every packet the link sent.
void WaitTaken(RawLink& link)
{
    IChannelQueue* queue = nullptr;
    ASSERT_EQ(S_OK, link.channel()->QueryInterface(IID_IChannelQueue, reinterpret_cast<void**>(&queue)));
    ULONG packets = 1, bytes = 1;
    for (int i = 0; i < 200 && packets; ++i, Sleep(10))
        queue->GetPending(&packets, &bytes);
    queue->Release();
    EXPECT_EQ(0u, packets);
}

} // namespace

// Every byte after a PUT head belongs to its body, so the device sends no notice while a
// body comes in, and an acknowledgement of an earlier notice sent among the body packets
// is not written into the file.
TEST_F(DftpTest, NoticesKeepOutOfAnUploadBody)
{
    RawLink uploader, other;
    ASSERT_EQ(S_OK, uploader.Open());
    ASSERT_EQ(S_OK, other.Open());
    // The notice goes to both channels. The uploader reads its copy but holds back the
    // acknowledgement, so that it can be sent in the middle of the body below.
    ASSERT_TRUE(sim->SendNotice(device, "/SDCard/DCIM", nullptr));
    Acknowledge(other, "/SDCard/DCIM");
    EXPECT_EQ(Notice("/SDCard/DCIM"), uploader.Message());

    EXPECT_EQ(S_OK, uploader.Send("PUT /SDCard/up.bin DFTP/1.0\r\nContent-length: 20\r\n\r\n"));
    EXPECT_EQ(S_OK, uploader.Send("0123456789"));
    // If these 16 bytes counted as body, 10 + 16 would pass the announced 20, the upload would end
    // early and the file would read "0123456789DFTP/1.0 2".
    EXPECT_EQ(S_OK, uploader.Send(kAck));
    WaitTaken(uploader);  // the device is inside the body before the change happens
    EXPECT_EQ("DFTP/1.0 200\r\n\r\n", other.Exchange("MKDIR /SDCard/Music/ DFTP/1.0\r\n\r\n"));
    Acknowledge(other, "/SDCard/Music");
    EXPECT_EQ("", uploader.Bytes(1, 300));  // the change waits for the body

    EXPECT_EQ(S_OK, uploader.Send("abcdefghij"));
    // The upload's own reply comes first, then the notice that was held back, then the one for the
    // uploaded file.
    EXPECT_EQ("DFTP/1.0 200\r\n\r\n", uploader.Message());
    Acknowledge(uploader, "/SDCard/Music");
    Acknowledge(uploader, "/SDCard/up.bin");
    Acknowledge(other, "/SDCard/up.bin");
    EXPECT_EQ("0123456789abcdefghij", ReadFileBytes(card + L"\\up.bin"));

    EXPECT_EQ(0u, uploader.Exchange("LIST / DFTP/1.0\r\n\r\n").find("DFTP/1.0 200"));
    EXPECT_EQ(0u, other.Exchange("LIST / DFTP/1.0\r\n\r\n").find("DFTP/1.0 200"));
    SimDeviceCounters counters;
    ASSERT_TRUE(sim->GetCounters(device, &counters));
    // Three changes (DCIM, Music, up.bin) told to two channels make 6 notices. The acknowledgement
    // sent inside the body has to be counted among the 6 received, and not as a bad one.
    EXPECT_EQ(6u, counters.noticesSent);
    EXPECT_EQ(6u, counters.acksReceived);
    EXPECT_EQ(0u, counters.badAcks);
}

// Two channels uploading into one folder at once each get a temporary of their own.
TEST_F(DftpTest, UploadsOnTwoChannelsIntoOneFolder)
{
    // With notices off, each link reads nothing but its own replies, so the two uploads can be
    // interleaved without acknowledgements in between.
    Update([](SimDeviceSettings& s) { s.sendNotices = false; });
    RawLink first, second;
    ASSERT_EQ(S_OK, first.Open());
    ASSERT_EQ(S_OK, second.Open());
    EXPECT_EQ(S_OK, first.Send("PUT /SDCard/DCIM/one.bin DFTP/1.0\r\nContent-length: 6\r\n\r\n"));
    EXPECT_EQ(S_OK, first.Send("abc"));
    // Makes sure the first upload is open with half its body in before the second starts. The
    // second then finishes while the first is still waiting, and a shared temporary would mix
    // "xyz" into "abc".
    WaitTaken(first);
    EXPECT_EQ(S_OK, second.Send("PUT /SDCard/DCIM/two.bin DFTP/1.0\r\nContent-length: 3\r\n\r\n"));
    EXPECT_EQ("DFTP/1.0 200\r\n\r\n", second.Exchange("xyz"));
    EXPECT_EQ("DFTP/1.0 200\r\n\r\n", first.Exchange("def"));
    EXPECT_EQ("abcdef", ReadFileBytes(card + L"\\DCIM\\one.bin"));
    EXPECT_EQ("xyz", ReadFileBytes(card + L"\\DCIM\\two.bin"));
}

// No request reaches outside the card folder, whatever its path says.
TEST_F(DftpTest, HostilePathsNeverLeaveTheCard)
{
    RawLink link;
    ASSERT_EQ(S_OK, link.Open());
    std::string before = Snapshot(canary);
    // The paths climb out with "..", plain or escaped (%2E is a dot, %2F a slash, %5C a
    // backslash), or use names Windows treats specially: a colon, reserved devices such as CON,
    // the superscript digits %B9 and %B3 after COM and lpt, and a trailing dot or blank, which
    // Win32 strips. Others have broken escapes, control characters, empty or "." parts, or no
    // leading slash. "/SDCard/./notes.txt" would name a real file and is refused all the same.
    const char* const paths[] = {
        "/SDCard/../canary/keep.txt",
        "/SDCard/%2E%2E/canary/keep.txt",
        "/SDCard/..%2Fcanary%2Fkeep.txt",
        "/SDCard/..%5Ccanary%5Ckeep.txt",
        "/SDCard/DCIM/../../canary/keep.txt",
        "/SDCard//canary",
        "/SDCard/./notes.txt",
        "/SDCard/a%3Ab",
        "/SDCard/Z:%5Cwork",
        "/SDCard/CON",
        "/SDCard/nul.txt",
        "/SDCard/LPT1",
        "/SDCard/COM%B9",
        "/SDCard/lpt%B3.log",
        "/SDCard/x%00y",
        "/SDCard/x%0Ay",
        "/SDCard/x%2",
        "/SDCard/x%zz",
        "/SDCard/dot.",
        "/SDCard/blank%20",
        "/SDCard/a*b",
        "SDCard/notes.txt",
        "/..",
        "/../canary",
        "%2F..%2Fcanary",
    };
    for (const char* path : paths) {
        std::string p = path;
        for (const char* verb : {"LIST", "STAT", "GET", "DELETE", "MKDIR"}) {
            std::string response = link.Exchange(std::string(verb) + " " + p + " DFTP/1.0\r\n\r\n");
            // Matching the prefix "DFTP/1.0 40" at position 0 accepts any status from 400 to 409.
            // The test demands a refusal without fixing which one.
            EXPECT_EQ(0u, response.find("DFTP/1.0 40")) << verb << " " << p << ": " << response;
        }
        EXPECT_EQ(0u, link.Exchange("PUT " + p + " DFTP/1.0\r\nContent-length: 1\r\n\r\nx").find("DFTP/1.0 40")) << p;
        EXPECT_EQ(0u, link.Exchange("MOVE " + p + " DFTP/1.0\r\nOriginal-filename: /SDCard/notes.txt\r\n\r\n")
                          .find("DFTP/1.0 40"))
            << p;
        // For MOVE and COPY the path is also tried as the source, because it then arrives through
        // a header and not through the request line.
        EXPECT_EQ(0u, link.Exchange("MOVE /SDCard/moved DFTP/1.0\r\nOriginal-filename: " + p + "\r\n\r\n")
                          .find("DFTP/1.0 40"))
            << p;
        EXPECT_EQ(0u, link.Exchange("COPY /SDCard/copied DFTP/1.0\r\nOriginal-filename: " + p + "\r\n\r\n")
                          .find("DFTP/1.0 40"))
            << p;
    }
    // A refusal alone could hide a side effect, so the disk is checked too: the canary folder is
    // unchanged, notes.txt was neither moved nor deleted, and no destination file appeared.
    EXPECT_EQ(before, Snapshot(canary));
    EXPECT_EQ("hello", ReadFileBytes(card + L"\\notes.txt"));
    EXPECT_FALSE(PathExists(card + L"\\moved"));
    EXPECT_FALSE(PathExists(card + L"\\copied"));
}

namespace {

// The used bytes a listing of "/" reports.
std::string UsedOf(const std::string& listing)
{
    size_t at = listing.find("<usedsize>");
    size_t end = listing.find("</usedsize>");
    if (at == std::string::npos || end == std::string::npos)
        return "<none>";
    at += strlen("<usedsize>");
    return listing.substr(at, end - at);
}

// Bytes of every file below folder, counted here.
ULONGLONG BytesBelow(const std::wstring& folder)
{
    ULONGLONG total = 0;
    testsupport::ForEachEntry(folder, [&](const WIN32_FIND_DATAW& entry) {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            total += BytesBelow(folder + L"\\" + entry.cFileName);
        else
            total += ((ULONGLONG)entry.nFileSizeHigh << 32) | entry.nFileSizeLow;
    });
    return total;
}

} // namespace

// The device keeps its used space as it changes the card: after every change, and after a
// change made by hand that it was told of, the figure is the card's bytes to the byte.
TEST_F(DftpTest, UsedSpaceFollowsEveryChange)
{
    Update([](SimDeviceSettings& s) { s.sendNotices = false; s.totalSize = 5000; });
    RawLink link;
    ASSERT_EQ(S_OK, link.Open());
    const std::string ok = "DFTP/1.0 200\r\n\r\n";
    // Rows build on each other, so order matters and a new row shifts the later figures.
    // Overwriting counts the difference: 113 - 5 + 2 = 110, then 110 - 2 + 50 = 158. The refused
    // PUT of 4943 would reach 5001, one byte over 5000, and leaves 58. Later 58 + 1000 - 8 = 1050,
    // and 1050 + 3950 fills the card exactly, which must succeed.
    const struct {
        const char* what;
        std::string request;   // empty: the change is made by hand
        std::string response;
        std::function<void()> byHand;
        const char* used;
    } table[] = {
        {"as inserted", "LIST / DFTP/1.0\r\n\r\n", "", nullptr, "13"},
        {"new file", "PUT /SDCard/new.bin DFTP/1.0\r\nContent-length: 100\r\n\r\n" + std::string(100, 'n'), ok, nullptr, "113"},
        {"overwrite, shorter", "PUT /SDCard/notes.txt DFTP/1.0\r\nContent-length: 2\r\n\r\nhi", ok, nullptr, "110"},
        {"overwrite, longer", "PUT /SDCard/notes.txt DFTP/1.0\r\nContent-length: 50\r\n\r\n" + std::string(50, 'l'), ok,
         nullptr, "158"},
        {"truncated to nothing", "PUT /SDCard/new.bin DFTP/1.0\r\nContent-length: 0\r\n\r\n", ok, nullptr, "58"},
        {"no space", "PUT /SDCard/big DFTP/1.0\r\nContent-length: 4943\r\n\r\n" + std::string(4943, 'b'),
         Refused(507, 9), nullptr, "58"},
        {"copy", "COPY /SDCard/DCIM/copy.txt DFTP/1.0\r\nOriginal-filename: /SDCard/notes.txt\r\n\r\n", ok, nullptr, "108"},
        {"move", "MOVE /SDCard/moved.txt DFTP/1.0\r\nOriginal-filename: /SDCard/DCIM/copy.txt\r\n\r\n", ok, nullptr, "108"},
        {"folder", "MKDIR /SDCard/Music DFTP/1.0\r\n\r\n", ok, nullptr, "108"},
        {"delete", "DELETE /SDCard/notes.txt DFTP/1.0\r\n\r\n", ok, nullptr, "58"},
        {"file added by hand", "", "", [this] { WriteFileBytes(card + L"\\Music\\hand.bin", std::string(1000, 'h')); },
         "1058"},
        {"file removed by hand", "", "", [this] { DeleteFileW((card + L"\\DCIM\\a b.jpg").c_str()); }, "1050"},
        {"exactly full", "PUT /SDCard/full.bin DFTP/1.0\r\nContent-length: 3950\r\n\r\n" + std::string(3950, 'f'), ok,
         nullptr, "5000"},
        {"one byte more", "PUT /SDCard/one DFTP/1.0\r\nContent-length: 1\r\n\r\n1", Refused(507, 9), nullptr, "5000"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        if (row.byHand) {
            row.byHand();
            // The device keeps a running figure, so a change made behind its back has to be
            // announced before the listing is compared.
            ASSERT_TRUE(sim->CardChanged(device));
        } else {
            std::string response = link.Exchange(row.request);
            // The first row leaves the response empty because its listing is judged by the used
            // figure below.
            if (!row.response.empty()) {
                EXPECT_EQ(row.response, response);
            }
        }
        std::string listing = link.Exchange("LIST / DFTP/1.0\r\n\r\n");
        // Three checks on one figure: against the number worked out by hand, against the bytes
        // really on disk, and against the listing of a subfolder, which has to report the whole
        // card and not the folder.
        EXPECT_EQ(row.used, UsedOf(listing));
        EXPECT_EQ(std::to_string(BytesBelow(card)), UsedOf(listing));
        EXPECT_EQ(row.used, UsedOf(link.Exchange("LIST /SDCard/DCIM DFTP/1.0\r\n\r\n")));
    }

    // An upload cut off by its channel gives its bytes back.
    {
        RawLink uploader;
        ASSERT_EQ(S_OK, uploader.Open());
        // The table left the card full at 5000 bytes, so without this delete the upload would be
        // refused for lack of space. It brings the figure back to 1050.
        EXPECT_EQ(ok, link.Exchange("DELETE /SDCard/full.bin DFTP/1.0\r\n\r\n"));
        EXPECT_EQ(S_OK, uploader.Send("PUT /SDCard/part.bin DFTP/1.0\r\nContent-length: 100\r\n\r\n"));
        EXPECT_EQ(S_OK, uploader.Send(std::string(60, 'p')));
        WaitTaken(uploader);
        // The device may still be writing the bytes it has taken.
        std::string partial;
        // The partial body counts while it comes in: 1050 + 60 = 1110. The announced length of 100
        // is not what shows up here.
        for (int i = 0; i < 50 && partial != "1110"; ++i, Sleep(20))
            partial = UsedOf(link.Exchange("LIST / DFTP/1.0\r\n\r\n"));
        EXPECT_EQ("1110", partial);
    }
    std::string used;
    // Polls for about a second, as the figure may fall some time after the channel closes. The
    // disk is then read once without a retry, so the temporary must be gone by the time the figure
    // says 1050.
    for (int i = 0; i < 50 && used != "1050"; ++i, Sleep(20))
        used = UsedOf(link.Exchange("LIST / DFTP/1.0\r\n\r\n"));
    EXPECT_EQ("1050", used);
    EXPECT_EQ(1050u, BytesBelow(card));
}
