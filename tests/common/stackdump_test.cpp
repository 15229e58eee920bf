// The stack dump: frames with names and lines (this program is built with DWARF 4), the
// frame limit, the memory dump at unreadable memory, a suspended thread dumped while it
// prints or holds the heap's lock, the registry switches, and a symbol handler that
// cannot start.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/DebugLogger.h"
#include "common/DebugLoggerThread.h"
#include "common/RegistryKey.h"
#include "common/StackDump.h"
#include "common/SymbolContext.h"
#include "common/Thread.h"
#include "logger_support.h"
#include "outputs_support.h"

using loggertest::CountOf;

namespace {

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::atomic<int> g_sink(0);

// Deep frames that the optimiser keeps: each does work after its call.
__attribute__((noinline)) int Recurse(int depth, StackDumpText& text)
{
    if (depth == 0) {
        CONTEXT context;
        RtlCaptureContext(&context);
        return DumpThreadStack(GetCurrentThread(), context, text);
    }
    int result = Recurse(depth - 1, text);
    g_sink.fetch_add(depth);
    return result;
}

TEST(StackDump, ADeepStackStopsAfterOneHundredFramesWithNamesAndLines)
{
    SymbolContext symbols;
    StackDumpText text;
    ASSERT_EQ(1, Recurse(150, text));
    std::string dump = Narrow(text.Text());
    EXPECT_EQ(0u, dump.find("Stack Frame Context: ESP="));
    EXPECT_EQ(100u, CountOf(dump, "PC Address: "));
    EXPECT_NE(std::string::npos, dump.find("Quitting StackWalkDump after 100 iterations"));
    EXPECT_NE(std::string::npos, dump.find("  Module Name: common_stackdump_tests.exe"));
    EXPECT_NE(std::string::npos, dump.find("Recurse")) << dump.substr(0, 4000);
    EXPECT_NE(std::string::npos, dump.find("  Source File: stackdump_test.cpp, line 00")) << dump.substr(0, 4000);
    // Addresses at pointer width.
    const std::string pc = dump.substr(dump.find("PC Address: ") + 12);
    EXPECT_EQ(sizeof(void*) * 2, pc.find(','));
}

TEST(StackDump, CallStackAsText)
{
    SymbolContext symbols;
    CONTEXT context;
    RtlCaptureContext(&context);
    vmo::VMOString out;
    EXPECT_EQ(0u, CallStackToString(GetCurrentThread(), context, out));
    std::string text = Narrow(out.GetWide());
    EXPECT_EQ(0u, text.find("#-----    Call Stack   -----\n#\t1:\tcommon_stackdump_tests!")) << text;
    EXPECT_NE(std::string::npos, text.find("stackdump_test.cpp(")) << text;
}

TEST(StackDump, MemoryDumpWholeLinesAndUnreadableBytes)
{
    alignas(16) unsigned char bytes[48];
    for (int i = 0; i < 48; ++i)
        bytes[i] = static_cast<unsigned char>('A' + i % 26);
    bytes[1] = 0x07;
    StackDumpText text;
    MemoryDump(bytes, 40, text);
    std::string dump = Narrow(text.Text());
    EXPECT_EQ(3u, text.LineCount());
    EXPECT_NE(std::string::npos, dump.find(", length 32\n"));
    EXPECT_NE(std::string::npos, dump.find(": 41 07 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  *A.CDEFGHIJKLMNOP*\n"))
        << dump;

    // A region that ends at a page with no access: the bytes before it, then "??".
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    unsigned char* pages = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, info.dwPageSize * 2, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(nullptr, pages);
    DWORD old = 0;
    VirtualProtect(pages + info.dwPageSize, info.dwPageSize, PAGE_NOACCESS, &old);
    unsigned char* start = pages + info.dwPageSize - 8;
    memset(start, 'z', 8);
    StackDumpText edge;
    MemoryDump(start, 64, edge);
    dump = Narrow(edge.Text());
    EXPECT_EQ(2u, edge.LineCount()) << dump;
    EXPECT_NE(std::string::npos, dump.find(": 7A 7A 7A 7A 7A 7A 7A 7A ?? ?? ?? ?? ?? ?? ?? ??  *zzzzzzzz........*\n"))
        << dump;
    VirtualFree(pages, 0, MEM_RELEASE);
}

TEST(StackDump, StackMemoryDumpsFollowTheFramePointer)
{
    SymbolContext symbols;
    alignas(16) unsigned char stack[0x2000] = {};
    const DWORD_PTR sp = reinterpret_cast<DWORD_PTR>(stack) + 0x800;
    StackDumpText above;
    CONTEXT context;
    RtlCaptureContext(&context);
#if defined(__x86_64__)
    context.Rsp = sp;
    context.Rbp = sp + 0x100;
    context.Rip = 0;
#else
    context.Esp = sp;
    context.Ebp = sp + 0x100;
    context.Eip = 0;
#endif
    ASSERT_EQ(1, DumpThreadStack(GetCurrentThread(), context, above));
    std::string dump = Narrow(above.Text());
    EXPECT_EQ(1u, CountOf(dump, "Memory dump ")) << dump;
    EXPECT_NE(std::string::npos, dump.find(", length 1024\n"));
    EXPECT_EQ(0u, CountOf(dump, "PC Address"));  // a program counter of 0 ends the walk

    StackDumpText below;
#if defined(__x86_64__)
    context.Rbp = sp - 0x400;
#else
    context.Ebp = sp - 0x400;
#endif
    DumpThreadStack(GetCurrentThread(), context, below);
    dump = Narrow(below.Text());
    EXPECT_EQ(2u, CountOf(dump, "Memory dump ")) << dump;
    EXPECT_NE(std::string::npos, dump.find(", length 512\n"));
}

TEST(StackDump, AHandlerThatCannotStartWritesNothing)
{
    HANDLE notAProcess = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        SymbolContext symbols(notAProcess);
        ASSERT_EQ(&symbols, SymbolContext::Process());
        StackDumpText text;
        CONTEXT context;
        RtlCaptureContext(&context);
        EXPECT_EQ(0, DumpThreadStack(GetCurrentThread(), context, text));
        EXPECT_EQ(0u, text.LineCount());
        EXPECT_EQ(0, DumpStackFromRegisters(0, 0, 0));
    }
    CloseHandle(notAProcess);
    EXPECT_EQ(nullptr, SymbolContext::Process());
}

