// The device-access client over the simulated device: backup-style (LIST per folder, GET
// per file) and restore-style (MKDIR per folder, PUT per file) runs of three trees, set
// against the simulated channel's raw packet rate and a plain CopyFileW of the same tree.
#include <windows.h>
#include <objbase.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/device/BenchChannel.h"
#include "device/DeviceFileAccessImpl.h"
#include "device/DevicePath.h"
#include "standins/devicemanager/SimControl.h"
#include "standins/devicemanager/SimHost.h"

namespace {

// Builds three file trees in the temp folder and times each one through a device client: first
// restored to a simulated card, then backed up from it, then copied with CopyFileW as a yardstick.
// Each run walks its tree recursively and adds to its own Figures, while main takes the time
// around the outermost call. The order matters: the backup reads what the restore has just put on
// the card, and the raw GET asks for that same file. The process-wide setup in main comes before
// the first client is created, and its teardown after the last is released.
class Notify : public device_file_access_notify
{
public:
    bool get_password(vmo::VMOString, int32_t, int32_t, vmo::VMOString*) override { return false; }
};

void WriteBytes(const std::wstring& path, size_t size, unsigned seed)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::vector<char> piece(1 << 16);
    unsigned x = seed;
    // Fills one 64 KiB piece that is written over and over, so a 64 MiB file takes 1024 writes of
    // it. The seed makes the content differ from file to file. The unsigned product wraps modulo
    // 2^32, and the byte comes from bits 16 to 23 because the lowest bits of such a generator
    // repeat after a short period.
    for (char& c : piece) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    DWORD written = 0;
    for (size_t done = 0; done < size; done += written) {
        // The last piece is cut to what is left: a 4096-byte file is one write of 4096.
        const DWORD n = static_cast<DWORD>(size - done < piece.size() ? size - done : piece.size());
        if (!WriteFile(file, piece.data(), n, &written, nullptr) || written == 0)
            break;
    }
    CloseHandle(file);
}

// Calls visit for every entry of folder but "." and "..".
template <class Visit>
void ForEachEntry(const std::wstring& folder, Visit visit)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        visit(data, name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

// Empties the folder depth first, as RemoveDirectoryW takes only an empty one. A folder that does
// not exist has no entries and the failed removal is ignored, so main can call this before
// anything has been made.
void RemoveTree(const std::wstring& folder)
{
    ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data, const std::wstring& name) {
        const std::wstring path = folder + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            RemoveTree(path);
        else
            DeleteFileW(path.c_str());
    });
    RemoveDirectoryW(folder.c_str());
}

struct Tree
{
    const char* name;
    // 0 puts the files straight into Tree; otherwise they are dealt out in turn, so 2000 files in
    // 40 folders makes 50 in each.
    int folders;
    int files;  // in all
    size_t size;
};

// The result of one run. ok starts true and, once false, stays false for the rest of the run.
struct Figures
{
    double seconds = 0;
    uint64_t bytes = 0;
    int files = 0;
    bool ok = true;
};

// Every file and folder below local, in the order a restore makes them.
void Restore(device_file_access* client, const std::wstring& local, const std::wstring& device, Figures* f)
{
    ForEachEntry(local, [&](const WIN32_FIND_DATAW& data, const std::wstring& name) {
        const std::wstring target = wide_of(join_device_path(device.c_str(), name.c_str()));
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The folder is made before the recursion puts anything into it. After a first failure
            // the && skips the later device calls, while the walk itself goes on.
            f->ok = f->ok && client->create_directory(target.c_str()) == DFA_OK;
            Restore(client, local + L"\\" + name, target, f);
        } else {
            f->ok = f->ok && client->put_file((local + L"\\" + name).c_str(), target.c_str(), nullptr) == DFA_OK;
            // The low half of the size is enough below 4 GiB; the largest file here is 64 MiB.
            f->bytes += data.nFileSizeLow;
            ++f->files;
        }
    });
}

// Lists a whole folder before fetching from it, and makes each local folder before descending. A
// folder that cannot be listed marks the run as failed and is left out, while its siblings are
// still visited.
void Backup(device_file_access* client, const std::wstring& device, const std::wstring& local, Figures* f)
{
    std::vector<device_file_object> entries;
    if (client->list_directory(device.c_str(), &entries) != DFA_OK) {
        f->ok = false;
        return;
    }
    for (const device_file_object& e : entries) {
        const std::wstring path = local + L"\\" + wide_of(e.name);
        if (e.flags & DFO_DIRECTORY) {
            CreateDirectoryW(path.c_str(), nullptr);
            Backup(client, wide_of(e.full_path), path, f);
        } else {
            f->ok = f->ok && client->get_file(e.full_path, path.c_str(), nullptr) == DFA_OK;
            f->bytes += e.size;
            ++f->files;
        }
    }
}

void CopyTree(const std::wstring& from, const std::wstring& to, Figures* f)
{
    CreateDirectoryW(to.c_str(), nullptr);
    ForEachEntry(from, [&](const WIN32_FIND_DATAW& data, const std::wstring& name) {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            CopyTree(from + L"\\" + name, to + L"\\" + name, f);
        } else {
            f->ok = f->ok && CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE);
            f->bytes += data.nFileSizeLow;
            ++f->files;
        }
    });
}

