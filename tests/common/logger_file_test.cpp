// The file output on real files: headers, the ring and its marker, roll-over, existing
// files in other encodings, daily files, the end-of-day timer and the clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>

#include "common/DebugLogger.h"
#include "common/DebugLoggerThread.h"
#include "common/LogFileEncoding.h"
#include "common/LogFileOutput.h"
#include "common/LogLineFormat.h"
#include "common/ThreadNameRegistry.h"
#include "logger_support.h"
#include "support/TestFiles.h"

using namespace vmo;
using loggertest::CountOf;
using loggertest::ReadBytes;
using loggertest::WriteBytes;

namespace {

// Stands in for the logger behind the file output and keeps what the output reports, so that tests
// can check notices as well as file contents. The names are copied into strings of its own.
class RecordingHost : public LogFileHost
{
public:
    void OnOpenError(int error, const wchar_t* name) override { errors.push_back(std::make_pair(error, std::wstring(name))); }
    void OnOpenedForReport() override { ++reports; }
    void OnRolled() override { ++rolls; }
    void OnLinesLost(unsigned long error, const wchar_t* name) override
    {
        losses.push_back(std::make_pair(error, std::wstring(name)));
    }
    void OnLostCountUntold(unsigned long count, unsigned long, const wchar_t*) override { untold.push_back(count); }
    std::vector<std::pair<int, std::wstring>> errors;
    std::vector<std::pair<unsigned long, std::wstring>> losses;
    std::vector<unsigned long> untold;
    int reports = 0;
    int rolls = 0;
};

std::string Ascii(const std::wstring& text)
{
    // Narrows character by character, which is right for ASCII text only.
    return std::string(text.begin(), text.end());
}

std::string U16(const std::string& ascii)
{
    // Each ASCII character becomes its own byte and a zero, the little-endian UTF-16 form of the
    // files with encoding 2.
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The line that closes a size-limited log file. After a wrap it divides the newest line from the
// older ones still behind it, and a restart resumes at its place.
const std::string kMarker = "====== END OF LOG ======\r\n";

// Gives each test a folder, settings and a clock of its own. A test adjusts the settings before it
// first calls Output() or Reopen(), because the output is built from them at that moment.
class LogFileTest : public ::testing::Test
{
protected:
    LogFileTest()
    {
        settings.fileOutput = true;
        settings.fileLevel = 2;  // no opening lines unless a test asks for them
        settings.logFilePath = folder / L"app.txt";
    }
    LogFileOutput& Output()
    {
        // Built on first use rather than in the constructor, so that the settings a test changes
        // beforehand take effect.
        if (!output)
            output.reset(new LogFileOutput(settings, naming, clock, host));
        return *output;
    }
    void Reopen()
    {
        // The old output is destroyed before the new one is built and opened, which plays a
        // program restart with the settings as they are now.
        output.reset();
        Output().Open();
    }
    void Write(const std::wstring& text, int level = 1, unsigned long code = 0, const wchar_t* prefix = nullptr)
    {
        // The time comes from the test clock, so moving the clock moves the stamp of the next
        // line. 0x2A is the number shown between the braces.
        Output().Log(clock.m_time, 0x2A, level, text.c_str(), text.size(), code, prefix);
    }
    // The narrow form of the line that Write makes for text at level 1 now.
    std::string LineOf(const std::wstring& text, const wchar_t* prefix = nullptr)
    {
        wchar_t line[kLogLineBuffer];
        // Built with the formatter itself, so comparisons with it check where and in what encoding
        // a line lands rather than its layout. It fits a written line only while the clock still
        // has the same time.
        FormatLogFileLine(line, LogShownCode(1, 0), clock.m_time, 0x2A, prefix, LogTextPiece{text.c_str(), text.size()});
        return Ascii(line);
    }

    // A file of the folder written at noon of the given local day.
    std::wstring OldFile(const wchar_t* name, int year, int month, int day)
    {
        std::wstring path = folder / name;
        WriteBytes(path, "old");
        SYSTEMTIME local = {};
        local.wYear = static_cast<WORD>(year);
        local.wMonth = static_cast<WORD>(month);
        local.wDay = static_cast<WORD>(day);
        // The conversion to UTC below applies the present daylight rule, not that of the given
        // date, and may be an hour off. Noon keeps such a shift within the same day.
        local.wHour = 12;
        FILETIME localTime, utc;
        SystemTimeToFileTime(&local, &localTime);
        LocalFileTimeToFileTime(&localTime, &utc);
        HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // The times are set after the content has been written, since a later write would bring
        // the file's age back to now.
        SetFileTime(file, &utc, &utc, &utc);
        CloseHandle(file);
        return path;
    }

    loggertest::ScratchFolder folder;
    LogSettings settings;
    LogFileNamingSettings naming;
    loggertest::FakeClock clock;
    RecordingHost host;
    // Declared last and so destroyed first, while the clock, host and settings it was built with
    // still exist.
    std::unique_ptr<LogFileOutput> output;
};

}  // namespace

TEST_F(LogFileTest, NewFilesStartWithTheHeaderOfTheirEncoding)
{
    for (int encoding : {0, 1, 2}) {
        settings.encoding = encoding;
        settings.logFilePath = folder / (L"enc" + std::to_wstring(encoding) + L".txt");
        Reopen();
        ASSERT_TRUE(Output().IsOpen());
        Write(L"hello", 1, 0, L"pre");
        Output().Close();
        std::string text = LineOf(L"hello", L"pre") + kMarker;
        // The header function returns finished file bytes, so for UTF-16 only the text and the
        // marker are widened. The marker is there because Close ends a size-limited file with it.
        std::string expected = LogFileHeaderBytes(encoding) + (encoding == 2 ? U16(text) : text);
        EXPECT_EQ(expected, ReadBytes(settings.logFilePath)) << encoding;
    }
}

TEST_F(LogFileTest, OpeningLinesAtFileLevelThree)
{
    settings.fileLevel = 3;
    ThreadNameRegistry* registry = ThreadNameRegistry::Process();
    std::unique_ptr<ThreadNameRegistry> own;
    // The process may already have a registry, which is then shared. If not, one is made here and
    // lives until the end of the test.
    if (registry == nullptr) {
        own.reset(new ThreadNameRegistry(ThreadNameRegistry::ProcessWide));
        registry = own.get();
    }
    // Registered in falling order of the ids, so the check further down shows that the opening
    // lines list threads by id and not by registration.
    registry->Register(0x7FFFFFF1, L"Second");
    registry->Register(0x7FFFFFF0, L"First");
    Output().Open();
    Output().Close();
    std::vector<std::string> lines = loggertest::Lines(ReadBytes(settings.logFilePath));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_NE(std::string::npos, lines[0].find("} Current Date: 2026/12/16"));
    EXPECT_EQ(0u, lines[0].find("[30000] (12/16 10:00:00.000):{0x"));
    std::string all = ReadBytes(settings.logFilePath);
    size_t first = all.find("THREADID=0x7FFFFFF0, THREADNAME=\"First\"");
    size_t second = all.find("THREADID=0x7FFFFFF1, THREADNAME=\"Second\"");
    EXPECT_NE(std::string::npos, first);
    EXPECT_LT(first, second);
    EXPECT_EQ(1, host.reports);
    std::wstring ignored;
    // The registry may outlive this test, and names left in it would turn up in the opening lines
    // of other files.
    registry->Unregister(0x7FFFFFF0, ignored);
    registry->Unregister(0x7FFFFFF1, ignored);
}

TEST_F(LogFileTest, RingStaysBoundedAndResumesAtTheMarkerAfterARestart)
{
    settings.encoding = 1;
    settings.sizeLimit = 1000;
    Output().Open();
    // The lines come to about 11,000 bytes against a limit of 1000, so the ring goes round many
    // times.
    for (int i = 0; i < 200; ++i)
        Write(L"message number " + std::to_wstring(i));
    Output().Close();
    std::string bytes = ReadBytes(settings.logFilePath);
    const size_t line = LineOf(L"message number 100").size();
    // The limit is tested before a line is written, so a file may exceed it by one line, and the
    // closing marker can follow that.
    EXPECT_LE(bytes.size(), 1000 + line + kMarker.size());
    EXPECT_EQ(0u, bytes.find(LogFileHeaderBytes(1)));
    EXPECT_EQ(1u, CountOf(bytes, "====== END OF LOG"));
    // The newest line stands right before the marker.
    std::string newest = LineOf(L"message number 199");
    size_t marker = bytes.find(kMarker);
    ASSERT_GE(marker, newest.size());
    EXPECT_EQ(newest, bytes.substr(marker - newest.size(), newest.size()));

    Reopen();
    Write(L"after restart");
    Output().Close();
    std::string again = ReadBytes(settings.logFilePath);
    // The first line after the restart starts exactly where the marker stood and overwrites it, so
    // no second marker can remain.
    EXPECT_EQ(marker, again.find(LineOf(L"after restart")));
    EXPECT_EQ(1u, CountOf(again, "====== END OF LOG"));
    EXPECT_EQ(again.find(LineOf(L"after restart")) + LineOf(L"after restart").size(), again.find(kMarker));
}

TEST_F(LogFileTest, TheLinePastTheLimitSendsTheNextOneToTheStart)
{
    settings.encoding = 2;
    settings.sizeLimit = 1000;
    Output().Open();
    const std::wstring text(100, L'a');
    const size_t line = 2 * LineOf(text).size();
    const size_t header = LogFileHeaderBytes(2).size();
    int written = 0;
    // Mirrors the output's rule: a line still goes to the end while the position is not past the
    // limit. A line here takes 2 * 138 = 276 bytes, so after a header of up to 172 bytes four
    // lines are written, and the fourth passes 1000.
    while (header + written * line <= 1000) {
        Write(text);
        ++written;
    }
    Write(L"wrapped");
    Output().Close();
    std::string bytes = ReadBytes(settings.logFilePath);
    EXPECT_EQ(LogFileHeaderBytes(2) + U16(LineOf(L"wrapped") + kMarker),
              bytes.substr(0, LogFileHeaderBytes(2).size() + 2 * (LineOf(L"wrapped").size() + kMarker.size())));
    // Going back to the start overwrites without cutting the file, so its size stays that of the
    // full first round even though the marker now stands near the beginning.
    EXPECT_EQ(header + written * line, bytes.size());
}

TEST_F(LogFileTest, WithoutASizeLimitFilesAreAppendedToAndGetNoMarker)
{
    // A limit of zero turns the ring off: there is no position to resume at, and so no marker. The
    // second run simply continues at the end of the file.
    settings.sizeLimit = 0;
    Output().Open();
    Write(L"one");
    Output().Close();
    Reopen();
    Write(L"two");
    Output().Close();
    EXPECT_EQ(LineOf(L"one") + LineOf(L"two"), ReadBytes(settings.logFilePath));
}

TEST_F(LogFileTest, AutoRollStartsNumberedFilesAndCallsBack)
{
    settings.autoRoll = true;
    // A line takes 84 or 85 bytes. With one line allowed past the limit, four lines (336 bytes or
    // a little more) fill a file, so twelve lines bring at least two roll-overs.
    settings.sizeLimit = 300;
    Output().Open();
    EXPECT_EQ(folder / L"app_000.txt", Output().OpenFileName());
    for (int i = 0; i < 12; ++i)
        Write(L"line " + std::to_wstring(i) + std::wstring(40, L'-'));
    Output().Close();
    EXPECT_GE(host.rolls, 2);
    // The files are numbered from 000 and a roll-over adds one, so the last number equals the
    // count of rolls.
    for (int n = 0; n <= host.rolls; ++n) {
        wchar_t name[16];
        _snwprintf(name, 15, L"app_%03d.txt", n);
        // _snwprintf writes no terminator when the text fills the given count, so the last place
        // is set by hand.
        name[15] = 0;
        std::string bytes = ReadBytes(folder / name);
        EXPECT_FALSE(bytes.empty()) << n;
        EXPECT_LE(bytes.size(), 300 + LineOf(L"line 10" + std::wstring(40, L'-')).size() + kMarker.size());
    }
    EXPECT_NE(std::string::npos, ReadBytes(folder / L"app_000.txt").find("line 0-"));
}

TEST_F(LogFileTest, ExistingFilesInAnotherEncodingAreLeftAlone)
{
    // Only a file that already has the configured encoding is continued: narrow text without a
    // header for 0, the full header for 1 and 2. In the other cases the old bytes must stay as
    // they are and the log moves to the numbered file app_000.txt.
    struct Case { std::string existing; int encoding; bool continued; } cases[] = {
        {"\xEF\xBB", 1, false},                                   // cut header: not ours to overwrite
        {"\xEF\xBB\xBF" "garbage that is not a header\r\n", 1, false},
        {LogFileHeaderBytes(1) + "[10000] old\r\n", 0, false},    // narrow text into UTF-8: no
        {LogFileHeaderBytes(2) + U16("[10000] old\r\n"), 0, false},
        {LogFileHeaderBytes(1) + "[10000] old\r\n", 2, false},
        {"[10000] old narrow line\r\n", 1, false},
        {"[10000] old narrow line\r\n", 0, true},
        {LogFileHeaderBytes(2) + U16("[10000] old\r\n"), 2, true},
    };
    // Without a size limit no marker is written, so the expected contents are just the old bytes
    // and the new line.
    settings.sizeLimit = 0;
    int n = 0;
    for (const Case& c : cases) {
        // A folder for each case, so that an app_000.txt from an earlier one cannot influence the
        // choice of name.
        loggertest::ScratchFolder own;
        settings.logFilePath = own / L"app.txt";
        settings.encoding = c.encoding;
        WriteBytes(settings.logFilePath, c.existing);
        Reopen();
        Write(L"new");
        Output().Close();
        std::string line = LineOf(L"new");
        std::string encoded = c.encoding == 2 ? U16(line) : line;
        if (c.continued) {
            EXPECT_EQ(c.existing + encoded, ReadBytes(settings.logFilePath)) << n;
        } else {
            EXPECT_EQ(c.existing, ReadBytes(settings.logFilePath)) << n;
            EXPECT_EQ(LogFileHeaderBytes(c.encoding) + encoded, ReadBytes(own / L"app_000.txt")) << n;
        }
        ++n;
    }
}

TEST_F(LogFileTest, MarkerAfterLinesLongerThan511CharactersIsFound)
{
    // The limit lies far above the roughly 3,200 bytes of the prepared file. The ring is on, so
    // the marker is looked for, but nothing wraps.
    settings.sizeLimit = 100000;
    std::string longLine = LineOf(std::wstring(1000, L'x'));
    // "newer" is as long as "older": the new line and the marker cover the old marker
    // and the line after it exactly.
    WriteBytes(settings.logFilePath, longLine + longLine + longLine + kMarker + LineOf(L"older") + LineOf(L"oldest"));
    Output().Open();
    Write(L"newer");
    Output().Close();
    // The new line and marker take 43 + 26 bytes, as many as the old marker and "older" did.
    // "oldest" therefore stays whole, and a marker that was missed would show as a second one.
    EXPECT_EQ(longLine + longLine + longLine + LineOf(L"newer") + kMarker + LineOf(L"oldest"),
              ReadBytes(settings.logFilePath));
    EXPECT_EQ(1u, CountOf(ReadBytes(settings.logFilePath), "END OF LOG"));
}

TEST_F(LogFileTest, DailyFilesRollOnlyForALaterDate)
{
    settings.dailyFile = true;
    Output().Open();
    EXPECT_EQ(folder / L"app20261216.txt", Output().OpenFileName());
    Write(L"day one");
    // A copy taken before the clock moves on, so it keeps the earlier date for the late line
    // below.
    SYSTEMTIME late = clock.m_time;  // stamped before midnight
    late.wHour = 23;
    clock.SetDate(2026, 12, 17, 0, 0, 1);
    Write(L"day two");
    EXPECT_EQ(folder / L"app20261217.txt", Output().OpenFileName());
    // A line stamped with an earlier day neither rolls back nor opens the old file again. It goes
    // into the current file under its own stamp, and the next line needs no new roll-over.
    Output().Log(late, 0x2A, 1, L"late", 4, 0, nullptr);
    Write(L"day two again");
    Output().Close();
    EXPECT_EQ(1, host.rolls);
    std::string second = ReadBytes(folder / L"app20261217.txt");
    EXPECT_NE(std::string::npos, second.find("day two\r\n"));
    EXPECT_NE(std::string::npos, second.find("(12/16 23:00:00.000):{0x2A} late\r\n"));
    EXPECT_NE(std::string::npos, second.find("day two again"));
    EXPECT_EQ(std::string::npos, ReadBytes(folder / L"app20261216.txt").find("late"));
}

TEST_F(LogFileTest, PathsOutsideTheAnsiCodePageOpen)
{
    // The test itself does not make this subfolder, so opening the log has to create it as well as
    // the file.
    settings.logFilePath = folder / L"\u65E5\u672C\u0416\\app.txt";
    settings.encoding = 1;
    Output().Open();
    ASSERT_TRUE(Output().IsOpen());
    Write(L"text \u65E5");
    Output().Close();
    EXPECT_NE(std::string::npos, ReadBytes(settings.logFilePath).find("text \xE6\x97\xA5\r\n"));
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(LogFileTest, SplitLinesGiveOneLineEachWithTheSameFields)
{
    naming.splitLines = true;
    settings.sizeLimit = 0;
    Output().Open();
    // The space before the break is trimmed and the empty line between the pieces is dropped,
    // which leaves two lines. A code other than zero is shown in place of the level, cut to its
    // low 16 bits: 0x12345 becomes 0x2345.
    Write(L"first \r\n\r\nsecond", 1, 0x12345, L"P");
    Output().Close();
    wchar_t line[kLogLineBuffer];
    std::string expected;
    for (const wchar_t* piece : {L"first", L"second"}) {
        FormatLogFileLine(line, 0x2345, clock.m_time, 0x2A, L"P", LogTextPiece{piece, wcslen(piece)});
        expected += Ascii(line);
    }
    EXPECT_EQ(expected, ReadBytes(settings.logFilePath));
}

TEST_F(LogFileTest, LevelsAboveTheFileLevelAreLeftOutExceptFive)
{
    settings.sizeLimit = 0;
    Output().Open();
    // The fixture's file level is 2, so level 4 is dropped and level 2 just passes. Level 5 lies
    // above the limit too but is written all the same.
    Write(L"four", 4);
    Write(L"five", 5);
    Write(L"two", 2);
    Output().Close();
    std::string bytes = ReadBytes(settings.logFilePath);
    EXPECT_EQ(std::string::npos, bytes.find("four"));
    EXPECT_NE(std::string::npos, bytes.find("[50000]"));
    EXPECT_NE(std::string::npos, bytes.find("[20000]"));
}

TEST_F(LogFileTest, AFileThatCannotOpenIsReportedAndWritesNothing)
{
    // An ordinary file stands where the path needs a folder, so the log can be neither created nor
    // opened there.
    WriteBytes(folder / L"blocker", "x");
    settings.logFilePath = folder / L"blocker\\app.txt";
    Output().Open();
    EXPECT_FALSE(Output().IsOpen());
    ASSERT_EQ(1u, host.errors.size());
    EXPECT_NE(0, host.errors[0].first);
    EXPECT_EQ(settings.logFilePath, host.errors[0].second);
    EXPECT_FALSE(Output().EndOfDayTimer().IsArmed());
    // With no file open, writing a line directly gives -1 instead of a count.
    EXPECT_EQ(-1, Output().WriteLine(clock.m_time, 1, 1, L"x", 1, 0, nullptr));
}

TEST_F(LogFileTest, EndOfDayTimerSetsItsEventAtMidnight)
{
    // The clock has to be set before Open, which works out the interval: one second before
    // midnight gives 1000 ms. The timer itself runs in real time, so the event comes although the
    // test clock stands still.
    clock.SetDate(2026, 12, 16, 23, 59, 59);
    Output().Open();
    EXPECT_TRUE(Output().EndOfDayTimer().IsArmed());
    EXPECT_EQ(1000, Output().EndOfDayTimer().GetInterval());
    EXPECT_EQ(1, Output().EndOfDayTimer().Event().Wait(5000));
    Output().Close();
}

TEST_F(LogFileTest, CleanUpDeletesOnlyConfirmedOldDailyFiles)
{
    settings.dailyFile = true;
    // With the clock at 16 December an age of 2 puts the cut-off at the 14th. The file of the 13th
    // goes, and that of the 14th itself stays.
    settings.maxDailyFileAge = 2;
    std::wstring old = OldFile(L"app20261201.txt", 2026, 12, 1);
    std::wstring oldNumbered = OldFile(L"app20261213_002.txt", 2026, 12, 13);
    std::wstring recent = OldFile(L"app20261214.txt", 2026, 12, 14);  // on the cut-off day
    // The letter in place of the last digit breaks the date pattern, so age alone is not enough
    // for a file to be deleted.
    std::wstring notOurs = OldFile(L"app2026120x.txt", 2026, 12, 1);
    std::wstring other = OldFile(L"notes.txt", 2026, 12, 1);
    Output().Open();
    Output().Close();
    EXPECT_FALSE(loggertest::FileExists(old));
    EXPECT_FALSE(loggertest::FileExists(oldNumbered));
    EXPECT_TRUE(loggertest::FileExists(recent));
    EXPECT_TRUE(loggertest::FileExists(notOurs));
    EXPECT_TRUE(loggertest::FileExists(other));
}

TEST_F(LogFileTest, CleanUpLeavesTheFilesItDidNotName)
{
    settings.dailyFile = true;
    settings.maxDailyFileAge = 1;
    std::wstring own = OldFile(L"app20200101.jpg", 2020, 1, 1);
    std::wstring ownNumbered = OldFile(L"app20200101_001.jpg", 2020, 1, 1);
    // All are old enough to go, but the names do not fit: two lack the log's base name, and the
    // others have a four-digit number where the log uses three digits.
    std::vector<std::wstring> others = {OldFile(L"20200101.jpg", 2020, 1, 1), OldFile(L"20200101_0001.jpg", 2020, 1, 1),
                                        OldFile(L"app20200101_0001.jpg", 2020, 1, 1)};
    settings.logFilePath = folder / L"app.jpg";
    Output().Open();
    Output().Close();
    EXPECT_FALSE(loggertest::FileExists(own));
    EXPECT_FALSE(loggertest::FileExists(ownNumbered));

    // Without a name before the extension the daily file is named by the date alone, as
    // the other files are: the log is written, and nothing is deleted.
    settings.logFilePath = folder / L".jpg";
    Reopen();
    Write(L"dated only");
    Output().Close();
    EXPECT_NE(std::string::npos, ReadBytes(folder / L"20261216.jpg").find("dated only"));
    for (const std::wstring& path : others)
        EXPECT_TRUE(loggertest::FileExists(path)) << Ascii(path);
}

// A disk that fills and is freed, twice: the check common_logger_file.full_disk mounts a
// small one and names its folder in VMO_FULL_DISK. Every line is in the file whole or
// counted as lost; the count is told before the next line that fits, and the other
// outputs hear of each run of losses as it begins.
TEST_F(LogFileTest, OnAFullDiskNoPieceOfALineStaysAndEveryLossIsTold)
{
    const std::wstring disk = testsupport::FullDiskFolder();
    if (disk.empty())
        GTEST_SKIP() << "needs the small disk that the check common_logger_file.full_disk mounts";
    const std::wstring filler = disk + L"\\filler";
    settings.logFilePath = disk + L"\\app.txt";
    settings.sizeLimit = 0;
    // The small disk outlasts a single run, and without a size limit the log would be appended to
    // lines left from before.
    DeleteFileW(settings.logFilePath.c_str());
    Reopen();
    ASSERT_TRUE(Output().IsOpen());
    const struct {
        // In the second case some lines fit before the disk is full: at about 147 bytes each, 4096
        // bytes hold 27 whole lines, far fewer than the 200 printed.
        const char* what;
        LONGLONG room;
    } cases[] = {{"no room", 0}, {"room for some of the lines", 4096}};
    const int kLines = 200;
    const std::wstring filling(100, L'y');
    // Counts on through both cases, so each printed line has a number of its own and the total at
    // the end covers both runs.
    int printed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::FillDisk(filler, c.room);
        for (int i = 0; i < kLines; ++i, ++printed)
            Write(L"line " + std::to_wstring(printed) + L" " + filling);
        ASSERT_TRUE(DeleteFileW(filler.c_str()));
        Write(L"back " + std::wstring(c.what, c.what + strlen(c.what)));
    }
    Output().Close();

    const std::string text = ReadBytes(settings.logFilePath);
    ASSERT_GE(text.size(), 2u);
    // A write that was cut short would leave the file without its final line break.
    EXPECT_EQ("\r\n", text.substr(text.size() - 2)) << "the file ends inside a line";
    const std::string stamp = "\\[\\d{5}\\] \\(12/16 10:00:00\\.000\\):\\{0x[0-9A-F]+\\} ";
    // The full hundred y's are required, so a line cut anywhere matches none of the patterns and
    // is reported as a piece.
    const std::regex line(stamp + "line (\\d+) y{100}"), back(stamp + "back .*");
    const std::regex lost(stamp + "\\[DIAG\\] EVENT=DebugLog_lines_lost, ERROR=112, EVENTMSG=\"(\\d+) lines lost "
                                  "to the log file: it could not be written\"");
    int written = 0, told = 0, backs = 0;
    std::vector<std::string> lines = loggertest::Lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (std::regex_match(lines[i], m, line)) {
            ++written;
        } else if (std::regex_match(lines[i], m, lost)) {
            told += std::stoi(m[1]);
            // Told just before the next line that fitted.
            EXPECT_TRUE(i + 1 < lines.size() && std::regex_match(lines[i + 1], back)) << lines[i];
        } else {
            EXPECT_TRUE(std::regex_match(lines[i], back)) << "a piece of a line: " << lines[i];
            ++backs;
        }
    }
    EXPECT_EQ(2, backs);
    // Makes sure that the disk really was full; otherwise the sum below would hold without any
    // loss.
    EXPECT_LT(written, printed);
    // Lines found and lines counted as lost have to add up to those printed: with 400 printed and
    // 30 in the file, the counts must come to 370.
    EXPECT_EQ(printed, written + told) << text;
    // One notice to the other outputs for each run of losses.
    ASSERT_EQ(2u, host.losses.size());
    for (const auto& loss : host.losses) {
        EXPECT_EQ(static_cast<unsigned long>(ERROR_DISK_FULL), loss.first);
        EXPECT_EQ(settings.logFilePath, loss.second);
    }
}