TEST(StackDump, SearchPathWithoutTheVariables)
{
    const char* names[] = {"_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH", "SYSTEMROOT"};
    char saved[3][1024];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        had[i] = GetEnvironmentVariableA(names[i], saved[i], 1024) > 0;
        SetEnvironmentVariableA(names[i], nullptr);
    }
    char path[kSymbolSearchPathSize];
    SymbolContext::BuildSymbolSearchPath(path, sizeof(path));
    char cwd[MAX_PATH], program[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    *strrchr(program, '\\') = 0;
    EXPECT_EQ(std::string(cwd) + ";" + program, path);
    SetEnvironmentVariableA("_NT_SYMBOL_PATH", "C:\\symbols");
    SymbolContext::BuildSymbolSearchPath(path, sizeof(path));
    EXPECT_EQ(std::string(cwd) + ";" + program + ";C:\\symbols", path);
    for (int i = 0; i < 3; ++i)
        SetEnvironmentVariableA(names[i], had[i] ? saved[i] : nullptr);
}

// Prints without pause, so that a suspension often catches it inside the logger's lock
// or the heap.
class SpinningThread : public Thread
{
public:
    SpinningThread() : Thread(L"Spinner") {}
    __attribute__((noinline)) void Run() override
    {
        while (!m_stopEvent.IsSet()) {
            DebugLogPrint(3, L"spinning %d", ++spins);
            std::unique_ptr<char[]> churn(new char[64 + spins % 256]);
            churn[0] = 1;
        }
    }
    std::atomic<int> spins{0};
};

const wchar_t* const kLogKey = L"Software\\VmoStackDumpTestLog";

