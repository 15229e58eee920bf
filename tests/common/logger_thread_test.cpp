// The logger object with its thread: starting forms and their settings, the flush at
// stop, ordering across printing threads, the queue limit, the re-read, and the sink.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "common/DebugLogger.h"
#include "common/DebugLoggerThread.h"
#include "common/LogFileEncoding.h"
#include "common/ThreadNameRegistry.h"
#include "logger_support.h"

using loggertest::CountOf;
using loggertest::ReadBytes;

namespace {

// Runs the real logger with its thread and checks what ends up in the log file, in a sink or in
// the registry. The fixture gives a test its own folder, registry key and logger; a test usually
// sets registry values first, because the start reads them, then starts the logger, prints and
// stops it. The file is mostly read after the stop, which is the point where everything queued has
// been written. Tests about time put in a clock they can set, or wait for a condition instead of a
// fixed time.
bool Unchecked(int level, const char* prefix, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The prefix goes last here although this wrapper takes it before the format. The result is
    // held in a variable because va_end has to run before the return.
    bool queued = DebugLogPrintUnchecked(level, format, args, prefix);
    va_end(args);
    return queued;
}

// The limit of a wait for what must come: only a hang reaches it, however busy the machine.
const DWORD kHangMs = 60000;

template <class Condition>
bool WaitFor(Condition condition, DWORD timeoutMs = kHangMs)
{
    // The 64-bit tick count does not wrap in practice, so the end time can be compared directly.
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!condition()) {
        // One last look at the condition, in case it came true between the loop's check and the
        // time check.
        if (GetTickCount64() >= end)
            return condition();
        Sleep(10);
    }
    return true;
}

// The text after the thread id of every line of a narrow file.
std::vector<std::string> Texts(const std::string& bytes)
{
    std::vector<std::string> texts;
    for (const std::string& line : loggertest::Lines(bytes)) {
        // Cuts at the first "} ", so a prefix stays part of the text: a line ending in "} {P}
        // record 100" gives "{P} record 100". A line without that mark, such as the end marker, is
        // kept whole.
        size_t brace = line.find("} ");
        texts.push_back(brace == std::string::npos ? line : line.substr(brace + 2));
    }
    return texts;
}

// The logger is the last member, so it is built after the folder and the key and destroyed before
// them. That order matters: a running logger still writes its file and reads its key until it is
// gone.
class LoggerTest : public ::testing::Test
{
protected:
    // A new DebugLogger makes itself the process's logger, which the free DebugLog functions then
    // work on.
    LoggerTest() : key(L"Thread"), logger(new DebugLogger)
    {
        EXPECT_EQ(logger.get(), DebugLogger::Process());
    }
    // Ends a logger the test left running while the folder and key still exist. After a test that
    // has already reset the pointer this does nothing.
    ~LoggerTest() override { logger.reset(); }

    // Starts the classic form on the scratch key with a file in the scratch folder.
    bool StartClassic(const wchar_t* leaf = L"app.txt")
    {
        path = folder / leaf;
        // The 1 selects the current user's registry, where the scratch key lies; the test of the
        // machine key passes 0 instead.
        return DebugLogStart(L"LoggerTest", key.Path().c_str(), 1, path.c_str());
    }
    // The file is opened with read and write sharing, so it can also be read while the logger has
    // it open. A missing file gives an empty string.
    std::string File() { return ReadBytes(path); }

    loggertest::ScratchFolder folder;
    loggertest::ScratchKey key;
    std::wstring path;
    std::unique_ptr<DebugLogger> logger;
};

// Has no lock of its own: the vectors may be read only when no other thread can be printing, so
// the test joins its second thread first.
class RecordingSink : public DebugLogSink
{
public:
    void OnLogMessage(const wchar_t* text) override
    {
        texts.push_back(text);
        threads.push_back(GetCurrentThreadId());
    }
    std::vector<std::wstring> texts;
    std::vector<DWORD> threads;
};

}  // namespace

