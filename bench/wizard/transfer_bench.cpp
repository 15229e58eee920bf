// The device link's figures in one run, medians of several: a 64 MiB backup through the
// raw channel (the fastest reader we can write over the simulated device), through the
// device-access client and through the wizard's engine, with their ratios; the growth of
// private bytes (sampled by a thread all through the transfer) for backups and restores of
// 1 MiB to 256 MiB files; and the cost per file of a small-file restore beyond the
// upload's 50 ms end poll, onto an empty card and onto cards of 100 and 2000 files.
// CopyFileW of the same file is the local baseline.
//   wizard_transfer_bench [runs]
#include <windows.h>
#include <objbase.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/device/BenchChannel.h"
#include "bench/wizard/StepSink.h"
#include "device/DeviceFileAccessImpl.h"
#include "standins/devicemanager/SimControl.h"
#include "standins/devicemanager/SimHost.h"
#include "wizard/LocalPath.h"
#include "wizard/TarnwickEngine.h"

namespace {

const double kMiB = 1024.0 * 1024.0;

void WriteBytes(const std::wstring& path, size_t size)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::vector<char> piece(1 << 16);
    unsigned x = static_cast<unsigned>(size);
    for (char& c : piece) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    for (size_t done = 0; done < size;) {
        DWORD n = static_cast<DWORD>(std::min(size - done, piece.size()));
        DWORD written = 0;
        if (!WriteFile(file, piece.data(), n, &written, nullptr) || written == 0)
            break;
        done += written;
    }
    CloseHandle(file);
}

class Notify : public device_file_access_notify
{
public:
    bool get_password(vmo::VMOString, int32_t, int32_t, vmo::VMOString*) override { return false; }
};

struct Bench
{
    ISimulatedDeviceManager* sim;
    long device;
    std::wstring root, card, newCard, local;

    void Attach(const std::wstring& folder)
    {
        sim->Reset();
        SimDeviceSettings s;
        SimDefaultSettings(&s);
        s.pin = 0x1234;
        s.totalSize = 1ull << 34;
        lstrcpynW(s.cardFolder, folder.c_str(), MAX_PATH);
        device = sim->AttachDevice(s);
    }
    void Fresh(const std::wstring& folder)
    {
        deleteDirectoryTree(folder.c_str(), true);
        CreateDirectoryW(folder.c_str(), nullptr);
    }
};

// MB/s of one GET of the file read with the fast reader; with a file, every packet is
// also written to it and the file flushed at the end (the disk's share of a backup).
double RawBackup(Bench& b, const char* request, uint64_t expected, const std::wstring& file = std::wstring())
{
    b.Attach(b.card);
    FastChannelEvents events;
    IChannel* channel = OpenBenchChannel(&events);
    if (!channel)
        return 0;
    HANDLE out = INVALID_HANDLE_VALUE;
    if (!file.empty())
        out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    std::vector<BYTE> buffer(0x10000);
    const double start = bench::Seconds();
    channel->WritePacket(reinterpret_cast<const BYTE*>(request), static_cast<ULONG>(strlen(request)));
    uint64_t got = 0;
    ULONG n = 0;
    // The status line and headers are part of the count: a few dozen bytes.
    while (got < expected && events.Read(channel, buffer.data(), static_cast<ULONG>(buffer.size()), &n, 5000)) {
        got += n;
        DWORD written = 0;
        if (out != INVALID_HANDLE_VALUE)
            WriteFile(out, buffer.data(), n, &written, nullptr);
    }
    if (out != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(out);
        CloseHandle(out);
        DeleteFileW(file.c_str());
    }
    const double seconds = bench::Seconds() - start;
    channel->Release();
    return seconds > 0 ? double(got) / seconds / 1e6 : 0;
}

// MB/s (and growth) of get_file of every file of /SDCard into local, through the client.
double ClientBackup(Bench& b, const std::vector<std::wstring>& names, uint64_t bytes, double* growth)
{
    b.Attach(b.card);
    b.Fresh(b.local);
    Notify notify;
    initialize_device_file_access();  // an engine that ran before ended the library
    device_file_access* client = create_device_file_access(&notify);
    if (!client)
        return 0;
    device_file_access_error connected = client->connect(L"0x1234", 0);
    if (connected != DFA_OK) {
        std::printf("connect failed: %d\n", connected);
        client->Release();
        return 0;
    }
    bench::PeakSampler memory(&bench::PrivateBytes);
    const double start = bench::Seconds();
    bool ok = true;
    for (const std::wstring& name : names)
        ok = ok && client->get_file((L"/SDCard/" + name).c_str(), joinLocalPath(b.local.c_str(), name.c_str()).c_str(),
                                    nullptr) == DFA_OK;
    const double seconds = bench::Seconds() - start;
    if (growth)
        *growth = static_cast<double>(memory.Growth()) / kMiB;
    client->disconnect();
    client->Release();
    return ok && seconds > 0 ? double(bytes) / seconds / 1e6 : 0;
}