class ThreadDumpTest : public ::testing::Test
{
protected:
    ThreadDumpTest() : key(L"Software\\VmoStackDumpTest", false), logger(new DebugLogger)
    {
        logger->SetEventLogApi(&eventLog);
        key.DeleteKeyTree();
        key.Create();
    }
    ~ThreadDumpTest() override
    {
        logger.reset();
        key.Close();
        RegistryKey(L"Software\\VmoStackDumpTest", false).DeleteKeyTree();
        RegistryKey(kLogKey, false).DeleteKeyTree();
    }
    std::string Log() { return loggertest::ReadBytes(path); }
    // Loads the symbols of the program's modules, so that a watchdog times the dumps and
    // not this first load (tens of seconds under the heap checker).
    void LoadSymbols()
    {
        CONTEXT context;
        RtlCaptureContext(&context);
        StackDumpText text;
        DumpThreadStack(GetCurrentThread(), context, text);
    }
    bool StartLog()
    {
        path = folder / L"dump.txt";
        // No size limit: a printing thread fills the 2 MB ring file in about a second, and
        // on a busy machine its lines would overwrite the first dumps before they are counted.
        // A key apart from the dumps' own, which the tests change and delete.
        RegistryKey settings(kLogKey, false);
        return settings.Create() && settings.SetDWORD(L"DebugLogSize", 0) &&
               DebugLogStart(L"DumpTest", kLogKey, 0, path.c_str());
    }

    SymbolContext symbols;
    RegistryKey key;
    outputstest::RecordingEventLog eventLog;
    loggertest::ScratchFolder folder;
    std::wstring path;
    std::unique_ptr<DebugLogger> logger;
};

TEST_F(ThreadDumpTest, ASpinningThreadIsDumpedWithoutDeadlock)
{
    ASSERT_TRUE(StartLog());
    SpinningThread spinner;
    ASSERT_TRUE(spinner.Start());
    ASSERT_TRUE(outputstest::WaitUntil([&] { return spinner.spins.load() > 100; }));
    LoadSymbols();
    // A deadlock must fail the test, not hang it.
    std::atomic<int> done(0);
    std::thread dumper([&] {
        for (int i = 0; i < 30; ++i) {
            spinner.DumpThreadStackInfo("Software\\VmoStackDumpTest", 0, 0);
            done.fetch_add(1);
        }
    });
    bool finished = outputstest::WaitUntil([&] { return done.load() == 30; }, 60000);
    ASSERT_TRUE(finished) << "stack dump of a printing thread hung after " << done.load();
    dumper.join();
    spinner.Stop();
    DebugLogStop();
    std::string log = Log();
    EXPECT_EQ(30u, CountOf(log, "Stack Frame Context: ESP="));
    EXPECT_NE(std::string::npos, log.find("SpinningThread")) << log.substr(0, 3000);
}

// Once told to, holds the process heap's lock nearly all the time: it lets go for a
// moment every 5 ms and takes it again, after the one thread that waited for it.
class HeapHoldingThread : public Thread
{
public:
    HeapHoldingThread() : Thread(L"HeapHolder") {}
    __attribute__((noinline)) void Run() override
    {
        HANDLE heap = GetProcessHeap();
        while (!m_stopEvent.IsSet()) {
            if (!holding.load()) {
                Pause(1);
                continue;
            }
            HeapLock(heap);
            HoldHeapLock(5);
            HeapUnlock(heap);
        }
    }
    __attribute__((noinline)) void HoldHeapLock(ULONGLONG ms)
    {
        holds.fetch_add(1);
        Pause(ms);
    }
    static void Pause(ULONGLONG ms)
    {
        const ULONGLONG end = GetTickCount64() + ms;
        while (GetTickCount64() < end)
            g_sink.fetch_add(1);
    }
    HANDLE Handle() const { return m_thread; }
    std::atomic<bool> holding{false};
    std::atomic<int> holds{0};
};

// The forms of a dump's lines.
bool IsDumpLine(const std::string& line)
{
    const char* forms[] = {"Stack Frame Context: ESP=", "Memory dump ", "  ", "PC Address: ",
                           "StackWalk failed with error code <", "Quitting StackWalkDump after "};
    for (const char* form : forms)
        if (line.compare(0, strlen(form), form) == 0)
            return true;
    return false;
}