TEST_F(LoggerTest, PrintsBeforeTheStartAreDropped)
{
    DebugLogPrint(1, L"dropped %d", 1);
    DebugLogPrint("p", 1, "dropped %d", 2);
    DebugLogPrintCode(1, 7, L"dropped");
    DebugLogWrite(1, 0, 1, L"dropped", nullptr);
    EXPECT_EQ(0u, DebugLogGetQueueLength());
    EXPECT_FALSE(DebugLogIsRunning());
    DebugLogStop();  // nothing to stop
    EXPECT_FALSE(DebugLogIsFileOpen());
}

TEST_F(LoggerTest, StopReturnsAfterEveryQueuedMessageIsWritten)
{
    key.Key().SetDWORD(L"DebugLogLevel", 1);
    ASSERT_TRUE(StartClassic());
    EXPECT_TRUE(DebugLogIsRunning());
    // The thread opens the file some time after the start has returned, so this has to wait.
    EXPECT_TRUE(WaitFor([] { return DebugLogIsFileOpen(); }));
    for (int i = 0; i < 500; ++i)
        DebugLogPrint(1, L"message %d", i);
    DebugLogStop();
    EXPECT_FALSE(DebugLogIsRunning());
    std::vector<std::string> texts = Texts(File());
    // The 500 messages and the end marker.
    ASSERT_EQ(501u, texts.size());
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ("message " + std::to_string(i), texts[i]);
    EXPECT_EQ("====== END OF LOG ======", texts[500]);
    DebugLogPrint(1, L"after the stop");
    EXPECT_EQ(0u, DebugLogGetQueueLength());
}

TEST_F(LoggerTest, TheWizardsStartWritesHeaderDateLineAndEnvironmentReport)
{
    // The wizard's form: LogRoot under the temporary folder, identifier "TarnwickWizard".
    key.Key().SetDWORD(L"DebugLogEncoding", 1);
    // Must exist before the start, so that the logger thread's name can appear in the thread
    // report checked below.
    ThreadNameRegistry names(ThreadNameRegistry::ProcessWide);
    ASSERT_TRUE(DebugLogStart(L"TarnwickWizard", L"TarnwickWizard", key.Path().c_str(), 1, folder.Path().c_str()));
    DebugLogPrint(5, L"Version line");
    DebugLogPrint(3, L"End of log.");
    DebugLogStop();

    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(computer, &size);
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t leaf[300];
    _snwprintf(leaf, 299, L"%04d%02d%02d\\%s_TarnwickWizard_01_0001.txt", now.wYear, now.wMonth, now.wDay, computer);
    // _snwprintf writes no terminator when the text fills the count, so the last element is set by
    // hand.
    leaf[299] = 0;
    std::string bytes = ReadBytes(folder / leaf);
    ASSERT_FALSE(bytes.empty());
    std::vector<std::string> lines = loggertest::Lines(bytes);
    ASSERT_GT(lines.size(), 10u);
    // Encoding 1 puts the three bytes of the UTF-8 mark and this text on the first line.
    EXPECT_EQ("\xEF\xBB\xBFUTF-8 encoded", lines[0]);
    EXPECT_NE(std::string::npos, lines[1].find("} Current Date: "));
    size_t env = bytes.find("} [ENV] Current Process: ");
    EXPECT_NE(std::string::npos, env);
    // The environment report has to stand before the first message the program prints.
    EXPECT_LT(env, bytes.find("} Version line"));
    for (const char* part : {"[ENV] Current Process logged on as: ", "[ENV] Current Process id: ",
                             "[ENV] Computer Host Name: ", "[ENV] Number of Processors: ",
                             "[ENV] Local Time Zone: ", "[ENV] Running Process: ", "[ENV] Microsoft XML Parser"})
        EXPECT_NE(std::string::npos, bytes.find(part)) << part;
    EXPECT_NE(std::string::npos, bytes.find("[DIAG] EVENT=Thread_report, THREADID=0x"));
    EXPECT_NE(std::string::npos, bytes.find("THREADNAME=\"DebugLogger\""));

    wchar_t name[300];
    EXPECT_GT(DebugLogGetFileName(name, 300), 0);
    // The name returned is the path made from the folder and the two identifiers at the start, not
    // the dated file that is really written.
    EXPECT_EQ(folder / L"_TarnwickWizard_TarnwickWizard.txt", name);
    // A short buffer gets a cut name: 6 elements hold 5 characters and the terminator, and the
    // result is 5.
    EXPECT_EQ(5, DebugLogGetFileName(name, 6));
    EXPECT_EQ(5u, wcslen(name));
}