// The files of a folder, by name, with their bytes.
std::vector<std::pair<std::wstring, std::string>> FilesIn(const std::wstring& folder)
{
    std::vector<std::pair<std::wstring, std::string>> files;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return files;
    do {
        // Folders are left out, since their bytes cannot be read as a file's.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            files.push_back(std::make_pair(std::wstring(found.cFileName), ReadBytes(folder + L"\\" + found.cFileName)));
    } while (FindNextFileW(find, &found));
    FindClose(find);
    // The order in which the system lists files depends on the file system. Sorting makes the
    // first entry the file with the lowest name, which the roll-over check relies on.
    std::sort(files.begin(), files.end());
    return files;
}

// Lines lost just before the close, and files opened while the disk is full (the first
// file, or one a roll-over opens): every file begins with its header, and every line is
// in a file whole or in a count of lost lines, the last count written at the close.
TEST_F(LogFileTest, OnAFullDiskEveryFileBeginsWithItsHeaderAndTheCloseTellsTheLoss)
{
    const std::wstring disk = testsupport::FullDiskFolder();
    if (disk.empty())
        GTEST_SKIP() << "needs the small disk that the check common_logger_file.full_disk mounts";
    const std::wstring filler = disk + L"\\filler";
    const struct {
        const char* what;
        // The ring limit of 30000 is larger than all the lines of a case together, about 6 KB or
        // 12 KB as UTF-16. Nothing wraps over an earlier line, so the lines in the files can be
        // counted.
        int encoding;
        long sizeLimit;
        bool autoRoll;
        // Decides whether even the header meets a full disk, or whether two lines go in first and
        // the disk fills afterwards.
        bool fullAtOpen;
        // Without a line after room is back, no later write can carry the count, so it must be
        // written by the close.
        bool lineAfterRoom;
    } cases[] = {
        {"lost just before the close, plain file", 0, 0, false, false, false},
        {"lost just before the close, ring file", 1, 30000, false, false, false},
        {"full as the file opens, UTF-8", 1, 0, false, true, true},
        {"full as the file opens, lost just before the close, UTF-16 ring", 2, 30000, false, true, false},
        // Every line that fits rolls: a roll-over comes right after the last line the full
        // disk takes.
        {"full at a roll-over, UTF-8", 1, 1, true, false, true},
        {"full at a roll-over, UTF-16", 2, 1, true, false, true},
    };
    const std::string stamp = "\\[\\d{5}\\] \\(12/16 10:00:00\\.000\\):\\{0x[0-9A-F]+\\} ";
    const std::regex line(stamp + "line (\\d+) y{100}"), back(stamp + "back");
    const std::regex lost(stamp + "\\[DIAG\\] EVENT=DebugLog_lines_lost, ERROR=112, EVENTMSG=\"(\\d+) lines lost "
                                  "to the log file: it could not be written\"");
    const std::wstring filling(100, L'y');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier cases leave a varying number of rolled files, and the check below reads whatever
        // is on the disk.
        for (const auto& file : FilesIn(disk))
            ASSERT_TRUE(DeleteFileW((disk + L"\\" + file.first).c_str()));
        settings.logFilePath = disk + L"\\app.txt";
        settings.encoding = c.encoding;
        settings.sizeLimit = c.sizeLimit;
        settings.autoRoll = c.autoRoll;
        host = RecordingHost();
        output.reset();
        int printed = 0;
        if (c.fullAtOpen)
            testsupport::FillDisk(filler, 0);
        Output().Open();
        // A full disk still lets the file be created, so opening succeeds although the header may
        // not be written yet.
        ASSERT_TRUE(Output().IsOpen());
        if (!c.fullAtOpen) {
            for (; printed < 2; ++printed)
                Write(L"line " + std::to_wstring(printed) + L" " + filling);
            testsupport::FillDisk(filler, 0);
        }
        for (const int end = printed + 40; printed < end; ++printed)
            Write(L"line " + std::to_wstring(printed) + L" " + filling);
        ASSERT_TRUE(DeleteFileW(filler.c_str()));
        if (c.lineAfterRoom)
            Write(L"back");
        Output().Close();

        const std::string header = LogFileHeaderBytes(c.encoding);
        int written = 0, told = 0;
        const auto files = FilesIn(disk);
        for (const auto& file : files) {
            SCOPED_TRACE(Ascii(file.first));
            const std::string& bytes = file.second;
            // A file left empty fails here as well when its encoding has a header. The rest of the
            // checks are skipped then, because cutting off a header that is not there would damage
            // the text.
            if (bytes.compare(0, header.size(), header) != 0) {
                ADD_FAILURE() << "a file without its header: " << bytes.substr(0, 40);
                continue;
            }
            std::string text = bytes.substr(header.size());
            if (c.encoding == 2)
                text = loggertest::Utf16ToAscii(text);
            // A file with nothing behind its header is valid: a roll-over may have opened it
            // without a line following.
            if (text.empty())
                continue;
            EXPECT_EQ("\r\n", text.substr(text.size() - 2)) << "the file ends inside a line";
            for (const std::string& l : loggertest::Lines(text)) {
                std::smatch m;
                if (std::regex_match(l, m, line))
                    ++written;
                else if (std::regex_match(l, m, lost))
                    told += std::stoi(m[1]);
                else
                    EXPECT_TRUE(std::regex_match(l, back) || l + "\r\n" == kMarker) << "a piece of a line: " << l;
            }
        }
        EXPECT_LT(written, printed) << "no line was lost";
        EXPECT_EQ(printed, written + told) << files.size() << " files";
        // The disk had room again before the close, so the count could go into the file and did
        // not have to be handed to the host.
        EXPECT_TRUE(host.untold.empty());
        // The loss began in a file that the full disk let the roll-over open.
        if (c.autoRoll) {
            // A file name is what follows the disk's folder and one backslash. It must differ from
            // the first file's name, which shows that the loss began after a roll-over.
            EXPECT_NE(files.front().first, host.losses.at(0).second.substr(disk.size() + 1));
        }
    }
}

