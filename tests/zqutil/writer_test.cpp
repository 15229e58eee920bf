// The log writer: settings file, header and notes, the writers' line formats, the opening
// by mode and its retries.
#include <thread>

#include "ZqLogFixture.h"
#include "support/TestFiles.h"

using namespace zqtest;

namespace {

class ZqWriterTest : public ZqLogTest {};

TEST_F(ZqWriterTest, FirstStartWritesTheSettingsDefaults)
{
    EXPECT_EQ(ConfigValue("General", "ErrLogMaxSize"), "500000");
    EXPECT_EQ(ConfigValue("General", "ErrLogBackups"), "0");
    EXPECT_EQ(zq::LogSizeLimit(), 500000);
    // Zero backups still give a rotation count of 1, so the two getters differ for the default
    // settings.
    EXPECT_EQ(zq::LogRotationCount(), 1);
    EXPECT_FALSE(Exists(log_)) << "starting writes no log";
}

TEST_F(ZqWriterTest, SettingsNumbersAndRotationCount)
{
    struct Case {
        const char* backups;
        int backupCount;
        int rotationCount;
        const char* maxSize;
        int sizeLimit;
    };
    // Each row sets both values. A negative backup count is reported as it stands, but the
    // rotation count does not go below 1. Text that is not a number, such as "abc", reads as 0 and
    // does not bring back the default; only the empty value does that.
    const Case cases[] = {
        {"3", 3, 3, "1000", 1000},
        {"-2", -2, 1, " 77kb", 77},
        {"0", 0, 1, "abc", 0},
        {"99999999999999", 2147483647, 2147483647, "-99999999999", -2147483647 - 1},
        {"", 0, 1, "", 500000},  // empty values: rewritten with the defaults
    };
    for (const Case& c : cases) {
        SetConfig("General", "ErrLogBackups", c.backups);
        SetConfig("General", "ErrLogMaxSize", c.maxSize);
        // The getters are expected to show the new values only after a restart, so the file has to
        // be changed before it.
        Restart();
        EXPECT_EQ(zq::LogBackupCount(), c.backupCount) << c.backups;
        EXPECT_EQ(zq::LogRotationCount(), c.rotationCount) << c.backups;
        EXPECT_EQ(zq::LogSizeLimit(), c.sizeLimit) << c.maxSize;
    }
    // The last row left both values empty, so finding the defaults here shows that the start wrote
    // them back to the file and did not just use them in memory.
    EXPECT_EQ(ConfigValue("General", "ErrLogMaxSize"), "500000");
    EXPECT_EQ(ConfigValue("General", "ErrLogBackups"), "0");
}

TEST_F(ZqWriterTest, StringSettingsAndTheirDefaults)
{
    char out[8] = "keep";
    // The buffer of 8 takes 7 characters and the terminator, and the result is the length copied,
    // not the length of the default. The settings file still receives the default uncut.
    EXPECT_EQ(zq::GetConfigString("zqwin", "Name", "a long default", out, sizeof out), 7);
    EXPECT_STREQ(out, "a long ");
    EXPECT_EQ(ConfigValue("zqwin", "Name"), "a long default");
    EXPECT_EQ(zq::GetConfigString("zqwin", "Name", "x", out, 0), 0);
    EXPECT_STREQ(out, "a long ") << "size 0 leaves out as it was";
}

TEST_F(ZqWriterTest, FirstLineOpensTheLogWithItsHeader)
{
    EXPECT_EQ(zq::Trace0("hello"), 0);
    EXPECT_EQ(zq::Trace0(std::string(600, 'x').c_str()), 0);
    std::vector<std::string> lines = Lines(LogText());
    // The four lines are the header, the blank line after it and the two traced lines; the header
    // is written once, by the first line that opens the log.
    ASSERT_EQ(lines.size(), 4u) << LogText();
    EXPECT_TRUE(Matches(lines[0], kHeader)) << lines[0];
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(Matches(lines[2], kStamp + "hello")) << lines[2];
    EXPECT_TRUE(Matches(lines[3], kStamp + "x{490}")) << "cut at 490";
}

TEST_F(ZqWriterTest, WriterLineFormats)
{
    const std::string clock = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}";
    struct Case {
        int result;
        int expected;
        std::string pattern;
    };
    // The writers run while this table is being built. A braced list is evaluated from left to
    // right, so the log lines come in the order of the rows. The Error calls return their last
    // number, which lets a caller log and return a code in one statement, while the Trace calls
    // return 0. Trace00 adds no time stamp and leaves "%d" unexpanded, and a null text gives a
    // line with the stamp alone.
    const Case cases[] = {
        {zq::Trace1("src.cpp", 12, "text"), 0, kStamp + "text at src\\.cpp line 12"},
        {zq::Error("src.cpp", 3, 7, 8), 8, clock + ": Error 7\\.8 at src\\.cpp line 3"},
        {zq::Error_L("f", 4, 255, 16), 16, clock + ": Error 0xff\\.255\\.0x10\\.16 at f line 4"},
        {zq::Error_S("f", 5, "what", 9), 9, clock + ": Error what\\.9 at f line 5"},
        {zq::Error_SL("f", 6, "path", 32, 0), 0, clock + ": Error path\\.32\\.0 at f line 6"},
        {zq::Trace00("raw %d"), 0, "raw %d"},
        {zq::Trace0(nullptr), 0, kStamp},
    };
    std::vector<std::string> lines = Lines(LogText());
    // The header and its blank line come before the rows' own lines, hence the 2 here and in the
    // index below.
    ASSERT_EQ(lines.size(), 2 + std::size(cases)) << LogText();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].result, cases[i].expected) << i;
        EXPECT_TRUE(Matches(lines[2 + i], cases[i].pattern)) << lines[2 + i];
    }
}