TEST_F(LoggerTest, EachThreadsPrintsAppearOnceAndInOrder)
{
    key.Key().SetDWORD(L"DebugLogLevel", 1);
    // Size 0 also leaves out the end marker, so every line in the file must fit the "T%d #%d"
    // pattern below.
    key.Key().SetDWORD(L"DebugLogSize", 0);
    const int kThreads = 8, kPrints = 250, kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(StartClassic((L"round" + std::to_wstring(round) + L".txt").c_str()));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int m = 0; m < kPrints; ++m)
                    DebugLogPrint(1, "T%d #%d", t, m);
            });
        for (std::thread& thread : threads)
            thread.join();
        DebugLogStop();
        // Holds the number expected next from each thread. Lines of different threads may mix
        // freely, but a lost, doubled or swapped line within one thread breaks its count.
        std::vector<int> next(kThreads, 0);
        int lines = 0;
        for (const std::string& text : Texts(File())) {
            int t = -1, m = -1;
            ASSERT_EQ(2, sscanf(text.c_str(), "T%d #%d", &t, &m)) << text;
            ASSERT_TRUE(t >= 0 && t < kThreads);
            ASSERT_EQ(next[t], m) << "thread " << t << " round " << round;
            ++next[t];
            ++lines;
        }
        // Catches messages missing at the end of a thread's run, which the check of the order
        // cannot see: 8 * 250 = 2000 lines.
        EXPECT_EQ(kThreads * kPrints, lines);
    }
}

TEST_F(LoggerTest, NoPrintIsLeftInTheQueueByAStopDuringPrinting)
{
    key.Key().SetDWORD(L"DebugLogLevel", 1);
    key.Key().SetDWORD(L"DebugLogSize", 0);
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(StartClassic());
        std::atomic<bool> go{true};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&go] {
                // Bursts with a pause between them: printers that never pause would keep
                // the logger from the processor on a machine with fewer cores than them.
                for (unsigned n = 0; go.load(); ++n) {
                    DebugLogPrint(1, L"busy");
                    if (n % 16 == 15)
                        Sleep(1);
                }
            });
        // The pause grows from 20 to 83 ms over the rounds, so the stop meets the printers at
        // different moments.
        Sleep(20 + round * 7);
        // Stops while the printers are still running; the flag is cleared only afterwards.
        DebugLogStop();
        go.store(false);
        for (std::thread& thread : threads)
            thread.join();
        // Read after the joins, when no print can be under way. A message that slipped in behind
        // the logger thread's last look would still be counted here.
        EXPECT_EQ(0u, DebugLogGetQueueLength()) << round;
    }
}

