// Backup and restore of 1000 files of 16 KiB and of one 64 MiB file through the engine,
// the device-access client and the simulated device: wall time, MB/s, the working set
// (sampled every 2 ms by a thread of its own, and at every progress record) and the number
// of progress records, against the same tree copied with CopyFileW.
#include <windows.h>
#include <objbase.h>
#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "bench/BenchSupport.h"
#include "bench/wizard/BenchFiles.h"
#include "bench/wizard/StepSink.h"
#include "standins/devicemanager/SimControl.h"
#include "standins/devicemanager/SimHost.h"
#include "tests/wizard/engine/folder_walk.h"
#include "wizard/LocalPath.h"
#include "wizard/TarnwickEngine.h"

namespace {

// Counts the progress records and keeps the working set's peak during a step.
class BenchSink : public StepSink
{
public:
    // Replaces the base handler instead of calling it, so the record has to be deleted here as
    // well.
    int OnProgress(int, CProgressUpdateDetails* details) override
    {
        delete details;
        ++records;
        sampler.Sample();
        return 1;
    }
    // Samples from now until Wait sees the step end.
    void StartSampling() { sampler.Restart(); }
    SIZE_T Peak() const { return sampler.Peak(); }
    // Stops the sampler only after the base wait has returned, so the samples cover the step to
    // its end. Run also calls this after startConnect with no StartSampling before it, so Stop has
    // to cope with that.
    int Wait() override
    {
        const int r = StepSink::Wait();
        sampler.Stop();
        return r;
    }

    bench::PeakSampler sampler{&bench::WorkingSetBytes};
    std::atomic<int> records{0};
};

// The rate counts a MB as 1048576 bytes: 16384000 bytes in 0.5 s print as 31.25 MB/s. A time of
// zero is replaced by 1e-9 s to avoid a division by zero.
void Report(const char* what, double seconds, double bytes, SIZE_T peak, int records, int result)
{
    std::printf("%-28s %8.3f s %8.2f MB/s  working set peak %7.1f MiB  records %6d  result %d\n", what, seconds,
                bytes / (1024.0 * 1024.0) / (seconds > 0 ? seconds : 1e-9), peak / (1024.0 * 1024.0), records,
                result);
}

void Run(ISimulatedDeviceManager* sim, const wchar_t* label, int files, size_t size)
{
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    // The process id keeps runs going on at the same time in separate folders. Ids are reused, so
    // a tree left under the same name is deleted first.
    std::wstring root = joinLocalPath(temp, (L"wizbench-" + std::to_wstring(GetCurrentProcessId())).c_str());
    deleteDirectoryTree(root.c_str(), true);
    CreateDirectoryW(root.c_str(), nullptr);
    std::wstring oldCard = joinLocalPath(root.c_str(), L"old");
    std::wstring newCard = joinLocalPath(root.c_str(), L"new");
    CreateDirectoryW(oldCard.c_str(), nullptr);
    CreateDirectoryW(newCard.c_str(), nullptr);
    for (int i = 0; i < files; ++i)
        bench::WriteFileOf(joinLocalPath(oldCard.c_str(), (L"f" + std::to_wstring(i) + L".bin").c_str()), size, 'q');
    double bytes = static_cast<double>(files) * static_cast<double>(size);

    sim->Reset();
    SimDeviceSettings s;
    SimDefaultSettings(&s);
    // The same number as the text given to startConnect below; change both together.
    s.pin = 0x1234;
    s.totalSize = 1ull << 34;
    lstrcpynW(s.cardFolder, oldCard.c_str(), MAX_PATH);
    long device = sim->AttachDevice(s);

    std::printf("%ls (%d x %u bytes), working set at start %.1f MiB\n", label, files, static_cast<unsigned>(size),
                bench::WorkingSetBytes() / (1024.0 * 1024.0));
    {
        // The sink is declared before the engine and so is destroyed after it, which keeps the
        // engine's pointer to it valid throughout.
        BenchSink sink;
        TarnwickEngine engine;
        engine.setSink(&sink);
        engine.startConnect(L"0x1234");
        // The sink's event resets itself when a wait ends, so each started step needs its own
        // Wait; a signal left over would end the next step's Wait at once.
        sink.Wait();
        double start = bench::Seconds();
        // Drops the records counted while connecting, so the figure belongs to the backup alone.
        sink.records = 0;
        sink.StartSampling();
        engine.startBackup();
        int result = sink.Wait();
        Report("  engine backup", bench::Seconds() - start, bytes, sink.Peak(), sink.records, result);

        // Reads the settings back so that only the card folder changes. The restore then writes to
        // the empty new folder and leaves the old one intact for the CopyFileW baseline.
        sim->GetDeviceSettings(device, &s);
        lstrcpynW(s.cardFolder, newCard.c_str(), MAX_PATH);
        sim->SetDeviceSettings(device, s);
        engine.startConnect(L"0x1234");
        sink.Wait();
        start = bench::Seconds();
        sink.records = 0;
        sink.StartSampling();
        engine.startRestore();
        result = sink.Wait();
        Report("  engine restore", bench::Seconds() - start, bytes, sink.Peak(), sink.records, result);
        engine.shutdown();
    }
    const double start = bench::Seconds();
    bench::CopyTree(oldCard, joinLocalPath(root.c_str(), L"copy"));
    Report("  CopyFileW of the tree", bench::Seconds() - start, bytes, bench::WorkingSetBytes(), 0, 0);
    sim->Reset();
    deleteDirectoryTree(root.c_str(), true);
}

}  // namespace

int main()
{
    // The main thread blocks in Wait without pumping messages, which a single-threaded apartment
    // would need for incoming calls.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(RegisterSimulatedDeviceManager())) {
        std::printf("the simulated device manager cannot be registered\n");
        return 1;
    }
    ISimulatedDeviceManager* sim = SimulatedDeviceManager();
    if (!sim)
        return 1;
    Run(sim, L"many small files", 1000, 16 * 1024);
    Run(sim, L"one large file", 1, 64u * 1024 * 1024);
    CoUninitialize();
    return 0;
}
