// Log file names over given folder listings, the choice of old daily files, midnight.
#include <gtest/gtest.h>

#include <map>

#include "common/LogFileNaming.h"

using namespace vmo;

namespace {

// Stands in for the disk: the tests fill folders by path and the naming code reads them back
// through List, so no real file is touched.
class MapLister : public LogFolderLister
{
public:
    std::vector<LogFolderEntry> List(const std::wstring& folder) override
    {
        listed.push_back(folder);
        // A path that was never filled gets an empty entry from operator[], so an unknown folder
        // reads as empty instead of failing.
        return folders[folder];
    }
    // Mind the order of the two times: written comes first, then created. The clean-up tests
    // depend on which one is set.
    void File(const std::wstring& folder, const std::wstring& name, ULONGLONG written = 0, ULONGLONG created = 0)
    {
        folders[folder].push_back(LogFolderEntry{name, false, written, created});
    }
    void Folder(const std::wstring& folder, const std::wstring& name)
    {
        folders[folder].push_back(LogFolderEntry{name, true, 0, 0});
    }
    std::map<std::wstring, std::vector<LogFolderEntry>> folders;
    std::vector<std::wstring> listed;
};

const LogDate kDay = {2026, 12, 16};

}  // namespace

TEST(LogFileNaming, ClassicNamesFollowTheExamples)
{
    MapLister none;
    // Instance 0 adds nothing to the name, and the date then follows the base name without a
    // hyphen. Other instances add three digits, and the date gets its own hyphen. In an empty
    // folder the sequence starts at _000.
    struct Case { int instance; bool daily; bool newNumber; const wchar_t* name; } cases[] = {
        {0, false, false, L"C:\\Logs\\app.txt"},
        {2, false, false, L"C:\\Logs\\app-002.txt"},
        {0, true, false, L"C:\\Logs\\app20261216.txt"},
        {2, true, false, L"C:\\Logs\\app-002-20261216.txt"},
        {0, false, true, L"C:\\Logs\\app_000.txt"},
        {2, true, true, L"C:\\Logs\\app-002-20261216_000.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.name, ClassicLogFileName(L"C:\\Logs\\app.txt", c.instance, c.daily, c.newNumber, kDay, none))
            << c.name;
}

TEST(LogFileNaming, ClassicSequenceIsOneMoreThanTheLargestNumberedFile)
{
    MapLister folder;
    // The largest valid number is 004, found although its name is in capitals, so the next is 005.
    // Skipped are 99x (not all digits), 12 (too short), another date and another base name.
    for (const wchar_t* name : {L"app20261216_000.txt", L"APP20261216_004.TXT", L"app20261216_003.txt",
                                L"app20261216_99x.txt", L"app20261216_12.txt", L"app20261215_009.txt",
                                L"other20261216_007.txt"})
        folder.File(L"C:\\Logs", name);
    // A folder with a matching name must not count, or the result would be 009.
    folder.Folder(L"C:\\Logs", L"app20261216_008.txt");
    EXPECT_EQ(L"C:\\Logs\\app20261216_005.txt",
              ClassicLogFileName(L"C:\\Logs\\app.txt", 0, true, true, kDay, folder));
    // The folder is listed just once, under its path without a trailing backslash.
    EXPECT_EQ(std::vector<std::wstring>{L"C:\\Logs"}, folder.listed);
}

TEST(LogFileNaming, ClassicExtensionIsTakenFromTheFileNameOnly)
{
    MapLister none;
    // The dot in "my.logs" belongs to the folder. Searching the whole path for the last dot would
    // put "-002" in the middle of the folder name.
    EXPECT_EQ(L"C:\\my.logs\\app-002", ClassicLogFileName(L"C:\\my.logs\\app", 2, false, false, kDay, none));
    EXPECT_EQ(L"app-003.log", ClassicLogFileName(L"app.log", 3, false, false, kDay, none));
}

TEST(LogFileNaming, LogRootNamesFollowThePatterns)
{
    MapLister none;
    LogRootNaming n{L"F", L"", L"PC01", L"TarnwickWizard", 1, false};
    // The instance has at least two digits here, so 123 below is written whole. The file number
    // has four and starts at 0001, unlike the classic sequence, which starts at 000.
    EXPECT_EQ(L"F\\PC01_TarnwickWizard_01_0001.txt", LogRootLogFileName(n, false, false, kDay, none));
    n.dailyFolder = true;
    EXPECT_EQ(L"F\\20261216\\PC01_TarnwickWizard_01_0001.txt", LogRootLogFileName(n, false, false, kDay, none));
    n.prefix = L"P-";
    n.instance = 123;
    EXPECT_EQ(L"F\\20261216\\P-PC01_TarnwickWizard_123_20261216_0001.txt",
              LogRootLogFileName(n, true, false, kDay, none));
    // The dated folder and the date in the file name are separate choices: the first comes from
    // the naming, the second from the call.
    n.dailyFolder = false;
    EXPECT_EQ(L"F\\P-PC01_TarnwickWizard_123_20261216_0001.txt", LogRootLogFileName(n, true, false, kDay, none));
}

TEST(LogFileNaming, LogRootContinuesTheNewestFileOrTakesTheNextNumber)
{
    MapLister folder;
    folder.File(L"F\\20261216", L"PC01_W_01_0003.txt");
    folder.File(L"F\\20261216", L"old-PC01_W_01_0007.txt");   // any prefix counts
    folder.File(L"F\\20261216", L"PC01_W_02_0009.txt");       // another instance
    folder.File(L"F\\20261216", L"PC01_W_01_20261216_0011.txt");  // the daily form
    folder.File(L"F\\20261216", L"PC01_XW_01_0012.txt");      // another identifier
    folder.File(L"F\\20261216", L"PC01_W_01_00a8.txt");
    LogRootNaming n{L"F", L"", L"PC01", L"W", 1, true};
    // The highest number is 0007, from the file with the "old-" prefix. The number is carried
    // over, but the name is built with the current, empty prefix. The daily file's 0011 doesn't
    // count here.
    EXPECT_EQ(L"F\\20261216\\PC01_W_01_0007.txt", LogRootLogFileName(n, false, false, kDay, folder));
    EXPECT_EQ(L"F\\20261216\\PC01_W_01_0008.txt", LogRootLogFileName(n, false, true, kDay, folder));
    // Daily names are counted on their own, so 0011 leads to 0012, whatever the plain names have
    // reached.
    EXPECT_EQ(L"F\\20261216\\PC01_W_01_20261216_0012.txt", LogRootLogFileName(n, true, true, kDay, folder));
}

TEST(LogFileNaming, NamesAreCutAt256Characters)
{
    MapLister none;
    // This makes 307 characters, well over the limit.
    std::wstring path = L"C:\\" + std::wstring(300, L'a') + L".txt";
    EXPECT_EQ(kLogFileNameMax, ClassicLogFileName(path, 0, false, false, kDay, none).size());
}

TEST(LogFileNaming, ClassicCleanUpTakesOnlyConfirmedOldDailyNames)
{
    const ULONGLONG cutOff = DailyFileCutOff(kDay, 3);
    // A file expires only when its time is strictly before the cut-off; one written exactly at
    // midnight stays.
    const ULONGLONG old = cutOff - 1, fresh = cutOff;
    MapLister folder;
    folder.File(L"C:\\Logs", L"app-002-20261201.txt", old);
    folder.File(L"C:\\Logs", L"app-002-20261202_004.txt", old);
    folder.File(L"C:\\Logs", L"app-002-20261213.txt", fresh);      // not old enough
    folder.File(L"C:\\Logs", L"app-002-2026120x.txt", old);        // not a date
    folder.File(L"C:\\Logs", L"app-002-20261201_0a4.txt", old);    // not a sequence
    // Numbers are padded to three digits, so a fourth digit appears only from 1000 on. That is why
    // _0004 is refused while _1000 in the next line is accepted.
    folder.File(L"C:\\Logs", L"app-002-20261201_0004.txt", old);   // a number the naming never writes
    folder.File(L"C:\\Logs", L"app-002-20261203_1000.txt", old);
    folder.File(L"C:\\Logs", L"app-002-20261201.log", old);        // other extension
    folder.File(L"C:\\Logs", L"app-002-20261201-copy.txt", old);
    folder.File(L"C:\\Logs", L"app-003-20261201.txt", old);        // other instance
    folder.File(L"C:\\Logs", L"important.txt", old);
    // The vectors are compared in order, so the files must come back in the order of the listing.
    std::vector<std::wstring> expected = {L"C:\\Logs\\app-002-20261201.txt", L"C:\\Logs\\app-002-20261202_004.txt",
                                          L"C:\\Logs\\app-002-20261203_1000.txt"};
    EXPECT_EQ(expected, ClassicExpiredDailyFiles(L"C:\\Logs\\app.txt", 2, cutOff, folder));
}

TEST(LogFileNaming, ClassicCleanUpTakesNothingWhenTheFileHasNoNameBeforeItsExtension)
{
    // The daily files of such a path are named by the date alone, like these.
    const ULONGLONG cutOff = DailyFileCutOff(kDay, 1);
    MapLister folder;
    // Every file is old enough, so only the check for an empty base name keeps them. The "-002-"
    // name is what instance 2 would otherwise match, and the one without an extension is for the
    // path that ends in a backslash.
    for (const wchar_t* name : {L"20200101.jpg", L"20200101_001.jpg", L"20200101_0001.jpg", L"-002-20200101.jpg",
                                L"20200101"})
        folder.File(L"C:\\victim", name, cutOff - 1);
    for (const wchar_t* path : {L"C:\\victim\\.jpg", L"C:\\victim\\"})
        for (int instance : {0, 2})
            EXPECT_TRUE(ClassicExpiredDailyFiles(path, instance, cutOff, folder).empty()) << path << " " << instance;
}

TEST(LogFileNaming, LogRootCleanUpTakesOnlyConfirmedDayFoldersAndNames)
{
    const ULONGLONG cutOff = DailyFileCutOff(kDay, 1);
    MapLister folder;
    folder.Folder(L"F", L"20261201");
    folder.Folder(L"F", L"2026120");     // not eight digits
    folder.Folder(L"F", L"backup01");    // not digits
    folder.File(L"F", L"20261130");      // a file, not a folder
    folder.File(L"F\\20261201", L"PC01_W_01_20261201_0001.txt", 0, cutOff - 1);
    folder.File(L"F\\20261201", L"x-PC01_W_01_20261201_0002.txt", 0, cutOff - 1);
    // Its written time is 0, so judging by that would expire it. Inside day folders the creation
    // time decides.
    folder.File(L"F\\20261201", L"PC01_W_01_20261201_0003.txt", 0, cutOff);  // created too late
    folder.File(L"F\\20261201", L"PC01_W_02_20261201_0001.txt", 0, cutOff - 1);
    folder.File(L"F\\20261201", L"notes.txt", 0, cutOff - 1);
    folder.File(L"F\\2026120", L"PC01_W_01_20261201_0001.txt", 0, cutOff - 1);
    // Here the times are reversed: written before the cut-off, created at it. The file is still
    // expected, so directly under the root the written time decides. The root is searched even
    // though the naming uses daily folders.
    folder.File(L"F", L"PC01_W_01_20261130_0001.txt", cutOff - 1, cutOff);
    folder.File(L"F", L"PC01_W_01_0001.txt", cutOff - 1, 0);  // not a daily name
    LogRootNaming n{L"F", L"", L"PC01", L"W", 1, true};
    LogRootExpired expired = LogRootExpiredDailyFiles(n, cutOff, folder);
    std::vector<std::wstring> files = {L"F\\20261201\\PC01_W_01_20261201_0001.txt",
                                       L"F\\20261201\\x-PC01_W_01_20261201_0002.txt",
                                       L"F\\PC01_W_01_20261130_0001.txt"};
    EXPECT_EQ(files, expired.files);
    // The day folder is reported although notes.txt and other files that are kept are still in it.
    // Being listed here doesn't mean that it will be empty.
    EXPECT_EQ(std::vector<std::wstring>{L"F\\20261201"}, expired.folders);
}

TEST(LogFileNaming, CutOffIsMidnightOfTheFileDateMinusTheAge)
{
    // One day in units of 100 nanoseconds, as in FILETIME: 86400 seconds times 10,000,000.
    const ULONGLONG day = 86400ULL * 10000000ULL;
    EXPECT_EQ(DailyFileCutOff(kDay, 0) - 2 * day, DailyFileCutOff(kDay, 2));
    EXPECT_EQ(DailyFileCutOff(LogDate{2026, 12, 14}, 0), DailyFileCutOff(kDay, 2));
    // Going back from 1 March must cross the month end; 2026 is not a leap year, so it lands on 28
    // February.
    EXPECT_EQ(DailyFileCutOff(LogDate{2026, 2, 28}, 0), DailyFileCutOff(LogDate{2026, 3, 1}, 1));
}

TEST(LogFileNaming, MillisecondsToMidnight)
{
    // The current second counts as not yet begun. 10:30:15 is 37815 seconds into the day, which
    // leaves 48585 of 86400. Midnight itself gives a full day, not 0.
    struct Case { WORD h, m, s; ULONGLONG ms; } cases[] = {
        {0, 0, 0, 86400000ULL}, {23, 59, 59, 1000ULL}, {12, 0, 0, 43200000ULL}, {10, 30, 15, 48585000ULL},
    };
    for (const Case& c : cases) {
        SYSTEMTIME t = {};
        t.wHour = c.h;
        t.wMinute = c.m;
        t.wSecond = c.s;
        // Set to 999 to prove that milliseconds are ignored: 23:59:59.999 still gives 1000, not 1.
        t.wMilliseconds = 999;
        EXPECT_EQ(c.ms, MillisecondsToMidnight(t));
    }
}