TEST_F(LoggerTest, QueueLimitSendsOnlyTheFileLinesUntilBelowHalf)
{
    DebugLogSettings settings;
    settings.fileLevel = 1;
    settings.maxEventQueue = 100;
    path = folder / L"limit.txt";
    wcscpy(settings.logFilePath, path.c_str());
    // Queued before the start, so the logger thread meets them all at once.
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(Unchecked(1, "P", "record %d", i));
    // Once record i is taken, 149 - i remain. Record 0 leaves 149, above the limit of 100, so
    // dropping starts. Record 49 leaves 100, which brings the first warning, as none was given on
    // the way up. Record 100 leaves 49, below half, and ends the dropping.
    ASSERT_TRUE(DebugLogStart(settings));
    DebugLogStop();
    std::vector<std::string> lines = loggertest::Lines(File());
    std::vector<std::string> expected;
    for (int i = 0; i < 150; ++i) {
        if (i == 0)
            expected.push_back("[00000] EVENT=DebugLog_Max_Event_Queue_Exceeded");
        if (i == 49)
            expected.push_back("[10000] EVENT=DebugLog_Max_Event_Queue_Threshold_Warning");
        if (i == 100)
            expected.push_back("[10000] EVENT=DebugLog_Max_Event_Queue_Threshold_Enabled");
        // While messages are being dropped the file line comes without its prefix; from record 100
        // on the "{P}" is back.
        expected.push_back(i < 100 ? "record " + std::to_string(i) : "{P} record " + std::to_string(i));
    }
    ASSERT_EQ(expected.size(), lines.size());  // a size limit of 0 writes no marker
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i][0] == '[') {
            // The first 7 characters are the bracketed number. The text from position 8 on is
            // searched for behind "[DIAG] ", since other fields stand between the two.
            EXPECT_EQ(0u, lines[i].find(expected[i].substr(0, 7))) << i;
            EXPECT_NE(std::string::npos, lines[i].find("[DIAG] " + expected[i].substr(8))) << i;
        } else {
            EXPECT_EQ(expected[i], Texts(lines[i] + "\r\n")[0]) << i;
        }
    }
}

TEST_F(LoggerTest, ASecondStartFailsButItsSettingsTakeEffect)
{
    key.Key().SetDWORD(L"DebugLogLevel", 1);
    ASSERT_TRUE(StartClassic());
    EXPECT_EQ(1, DebugLogGetLevel());
    key.Key().SetDWORD(L"DebugLogLevel", 4);
    // Returns false because the thread already runs, yet the changed level has been read from the
    // key.
    EXPECT_FALSE(StartClassic());
    EXPECT_TRUE(DebugLogIsRunning());
    EXPECT_EQ(4, DebugLogGetLevel());
    DebugLogPrint(4, L"level four");
    DebugLogStop();
    EXPECT_NE(std::string::npos, File().find("level four"));
    ASSERT_TRUE(StartClassic());  // after a stop the logger starts again
    DebugLogStop();
}

TEST_F(LoggerTest, SettingsAreReadAgainAfterThirtySeconds)
{
    loggertest::FakeClock clock;
    // Set before the start, so the thread sees this clock from its first look. The clock is a
    // local of this test, so the logger must be stopped before the test returns.
    logger->SetClock(&clock);
    key.Key().SetDWORD(L"DebugLogLevel", 20);  // out of range: counts as absent
    ASSERT_TRUE(StartClassic());
    EXPECT_EQ(3, DebugLogGetLevel());
    // A new default level does not act at once; it is used at the next re-read, when the value in
    // the key still counts as absent.
    DebugLogSetDefaultLevel(7);
    EXPECT_EQ(3, DebugLogGetLevel());
    clock.Advance(30000);
    // Real time for the logger thread to wake up, so that a re-read at exactly 30000 ms would be
    // noticed.
    Sleep(500);
    EXPECT_EQ(3, DebugLogGetLevel());  // not more than 30 s yet
    clock.Advance(1);
    EXPECT_TRUE(WaitFor([] { return DebugLogGetLevel() == 7; }));

    key.Key().SetDWORD(L"DebugLogLevel", 2);
    key.Key().SetDWORD(L"DebugLogEnabled", 0);
    ASSERT_TRUE(DebugLogIsFileOpen());
    clock.Advance(30001);
    // Both conditions are awaited together, because the level and the closing of the file change
    // on the logger's thread.
    EXPECT_TRUE(WaitFor([] { return DebugLogGetLevel() == 2 && !DebugLogIsFileOpen(); }));
    // Switching the file output off writes the end marker, just as a stop does.
    EXPECT_NE(std::string::npos, File().find("====== END OF LOG ======"));
    // Without the value the file output is on again, since a path is set.
    key.Key().DeleteValue(L"DebugLogEnabled");
    clock.Advance(30001);
    EXPECT_TRUE(WaitFor([] { return DebugLogIsFileOpen(); }));
    DebugLogStop();
}