TEST_F(ThreadDumpTest, AThreadHoldingTheHeapLockIsDumpedWithoutDeadlock)
{
    ASSERT_TRUE(StartLog());
    HeapHoldingThread holder;
    ASSERT_TRUE(holder.Start());
    // A first dump loads the symbols of the modules on its stack, so that the others
    // do not wait for the heap thousands of times, and the watchdog times the dumps.
    holder.DumpThreadStackInfo("Software\\VmoStackDumpTest", 0, 0);
    holder.holding = true;
    ASSERT_TRUE(outputstest::WaitUntil([&] { return holder.holds.load() > 2; }));
    const int kDumps = 20;
    std::atomic<int> done(0);
    std::atomic<bool> givenUp(false);
    std::thread dumper([&] {
        StackDumpText text;
        for (int i = 0; i < kDumps; ++i) {
            // Each time this thread waits for the heap's lock, the holder lets go of it and
            // is then in its stop check or waiting to take it again, until it next runs;
            // on a busy machine a dump that waits for the lock just before the suspension
            // (the registry read of DumpThreadStackInfo does) catches it there nearly every
            // time. So the dump waits, without the heap, until the holder has taken the
            // lock again, and nothing from here to the suspension waits for it.
            const int seen = holder.holds.load();
            while (holder.holds.load() == seen && !givenUp.load())
                SwitchToThread();
            DumpThreadStackNow(holder.Handle(), holder.GetThreadId(), text);
            text.Flush();
            done.fetch_add(1);
        }
    });
    // A deadlock must fail the test, not hang it: the holder is then let go.
    bool finished = outputstest::WaitUntil([&] { return done.load() == kDumps; }, 60000);
    const int reached = done.load();
    givenUp = true;
    while (done.load() < kDumps) {
        ResumeThread(holder.Handle());
        Sleep(10);
    }
    dumper.join();
    ASSERT_TRUE(finished) << "stack dump of a thread holding the heap lock hung after " << reached;
    holder.Stop();
    DebugLogStop();

    std::string log = Log();
    EXPECT_EQ(kDumps + 1u, CountOf(log, "Stack Frame Context: ESP="));
    // Dumps caught it holding the lock, with the frame's symbol and line.
    EXPECT_GT(CountOf(log, "  Symbol Information: HoldHeapLock"), 0u);
    EXPECT_GT(CountOf(log, "  Source File: stackdump_test.cpp, line "), 0u);
    // Every line that the dumping thread wrote has one of the dump's forms.
    const size_t last = log.rfind("Stack Frame Context: ESP=");
    ASSERT_NE(std::string::npos, last);
    const size_t tagAt = log.rfind(":{0x", last);
    const std::string tag = log.substr(tagAt, log.find("} ", tagAt) + 2 - tagAt);
    size_t lines = 0;
    for (size_t begin = 0; begin < log.size();) {
        size_t end = log.find('\n', begin);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(begin, end - begin);
        begin = end + 1;
        const size_t at = line.find(tag);
        if (at == std::string::npos)
            continue;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        EXPECT_TRUE(IsDumpLine(line.substr(at + tag.size()))) << line;
        ++lines;
    }
    EXPECT_GT(lines, static_cast<size_t>(kDumps) * 10);
}

TEST_F(ThreadDumpTest, RegistrySwitchesAndCounts)
{
    ASSERT_TRUE(StartLog());
    SpinningThread spinner;
    ASSERT_TRUE(spinner.Start());
    const char* keyPath = "Software\\VmoStackDumpTest";
    key.SetDWORD(L"DumpThreadStackInfo", 0);
    spinner.DumpThreadStackInfo(keyPath, 0, 0);             // switched off
    key.SetDWORD(L"DumpThreadStackInfo", 1);
    key.SetDWORD(L"DumpThreadStackInfoCount", 3);
    spinner.DumpThreadStackInfo(keyPath, 5, 2);             // not the count
    spinner.DumpThreadStackInfo(keyPath, 5, 3);             // the count: dumped
    spinner.DumpThreadStackInfo(keyPath, 0, 9);             // default 0: dumped
    RegistryKey(L"Software\\VmoStackDumpTest", false).DeleteKeyTree();
    spinner.DumpThreadStackInfo(keyPath, 4, 4);             // no key: on, default count
    spinner.DumpThreadStackInfo(keyPath, 4, 1);
    spinner.Stop();
    // Its own thread is dumped from a context of its own, without suspending itself.
    class SelfDump : public Thread
    {
    public:
        void Run() override { DumpThreadStackInfo("Software\\VmoStackDumpTest", 0, 0); }
    } self;
    ASSERT_TRUE(self.Start());
    self.Stop();
    DebugLogStop();
    EXPECT_EQ(4u, CountOf(Log(), "Stack Frame Context: ESP="));
}

}  // namespace