// Seconds (and growth) of put_file of every file of local onto the new card, which holds
// the given number of 4 KiB files in a folder of their own before it is inserted.
double ClientRestore(Bench& b, const std::vector<std::wstring>& names, double* growth, int held = 0)
{
    b.Fresh(b.newCard);
    if (held) {
        const std::wstring folder = joinLocalPath(b.newCard.c_str(), L"held");
        CreateDirectoryW(folder.c_str(), nullptr);
        for (int i = 0; i < held; ++i)
            WriteBytes(joinLocalPath(folder.c_str(), (L"h" + std::to_wstring(i) + L".bin").c_str()), 4096);
    }
    b.Attach(b.newCard);
    Notify notify;
    initialize_device_file_access();  // an engine that ran before ended the library
    device_file_access* client = create_device_file_access(&notify);
    if (!client || client->connect(L"0x1234", 0) != DFA_OK)
        return 0;
    bench::PeakSampler memory(&bench::PrivateBytes);
    const double start = bench::Seconds();
    bool ok = true;
    for (const std::wstring& name : names)
        ok = ok && client->put_file(joinLocalPath(b.local.c_str(), name.c_str()).c_str(), (L"/SDCard/" + name).c_str(),
                                    nullptr) == DFA_OK;
    const double seconds = bench::Seconds() - start;
    if (growth)
        *growth = static_cast<double>(memory.Growth()) / kMiB;
    client->disconnect();
    client->Release();
    return ok ? seconds : 0;
}

// MB/s of the engine's backup step (its walk, records and copies), growth alike.
double EngineBackup(Bench& b, uint64_t bytes, double* growth)
{
    b.Attach(b.card);
    StepSink sink;
    TarnwickEngine engine;
    engine.setSink(&sink);
    engine.startConnect(L"0x1234");
    if (sink.Wait() != MIGRATION_OK)
        return 0;
    bench::PeakSampler memory(&bench::PrivateBytes);
    const double start = bench::Seconds();
    engine.startBackup();
    const int result = sink.Wait();
    const double seconds = bench::Seconds() - start;
    if (growth)
        *growth = static_cast<double>(memory.Growth()) / kMiB;
    engine.shutdown();
    return result == MIGRATION_OK && seconds > 0 ? double(bytes) / seconds / 1e6 : 0;
}