namespace {

// A logger whose file lies on the small disk, its level-0 lines also in the event log, and
// how many of the event log's entries hold a text.
std::unique_ptr<DebugLogger> StartOnTheSmallDisk(const std::wstring& path, loggertest::RecordingEventLog* eventLog,
                                                 DWORD sizeLimit)
{
    // The event log is replaced before the logger starts, so that no entry reaches the real one.
    // The logger gets a plain pointer, so callers declare the recorder first and it outlives the
    // logger.
    std::unique_ptr<DebugLogger> logger(new DebugLogger);
    logger->SetEventLogApi(eventLog);
    DebugLogSettings settings;
    // Ordinary test lines use level 1 and go to the file but not to the event log; level 0 reaches
    // both and so can serve as a signal.
    settings.fileLevel = 1;
    settings.eventLogLevel = 0;
    settings.consoleLevel = -1;
    settings.sizeLimit = sizeLimit;
    wcscpy(settings.logFilePath, path.c_str());
    wcscpy(settings.sourceIdent, L"FullDisk");
    // A logger that fails to start is given up, and the caller sees a null pointer.
    if (!DebugLogStart(settings))
        logger.reset();
    return logger;
}

size_t EntriesWith(loggertest::RecordingEventLog& eventLog, const std::wstring& part)
{
    size_t n = 0;
    for (const auto& entry : eventLog.Entries())
        n += entry.text.find(part) != std::wstring::npos;
    return n;
}

// A level-0 line reaches the event log before the file: once it is there, every line
// printed before it has been tried.
void WaitForEntry(loggertest::RecordingEventLog& eventLog, const std::wstring& part)
{
    // Polls for at most a minute and returns either way, so callers check for the entry
    // themselves. The unsigned difference stays right when the tick count wraps around to zero.
    const DWORD started = GetTickCount();
    while (EntriesWith(eventLog, part) == 0 && GetTickCount() - started < 60000)
        Sleep(10);
}

}  // namespace