TEST_F(LoggerTest, LevelsCodesPrefixesAndTrimming)
{
    key.Key().SetDWORD(L"DebugLogLevel", 3);
    key.Key().SetDWORD(L"DebugLogSize", 0);
    key.Key().SetDWORD(L"EventLogLevel", 0);
    key.Key().SetDWORD(L"SysLogLevel", 0);
    ASSERT_TRUE(StartClassic());
    EXPECT_FALSE(DebugLogIsLevelEnabled(4));
    EXPECT_TRUE(DebugLogIsLevelEnabled(3));
    // Level 5 passes although the limit is 3, while 4 does not: it marks lines that are written
    // whatever the level.
    EXPECT_TRUE(DebugLogIsLevelEnabled(5));
    DebugLogPrint(4, L"diagnostic");
    DebugLogPrint(5, L"always");
    DebugLogPrint(2, L"trailing blank and break \r\n");
    DebugLogPrintCode(1, 0x12345, "coded %s", "x");
    DebugLogPrintCode(L"Wide::Prefix", 1, 0, L"wide %s", L"text");
    DebugLogPrint("Engine::Backup", 3, "narrow %d", 3);
    // DebugLogWrite takes finished text, so the "%s" must reach the file unchanged.
    DebugLogWrite(1, 0, 0xABCDEF, L"%s not a format", nullptr);
    DebugLogWrite(1, 0, 0x1234, "narrow write", "N");
    DebugLogStop();
    std::string bytes = File();
    EXPECT_EQ(std::string::npos, bytes.find("diagnostic"));
    // With no code the number is the level times 10000: level 5 gives 50000 and level 2 gives
    // 20000.
    EXPECT_NE(std::string::npos, bytes.find("[50000] "));
    EXPECT_NE(std::string::npos, bytes.find("[20000] "));
    EXPECT_NE(std::string::npos, bytes.find("} trailing blank and break\r\n"));
    // A code takes the place of that number and is cut to its low 16 bits: 0x12345 becomes 0x2345,
    // which is 9029, filled up to five digits.
    EXPECT_NE(std::string::npos, bytes.find("[09029] "));
    EXPECT_NE(std::string::npos, bytes.find("} coded x\r\n"));
    EXPECT_NE(std::string::npos, bytes.find("} {Wide::Prefix} wide text\r\n"));
    EXPECT_NE(std::string::npos, bytes.find("} {Engine::Backup} narrow 3\r\n"));
    EXPECT_NE(std::string::npos, bytes.find(":{0xABCDEF} %s not a format\r\n"));
    EXPECT_NE(std::string::npos, bytes.find(":{0x1234} {N} narrow write\r\n"));
}

TEST_F(LoggerTest, DestroyingARunningLoggerWritesEverythingAndTheMarker)
{
    key.Key().SetDWORD(L"DebugLogLevel", 1);
    ASSERT_TRUE(StartClassic());
    for (int i = 0; i < 100; ++i)
        DebugLogPrint(1, L"late %d", i);
    // No stop comes first, so the destructor itself has to write out the queue and the marker.
    logger.reset();
    EXPECT_EQ(nullptr, DebugLogger::Process());
    DebugLogPrint(1, L"after the logger is gone");  // dropped, safely
    EXPECT_FALSE(DebugLogIsRunning());
    std::string bytes = File();
    EXPECT_NE(std::string::npos, bytes.find("late 99\r\n====== END OF LOG ======\r\n"));
    EXPECT_EQ(100u, CountOf(bytes, "} late "));
}

