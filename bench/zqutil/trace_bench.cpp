// Lines per second through LumoTraceFile.dll at verbosity 740, with one and with four
// writer processes, beside a plain WriteFile loop of the same lines; and the cost of a
// call the verbosity gate turns away. Prints its figures.
//
// The program copies itself and the DLL into scratch folders (the log lives beside the
// host program) and starts copies of itself there as the writers.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

namespace {

// The address from GetProcAddress carries no type, so this signature must match the DLL's export
// exactly; being variadic, it needs the cdecl convention, where the caller clears the arguments.
typedef int(__cdecl* TraceOUT2_t)(int level, const char* source, const char* format, ...);

// Parent and children run the same executable, so the count a child writes and the count the
// parent divides by agree.
constexpr int kLines = 5000;
constexpr int kGatedCalls = 1000000;

// Keeps the trailing backslash, so a file name can be appended directly: "C:\x\bench.exe" gives
// "C:\x\". Without a backslash, npos + 1 wraps to 0 and the result is empty.
std::string Folder(const char* path)
{
    std::string p = path;
    return p.substr(0, p.rfind('\\') + 1);
}

std::string SelfPath()
{
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    return self;
}

// Ends the process with code 2 when the DLL cannot be loaded, so no result file appears. The
// module is not freed, which keeps the returned pointer valid until exit.
TraceOUT2_t LoadTrace(const std::string& folder)
{
    HMODULE m = LoadLibraryA((folder + "LumoTraceFile.dll").c_str());
    if (m == nullptr) {
        fprintf(stderr, "cannot load LumoTraceFile.dll from %s\n", folder.c_str());
        exit(2);
    }
    return reinterpret_cast<TraceOUT2_t>(reinterpret_cast<void*>(GetProcAddress(m, "TraceOUT2")));
}

void Report(const char* file, double value)
{
    FILE* f = fopen(file, "wb");
    if (f) {
        fprintf(f, "%.6f\n", value);
        fclose(f);
    }
}

// Child modes: "trace <event> <result file>", "plain <result file>", "gated <result file>".
int Child(int argc, char** argv)
{
    // For a copy launched by Scratch::Start this is the scratch folder, so the DLL and the logs of
    // each mode are those beside the copy.
    std::string folder = Folder(SelfPath().c_str());
    std::string mode = argv[1];
    if (mode == "trace" && argc >= 4) {
        // Loaded before the wait, so that the load time stays out of the measurement.
        TraceOUT2_t trace = LoadTrace(folder);
        HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
        // If the event cannot be opened the writer starts at once; otherwise it waits at most a
        // minute.
        if (start)
            WaitForSingleObject(start, 60000);
        double t0 = bench::Milliseconds();
        for (int i = 0; i < kLines; ++i)
            trace(0, "Bench", "line %d of the benchmark with some text\n", i);
        Report(argv[3], bench::Milliseconds() - t0);
        return 0;
    }
    if (mode == "plain" && argc >= 3) {
        // The handle stays open for the whole loop, which is what sets this baseline apart from
        // the "reopen" mode.
        HANDLE f = CreateFileA((folder + "plain.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        double t0 = bench::Milliseconds();
        char line[256];
        for (int i = 0; i < kLines; ++i) {
            SYSTEMTIME t;
            GetLocalTime(&t);
            // The longest line, with a four-digit index, takes 14 + 10 + 41 + 2 = 67 bytes, well
            // within the buffer. The returned count leaves out the terminator and serves as the
            // write length.
            int n = wsprintfA(line, "%02d:%02d:%02d.%03d: Bench     line %d of the benchmark with some text\r\n", t.wHour,
                              t.wMinute, t.wSecond, t.wMilliseconds, i);
            DWORD written;
            WriteFile(f, line, n, &written, nullptr);
        }
        Report(argv[2], bench::Milliseconds() - t0);
        CloseHandle(f);
        return 0;
    }
    if (mode == "reopen" && argc >= 3) {
        // What the design itself costs: size query, open, seek, write and close per line.
        std::string path = folder + "reopen.log";
        double t0 = bench::Milliseconds();
        char line[256];
        for (int i = 0; i < kLines; ++i) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            // Called for its cost alone; the answer is not used.
            GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
            // OPEN_ALWAYS creates the file on the first pass and keeps its contents on later ones.
            HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            LARGE_INTEGER zero;
            zero.QuadPart = 0;
            // A newly opened file is positioned at 0, so without this seek each line would
            // overwrite the one before.
            SetFilePointerEx(f, zero, nullptr, FILE_END);
            SYSTEMTIME t;
            GetLocalTime(&t);
            int n = wsprintfA(line, "%02d:%02d:%02d.%03d: Bench     line %d of the benchmark with some text\r\n", t.wHour,
                              t.wMinute, t.wSecond, t.wMilliseconds, i);
            DWORD written;
            WriteFile(f, line, n, &written, nullptr);
            CloseHandle(f);
        }
        Report(argv[2], bench::Milliseconds() - t0);
        return 0;
    }
    if (mode == "gated" && argc >= 3) {
        TraceOUT2_t trace = LoadTrace(folder);
        trace(0, "Bench", "warm-up");  // the one-time settings read
        double t0 = bench::Milliseconds();
        for (int i = 0; i < kGatedCalls; ++i)
            trace(0, "Bench", "line %d of the benchmark with some text\n", i);
        Report(argv[2], bench::Milliseconds() - t0);
        return 0;
    }
    return 2;
}

// A temporary folder holding the program, the DLL and a settings file, alive as long as the
// object. Start launches the copy and Result reads what it wrote, so Wait must come between them,
// and both before the destructor: a running program's files cannot be deleted.
struct Scratch {
    std::string path;
    explicit Scratch(const char* name, const char* verbosity)
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // The process id keeps two simultaneous runs of the benchmark apart; GetTempPathA already
        // ends its path with a backslash.
        path = std::string(temp) + "zq_bench_" + name + "_" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(path.c_str(), nullptr);
        std::string here = Folder(SelfPath().c_str());
        CopyFileA(SelfPath().c_str(), (path + "bench.exe").c_str(), FALSE);
        CopyFileA((here + "LumoTraceFile.dll").c_str(), (path + "LumoTraceFile.dll").c_str(), FALSE);
        // A full path is needed, since the profile functions look for a bare file name in the
        // Windows directory.
        std::string cfg = path + "zqoptcfg.cfg";
        WritePrivateProfileStringA("zqwin", "TranslatorLogVerbosity", verbosity, cfg.c_str());
        WritePrivateProfileStringA("General", "ErrLogBackups", "3", cfg.c_str());
    }
    ~Scratch()
    {
        WIN32_FIND_DATAA e;
        HANDLE s = FindFirstFileA((path + "*").c_str(), &e);
        if (s != INVALID_HANDLE_VALUE) {
            // The pattern also matches "." and "..", on which DeleteFileA merely fails. The search
            // handle is closed before RemoveDirectoryA, which needs an empty folder that nothing
            // holds open.
            do
                DeleteFileA((path + e.cFileName).c_str());
            while (FindNextFileA(s, &e));
            FindClose(s);
        }
        RemoveDirectoryA(path.c_str());
    }
    // The caller owns the returned process handle and passes it to Wait, which closes it; null
    // means the process did not start, and Wait skips it.
    HANDLE Start(const std::string& args) const
    {
        // Quoted because the temporary path may contain spaces.
        std::string line = "\"" + path + "bench.exe\" " + args;
        std::vector<char> buffer(line.begin(), line.end());
        buffer.push_back('\0');
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, path.c_str(), &si, &pi))
            return nullptr;
        CloseHandle(pi.hThread);
        return pi.hProcess;
    }
    // Gives -1 when the file is missing or holds no number, so a failed child shows up as a
    // negative figure.
    double Result(const std::string& file) const
    {
        FILE* f = fopen((path + file).c_str(), "rb");
        double v = -1;
        if (f) {
            if (fscanf(f, "%lf", &v) != 1)
                v = -1;
            fclose(f);
        }
        return v;
    }
};