// The same through the logger: the other outputs (here the event log) hear of a run of
// losses once, as it begins, while the messages go on.
TEST(LoggerOnAFullDisk, TheOtherOutputsHearOfTheLossOnceAsItBegins)
{
    const std::wstring disk = testsupport::FullDiskFolder();
    if (disk.empty())
        GTEST_SKIP() << "needs the small disk that the check common_logger_file.full_disk mounts";
    const std::wstring filler = disk + L"\\filler", path = disk + L"\\logger.txt";
    DeleteFileW(path.c_str());
    loggertest::RecordingEventLog eventLog;
    std::unique_ptr<DebugLogger> logger = StartOnTheSmallDisk(path, &eventLog, 0);
    ASSERT_TRUE(logger);
    testsupport::FillDisk(filler, 0);
    const std::wstring filling(100, L'y');
    const int kLines = 100;
    for (int i = 0; i < kLines; ++i)
        DebugLogPrint(1, L"line %d %s", i, filling.c_str());
    DebugLogPrint(0, L"filled");
    // The disk may be freed only once the hundred lines before "filled" have been tried. Freed
    // earlier, it would take lines that are meant to be lost.
    WaitForEntry(eventLog, L"filled");
    ASSERT_EQ(1u, EntriesWith(eventLog, L"filled"));
    ASSERT_TRUE(DeleteFileW(filler.c_str()));
    DebugLogPrint(1, L"back");
    // Stopping and destroying the logger closes the file before it is read.
    DebugLogStop();
    logger.reset();

    EXPECT_EQ(1u, EntriesWith(eventLog, L"[DIAG] EVENT=DebugLog_lines_lost, ERROR=112, EVENTMSG=\"Lines lost to the log file " + path +
                          L": it cannot be written\""));
    const std::string text = ReadBytes(path);
    const std::vector<std::string> lines = loggertest::Lines(text);
    size_t written = 0, told = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The spaces around "line" matter: the text of a loss count has "lines", which must not be
        // taken for a printed line.
        written += lines[i].find(" line ") != std::string::npos || lines[i].find(" filled") != std::string::npos;
        const size_t at = lines[i].find("EVENT=DebugLog_lines_lost, ERROR=112, EVENTMSG=\"");
        if (at != std::string::npos) {
            // 48 is the length of the searched text, so the number begins right behind the opening
            // quote, and stoul stops at the space after it.
            told += std::stoul(lines[i].substr(at + 48));
            EXPECT_TRUE(i + 1 < lines.size() && lines[i + 1].find(" back") != std::string::npos) << text;
        }
    }
    EXPECT_GT(told, 0u) << text;
    // "filled" goes to the file as well and may be lost there too, so it adds one to the hundred
    // lines.
    EXPECT_EQ(static_cast<size_t>(kLines + 1), written + told) << text;
}