double CopyRate(Bench& b, const std::wstring& name, uint64_t bytes)
{
    const std::wstring to = joinLocalPath(b.root.c_str(), L"copy.bin");
    const double start = bench::Seconds();
    BOOL ok = CopyFileW(joinLocalPath(b.card.c_str(), name.c_str()).c_str(), to.c_str(), FALSE);
    const double seconds = bench::Seconds() - start;
    DeleteFileW(to.c_str());
    return ok && seconds > 0 ? double(bytes) / seconds / 1e6 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(RegisterSimulatedDeviceManager()) || !initialize_device_file_access()) {
        std::printf("simulated device manager not available\n");
        return 1;
    }
    Bench b;
    b.sim = SimulatedDeviceManager();
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    b.root = joinLocalPath(temp, (L"xferbench-" + std::to_wstring(GetCurrentProcessId())).c_str());
    b.card = joinLocalPath(b.root.c_str(), L"card");
    b.newCard = joinLocalPath(b.root.c_str(), L"new");
    b.local = joinLocalPath(b.root.c_str(), L"local");
    b.Fresh(b.root);
    b.Fresh(b.card);

    // 1. 64 MiB backup: raw reader, client, engine (the engine's backup folder is its own).
    const uint64_t big = 64u << 20;
    WriteBytes(joinLocalPath(b.card.c_str(), L"big.bin"), big);
    std::vector<double> raw, rawDisk, client, engine, copy;
    for (int r = 0; r < runs; ++r) {
        raw.push_back(RawBackup(b, "GET /SDCard/big.bin DFTP/1.0\r\n\r\n", big));
        rawDisk.push_back(RawBackup(b, "GET /SDCard/big.bin DFTP/1.0\r\n\r\n", big,
                                    joinLocalPath(b.root.c_str(), L"raw.bin")));
        client.push_back(ClientBackup(b, {L"big.bin"}, big, nullptr));
        engine.push_back(EngineBackup(b, big, nullptr));
        copy.push_back(CopyRate(b, L"big.bin", big));
    }
    const double rawM = bench::Median(raw), rawDiskM = bench::Median(rawDisk), clientM = bench::Median(client), engineM = bench::Median(engine);
    std::printf("64 MiB backup, MB/s (median of %d)\n", runs);
    std::printf("  raw channel reader     %8.1f\n", rawM);
    std::printf("  raw reader into a file %8.1f   (written, then flushed as a backup file is)\n", rawDiskM);
    std::printf("  device-access client   %8.1f   client/raw    %.2f  (aim >= 0.80)  client/raw-into-file %.2f\n",
                clientM, rawM > 0 ? clientM / rawM : 0.0, rawDiskM > 0 ? clientM / rawDiskM : 0.0);
    std::printf("  wizard engine          %8.1f   engine/client %.2f  (aim >= 0.90)\n", engineM,
                clientM > 0 ? engineM / clientM : 0.0);
    std::printf("  CopyFileW              %8.1f\n", bench::Median(copy));
    DeleteFileW(joinLocalPath(b.card.c_str(), L"big.bin").c_str());

    // The engine's cost per backup step beside the file's copy: a card of one 1-byte file.
    WriteBytes(joinLocalPath(b.card.c_str(), L"one.bin"), 1);
    std::vector<double> clientOne, engineOne;
    for (int r = 0; r < runs; ++r) {
        double rate = ClientBackup(b, {L"one.bin"}, 1, nullptr);
        clientOne.push_back(rate > 0 ? 1e-3 / rate : 0);  // ms: 1 byte at rate MB/s
        rate = EngineBackup(b, 1, nullptr);
        engineOne.push_back(rate > 0 ? 1e-3 / rate : 0);
    }
    std::printf("  a 1-byte card: client %.2f ms, engine step %.2f ms\n", bench::Median(clientOne), bench::Median(engineOne));
    DeleteFileW(joinLocalPath(b.card.c_str(), L"one.bin").c_str());

    // 2. Memory growth, one file of each size, backup and restore through the client.
    std::printf("private bytes growth, MiB (median of %d; aim: flat, a few MiB)\n", runs);
    std::printf("  %-10s %10s %10s %10s\n", "file", "backup", "restore", "engine bk");
    const size_t sizes[] = {1u << 20, 16u << 20, 64u << 20, 256u << 20};
    for (size_t size : sizes) {
        b.Fresh(b.card);
        WriteBytes(joinLocalPath(b.card.c_str(), L"f.bin").c_str(), size);
        std::vector<double> up, down, eng;
        for (int r = 0; r < runs; ++r) {
            double g = 0;
            ClientBackup(b, {L"f.bin"}, size, &g);
            down.push_back(g);
            ClientRestore(b, {L"f.bin"}, &g);
            up.push_back(g);
            EngineBackup(b, size, &g);
            eng.push_back(g);
        }
        std::printf("  %6u MiB %10.1f %10.1f %10.1f\n", static_cast<unsigned>(size >> 20), bench::Median(down), bench::Median(up),
                    bench::Median(eng));
    }

    // 3. Small-file restore: 200 files of 4 KiB.
    b.Fresh(b.card);
    b.Fresh(b.local);
    std::vector<std::wstring> names;
    for (int i = 0; i < 200; ++i) {
        names.push_back(L"s" + std::to_wstring(i) + L".bin");
        WriteBytes(joinLocalPath(b.local.c_str(), names.back().c_str()), 4096);
    }
    std::vector<double> perFile;
    for (int r = 0; r < runs; ++r)
        perFile.push_back(ClientRestore(b, names, nullptr) * 1000.0 / names.size());
    const double ms = bench::Median(perFile);
    std::printf("small-file restore (200 x 4 KiB): %.2f ms per file, %.2f ms beyond the 50 ms end poll (aim <= 2)\n",
                ms, ms - 50.0);

    // 4. The same restore onto a card that holds files already: what the device does per
    // request must not grow with its card.
    const std::vector<std::wstring> some(names.begin(), names.begin() + 100);
    for (int held : {100, 2000}) {
        std::vector<double> perHeld;
        for (int r = 0; r < runs; ++r)
            perHeld.push_back(ClientRestore(b, some, nullptr, held) * 1000.0 / some.size());
        const double heldMs = bench::Median(perHeld);
        std::printf("small-file restore (100 x 4 KiB) onto a card of %4d files: %.2f ms per file, %.2f ms beyond the "
                    "50 ms end poll (aim <= 3)\n",
                    held, heldMs, heldMs - 50.0);
    }

    b.sim->Reset();
    deleteDirectoryTree(b.root.c_str(), true);
    uninitialize_device_file_access();
    CoUninitialize();
    return 0;
}
