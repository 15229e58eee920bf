// The other end of the desktop link for the transport tests and the benchmark: connects
// to a listening end from its connect string and then behaves as the mode asks.
//   echo <connect>                 sends every packet back; a packet with "quit" ends it
//   silent <connect>               connects, then never answers
//   noreceiver <connect>           connects, then stops its receiver thread
//   hostile <connect> <hex word> [seed | x<hex body>]   connects, then writes the
//                                  length word (and a seeded or given body) straight
//                                  into the listener's buffer
//   hostile1 <connect> <hex word> [seed]  the same without connecting first
//   smallbuffer <connect>          hands over a handshake whose buffer is too small
//   squat <name>                   holds a mapping of that name until killed
//   pingpong <event> <event> <n>   waits on the first, sets the second, n times
//   relay <send> <ack> <echo> <echoack> <n>  the echo's events without the packets: a
//                                  receiver thread acknowledges and hands over to the
//                                  main thread, which sends back and waits for its ack
//   listen <file> <n>              n listening ends; their connect strings, one a line,
//                                  go to file (written whole, then renamed into place)
// Exit codes: 0 done, 2 bad arguments, 3 connect failed, 4 send failed,
// 10 the listener copied the hostile message out, 11 it did not.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "desktoplink/ConnectString.h"
#include "desktoplink/IPCSharedMemory.h"
#include "desktoplink/StringTagPacket.h"
#include "tests/desktoplink/hostile_bytes.h"

namespace {

const DWORD kIdleMs = 60000;

struct Peer
{
    HANDLE mapping = nullptr;
    unsigned char* view = nullptr;
    HANDLE sendEvent = nullptr;
    HANDLE sendComplete = nullptr;
};

bool OpenListener(const std::string& connect, Peer& peer)
{
    HandshakeNames names;
    if (!DecodeConnectString(connect.data(), connect.size(), names))
        return false;
    peer.mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, names.sendBuffer.c_str());
    if (!peer.mapping)
        return false;
    peer.view = static_cast<unsigned char*>(MapViewOfFile(peer.mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    peer.sendEvent = OpenEventA(EVENT_ALL_ACCESS, FALSE, names.sendEvent.c_str());
    peer.sendComplete = OpenEventA(EVENT_ALL_ACCESS, FALSE, names.sendCompleteEvent.c_str());
    return peer.view && peer.sendEvent && peer.sendComplete;
}

void WriteMessage(Peer& peer, uint32_t word, const std::vector<uint8_t>& body)
{
    for (int i = 0; i < 4; ++i)
        peer.view[i] = static_cast<unsigned char>(word >> (8 * i));
    memcpy(peer.view + 4, body.data(), body.size() < kIpcMaxPacketBytes ? body.size() : kIpcMaxPacketBytes);
}

int Hostile(const std::string& connect, uint32_t word, const char* bodyArgument, bool connectFirst)
{
    std::unique_ptr<InterProcessCommunication> ipc(CreateIPCSharedMemory(0));
    if (connectFirst && !ipc->Connect(connect))
        return 3;
    Peer peer;
    if (!OpenListener(connect, peer))
        return 3;
    std::vector<uint8_t> body;
    if (bodyArgument && bodyArgument[0] == 'x') {
        const std::string hex(bodyArgument + 1);
        body.resize(hex.size() / 2);
        if (!HexDecode(body.data(), body.size(), hex.c_str()))
            return 2;
    } else if (bodyArgument) {
        const uint32_t seed = static_cast<uint32_t>(strtoul(bodyArgument, nullptr, 10));
        body = hostile::Body(seed, word <= kIpcMaxPacketBytes ? word : static_cast<uint32_t>(kIpcMaxPacketBytes));
    }
    WriteMessage(peer, word, body);
    SetEvent(peer.sendEvent);
    // A message that fits is taken within seconds however busy the machine; one that does
    // not is never taken.
    const int copied = WaitForSingleObject(peer.sendComplete, 20000) == WAIT_OBJECT_0 ? 10 : 11;
    Sleep(500);  // the listener handles the message while this end still exists
    return copied;
}

int SmallBuffer(const std::string& connect)
{
    Peer peer;
    if (!OpenListener(connect, peer))
        return 3;
    HandshakeNames own;
    own.sendBuffer = MakeGuidString();
    own.sendEvent = MakeGuidString();
    own.sendCompleteEvent = MakeGuidString();
    HANDLE small = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, own.sendBuffer.c_str());
    HANDLE ownEvent = CreateEventA(nullptr, FALSE, FALSE, own.sendEvent.c_str());
    HANDLE ownComplete = CreateEventA(nullptr, FALSE, FALSE, own.sendCompleteEvent.c_str());
    if (!small || !ownEvent || !ownComplete)
        return 3;
    stringtagpacket handshake;
    BuildHandshakePacket(own, handshake);
    std::vector<uint8_t> bytes;
    handshake.Serialize(bytes);
    WriteMessage(peer, static_cast<uint32_t>(bytes.size()), bytes);
    SetEvent(peer.sendEvent);
    WaitForSingleObject(peer.sendComplete, 5000);
    Sleep(kIdleMs);
    return 0;
}

int Echo(InterProcessCommunication& ipc)
{
    for (;;) {
        stringtagpacket packet;
        if (!ipc.Receive(packet, 20000))
            return 0;
        int32_t quit = 0;
        if (packet.GetInt("quit", quit))
            return 0;
        if (!ipc.Send(packet))
            return 4;
    }
}

int PingPong(const char* pingName, const char* pongName, int rounds)
{
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, pingName);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, pongName);
    if (!ping || !pong)
        return 3;
    for (int i = 0; i < rounds; ++i) {
        if (WaitForSingleObject(ping, 20000) != WAIT_OBJECT_0)
            return 4;
        SetEvent(pong);
    }
    return 0;
}