// The bytes of one GET through the channel alone, as fast as packets come, with the
// least signalling (the channel's limit).
double RawGetRate(const char* request, uint64_t expected)
{
    FastChannelEvents events;
    IChannel* channel = OpenBenchChannel(&events);
    if (!channel)
        return 0;
    std::vector<BYTE> buffer(0x10000);
    const double start = bench::Seconds();
    channel->WritePacket(reinterpret_cast<const BYTE*>(request), static_cast<ULONG>(strlen(request)));
    uint64_t got = 0;
    ULONG n = 0;
    // Ends at the expected count or at the first read that fails. got counts all that the packets
    // carry, so it can end above expected.
    while (got < expected && events.Read(channel, buffer.data(), static_cast<ULONG>(buffer.size()), &n, 5000))
        got += n;
    const double seconds = bench::Seconds() - start;
    channel->Release();
    return seconds > 0 ? double(got) / seconds / 1e6 : 0;
}

} // namespace

int main()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(RegisterSimulatedDeviceManager()) || !initialize_device_file_access()) {
        std::printf("simulated device manager not available\n");
        return 1;
    }
    ISimulatedDeviceManager* sim = SimulatedDeviceManager();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"dfa-bench";
    RemoveTree(root);
    CreateDirectoryW(root.c_str(), nullptr);

    const Tree trees[] = {{"1 x 64 MiB", 0, 1, 64u << 20}, {"64 x 1 MiB", 0, 64, 1u << 20},
                          {"2000 x 4 KiB in 40 folders", 40, 2000, 4096}};
    std::printf("%-28s %-8s %9s %9s %12s %10s\n", "tree", "run", "MB/s", "files/s", "ms per file", "peak MiB");
    for (const Tree& tree : trees) {
        const std::wstring source = root + L"\\source";
        const std::wstring card = root + L"\\card";
        const std::wstring back = root + L"\\back";
        const std::wstring copy = root + L"\\copy";
        CreateDirectoryW(source.c_str(), nullptr);
        CreateDirectoryW(card.c_str(), nullptr);
        CreateDirectoryW(back.c_str(), nullptr);
        const std::wstring top = source + L"\\Tree";
        CreateDirectoryW(top.c_str(), nullptr);
        for (int i = 0; i < tree.files; ++i) {
            std::wstring folder = top;
            if (tree.folders) {
                // File 41 of the 40-folder tree goes to d1. From file 40 on the folder is already
                // there, and CreateDirectoryW's failure is ignored.
                folder += L"\\d" + std::to_wstring(i % tree.folders);
                CreateDirectoryW(folder.c_str(), nullptr);
            }
            WriteBytes(folder + L"\\f" + std::to_wstring(i) + L".bin", tree.size, unsigned(i));
        }

        sim->Reset();
        SimDeviceSettings s;
        SimDefaultSettings(&s);
        s.pin = 0x1234;
        // 16 GiB; the ull is needed because a 32-bit value cannot be shifted by 34.
        s.totalSize = 1ull << 34;
        lstrcpynW(s.cardFolder, card.c_str(), MAX_PATH);
        sim->AttachDevice(s);

        // Handed to the client by address, so it is declared first and outlives the client's
        // Release below.
        Notify notify;
        device_file_access* client = create_device_file_access(&notify);
        if (!client || client->connect(L"0x1234", 0) != DFA_OK) {
            std::printf("connect failed\n");
            return 1;
        }
        Figures put, get, plain;
        double t = bench::Seconds();
        // The walk starts at source, not at Tree, so the files land under /SDCard/Tree.
        Restore(client, source, L"/SDCard", &put);
        put.seconds = bench::Seconds() - t;
        t = bench::Seconds();
        Backup(client, L"/SDCard", back, &get);
        get.seconds = bench::Seconds() - t;
        client->disconnect();
        client->Release();
        t = bench::Seconds();
        CopyTree(source, copy, &plain);
        plain.seconds = bench::Seconds() - t;

        const Figures* runs[] = {&put, &get, &plain};
        const char* names[] = {"restore", "backup", "CopyFileW"};
        for (int r = 0; r < 3; ++r) {
            const Figures& f = *runs[r];
            // MB here is 10^6 bytes: 2000 files of 4096 bytes in 4 s print as 2.0 MB/s, 500
            // files/s and 2.000 ms per file. The peak is read after all three runs, so it does not
            // tell them apart.
            std::printf("%-28s %-8s %9.1f %9.0f %12.3f %10.1f%s\n", tree.name, names[r],
                        f.seconds > 0 ? double(f.bytes) / f.seconds / 1e6 : 0.0,
                        f.seconds > 0 ? f.files / f.seconds : 0.0, f.files ? f.seconds * 1000 / f.files : 0.0,
                        double(bench::PeakPagefileBytes()) / (1 << 20), f.ok ? "" : "  (failures)");
        }
        // The raw request names one file, f0.bin, so only the single-file tree can be compared
        // with it.
        if (tree.files == 1) {
            const double raw = RawGetRate("GET /SDCard/Tree/f0.bin DFTP/1.0\r\n\r\n", tree.size);
            std::printf("%-28s %-8s %9.1f   (backup at %.0f%% of it)\n", tree.name, "raw GET", raw,
                        raw > 0 && get.seconds > 0 ? 100.0 * (double(get.bytes) / get.seconds / 1e6) / raw : 0.0);
        }
        // The next tree uses the same four paths, and leftovers on the card would be backed up and
        // counted with it.
        RemoveTree(source);
        RemoveTree(card);
        RemoveTree(back);
        RemoveTree(copy);
    }
    sim->Reset();
    RemoveTree(root);
    uninitialize_device_file_access();
    CoUninitialize();
    return 0;
}
