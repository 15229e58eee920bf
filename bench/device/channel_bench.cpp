// Raw channel throughput of the simulated device manager: a GET and a PUT of one file
// through IChannel alone, for several packet sizes, with every packet handed from the
// device's thread to the reading thread by an event as the client does.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/device/BenchChannel.h"
#include "device/DeviceManager.h"
#include "standins/devicemanager/SimControl.h"
#include "standins/devicemanager/SimHost.h"

namespace {

// Ticks divided by ticks per second: 25000000 ticks at 10 MHz are 2.5 seconds.
double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(to.QuadPart - from.QuadPart) / double(f.QuadPart);
}

} // namespace

int main()
{
    // COM has to be up before OpenBenchChannel creates the device manager. In the multithreaded
    // apartment, calls from other threads arrive without a message loop here.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ISimulatedDeviceManager* sim = SimulatedDeviceManager();
    if (FAILED(RegisterSimulatedDeviceManager()) || !sim) {
        printf("simulated device manager not available\n");
        return 1;
    }
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring card = std::wstring(temp) + L"simdm-bench";
    CreateDirectoryW(card.c_str(), nullptr);
    const size_t kSize = 16u << 20;
    {
        std::vector<char> bytes(kSize, 'x');
        HANDLE file = CreateFileW((card + L"\\blob").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
        CloseHandle(file);
    }
    printf("raw channel throughput, %u MiB file\n", (unsigned)(kSize >> 20));
    printf("%10s %14s %14s %16s\n", "packet", "GET MiB/s", "PUT MiB/s", "us per packet");
    // 65535 is the largest value a USHORT holds.
    const USHORT sizes[] = {1024, 4096, 16384, 65535};
    for (USHORT size : sizes) {
        // Clears the device of the previous size first, because OpenBenchChannel takes the first
        // device in the list.
        sim->Reset();
        SimDeviceSettings s;
        SimDefaultSettings(&s);
        s.pin = 1;
        s.sendSize = size;
        s.receiveSize = size;
        s.totalSize = 1ull << 40;
        s.sendNotices = false;
        lstrcpyW(s.cardFolder, card.c_str());
        sim->AttachDevice(s);
        // The sink's AddRef and Release keep no count, so this object has to outlive the channel.
        // It does: the channel is released before the loop body ends.
        FastChannelEvents events;
        IChannel* channel = OpenBenchChannel(&events);
        if (!channel) {
            printf("no channel\n");
            return 1;
        }
        std::string request = "GET /SDCard/blob DFTP/1.0\r\n\r\n";
        std::vector<BYTE> buffer(size);
        LARGE_INTEGER t0, t1, t2;
        QueryPerformanceCounter(&t0);
        channel->WritePacket(reinterpret_cast<const BYTE*>(request.data()), (ULONG)request.size());
        // The answer's head is counted with the body, so this text must match the device's reply
        // byte for byte. Here it is 82 bytes, which makes a total of 16777298; a total set too
        // high would leave the loop waiting for its 10-second limit.
        const size_t total = kSize + std::string("DFTP/1.0 200\r\nContent-type: application/octet-stream\r\n"
                                                 "Content-length: " + std::to_string(kSize) + "\r\n\r\n").size();
        size_t got = 0, packets = 0;
        ULONG n = 0;
        while (got < total && events.Read(channel, buffer.data(), size, &n, 10000)) {
            got += n;
            ++packets;
        }
        // Ends the GET and starts the PUT.
        QueryPerformanceCounter(&t1);

        // PUT: the head, then the body in send-size packets, then wait for the answer.
        std::string head = "PUT /SDCard/up DFTP/1.0\r\nContent-length: " + std::to_string(kSize) + "\r\n\r\n";
        channel->WritePacket(reinterpret_cast<const BYTE*>(head.data()), (ULONG)head.size());
        std::vector<BYTE> body(size, 'y');
        for (size_t sent = 0; sent < kSize;) {
            // The last piece may be shorter: at 65535 bytes there are 256 full pieces and one of
            // 256 bytes.
            ULONG piece = (ULONG)std::min<size_t>(size, kSize - sent);
            if (FAILED(channel->WritePacket(body.data(), piece)))
                break;
            sent += piece;
        }
        // The PUT's time runs until the device answers, not just until the last write returns.
        events.Read(channel, buffer.data(), size, &n, 60000);
        QueryPerformanceCounter(&t2);
        channel->Release();
        double mib = double(kSize) / (1 << 20);
        // The microseconds per packet come from the GET alone, whose packets were counted as they
        // arrived.
        printf("%10u %14.1f %14.1f %16.1f\n", size, mib / Seconds(t0, t1), mib / Seconds(t1, t2),
               packets ? Seconds(t0, t1) * 1e6 / double(packets) : 0.0);
    }
    // Both files go first, since RemoveDirectoryW removes only an empty folder.
    DeleteFileW((card + L"\\blob").c_str());
    DeleteFileW((card + L"\\up").c_str());
    RemoveDirectoryW(card.c_str());
    sim->Reset();
    CoUninitialize();
    return 0;
}
