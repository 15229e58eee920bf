// The desktop link between this process and the peer program (desktoplink_peer.exe
// beside it): the handshake, a 1000-packet echo of the largest packets, a plain memcpy
// of the same bytes and the raw two-process event round trip, all in the same run.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "desktoplink/ConnectString.h"
#include "desktoplink/IPCSharedMemory.h"
#include "desktoplink/StringTagPacket.h"

namespace {

// The divisor of the per-packet and per-trip averages below. The event tests add 10 warm-up rounds
// and tell the peer the sum.
const int kPackets = 1000;
const int kHandshakes = 50;

// Owns the handle of one peer process. The destructor ends a peer that is still running, so an
// early return does not leave it behind.
class Peer
{
public:
    ~Peer()
    {
        if (m_process) {
            TerminateProcess(m_process, 0);
            // TerminateProcess returns before the process is gone, hence the wait.
            WaitForSingleObject(m_process, 5000);
            CloseHandle(m_process);
        }
    }
    bool Start(const std::string& arguments)
    {
        char path[MAX_PATH];
        const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string exe(path, length);
        // Keeps everything up to and including the last separator: C:\bench\link_bench.exe gives
        // C:\bench\desktoplink_peer.exe.
        exe = exe.substr(0, exe.find_last_of("\\/") + 1) + "desktoplink_peer.exe";
        std::string command = "\"" + exe + "\" " + arguments;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        if (!CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return false;
        CloseHandle(info.hThread);
        m_process = info.hProcess;
        return true;
    }
    // Meaningful only after Start has succeeded, since before that there is no handle to wait on.
    DWORD Wait(DWORD ms) { return WaitForSingleObject(m_process, ms); }

private:
    HANDLE m_process = nullptr;
};

// Polls every 5 ms, up to 2000 times, so it gives up after roughly ten seconds at the earliest.
bool WaitConnected(IPCSharedMemory& end)
{
    for (int i = 0; i < 2000; ++i) {
        if (end.GetState() == IPCSharedMemory::kConnected)
            return true;
        Sleep(5);
    }
    return false;
}

stringtagpacket LargestPacket()
{
    stringtagpacket packet;
    // A char16_t takes two bytes, so the byte count is halved to get a length in characters; the
    // integer division drops an odd byte rather than going over the limit.
    packet.SetString("k", std::u16string((kIpcMaxPacketBytes - 22) / 2, u'x'));
    return packet;
}

// Has the peer listen on several connections, reads their connect strings from a file and times a
// Connect to each.
void Handshakes()
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // The GUID gives each run a file of its own, so strings from another run are not picked up.
    const std::string file = std::string(temp) + "desktoplink_bench_" + MakeGuidString() + ".txt";
    Peer peer;
    if (!peer.Start("listen " + file + " " + std::to_string(kHandshakes))) {
        std::printf("handshake: peer did not start\n");
        return;
    }
    std::vector<std::string> strings;
    // The peer needs time to write the file. Until it exists the stream fails to open, getline
    // ends at once and the loop tries again 5 ms later.
    for (int i = 0; i < 2000 && strings.empty(); ++i) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty())
                strings.push_back(line);
        if (strings.empty())
            Sleep(5);
    }
    DeleteFileA(file.c_str());
    // Holds every end until the function returns, so no teardown falls between the timed connects.
    // Declared after peer, the ends are also destroyed before the peer is terminated.
    std::vector<std::unique_ptr<InterProcessCommunication>> ends;
    double total = 0, best = 1e30;
    int done = 0;
    for (const std::string& connect : strings) {
        ends.emplace_back(CreateIPCSharedMemory(0));
        const double start = bench::Seconds();
        const bool ok = ends.back()->Connect(connect);
        const double elapsed = bench::Seconds() - start;
        // A failed Connect counts in neither the mean nor the best; it shows only as the gap
        // between the two printed counts.
        if (!ok)
            continue;
        ++done;
        total += elapsed;
        if (elapsed < best)
            best = elapsed;
    }
    std::printf("handshake (Connect until the peer has taken it): %d of %zu, mean %.3f ms, best %.3f ms\n", done,
                strings.size(), done ? 1e3 * total / done : 0.0, 1e3 * best);
}