// Lines lost just before the logger stops: the count is in the file when the disk has
// room again at the close, and told by the other outputs (here the event log) when it has
// none.
TEST(LoggerOnAFullDisk, ALossJustBeforeTheStopIsCounted)
{
    const std::wstring disk = testsupport::FullDiskFolder();
    if (disk.empty())
        GTEST_SKIP() << "needs the small disk that the check common_logger_file.full_disk mounts";
    const std::wstring filler = disk + L"\\filler", path = disk + L"\\stop.txt";
    const struct {
        const char* what;
        bool roomAtTheStop;
    } cases[] = {{"room again at the stop", true}, {"still full at the stop", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW(path.c_str());
        loggertest::RecordingEventLog eventLog;
        // The limit of 20000 turns the end marker on but is well above the roughly 9,000 bytes of
        // these lines, so none is overwritten and the count stays exact.
        std::unique_ptr<DebugLogger> logger = StartOnTheSmallDisk(path, &eventLog, 20000);
        ASSERT_TRUE(logger);
        testsupport::FillDisk(filler, 0);
        const std::wstring filling(100, L'y');
        const int kLines = 60;
        for (int i = 0; i < kLines; ++i)
            DebugLogPrint(1, L"line %d %s", i, filling.c_str());
        // The file has tried "filled" too once the line after it is in the event log.
        DebugLogPrint(0, L"filled");
        DebugLogPrint(0, L"after");
        WaitForEntry(eventLog, L"after");
        ASSERT_EQ(1u, EntriesWith(eventLog, L"after"));
        // The moment of the delete is what separates the cases: before the stop the close can
        // still write the count to the file, after it the count has to go to the event log.
        if (c.roomAtTheStop) {
            ASSERT_TRUE(DeleteFileW(filler.c_str()));
        }
        DebugLogStop();
        logger.reset();
        if (!c.roomAtTheStop) {
            ASSERT_TRUE(DeleteFileW(filler.c_str()));
        }

        const std::string text = ReadBytes(path);
        size_t written = 0, told = 0;
        for (const std::string& l : loggertest::Lines(text)) {
            written += l.find(" line ") != std::string::npos || l.find(" filled") != std::string::npos ||
                       l.find(" after") != std::string::npos;
            const size_t at = l.find("EVENT=DebugLog_lines_lost, ERROR=112, EVENTMSG=\"");
            if (at != std::string::npos)
                told += std::stoul(l.substr(at + 48));
        }
        // The notice at the start of a run begins in the same way but has no number and ends in
        // "cannot be written". Matching the ending with "could not" picks out the final count
        // alone.
        const std::wstring toldElsewhere = L"[DIAG] EVENT=DebugLog_lines_lost, ERROR=112, EVENTMSG=\"";
        const std::wstring toldEnd = L" lines lost to the log file " + path + L": it could not be written\"";
        for (const auto& entry : eventLog.Entries()) {
            if (entry.text.compare(0, toldElsewhere.size(), toldElsewhere) == 0 &&
                entry.text.size() > toldEnd.size() &&
                entry.text.compare(entry.text.size() - toldEnd.size(), toldEnd.size(), toldEnd) == 0)
                told += std::stoul(entry.text.substr(toldElsewhere.size()));
        }
        EXPECT_LT(written, static_cast<size_t>(kLines)) << text;
        // "filled" and "after" are also printed to the file, hence the two added to the sixty
        // lines. The total includes counts from the file and from the event log, so a loss told
        // twice would show as well as one not told.
        EXPECT_EQ(static_cast<size_t>(kLines + 2), written + told) << text;
        // At the stop a file with room ends with the count and its end marker.
        if (c.roomAtTheStop) {
            const std::vector<std::string> lines = loggertest::Lines(text);
            EXPECT_TRUE(lines.size() >= 2 && lines[lines.size() - 2].find("EVENT=DebugLog_lines_lost") != std::string::npos &&
                        lines.back() + "\r\n" == kMarker)
                << text;
        }
    }
}
