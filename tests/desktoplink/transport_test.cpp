// The shared-memory transport between two real processes: this test listens and the
// peer program connects, as the desktop application and the file manager do.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <thread>

#include "desktoplink/ConnectString.h"
#include "desktoplink/IPCSharedMemory.h"
#include "desktoplink/StringTagPacket.h"
#include "tests/desktoplink/hostile_bytes.h"
#include "tests/desktoplink/peer_process.h"

using ipctest::PeerProcess;

namespace {

// static_cast checks nothing: it relies on the factory making an IPCSharedMemory. The caller owns
// the result.
std::unique_ptr<IPCSharedMemory> NewEnd()
{
    return std::unique_ptr<IPCSharedMemory>(static_cast<IPCSharedMemory*>(CreateIPCSharedMemory(0)));
}

// The limit of a wait for what must come: only a hang reaches it, however busy the machine.
const DWORD kHangMs = 60000;

// Polls every 10 ms and looks at the state before the clock, so a state already reached succeeds
// even with a time-out of 0. A state held for less than one sleep can be missed, so wait only for
// states that last.
bool WaitForState(IPCSharedMemory& ipc, int state, DWORD timeoutMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (ipc.GetState() != state) {
        if (GetTickCount64() > end)
            return false;
        Sleep(10);
    }
    return true;
}

stringtagpacket Numbered(int n)
{
    stringtagpacket packet;
    packet.SetInt("n", n);
    packet.SetString("text", u"packet \x20AC");
    return packet;
}

// A packet whose binary form is exactly bytes long (at least 24).
stringtagpacket OfSize(size_t bytes)
{
    // The 21 fixed bytes are 9 of header and count, 1 of tag, two lengths of 4, and the NULs of
    // key (1) and text (2). Text grows two bytes at a time, so an odd size needs the longer key:
    // 10236 takes "k" and 10237 takes "kk", both with 5107 units. Below 22 the unsigned
    // subtraction would wrap.
    stringtagpacket packet;
    const size_t keyBytes = 1 + (bytes % 2 == 0 ? 0 : 1);  // 9 + k + 2n + 12 = bytes
    const size_t units = (bytes - 21 - keyBytes) / 2;
    packet.SetString(keyBytes == 1 ? "k" : "kk", std::u16string(units, u'x'));
    return packet;
}

size_t SizeOf(const stringtagpacket& packet)
{
    std::vector<uint8_t> bytes;
    packet.Serialize(bytes);
    return bytes.size();
}

// A listener with the peer program connected in the given mode.
struct Link
{
    // Members are destroyed in reverse order, so the peer process is ended before the listener
    // goes. Keep the listener declared first.
    std::unique_ptr<IPCSharedMemory> listener = NewEnd();
    PeerProcess peer;
    std::string connect;

    bool Open(const std::string& mode)
    {
        // The order matters: Listen fills connect, which Start then puts on the peer's command
        // line, and the wait makes sense only once the peer runs. The chain stops at the first
        // step that fails.
        return listener->IsValid() && listener->Listen(connect) && peer.Start(mode + " " + connect) &&
               WaitForState(*listener, IPCSharedMemory::kConnected, 15000);
    }
};

}  // namespace

TEST(Transport, ListenPublishesTheHandshake)
{
    auto end = NewEnd();
    ASSERT_TRUE(end->IsValid());
    std::string connect;
    ASSERT_TRUE(end->Listen(connect));
    EXPECT_EQ(end->GetState(), IPCSharedMemory::kConnecting);
    // Two hex digits for each of the 309 bytes of the serialized handshake; KeysInByteOrder in
    // packet_test.cpp has the sum.
    ASSERT_EQ(connect.size(), 618u);
    EXPECT_EQ(connect.substr(0, 10), "0130010000");
    EXPECT_EQ(connect.find_first_not_of("0123456789abcdef"), std::string::npos);
    HandshakeNames names;
    EXPECT_TRUE(DecodeConnectString(connect.data(), connect.size(), names));

    // Nothing to send to yet, nothing queued, and a second Connect is refused in state 1.
    EXPECT_FALSE(end->Send(Numbered(1)));
    EXPECT_EQ(end->GetState(), IPCSharedMemory::kConnecting);
    stringtagpacket packet;
    // A poll, against a wait of a second for what never comes.
    ULONGLONG before = GetTickCount64();
    EXPECT_FALSE(end->Receive(packet, 0));
    const ULONGLONG polled = GetTickCount64() - before;
    before = GetTickCount64();
    EXPECT_FALSE(end->Receive(packet, 1000));
    // The two waits are compared with each other, not with a fixed limit, so a slow machine does
    // not fail the poll.
    EXPECT_LT(polled, GetTickCount64() - before);
    EXPECT_FALSE(end->Connect(connect));
    EXPECT_EQ(end->GetState(), IPCSharedMemory::kConnecting);
}