// Times the smallest possible exchange between two processes: set one event, wait for the other.
// It returns seconds per trip, or 0 if the peer did not start.
double EventRoundTrip()
{
    const std::string ping = MakeGuidString(), pong = MakeGuidString();
    // Both events are auto-reset and start unset, so each wait uses up exactly one signal. They
    // are made before the peer starts, so their names exist when it looks for them.
    HANDLE pingEvent = CreateEventA(nullptr, FALSE, FALSE, ping.c_str());
    HANDLE pongEvent = CreateEventA(nullptr, FALSE, FALSE, pong.c_str());
    Peer peer;
    // The peer's count has to equal the 10 warm-up rounds plus the timed ones below.
    if (!peer.Start("pingpong " + ping + " " + pong + " " + std::to_string(kPackets + 10)))
        return 0;
    for (int i = 0; i < 10; ++i) {  // warm-up, and the peer's start
        SetEvent(pingEvent);
        WaitForSingleObject(pongEvent, 20000);
    }
    const double start = bench::Seconds();
    for (int i = 0; i < kPackets; ++i) {
        SetEvent(pingEvent);
        WaitForSingleObject(pongEvent, 20000);
    }
    const double perTrip = (bench::Seconds() - start) / kPackets;
    // Lets the peer finish by itself before the destructor would terminate it.
    peer.Wait(5000);
    CloseHandle(pingEvent);
    CloseHandle(pongEvent);
    return perTrip;
}

// Shared by EventRelay and its receiver thread. It lies on EventRelay's stack, so the thread has
// to end before that function returns.
struct RelaySide
{
    HANDLE echo, echoAck, handOver;
    int rounds;
};

// Stands in for the transport's receiving thread: waits for the echo, acknowledges it to the peer,
// then wakes the main thread. A wait that fails or takes over 20 seconds ends the thread.
DWORD WINAPI RelayReceiver(void* arg)
{
    RelaySide& side = *static_cast<RelaySide*>(arg);
    for (int i = 0; i < side.rounds; ++i) {
        if (WaitForSingleObject(side.echo, 20000) != WAIT_OBJECT_0)
            return 1;
        SetEvent(side.echoAck);
        SetEvent(side.handOver);
    }
    return 0;
}

// The echo's signalling alone: two acknowledged sends, each handed from a receiver
// thread to the main thread, with no bytes moved. The floor the transport's design sets.
double EventRelay()
{
    std::string names[4];
    HANDLE events[4];
    for (int i = 0; i < 4; ++i) {
        names[i] = MakeGuidString();
        events[i] = CreateEventA(nullptr, FALSE, FALSE, names[i].c_str());
    }
    const int rounds = kPackets + 10;
    // In order of use: events[0] is the send, [1] its acknowledgement, [2] the echo and [3] the
    // echo's acknowledgement. The hand-over event needs no name because it stays within this
    // process.
    RelaySide side = {events[2], events[3], CreateEventA(nullptr, FALSE, FALSE, nullptr), rounds};
    // The thread need not be waiting yet when the first echo comes, as an auto-reset event stays
    // set until a wait takes it.
    HANDLE receiver = CreateThread(nullptr, 0, &RelayReceiver, &side, 0, nullptr);
    Peer peer;
    if (!receiver || !peer.Start("relay " + names[0] + " " + names[1] + " " + names[2] + " " + names[3] + " " +
                                 std::to_string(rounds)))
        return 0;
    double start = 0;
    for (int i = 0; i < rounds; ++i) {
        // Rounds 0 to 9 are warm-up; the clock covers rounds 10 to 1009, which are the kPackets
        // rounds it is divided by.
        if (i == 10)
            start = bench::Seconds();
        SetEvent(events[0]);
        WaitForSingleObject(events[1], 20000);
        // The main thread goes on only after the receiver has passed the echo over, so there is
        // never more than one round under way.
        WaitForSingleObject(side.handOver, 20000);
    }
    const double perEcho = (bench::Seconds() - start) / kPackets;
    WaitForSingleObject(receiver, 20000);
    peer.Wait(5000);
    CloseHandle(receiver);
    CloseHandle(side.handOver);
    for (HANDLE e : events)
        CloseHandle(e);
    return perEcho;
}

}  // namespace