void Wait(std::vector<HANDLE>& processes)
{
    // Waits for one process after another, so it returns once the slowest has ended, or after ten
    // minutes for each that hangs. The list is emptied because its handles are now closed.
    for (HANDLE h : processes) {
        if (h) {
            WaitForSingleObject(h, 600000);
            CloseHandle(h);
        }
    }
    processes.clear();
}

// Lines per second of n writer processes started together.
double Writers(int n)
{
    Scratch s(n == 1 ? "one" : "four", "740");
    std::string event = "zq_bench_start_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(n);
    // Manual-reset, so a single SetEvent releases all writers, including one that arrives later;
    // an auto-reset event would let just one through.
    HANDLE start = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
    std::vector<HANDLE> ps;
    // The writers share one folder, and so one log, but each has its own result file.
    for (int i = 0; i < n; ++i)
        ps.push_back(s.Start("trace " + event + " r" + std::to_string(i) + ".txt"));
    // Gives the copies time to load the DLL and reach their wait. One that is slower finds the
    // event already set, and the rest of its startup then counts in the wall time.
    Sleep(500);
    double t0 = bench::Milliseconds();
    SetEvent(start);
    Wait(ps);
    double wall = bench::Milliseconds() - t0;
    CloseHandle(start);
    // Four writers finishing in 2000 ms give 4 * 5000 / 2 = 10000 lines per second.
    return n * kLines / (wall / 1000.0);
}

} // namespace