TEST_F(LoggerTest, ASinkTakesTheTextsOnThePrintingThread)
{
    RecordingSink sink;
    DebugLogSetSink(&sink);
    // Setting a sink is enough to count as running; no start was made.
    EXPECT_TRUE(DebugLogIsRunning());
    EXPECT_TRUE(DebugLogHasSink());
    DebugLogPrint(4, L"to the sink %d  \r\n", 1);
    DebugLogPrint("pre", 1, "narrow %s", "too");
    std::thread other([] { DebugLogPrint(1, L"from another thread"); });
    other.join();
    DebugLogStop();  // does nothing with a sink
    EXPECT_TRUE(DebugLogIsRunning());
    ASSERT_EQ(3u, sink.texts.size());
    // Trailing blanks and the line break are cut before the sink gets the text. The prefix "pre"
    // of the next message is not passed on either.
    EXPECT_EQ(L"to the sink 1", sink.texts[0]);
    EXPECT_EQ(L"narrow too", sink.texts[1]);
    EXPECT_EQ(GetCurrentThreadId(), sink.threads[0]);
    EXPECT_NE(GetCurrentThreadId(), sink.threads[2]);
    EXPECT_EQ(0u, DebugLogGetQueueLength());
}

TEST_F(LoggerTest, SetLevelWritesTheMachineKey)
{
    EXPECT_FALSE(DebugLogSetLevel(3));  // no key path yet: nothing is written
    const std::wstring machinePath = L"Software\\VmoLoggerTest\\SetLevel-" + std::to_wstring(GetCurrentProcessId());
    const wchar_t* machineKey = machinePath.c_str();
    // Removes what an earlier run with the same process id may have left behind.
    RegistryKey(machineKey, false).DeleteKeyTree();
    RegistryKey create(machineKey, false);
    // Needs the right to write to the machine's part of the registry; without it the test ends
    // here.
    ASSERT_TRUE(create.Create());
    create.Close();
    ASSERT_TRUE(DebugLogStart(L"LoggerTest", machineKey, 0, (folder / L"m.txt").c_str()));
    // 16 is above the highest level of 15 and is refused.
    EXPECT_FALSE(DebugLogSetLevel(16));
    EXPECT_TRUE(DebugLogSetLevel(6));
    EXPECT_EQ(6, DebugLogGetLevel());
    EXPECT_EQ(6, DebugLogGetSysLogLevel());
    // Reads the values back through a key object of its own, to show that they were stored and not
    // just kept in the logger.
    RegistryKey check(machineKey, false);
    ASSERT_TRUE(check.Open(false));
    DWORD file = 0, sys = 0;
    EXPECT_TRUE(check.GetDWORD(L"DebugLogLevel", &file));
    EXPECT_TRUE(check.GetDWORD(L"SysLogLevel", &sys));
    EXPECT_EQ(6u, file);
    EXPECT_EQ(6u, sys);
    check.Close();
    DebugLogStop();
    RegistryKey(machineKey, false).DeleteKeyTree();

    EXPECT_EQ(5, DebugLogSetInstance(5));
    EXPECT_EQ(999, DebugLogSetInstance(999));
    EXPECT_EQ(20, DebugLogSetDefaultLevel(20));
    // Returns the setting that was in force before: false at first, then the true set by this
    // call.
    EXPECT_FALSE(DebugLogSetSplitLines(true));
    EXPECT_TRUE(DebugLogSetSplitLines(false));
}

TEST_F(LoggerTest, LogRootFolderPrefixAndIdentifierComeFromTheRegistry)
{
    // The key's parent names the folder and the prefix and turns day folders off.
    key.Key().SetString(L"LogRoot", folder.Path().c_str());
    key.Key().SetDWORD(L"DailyLogFileFolder", 0);
    key.Key().SetString(L"LogFilePrefix", L"pre_");
    // The logger gets a key below the scratch key, which makes the scratch key its parent. It is
    // deleted together with the scratch key's tree.
    std::wstring child = key.Path() + L"\\Logger";
    RegistryKey childKey(child.c_str(), true);
    ASSERT_TRUE(childKey.Create());
    childKey.SetString(L"DebugLogIdent", L"Short");
    childKey.SetDWORD(L"DebugLogLevel", 1);
    childKey.Close();
    EXPECT_EQ(3, DebugLogSetInstance(3));
    // The given path is not used because the parent's "LogRoot" names the folder.
    ASSERT_TRUE(DebugLogStart(L"LongFileIdentifier", L"Source", child.c_str(), 1, L"C:\\not\\used"));
    DebugLogPrint(1, L"in the LogRoot file");
    DebugLogStop();

    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(computer, &size);
    // "Short" from the key replaces the identifier given at the start, and instance 3 appears as
    // "03". The file lies directly in the folder, as day folders are off.
    std::wstring name = folder / (std::wstring(L"pre_") + computer + L"_Short_03_0001.txt");
    EXPECT_NE(std::string::npos, ReadBytes(name).find("} in the LogRoot file\r\n"));
}

