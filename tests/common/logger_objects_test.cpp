// The process objects: the order in which each program builds and destroys them, and
// what a program's exit does with a running logger and the timer thread.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ProcessObjects.h"
#include "common/Timer.h"
#include "logger_support.h"

namespace {

std::vector<std::string>& Events()
{
    static std::vector<std::string> events;
    return events;
}

// The one-argument constructor delegates to the default one, so an object records a single "+"
// entry whichever way the process objects build it.
#define ORDER_PROBE(Name)                                       \
    struct Name                                                 \
    {                                                           \
        Name() { Events().push_back("+" #Name); }               \
        template <class T>                                      \
        explicit Name(T) : Name() {}                            \
        ~Name() { Events().push_back("-" #Name); }              \
    }
ORDER_PROBE(Symbols);
ORDER_PROBE(TimerUser);
ORDER_PROBE(Logger);
ORDER_PROBE(Names);
ORDER_PROBE(TimerLock);
ORDER_PROBE(CodePage);

// Walks the list backwards and swaps the sign: {"+A", "+B"} becomes {"-B", "-A"}.
std::vector<std::string> Reversed(const std::vector<std::string>& built)
{
    std::vector<std::string> out;
    for (auto it = built.rbegin(); it != built.rend(); ++it)
        out.push_back("-" + it->substr(1));
    return out;
}

// Runs the probe program and returns its exit code (-1 when it does not end in time).
DWORD RunProbe(const std::wstring& arguments, DWORD timeoutMs = 60000)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program = self;
    // Keeps this program's folder with its closing backslash and puts the probe's name behind it,
    // so both programs must lie in the same folder.
    program = program.substr(0, program.find_last_of(L'\\') + 1) + TEXT(LOGGER_EXIT_PROBE);
    // The quotes keep a path with blanks together as one argument. CreateProcessW may write into
    // the command line, hence the modifiable string.
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return static_cast<DWORD>(-2);
    DWORD code = static_cast<DWORD>(-1);
    // A probe that runs out of time is ended with 99, but that code is not read back, so the
    // caller still gets -1. A failed start gives -2.
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

}  // namespace

TEST(ProcessObjects, EachProgramBuildsInItsOrderAndDestroysInReverse)
{
    // TimerUser is listed twice because two objects of that type are built, at different places in
    // the order.
    const std::vector<std::string> wizard = {"+TimerUser", "+Logger", "+Names", "+TimerUser",
                                             "+TimerLock", "+CodePage", "+Symbols"};
    const std::vector<std::string> trovana = {"+Symbols", "+TimerUser", "+Logger", "+Names",
                                              "+CodePage", "+TimerUser", "+TimerLock"};
    // The "|" is recorded while the objects are still alive, so it separates the building entries
    // from the destroying ones.
    struct Case { const char* program; std::function<void()> make; std::vector<std::string> built; } cases[] = {
        {"wizard", [] { WizardProcessObjectsT<Symbols, TimerUser, Logger, Names, TimerLock, CodePage> o; Events().push_back("|"); }, wizard},
        {"trovana", [] { TrovanaProcessObjectsT<Symbols, TimerUser, Logger, Names, TimerLock, CodePage> o; Events().push_back("|"); }, trovana},
    };
    for (const Case& c : cases) {
        Events().clear();
        c.make();
        std::vector<std::string> expected = c.built;
        expected.push_back("|");
        for (const std::string& e : Reversed(c.built))
            expected.push_back(e);
        EXPECT_EQ(expected, Events()) << c.program;
    }
}

TEST(ProcessObjects, TheRealObjectsPublishThemselvesAndEndTheTimerThread)
{
    ASSERT_EQ(nullptr, DebugLogger::Process());
    {
        std::unique_ptr<WizardProcessObjects> objects(new WizardProcessObjects);
        EXPECT_EQ(&objects->Logger(), DebugLogger::Process());
        EXPECT_NE(nullptr, ThreadNameRegistry::Process());
        EXPECT_EQ(GetACP() == 1252, CodePageFlag::IsAnsi1252());
        // Declared inside the block after the objects, so the timer is destroyed before them.
        Timer timer;
        ASSERT_TRUE(timer.Arm(60000));
        EXPECT_NE(nullptr, TimerThread::Get());
        timer.Cancel();
    }
    EXPECT_EQ(nullptr, DebugLogger::Process());
    EXPECT_EQ(nullptr, ThreadNameRegistry::Process());
    EXPECT_EQ(nullptr, TimerThread::Get());
}

TEST(ProcessObjects, ThrowingNewHandlerIsInPlaceForItsScope)
{
    // The handler found here is compared again after the scope, so the test does not depend on
    // which one was installed before.
    std::new_handler before = std::get_new_handler();
    {
        ThrowingNewHandlerScope scope;
        EXPECT_EQ(&ThrowingNewHandler, std::get_new_handler());
        try {
            ThrowingNewHandler();
            FAIL() << "no exception";
        } catch (const std::bad_alloc& e) {
            EXPECT_STREQ("bad allocation", e.what());
        }
    }
    EXPECT_EQ(before, std::get_new_handler());
    EXPECT_EQ(0u, RunProbe(L"newhandler"));
}

TEST(ProcessObjects, AProgramThatNeverStartsTheLoggerExitsAtOnce)
{
    ULONGLONG start = GetTickCount64();
    // A probe that hangs is ended by RunProbe after 60 seconds and fails this check with -1.
    EXPECT_EQ(0u, RunProbe(L"idle"));
    // A wait for a logger thread that was never started would never end.
    EXPECT_LT(GetTickCount64() - start, 120000u);
}

TEST(ProcessObjects, ExitWithoutAStopWritesEverythingAndEndsTheThreads)
{
    loggertest::ScratchFolder folder(L"exit");
    std::wstring file = folder / L"probe.txt";
    EXPECT_EQ(0u, RunProbe(L"log \"" + file + L"\""));
    std::string bytes = loggertest::ReadBytes(file);
    EXPECT_EQ(50u, loggertest::CountOf(bytes, "} exit probe "));
    const std::string tail = "} exit probe 49\r\n====== END OF LOG ======\r\n";
    // Without this check a shorter file would make the subtraction below wrap around, and substr
    // would throw.
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(tail, bytes.substr(bytes.size() - tail.size()));
    // The timer thread's last line comes after the logger is gone: dropped.
    EXPECT_NE(std::string::npos, bytes.find("} level four reaches the file"));
    EXPECT_EQ(std::string::npos, bytes.find("TimerThread thread stopped"));
}