int main(int argc, char** argv)
{
    // Copies are started with arguments and branch off here; otherwise each would run the whole
    // benchmark and start copies of its own.
    if (argc >= 2)
        return Child(argc, argv);

    double plain;
    {
        // The inner block removes this folder before the next measurement starts.
        Scratch s("plain", "740");
        std::vector<HANDLE> ps{s.Start("plain r.txt")};
        Wait(ps);
        // 50 ms for 5000 lines gives 5000 / 0.05 = 100000 lines per second.
        plain = kLines / (s.Result("r.txt") / 1000.0);
    }
    double reopen;
    {
        Scratch s("reopen", "740");
        std::vector<HANDLE> ps{s.Start("reopen r.txt")};
        Wait(ps);
        reopen = kLines / (s.Result("r.txt") / 1000.0);
    }
    double one = Writers(1);
    double four = Writers(4);
    double gatedNs;
    {
        // Verbosity "0" in the settings is what makes the gate turn the calls away.
        Scratch s("gated", "0");
        std::vector<HANDLE> ps{s.Start("gated r.txt")};
        Wait(ps);
        // Milliseconds to nanoseconds, then per call: 250 ms over a million calls is 250 ns,
        // printed below as 0.250 us.
        gatedNs = s.Result("r.txt") * 1e6 / kGatedCalls;
    }
    printf("plain WriteFile loop (baseline): %10.0f lines/s\n", plain);
    printf("open-append-close per line (the design's floor): %10.0f lines/s (%.2f of the plain loop)\n", reopen,
           reopen / plain);
    printf("LumoTraceFile, 1 writer process: %10.0f lines/s  (%.2f of the plain loop, aim 0.30; %.2f of the floor)\n", one,
           one / plain, one / reopen);
    printf("LumoTraceFile, 4 writer processes: %8.0f lines/s in all (%.2f of the plain loop)\n", four, four / plain);
    printf("gated-out call (verbosity 0):    %10.3f us per call (aim under 1 us)\n", gatedNs / 1000.0);
    return 0;
}