struct RelayEvents
{
    HANDLE send, ack, echo, echoAck, handOver;
    int rounds;
};

DWORD WINAPI RelayReceiver(void* arg)
{
    RelayEvents& e = *static_cast<RelayEvents*>(arg);
    for (int i = 0; i < e.rounds; ++i) {
        if (WaitForSingleObject(e.send, 20000) != WAIT_OBJECT_0)
            return 1;
        SetEvent(e.ack);
        SetEvent(e.handOver);
    }
    return 0;
}

int Relay(char** names, int rounds)
{
    RelayEvents e;
    e.send = CreateEventA(nullptr, FALSE, FALSE, names[0]);
    e.ack = CreateEventA(nullptr, FALSE, FALSE, names[1]);
    e.echo = CreateEventA(nullptr, FALSE, FALSE, names[2]);
    e.echoAck = CreateEventA(nullptr, FALSE, FALSE, names[3]);
    e.handOver = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    e.rounds = rounds;
    HANDLE receiver = CreateThread(nullptr, 0, &RelayReceiver, &e, 0, nullptr);
    if (!receiver)
        return 3;
    for (int i = 0; i < rounds; ++i) {
        if (WaitForSingleObject(e.handOver, 20000) != WAIT_OBJECT_0)
            return 4;
        SetEvent(e.echo);
        if (WaitForSingleObject(e.echoAck, 20000) != WAIT_OBJECT_0)
            return 4;
    }
    WaitForSingleObject(receiver, 20000);
    return 0;
}

int ListenMany(const char* file, int count)
{
    std::vector<std::unique_ptr<InterProcessCommunication>> ends;
    std::string lines;
    for (int i = 0; i < count; ++i) {
        ends.emplace_back(CreateIPCSharedMemory(0));
        std::string connect;
        if (!ends.back()->Listen(connect))
            return 3;
        lines += connect + "\n";
    }
    const std::string temporary = std::string(file) + ".tmp";
    FILE* out = fopen(temporary.c_str(), "wb");
    if (!out)
        return 3;
    fwrite(lines.data(), 1, lines.size(), out);
    fclose(out);
    if (!MoveFileA(temporary.c_str(), file))
        return 3;
    Sleep(kIdleMs);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const std::string connect = argv[2];
    if (mode == "squat") {
        HANDLE squat = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 10240, connect.c_str());
        if (!squat)
            return 3;
        Sleep(kIdleMs);
        return 0;
    }
    if (mode == "relay")
        return argc == 7 ? Relay(argv + 2, atoi(argv[6])) : 2;
    if (mode == "listen")
        return argc == 4 ? ListenMany(argv[2], atoi(argv[3])) : 2;
    if (mode == "pingpong")
        return argc == 5 ? PingPong(argv[2], argv[3], atoi(argv[4])) : 2;
    if (mode == "hostile" || mode == "hostile1") {
        if (argc < 4)
            return 2;
        const uint32_t word = static_cast<uint32_t>(strtoul(argv[3], nullptr, 16));
        return Hostile(connect, word, argc > 4 ? argv[4] : nullptr, mode == "hostile");
    }
    if (mode == "smallbuffer")
        return SmallBuffer(connect);

    std::unique_ptr<InterProcessCommunication> ipc(CreateIPCSharedMemory(0));
    if (!ipc->Connect(connect))
        return 3;
    if (mode == "echo")
        return Echo(*ipc);
    if (mode == "silent") {
        Sleep(kIdleMs);
        return 0;
    }
    if (mode == "noreceiver") {
        static_cast<IPCSharedMemory*>(ipc.get())->tmpThread::Stop();
        Sleep(kIdleMs);
        return 0;
    }
    return 2;
}