TEST(Transport, EchoPeerBothWaysOldestFirst)
{
    Link link;
    ASSERT_TRUE(link.Open("echo"));
    // Three sends before any receive: the echoes queue here and come out in order.
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(link.listener->Send(Numbered(n))) << n;
    for (int n = 0; n < 3; ++n) {
        stringtagpacket echoed;
        ASSERT_TRUE(link.listener->Receive(echoed, 10000)) << n;
        int32_t value = -1;
        ASSERT_TRUE(echoed.GetInt("n", value));
        EXPECT_EQ(value, n);
        std::u16string text;
        ASSERT_TRUE(echoed.GetString("text", text));
        EXPECT_EQ(text, u"packet \x20AC");
    }
    // A second Connect, even with the link's own string, is refused and must leave the working
    // link up; the quit packet below still needs it.
    EXPECT_FALSE(link.listener->Connect(link.connect));
    EXPECT_EQ(link.listener->GetState(), IPCSharedMemory::kConnected);

    stringtagpacket quit;
    quit.SetInt("quit", 1);
    ASSERT_TRUE(link.listener->Send(quit));
    EXPECT_EQ(link.peer.WaitExit(kHangMs), 0);
}

TEST(Transport, LargestPacketGoesOneMoreByteIsRefused)
{
    Link link;
    ASSERT_TRUE(link.Open("echo"));
    const stringtagpacket largest = OfSize(10236);
    const stringtagpacket tooLarge = OfSize(10237);
    ASSERT_EQ(SizeOf(largest), 10236u);
    ASSERT_EQ(SizeOf(tooLarge), 10237u);

    // The refused packet goes first, so the send that follows shows the link still works.
    EXPECT_FALSE(link.listener->Send(tooLarge));
    EXPECT_EQ(link.listener->GetState(), IPCSharedMemory::kConnected);
    ASSERT_TRUE(link.listener->Send(largest));
    stringtagpacket echoed;
    ASSERT_TRUE(link.listener->Receive(echoed, 10000));
    EXPECT_EQ(echoed.Texts(), largest.Texts());
}

TEST(Transport, PeerWithoutReceiverTimesOutAndDrops)
{
    Link link;
    ASSERT_TRUE(link.Open("noreceiver"));
    Sleep(1000);  // the peer stops its receiver right after connecting
    const ULONGLONG before = GetTickCount64();
    EXPECT_FALSE(link.listener->Send(Numbered(1)));
    const ULONGLONG waited = GetTickCount64() - before;
    // The range brackets Send's own time-out: at least 4.8 s shows that it waited for the peer,
    // and the limit of 8 s leaves room for a busy machine.
    EXPECT_GE(waited, 4800u);
    EXPECT_LT(waited, 8000u);
    EXPECT_EQ(link.listener->GetState(), IPCSharedMemory::kIdle);
    stringtagpacket packet;
    EXPECT_FALSE(link.listener->Receive(packet, 0));
    EXPECT_FALSE(link.listener->Send(Numbered(2)));
}

TEST(Transport, CloseReleasesAWaitingReceive)
{
    Link link;
    ASSERT_TRUE(link.Open("silent"));
    ULONGLONG returnedAfter = 0;
    // Starts as true so that only Receive's own result can make the check pass. Both variables are
    // written in the thread and read after join, so they need no lock.
    bool received = true;
    std::thread waiter([&] {
        const ULONGLONG start = GetTickCount64();
        stringtagpacket packet;
        received = link.listener->Receive(packet, 30000);
        returnedAfter = GetTickCount64() - start;
    });
    // Gives the thread time to enter Receive before Close. Returning within 2 s, against Receive's
    // limit of 30 s, then shows that Close ended the wait.
    Sleep(300);
    link.listener->Close();
    waiter.join();
    EXPECT_FALSE(received);
    EXPECT_LT(returnedAfter, 2000u);
    EXPECT_EQ(link.listener->GetState(), IPCSharedMemory::kIdle);
    EXPECT_FALSE(link.listener->Send(Numbered(1)));
}