int main()
{
    Handshakes();

    // The factory hands back the general interface; the cast is needed for GetState, which
    // WaitConnected polls.
    std::unique_ptr<IPCSharedMemory> end(static_cast<IPCSharedMemory*>(CreateIPCSharedMemory(0)));
    std::string connect;
    Peer peer;
    // Listen has to come first, since it produces the connect string that the peer is started
    // with.
    if (!end->Listen(connect) || !peer.Start("echo " + connect) || !WaitConnected(*end)) {
        std::printf("echo: no connection\n");
        return 1;
    }
    const stringtagpacket packet = LargestPacket();
    std::vector<uint8_t> bytes;
    packet.Serialize(bytes);
    stringtagpacket echoed;
    for (int i = 0; i < 10; ++i) {  // warm-up
        end->Send(packet);
        end->Receive(echoed, 10000);
    }
    int failures = 0;
    const double start = bench::Seconds();
    for (int i = 0; i < kPackets; ++i) {
        // A failed Send skips the Receive, so a packet counts as one failure at most.
        if (!end->Send(packet) || !end->Receive(echoed, 10000))
            ++failures;
    }
    const double echo = (bench::Seconds() - start) / kPackets;
    stringtagpacket quit;
    quit.SetInt("quit", 1);
    // Sent after the clock has stopped, and no answer is awaited.
    end->Send(quit);

    // The same bytes copied in and out of a buffer, as the two ends do per direction.
    std::vector<uint8_t> view(kIpcBufferBytes), out(kIpcMaxPacketBytes);
    const double copyStart = bench::Seconds();
    for (int i = 0; i < kPackets; ++i) {
        // Into the view and out again is one direction; the second pair of copies is the way back.
        std::memcpy(view.data() + 4, bytes.data(), bytes.size());
        std::memcpy(out.data(), view.data() + 4, bytes.size());
        std::memcpy(view.data() + 4, out.data(), bytes.size());
        std::memcpy(out.data(), view.data() + 4, bytes.size());
        bytes[static_cast<size_t>(i) % bytes.size()] ^= out[0];  // keeps the copies live
    }
    const double copy = (bench::Seconds() - copyStart) / kPackets;
    const double trip = EventRoundTrip();
    const double relay = EventRelay();

    // What each end does to a packet besides waiting: serialise, parse, hand over.
    const double workStart = bench::Seconds();
    for (int i = 0; i < kPackets; ++i) {
        std::vector<uint8_t> wire;
        packet.Serialize(wire);
        stringtagpacket parsed;
        parsed.Parse(wire.data(), wire.size());
        stringtagpacket handed;
        // The move stands for the hand-over to the receiving caller, which passes the parsed
        // contents on instead of copying them.
        handed = std::move(parsed);
    }
    const double work = (bench::Seconds() - workStart) / kPackets;

    // Doubled because each packet travels both ways. A packet of 1048576 bytes makes 2 MB per
    // echo, and at 4 ms an echo that is 250 packets/s and 500 MB/s.
    const double megabytes = bytes.size() * 2.0 / (1024.0 * 1024.0);
    std::printf("echo of %d packets of %zu bytes: %d failed, %.0f packets/s, %.1f MB/s (both directions), %.1f us a packet\n",
                kPackets, bytes.size(), failures, 1.0 / echo, megabytes / echo, 1e6 * echo);
    std::printf("memcpy of the same bytes (in and out, both directions): %.2f us a packet, %.0f MB/s\n", 1e6 * copy,
                megabytes / copy);
    std::printf("packet work per direction (serialise, parse, hand over): %.1f us\n", 1e6 * work);
    std::printf("raw event round trip between the two processes: %.1f us; echo / round trip = %.2f\n", 1e6 * trip,
                trip > 0 ? echo / trip : 0.0);
    std::printf("the echo's signalling alone (two acknowledged sends, two hand-overs): %.1f us; echo / that = %.2f\n",
                1e6 * relay, relay > 0 ? echo / relay : 0.0);
    // Only failed echoes decide the exit code; a peer that did not start for the event tests shows
    // as zeros in the output.
    return failures == 0 ? 0 : 1;
}