TEST_F(ZqWriterTest, VerbosityBelowTheWritersThresholdWritesNothing)
{
    // The verbosity 739 is one below the 740 at which these writers start to write. Error must
    // still return its code 3, because callers rely on the result whether or not a line is
    // written.
    zq::SetTranslatorLogVerbosity(739);
    EXPECT_EQ(zq::Trace0("x"), 0);
    EXPECT_EQ(zq::Error("f", 1, 2, 3), 3);
    EXPECT_FALSE(Exists(log_));

    // A stored -1 is a value, not "not read yet": the settings file is not read again.
    SetConfig("zqwin", "TranslatorLogVerbosity", "-1");
    Restart("KzTrace.log", -1);
    EXPECT_EQ(zq::GetTranslatorLogVerbosity(), -1);
    SetConfig("zqwin", "TranslatorLogVerbosity", "740");
    // The file now says 740, yet the stored -1 stays in force, so a getter that took -1 as a mark
    // for "unset" would fail here.
    EXPECT_EQ(zq::GetTranslatorLogVerbosity(), -1);
    EXPECT_EQ(zq::Trace0("x"), 0);
    EXPECT_FALSE(Exists(log_));
}

TEST_F(ZqWriterTest, OpenModes)
{
    const std::string file = dir_ / "modes.txt";
    zq::ZqOpenError error;
    HANDLE h;
    // Modes 1 and 4 need an existing file. Mode 2 creates it or empties it, and mode 3 keeps the
    // content and writes after it, which is why "abc" and "def" end up joined.
    EXPECT_EQ(zq::ZQ_OPEN(file.c_str(), 1, &error, &h, "t", 1), -1) << "read needs the file";
    EXPECT_EQ(error.code, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(zq::ZQ_OPEN(file.c_str(), 4, &error, &h, "t", 1), -1);

    ASSERT_EQ(zq::ZQ_OPEN(file.c_str(), 2, &error, &h, "t", 1), 0);
    zq::WriteString("abc", h);
    zq::CloseLog(h, "t", 1);
    ASSERT_EQ(zq::ZQ_OPEN(file.c_str(), 3, &error, &h, "t", 1), 0);
    zq::WriteString("def", h);
    zq::CloseLog(h, "t", 1);
    EXPECT_EQ(ReadAll(file), "abcdef");
    ASSERT_EQ(zq::ZQ_OPEN(file.c_str(), 2, &error, &h, "t", 1), 0);
    zq::CloseLog(h, "t", 1);
    EXPECT_EQ(ReadAll(file), "") << "mode 2 empties";

    // A reader that shares writing is met with the second try of mode 1.
    HANDLE writer = CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(zq::ZQ_OPEN(file.c_str(), 1, &error, &h, "t", 1), 0);
    zq::CloseLog(h, "t", 1);
    CloseHandle(writer);

    for (int mode : {0, 5, -1}) {
        // The handle is set to null first so that the check below proves ZQ_OPEN itself stores
        // INVALID_HANDLE_VALUE for a mode it does not know.
        h = nullptr;
        EXPECT_EQ(zq::ZQ_OPEN(file.c_str(), mode, &error, &h, "t", 1), -1);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    }
}

// Holds the log as a writer that does not share writing, for ms milliseconds.
std::thread HoldLog(const std::string& path, DWORD ms, HANDLE* opened)
{
    // The file is opened on the caller's thread, before the new thread starts, so the log is
    // already held when this function returns. The thread owns the handle and closes it; the copy
    // in opened serves to check that the open worked and must not be closed by the caller.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    *opened = h;
    return std::thread([h, ms] {
        Sleep(ms);
        CloseHandle(h);
    });
}

TEST_F(ZqWriterTest, BriefHolderGivesTheRetriesNote)
{
    ASSERT_EQ(zq::Trace0("first"), 0);
    HANDLE h;
    std::thread holder = HoldLog(log_, 1000, &h);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(zq::Trace0("late"), 0);
    holder.join();
    std::string text = LogText();
    std::smatch m;
    // The note stands between blank lines ahead of the line that had to wait, and that line still
    // ends the log.
    ASSERT_TRUE(std::regex_search(text, m, std::regex("\r\n\r\n\\*\\* (\\d+) ZQ_OPEN Retries Were Required \\*\\*\r\n\r\n"
                                                      "\\d\\d:\\d\\d:\\d\\d\\.\\d{3}: late\r\n$")))
        << text;
    int retries = std::stoi(m[1]);
    // A hold of 1000 ms met by 14 to 26 retries means a pause of roughly 38 to 71 ms between
    // tries. The range leaves room for timer and scheduling differences, so a changed pause needs
    // new limits here.
    EXPECT_GE(retries, 14);
    EXPECT_LE(retries, 26);
}

TEST_F(ZqWriterTest, LongHolderThwartsLinesAndTheNextLineSaysSo)
{
    ASSERT_EQ(zq::Trace0("first"), 0);
    HANDLE h;
    // The hold must outlast both attempts in the loop, so together they have to give up within
    // 7000 ms, or 3.5 seconds each on average. Longer retrying in the writer would need a longer
    // hold.
    std::thread holder = HoldLog(log_, 7000, &h);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    for (int i = 0; i < 2; ++i) {
        double start = NowMs();
        // A line that cannot be written returns the Windows error of the failed open, and its text
        // is dropped, not kept for later.
        EXPECT_EQ(zq::Trace0("lost"), ERROR_SHARING_VIOLATION);
        double took = NowMs() - start;
        EXPECT_GT(took, 2500);
        EXPECT_LT(took, 4500);
    }
    holder.join();
    // The first line to get through reports the two lost ones ahead of its own text.
    EXPECT_EQ(zq::Trace0("back"), 0);
    std::string text = LogText();
    EXPECT_EQ(text.find("lost"), std::string::npos);
    EXPECT_TRUE(std::regex_search(
        text, std::regex("\\*\\* The previous 2 logging attempts were thwarted by 'OpenErrorLog' failures \\*\\*\r\n\r\n"
                         "\\d\\d:\\d\\d:\\d\\d\\.\\d{3}: back\r\n$")))
        << text;
}

// Access refused to the log's opens through the seam, as Windows refuses it while a scanner
// holds the file or while its delete is pending (wine answers neither so).
struct Refusal {
    std::string path;
    int refused = 0;          // the first this many opens of path are refused
    bool examinable = true;   // while refusing, the file's attributes can be read
    bool goesAfter = false;   // the file is gone once the last refusal is given
    // Counts every open of path, including those passed on to the platform, so a test can tell how
    // often the writer tried.
    int opens = 0;
};
// The replacement functions below take no context argument, so they share their script and the
// count through this global. The test sets it anew for each case.
Refusal g_refusal;

HANDLE RefusingOpen(const char* path, DWORD access, DWORD share, DWORD disposition)
{
    // Opens of other paths go straight to the platform and are not counted.
    if (g_refusal.path != path)
        return zq::PlatformFiles().open(path, access, share, disposition);
    // The count goes up before the comparison: with refused at 5, opens 1 to 5 fail and the sixth
    // goes through.
    if (++g_refusal.opens <= g_refusal.refused) {
        if (g_refusal.goesAfter && g_refusal.opens == g_refusal.refused)
            DeleteFileA(path);
        // The error is set after the delete, because DeleteFileA may change the thread's last
        // error and the writer must see ERROR_ACCESS_DENIED.
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return zq::PlatformFiles().open(path, access, share, disposition);
}

DWORD RefusingAttributes(const char* path)
{
    // The comparison is strict, unlike the one in RefusingOpen. Once the last refusal has been
    // given, the attributes are answered truthfully again, so a file removed at that moment is
    // reported as gone.
    if (g_refusal.path == path && !g_refusal.examinable && g_refusal.opens < g_refusal.refused) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_FILE_ATTRIBUTES;
    }
    return zq::PlatformFiles().attributes(path);
}

TEST_F(ZqWriterTest, RefusedAccessIsWaitedOutUnlessItLasts)
{
    // Starting from a copy of the platform's table keeps its other operations real; just the open
    // and the attribute query are replaced.
    zq::FileOps ops = zq::PlatformFiles();
    ops.open = RefusingOpen;
    ops.attributes = RefusingAttributes;
    zq::SetFileOps(&ops);
    const std::string folderLog = dir_ / "Folder.log";
    ASSERT_TRUE(CreateDirectoryA(folderLog.c_str(), nullptr));
    const std::string readOnly = dir_ / "ReadOnly.log";
    WriteAll(readOnly, "");
    ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    const std::string never = dir_ / "Never.log";
    // Far more than the one or two opens expected in those cases, so the refusals cannot run out
    // before the writer gives up.
    const int kAlways = 1000;
    struct Case {
        const char* what;
        std::string path;
        Refusal refusal;
        int result;
        int opens;
        const char* text;  // the log after the line, as a pattern
    };
    const std::string note = "\r\n\r\n\\*\\* 5 ZQ_OPEN Retries Were Required \\*\\*\r\n\r\n";
    const std::string header = kHeader + "\r\n\r\n";
    const std::string& stamp = kStamp;
    // A held file keeps its earlier line, and the note follows it. A file whose delete was pending
    // is gone by the sixth open, so the pending text starts with a fresh header and lacks
    // "before".
    const std::string held = header + stamp + "before\r\n" + note + stamp + "line\r\n";
    const std::string pending = header + note + stamp + "line\r\n";
    // Six opens are five refusals and the one that succeeds. The lasting cases must stop after one
    // or two opens, since waiting cannot help them. The folder and the missing folder use 0
    // refusals because the platform itself gives those errors.
    const Case cases[] = {
        {"held by a scanner", log_, {log_, 5, true, false}, 0, 6, held.c_str()},
        {"its delete pending", log_, {log_, 5, false, true}, 0, 6, pending.c_str()},
        {"a folder that lets no one make it", never, {never, kAlways}, ERROR_ACCESS_DENIED, 2, nullptr},
        {"read-only", readOnly, {readOnly, kAlways}, ERROR_ACCESS_DENIED, 1, nullptr},
        {"a folder in its place", folderLog, {folderLog, 0}, ERROR_ACCESS_DENIED, 1, nullptr},
        {"in a missing folder", dir_ / "missing\\KzTrace.log", {dir_ / "missing\\KzTrace.log", 0},
         ERROR_PATH_NOT_FOUND, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileA(log_.c_str());
        // The script is cleared so that "before" is written without interference, and the case's
        // own script is installed after that line, so its count of opens starts at 0 for the line
        // under test.
        g_refusal = Refusal();
        zq::SetLogFilePath(log_.c_str());
        ASSERT_EQ(zq::Trace0("before"), 0);
        zq::SetLogFilePath(c.path.c_str());
        g_refusal = c.refusal;
        EXPECT_EQ(zq::Trace0("line"), c.result);
        EXPECT_EQ(g_refusal.opens, c.opens);
        if (c.text != nullptr) {
            EXPECT_TRUE(Matches(ReadAll(c.path), c.text)) << ReadAll(c.path);
        }
    }
    // Windows does not delete a read-only file, so the attribute is lifted again.
    SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(ZqWriterTest, HopelessPathsFailAtOnce)
{
    // A folder outside the ANSI code page becomes '?' in narrow text.
    std::wstring wideFolder(dir_.path().begin(), dir_.path().end());
    wideFolder += L"\x0436\x4e2d";
    ASSERT_TRUE(CreateDirectoryW(wideFolder.c_str(), nullptr));
    char narrow[MAX_PATH];
    // The two characters that the code page lacks turn into '?', which a Windows file name may not
    // contain; hence ERROR_INVALID_NAME in the table.
    WideCharToMultiByte(CP_ACP, 0, (wideFolder + L"\\KzTrace.log").c_str(), -1, narrow, MAX_PATH, nullptr, nullptr);
    // A folder where the log should be (read-only files cannot be made here: the tests run
    // as the Unix superuser, whom no permission stops).
    const std::string folderLog = dir_ / "Folder.log";
    ASSERT_TRUE(CreateDirectoryA(folderLog.c_str(), nullptr));
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {dir_ / "missing\\KzTrace.log", ERROR_PATH_NOT_FOUND},
        {narrow, ERROR_INVALID_NAME},
        {folderLog, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        zq::SetLogFilePath(c.path.c_str());
        double start = NowMs();
        EXPECT_EQ(zq::Trace0("x"), c.error) << c.path;
        // Under 200 ms leaves no room for the retrying that takes over 2500 ms on a sharing
        // violation, so these errors must be treated as final.
        EXPECT_LT(NowMs() - start, 200) << c.path;
    }
    zq::SetLogFilePath(log_.c_str());
    EXPECT_EQ(zq::Trace0("x"), 0);
    // The count of lost lines is kept across changes of the log path: three failures on three
    // paths are reported in the log that works.
    EXPECT_NE(LogText().find("The previous 3 logging attempts were thwarted"), std::string::npos) << LogText();
}

// A disk with no room, or with room for some of the lines: the check zqutil.full_disk
// mounts a small one and names its folder in VMO_FULL_DISK. Every line is written whole
// or answered with the error and counted, and the next line that gets through says how
// many were lost.
TEST_F(ZqWriterTest, OnAFullDiskEveryLineIsWrittenOrReportedAndCounted)
{
    const std::wstring wideDisk = testsupport::FullDiskFolder();
    const std::string disk(wideDisk.begin(), wideDisk.end());
    if (disk.empty())
        GTEST_SKIP() << "needs the small disk that the check zqutil.full_disk mounts";
    const std::string log = disk + "\\KzTrace.log", filler = disk + "\\filler";
    const struct {
        const char* what;
        LONGLONG room;
    } cases[] = {{"no room", 0}, {"room for some of the lines", 4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileA(log.c_str());
        zq::SetLogFilePath(log.c_str());
        testsupport::FillDisk(std::wstring(filler.begin(), filler.end()), c.room);
        int written = 0, refused = 0;
        for (int i = 0; i < 200; ++i) {
            const std::string text = "line " + std::to_string(i);
            int result = zq::Trace0(text.c_str());
            if (result == 0) {
                ++written;
            } else {
                EXPECT_EQ(result, ERROR_DISK_FULL) << text;
                ++refused;
            }
        }
        EXPECT_GT(refused, 0);
        EXPECT_EQ(written > 0, c.room > 0);
        // The filler has to go before the next line is traced, or "back" would find no room
        // either.
        ASSERT_TRUE(DeleteFileA(filler.c_str()));
        EXPECT_EQ(zq::Trace0("back"), 0);
        const std::string text = ReadAll(log);
        const std::regex line(kStamp + "line \\d+\r\n");
        // The number of whole lines in the log must equal the number of calls that returned 0, so
        // a result of 0 is proof that the line was written.
        EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()), written)
            << text;
        // No piece of a line that did not fit is left.
        for (const std::string& l : Lines(text))
            EXPECT_TRUE(l.empty() || Matches(l, kHeader) || Matches(l, kStamp + "(line \\d+|back)") ||
                        Matches(l, "\\*\\* The previous \\d+ logging attempts .*"))
                << l;
        EXPECT_TRUE(std::regex_search(
            text, std::regex("\r\n\r\n\\*\\* The previous " + std::to_string(refused) +
                             " logging attempts were thwarted by 'OpenErrorLog' failures \\*\\*\r\n\r\n" + kStamp +
                             "back\r\n$")))
            << text;
    }
}

TEST_F(ZqWriterTest, TraceSwitchesAndRawLines)
{
    EXPECT_FALSE(zq::ReadTraceSwitches());
    EXPECT_EQ(ConfigValue("General", "TraceDetail"), "0");
    EXPECT_EQ(ConfigValue("General", "TraceLog"), "0");
    // A switched-off trace returns 0 just as a written one does, so only the missing log shows
    // that nothing was written.
    EXPECT_EQ(zq::TraceDetailPrintf("detail %d", 1), 0);
    EXPECT_FALSE(Exists(log_));

    SetConfig("General", "TraceLog", "1");
    Restart();
    // TraceLog alone makes the result true, while TraceDetail stays 0 and the detail line below is
    // still dropped.
    EXPECT_TRUE(zq::ReadTraceSwitches());
    EXPECT_EQ(zq::TraceDetailPrintf("detail %d", 2), 0);
    EXPECT_EQ(zq::TraceLogPrintf("log %d", 3), 0);
    EXPECT_EQ(zq::RawTraceIfVerbose(5, "raw %s", "4"), 0);
    EXPECT_EQ(zq::RawTraceIfVerbose(741, "raw %s", "5"), 740) << "below its minimum: the verbosity";
    std::vector<std::string> lines = Lines(LogText());
    // Header, blank line, "log 3" and "raw 4": neither the detail line nor the raw line with
    // minimum 741 got in.
    ASSERT_EQ(lines.size(), 4u) << LogText();
    EXPECT_TRUE(Matches(lines[2], kStamp + "log 3"));
    EXPECT_EQ(lines[3], "raw 4");
}

TEST_F(ZqWriterTest, NamesThatDoNotFitChangeNothing)
{
    // The added part alone has 250 + 1 + 11 = 262 characters, before the test folder is counted.
    // The setters keep the former path in such a case and do not store a cut one, which would send
    // the log to another file.
    std::string deep = dir_ / (std::string(250, 'd') + "\\KzTrace.log");
    zq::SetLogFilePath(deep.c_str());
    EXPECT_STREQ(zq::GetLogFilePath(), log_.c_str());
    zq::SetLogFileName(std::string(259, 'n').c_str());
    EXPECT_STREQ(zq::GetLogFilePath(), log_.c_str());
    // A name that fits replaces the last part of the path and keeps the folder.
    zq::SetLogFileName("Other.log");
    EXPECT_EQ(std::string(zq::GetLogFilePath()), dir_ / "Other.log");
}

TEST_F(ZqWriterTest, SecondThreadWaitsForTheStart)
{
    // With the start still running on one thread, another thread's line must see the
    // settings in force, never the zeros of a half-done start.
    SetConfig("General", "ErrLogMaxSize", "1000");
    // Whether the threads meet inside the start depends on timing, so the race is run 20 times,
    // each from a reset state.
    for (int round = 0; round < 20; ++round) {
        zq::ResetForTests(log_.c_str(), config().c_str());
        zq::SetTranslatorLogVerbosity(740);
        std::thread a([] { zq::InitErrorLog(); });
        std::thread b([] { zq::InitErrorLog(); });
        // This call may find the start running on a or b, and it must not return until the
        // settings are loaded, since the limit is read right after it.
        zq::InitErrorLog();
        EXPECT_EQ(zq::LogSizeLimit(), 1000);
        // Both threads must have ended before the next round resets the state they use.
        a.join();
        b.join();
    }
}

} // namespace