TEST(Transport, ARefusedMessageReleasesAWaitingReceive)
{
    // The receiver drops the link on a length word beyond the buffer and on a message that
    // does not parse; a Receive waiting then must fail at once, not sit out its time-out.
    struct Case {
        const char* name;
        std::string arguments;  // after the connect string
        // 10 when the peer's message was taken from the buffer, 11 when it was refused on its
        // length alone.
        int peerExit;
    };
    // The second message has the length word b, 11 bytes, which matches its 22 hex digits. It
    // starts with marker 07, where accepted packets have 0 or 1.
    const Case cases[] = {
        {"oversized length word", "ffffffff", 11},
        {"unparsable message", "b x07ffffff7f010000000909", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto listener = NewEnd();
        std::string connect;
        ASSERT_TRUE(listener->Listen(connect));
        PeerProcess peer;
        ASSERT_TRUE(peer.Start("hostile " + connect + " " + c.arguments));
        stringtagpacket packet;
        const ULONGLONG before = GetTickCount64();
        // Ended by the message, not by its time-out.
        EXPECT_FALSE(listener->Receive(packet, 2 * kHangMs));
        EXPECT_LT(GetTickCount64() - before, kHangMs);
        EXPECT_EQ(listener->GetState(), IPCSharedMemory::kIdle);
        EXPECT_EQ(peer.WaitExit(kHangMs), c.peerExit);
    }
}

TEST(Transport, SquattedBufferNameMakesTheObjectInvalid)
{
    const std::string name = MakeGuidString();
    ASSERT_TRUE(IsGuidText(name));
    PeerProcess squatter;
    ASSERT_TRUE(squatter.Start("squat " + name));
    HANDLE seen = nullptr;
    // CreateProcessW can return before the peer has made its mapping, so the name is polled for,
    // up to 1500 times with 10 ms between.
    for (int i = 0; i < 1500 && !seen; ++i) {
        seen = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
        if (!seen)
            Sleep(10);
    }
    ASSERT_NE(seen, nullptr);
    // This handle would keep the mapping alive too; from here on the test no longer holds it.
    CloseHandle(seen);

    IPCSharedMemory end(MakeGuidString().c_str(), MakeGuidString().c_str(), 0, name);
    EXPECT_FALSE(end.IsValid());
    std::string connect;
    EXPECT_FALSE(end.Listen(connect));
    // The string itself is well formed; an object that could not get its buffer must refuse both
    // roles and stay idle.
    EXPECT_FALSE(end.Connect(EncodeConnectString(HandshakeNames{name, MakeGuidString(), MakeGuidString()})));
    EXPECT_EQ(end.GetState(), IPCSharedMemory::kIdle);
}

TEST(Transport, ConnectRefusals)
{
    // A listener in this process gives a buffer that exists.
    auto listener = NewEnd();
    std::string live;
    ASSERT_TRUE(listener->Listen(live));
    HandshakeNames liveNames;
    ASSERT_TRUE(DecodeConnectString(live.data(), live.size(), liveNames));
    // Only one name differs from the live set, so the buffer exists and the refusal must come from
    // the event's name.
    HandshakeNames traversal = liveNames;
    traversal.sendEvent = "Global\\" + liveNames.sendEvent;

    std::string badHex = live;
    // The string now begins with 0x, which a conversion like strtoul reads as 0, a marker that
    // Parse accepts. The refusal therefore depends on checking each digit.
    badHex[1] = 'x';
    struct Case {
        const char* name;
        std::string connect;
    };
    const Case cases[] = {
        {"second character not hex", badHex},
        {"nobody holds the buffer", EncodeConnectString(HandshakeNames{MakeGuidString(), MakeGuidString(), MakeGuidString()})},
        {"an event name that is not a GUID", EncodeConnectString(traversal)},
        {"the fixed mutex name as buffer",
         EncodeConnectString(HandshakeNames{"05609B51-E92F-4dfe-B3BF-7EA6130B1D23-", liveNames.sendEvent, liveNames.sendCompleteEvent})},
        {"too long", live + std::string(20480, '0')},
    };
    for (const Case& c : cases) {
        auto end = NewEnd();
        EXPECT_FALSE(end->Connect(c.connect)) << c.name;
        EXPECT_EQ(end->GetState(), IPCSharedMemory::kIdle) << c.name;
    }
    // The live string with an odd extra character still connects.
    auto end = NewEnd();
    // These are 619 characters: the last one has no partner to form a byte with and is ignored.
    EXPECT_TRUE(end->Connect(live + "f"));
    EXPECT_EQ(end->GetState(), IPCSharedMemory::kConnected);
    // Connect returns with its own end connected, but the listener may get there a little later,
    // so its state is waited for.
    EXPECT_TRUE(WaitForState(*listener, IPCSharedMemory::kConnected, kHangMs));
}

TEST(Transport, PeerBufferSmallerThanTheLinkIsRefused)
{
    auto listener = NewEnd();
    std::string connect;
    ASSERT_TRUE(listener->Listen(connect));
    PeerProcess peer;
    ASSERT_TRUE(peer.Start("smallbuffer " + connect));
    // Listen left the state at connecting, so reaching idle means that the link was refused.
    ASSERT_TRUE(WaitForState(*listener, IPCSharedMemory::kIdle, kHangMs));
    EXPECT_FALSE(listener->Send(Numbered(1)));
}

TEST(Transport, SelfRereadingPacketIsRefusedAndCloseStaysPrompt)
{
    // Count 0x7fffffff and an integer entry whose key length -9 steps back onto the count:
    // read as signed, the receiver re-reads it about 2^31 times under the transport's lock.
    const std::string crafted = "010d000000ffffff7f02f7ffffff00000000";
    auto listener = NewEnd();
    std::string connect;
    ASSERT_TRUE(listener->Listen(connect));
    PeerProcess peer;
    char word[16];
    // The peer takes its length word in hex: 18 bytes are passed as 12.
    snprintf(word, sizeof word, "%zx", crafted.size() / 2);
    ASSERT_TRUE(peer.Start("hostile " + connect + " " + word + " x" + crafted));
    EXPECT_EQ(peer.WaitExit(kHangMs), 10);
    EXPECT_TRUE(WaitForState(*listener, IPCSharedMemory::kIdle, kHangMs));
    const ULONGLONG before = GetTickCount64();
    listener->Close();
    EXPECT_LT(GetTickCount64() - before, 500u);
}

TEST(Transport, HostileLengthWordsAndBodies)
{
    struct Case {
        const char* name;
        const char* mode;
        uint32_t word;
        int seed;  // -1: no body
    };
    std::vector<Case> cases = {
        {"-1", "hostile", 0xFFFFFFFFu, -1},
        {"10237", "hostile", 10237, -1},
        {"0x80000000", "hostile", 0x80000000u, -1},
        {"0", "hostile", 0, -1},
        {"-1 before the handshake", "hostile1", 0xFFFFFFFFu, -1},
        {"garbage handshake", "hostile1", 200, 3},
    };
    // With a fixed seed mt19937 gives the same sequence on each run, so a failing word can be
    // repeated. The remainder keeps the words from 0 to 10236, the largest size that
    // LargestPacketGoesOneMoreByteIsRefused sends.
    std::mt19937 random(1616);
    for (int seed = 10; seed < 16; ++seed)
        cases.push_back({"random", "hostile", static_cast<uint32_t>(random() % 10237), seed});
    // Setting bit 16 makes the word at least 65536, so it is oversized whatever the generator
    // gives.
    cases.push_back({"random word", "hostile", static_cast<uint32_t>(random()) | 0x10000u, 20});
    // Mutated bodies that still parse: queued like any packet.
    cases.push_back({"mutated, parses", "hostile", 100, 28});
    cases.push_back({"mutated, parses too", "hostile", 100, 29});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " word " + std::to_string(c.word) + " seed " + std::to_string(c.seed));
        auto listener = NewEnd();
        std::string connect;
        ASSERT_TRUE(listener->Listen(connect));
        char word[16];
        snprintf(word, sizeof word, "%x", c.word);
        std::string arguments = std::string(c.mode) + " " + connect + " " + word;
        // The peer gets the seed, not the bytes, so hostile::Body must give the same body there as
        // in the probe below.
        if (c.seed >= 0)
            arguments += " " + std::to_string(c.seed);

        const bool fits = c.word <= kIpcMaxPacketBytes;
        bool parses = false;
        // Parse itself decides what to expect, so no case carries a result written by hand. For
        // hostile1 parses stays false: a bad message at the handshake must drop the link.
        if (fits && std::string(c.mode) == "hostile") {
            const std::vector<uint8_t> body =
                c.seed >= 0 ? hostile::Body(static_cast<uint32_t>(c.seed), c.word) : std::vector<uint8_t>(c.word, 0);
            stringtagpacket probe;
            parses = probe.Parse(body.data(), body.size());
        }
        PeerProcess peer;
        ASSERT_TRUE(peer.Start(arguments));
        EXPECT_EQ(peer.WaitExit(kHangMs), fits ? 10 : 11);  // an oversized message is never copied
        const int expected = parses ? IPCSharedMemory::kConnected : IPCSharedMemory::kIdle;
        EXPECT_TRUE(WaitForState(*listener, expected, kHangMs)) << "state " << listener->GetState();
        stringtagpacket packet;
        // A body that parses is queued and must arrive within 2 s; otherwise a poll is enough, as
        // the link has been waited down to idle.
        EXPECT_EQ(listener->Receive(packet, parses ? 2000 : 0), parses);
    }
}