TEST_F(LoggerTest, RepeatedStartsWhileRunningChangeSettingsSafely)
{
    key.Key().SetDWORD(L"DebugLogLevel", 1);
    key.Key().SetDWORD(L"DebugLogSize", 0);
    ASSERT_TRUE(StartClassic());
    // The later starts name other files, but the running logger keeps writing to this one, so the
    // lines are counted here.
    const std::wstring first = path;
    std::atomic<bool> go{true};
    std::atomic<int> printed{0};
    // Printing through every start, up to a bound: unbounded, a busy machine that slows the
    // starts more than the printer leaves a backlog the stop then waits minutes for.
    std::thread printer([&] {
        while (go.load() && printed.load() < 20000) {
            DebugLogPrint(1, L"steady");
            if (++printed % 50 == 0)
                Sleep(1);
        }
    });
    // Each start rewrites the stored path, identifiers and levels the thread reads.
    for (int i = 0; i < 200; ++i) {
        // Changes between 1 and 2 so that there is something new to read, while the level 1
        // messages stay enabled throughout.
        key.Key().SetDWORD(L"DebugLogLevel", static_cast<DWORD>(1 + i % 2));
        EXPECT_FALSE(DebugLogStart(L"Other", key.Path().c_str(), 1,
                                   (folder / (L"other" + std::to_wstring(i) + L".txt")).c_str()));
    }
    key.Key().SetDWORD(L"DebugLogLevel", 1);
    EXPECT_FALSE(DebugLogStart(L"Other", key.Path().c_str(), 1, first.c_str()));
    go.store(false);
    printer.join();
    DebugLogStop();
    // The printer counts a message after printing it and is joined before the stop, so both
    // numbers must agree exactly.
    EXPECT_EQ(static_cast<size_t>(printed.load()), CountOf(ReadBytes(first), "} steady\r\n"));
}

namespace {
class CountingRoll : public DebugLogRollCallback
{
public:
    void OnLogRolled() override { ++rolls; }
    // Atomic because the test reads it while the logger is still running.
    std::atomic<int> rolls{0};
};
}  // namespace

TEST_F(LoggerTest, TheEndOfDayTimerRollsBeforeTheNextMessage)
{
    loggertest::FakeClock clock;
    // The timer is set from this clock's distance to midnight but runs in real time, so it fires
    // about one second after the start.
    clock.SetDate(2026, 12, 16, 23, 59, 59);  // one second to midnight
    logger->SetClock(&clock);
    key.Key().SetDWORD(L"DebugLogLevel", 1);
    key.Key().SetDWORD(L"DebugLogDailyFile", 1);
    CountingRoll roll;
    path = folder / L"day.txt";
    ASSERT_TRUE(DebugLogStart(L"LoggerTest", key.Path().c_str(), 1, path.c_str(), &roll));
    DebugLogPrint(1, L"before midnight");
    Sleep(1500);  // the timer has fired; the roll waits for a message
    EXPECT_EQ(0, roll.rolls.load());
    // The clock moves to the next day before the next print, so the file opened by the roll gets
    // the new date.
    clock.SetDate(2026, 12, 17, 0, 0, 1);
    DebugLogPrint(1, L"after midnight");
    DebugLogStop();
    EXPECT_EQ(1, roll.rolls.load());
    // The date goes between the name and its extension: "day.txt" becomes "day20261216.txt".
    EXPECT_NE(std::string::npos, ReadBytes(folder / L"day20261216.txt").find("} before midnight\r\n"));
    EXPECT_NE(std::string::npos, ReadBytes(folder / L"day20261217.txt").find("} after midnight\r\n"));
}
