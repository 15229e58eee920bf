// The logger's settings over a table of values, the re-read rule and the queue limit.
#include <gtest/gtest.h>

#include <map>

#include "common/LogQueueLimit.h"
#include "common/LogSettings.h"

using namespace vmo;

namespace {

// Values by name; a string value is a wrong type for a DWORD read and the other way round.
class TableSource : public LogSettingSource
{
public:
    // Returns the table itself so that calls can be chained. Setting a name again replaces its
    // value.
    TableSource& D(const wchar_t* name, DWORD value) { dwords[name] = value; return *this; }
    TableSource& S(const wchar_t* name, const std::wstring& value) { strings[name] = value; return *this; }
    bool GetDWORD(const wchar_t* name, DWORD& value) override
    {
        auto it = dwords.find(name);
        if (it == dwords.end())
            return false;
        value = it->second;
        return true;
    }
    // The size counts wide characters including the terminator and must be at least 1. A longer
    // value is cut: with size 4, "abcdef" arrives as "abc". The last element is set by hand
    // because wcsncpy adds no terminator when it fills its count.
    bool GetString(const wchar_t* name, wchar_t* buffer, size_t size) override
    {
        auto it = strings.find(name);
        if (it == strings.end())
            return false;
        wcsncpy(buffer, it->second.c_str(), size - 1);
        buffer[size - 1] = 0;
        return true;
    }
    // Two separate maps make the type check work: a name stored with S is not found by GetDWORD,
    // and the settings code sees it as absent.
    std::map<std::wstring, DWORD> dwords;
    std::map<std::wstring, std::wstring> strings;
};

}  // namespace

TEST(LogSettings, StartDefaultsWhenNothingIsSet)
{
    LogSettings s;
    // 6 differs from the fixed defaults, which shows the levels that follow it: file and syslog
    // become 6, while the event log stays at 2 and the console at 3.
    s.defaultLevel = 6;
    s.logFilePath = L"C:\\x.txt";
    TableSource none;
    ReadStartSettings(s, none);
    EXPECT_EQ(6, s.fileLevel);
    EXPECT_EQ(2, s.eventLogLevel);
    EXPECT_EQ(6, s.syslogLevel);
    EXPECT_EQ(3, s.consoleLevel);
    EXPECT_FALSE(s.console);
    EXPECT_FALSE(s.syslog);  // no host list
    EXPECT_TRUE(s.syslogBlocking);
    EXPECT_TRUE(s.syslogHeader);
    EXPECT_EQ(2000000, s.sizeLimit);
    EXPECT_FALSE(s.autoRoll);
    EXPECT_TRUE(s.fileOutput);  // a path is set
    EXPECT_FALSE(s.dailyFile);
    EXPECT_EQ(0u, s.maxDailyFileAge);
    EXPECT_EQ(0, s.maxEventQueue);
    EXPECT_EQ(0, s.encoding);
    EXPECT_TRUE(s.eventLog);
}

TEST(LogSettings, StartValuesAreReadWithTheirTypesAndRanges)
{
    LogSettings s;
    s.ident = L"FileIdentCutTo1";
    TableSource t;
    t.D(L"DebugLogLevel", 20)          // above 15: absent
        .D(L"EventLogLevel", 4)
        .S(L"SysLogLevel", L"5")        // wrong type: absent
        .D(L"ConsoleLogLevel", 7)
        .S(L"SysLogHost", L"10.0.0.1:1514/tcp,b")
        .D(L"SysLogFacility", 99)
        .D(L"BlockingSyslog", 0)
        .D(L"DebugLogSize", 0xFFFFFFFF)  // negative: no limit
        .D(L"DebugLogAutoRoll", 5)
        .D(L"DebugLogEnabled", 0)
        .D(L"DebugLogDailyFile", 1)
        .D(L"DebugLogMaxDailyFileAge", 7)
        .D(L"DebugLogMaxEventQueue", 100)
        .D(L"DebugLogEncoding", 2)
        .D(L"EventLogEnabled", 0)
        .S(L"DebugLogIdent", L"ThisIdentifierIsLong");
    ReadStartSettings(s, t);
    // The rejected 20 falls back to the default level, which is 3 in a fresh LogSettings. The
    // syslog level below ends at 3 in the same way.
    EXPECT_EQ(3, s.fileLevel);
    EXPECT_EQ(4, s.eventLogLevel);
    EXPECT_EQ(3, s.syslogLevel);
    EXPECT_EQ(7, s.consoleLevel);
    // No console switch was set; a valid console level is enough to turn the console on.
    EXPECT_TRUE(s.console);
    EXPECT_EQ("10.0.0.1:1514/tcp,b", s.syslogHost);
    EXPECT_TRUE(s.syslog);  // on with a host list
    EXPECT_EQ(99u, s.syslogFacility);
    EXPECT_FALSE(s.syslogBlocking);
    // 0xFFFFFFFF is -1 as a signed number, and the test accepts any value below 1 as no limit.
    EXPECT_LT(s.sizeLimit, 1);
    // The stored value was 5: a switch is on for a number other than zero, not just for 1.
    EXPECT_TRUE(s.autoRoll);
    EXPECT_FALSE(s.fileOutput);
    EXPECT_TRUE(s.dailyFile);
    EXPECT_EQ(7u, s.maxDailyFileAge);
    EXPECT_EQ(100, s.maxEventQueue);
    EXPECT_EQ(2, s.encoding);
    EXPECT_FALSE(s.eventLog);
    // The registry value replaces the identifier given in code and is cut to its first 15
    // characters.
    EXPECT_EQ(L"ThisIdentifierI", s.ident);
}

TEST(LogSettings, ConsoleSwitchIsReadAfterItsLevelAndWins)
{
    // -1 means that the value is left out of the table. A level of 9 alone turns the console on, 9
    // with the switch at 0 keeps the level but turns it off, and 16 is out of range and so counts
    // as absent.
    struct Case { int level; int enabled; bool console; int consoleLevel; } cases[] = {
        {-1, -1, false, 3}, {9, -1, true, 9}, {9, 0, false, 9}, {-1, 1, true, 3}, {16, -1, false, 3},
    };
    for (const Case& c : cases) {
        LogSettings s;
        TableSource t;
        if (c.level >= 0)
            t.D(L"ConsoleLogLevel", static_cast<DWORD>(c.level));
        if (c.enabled >= 0)
            t.D(L"ConsoleLogEnabled", static_cast<DWORD>(c.enabled));
        ReadStartSettings(s, t);
        EXPECT_EQ(c.console, s.console) << c.level << " " << c.enabled;
        EXPECT_EQ(c.consoleLevel, s.consoleLevel) << c.level << " " << c.enabled;
    }
}

TEST(LogSettings, ReReadTakesItsOwnDefaultsAndReportsSwitchedOutputs)
{
    LogSettings s;
    s.logFilePath = L"C:\\x.txt";
    TableSource start;
    // These values differ from the re-read defaults, so a value that was wrongly kept from the
    // start shows up below.
    start.D(L"DebugLogLevel", 1).D(L"EventLogLevel", 5).D(L"ConsoleLogLevel", 8).D(L"DebugLogSize", 500)
        .D(L"DebugLogEncoding", 1).D(L"DebugLogMaxDailyFileAge", 3).D(L"DebugLogEnabled", 0).D(L"BlockingSyslog", 0);
    ReadStartSettings(s, start);
    ASSERT_FALSE(s.fileOutput);

    s.defaultLevel = 7;
    TableSource later;
    later.D(L"SysLogLevel", 2).D(L"DebugLogSize", 999).D(L"EventLogEnabled", 0);
    LogOutputChanges changes = ReReadSettings(s, later);
    EXPECT_EQ(7, s.fileLevel);      // absent: the default level
    EXPECT_EQ(2, s.eventLogLevel);  // absent: 2
    EXPECT_EQ(2, s.syslogLevel);
    EXPECT_EQ(3, s.consoleLevel);   // absent: 3 and off
    EXPECT_FALSE(s.console);
    // The later table holds 999, yet the 500 from the start stays.
    EXPECT_EQ(500, s.sizeLimit);    // not read again
    EXPECT_EQ(0, s.encoding);
    EXPECT_EQ(0u, s.maxDailyFileAge);
    EXPECT_TRUE(s.syslogBlocking);
    EXPECT_TRUE(s.fileOutput);      // absent: on with a path
    // A change is reported against the state before the re-read: the file goes from off to on and
    // the event log from on to off, while syslog stays off for want of a host list.
    EXPECT_TRUE(changes.file);
    EXPECT_TRUE(changes.eventLog);
    EXPECT_FALSE(changes.syslog);
    // The same table a second time switches nothing, so no change of the file output is reported.
    EXPECT_FALSE(ReReadSettings(s, later).file);
}

TEST(LogSettings, ReReadIsDueAfterThirtySecondsAcrossTheTickWrap)
{
    // The elapsed time is an unsigned difference and must be more than 30000 ms: 31000 - 1000 is
    // exactly 30000 and not yet due, 31001 - 1000 is. Across the wrap, 40000 - 0xFFFFF000 gives
    // 40000 + 4096 = 44096, which is due. Both flags must be true as well.
    struct Case { bool periodic, keyPath; DWORD now, last; bool due; } cases[] = {
        {true, true, 31000, 1000, false},  {true, true, 31001, 1000, true},
        {false, true, 99999, 1000, false}, {true, false, 99999, 1000, false},
        {true, true, 20000, 0xFFFFF000, false /* 24.1 s across the wrap */},
        {true, true, 40000, 0xFFFFF000, true},
        {true, true, 1000, 1000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.due, SettingsReReadDue(c.periodic, c.keyPath, c.now, c.last)) << c.now << " " << c.last;
}

TEST(LogSettings, LogRootValuesComeFromTheParentKeyThenTheKey)
{
    TableSource parent, key;
    parent.S(L"LogRoot", L"D:\\Logs").D(L"DailyLogFileFolder", 0).S(L"LogFilePrefix", L"pre_");
    key.S(L"DebugLogFile", L"E:\\Other\\app.txt");
    LogRootStartValues v;
    v.folder = L"C:\\Given";
    // All three sources offer a folder here; the parent's "LogRoot" wins over the key's
    // "DebugLogFile" and over the folder already given.
    ReadLogRootValues(v, &parent, &key);
    EXPECT_EQ(L"D:\\Logs", v.folder);
    EXPECT_FALSE(v.dailyFolder);
    EXPECT_EQ(L"pre_", v.prefix);

    TableSource emptyParent;
    LogRootStartValues w;
    // With no "LogRoot" in the parent, the file name is cut from "E:\Other\app.txt" and the rest
    // becomes the folder.
    ReadLogRootValues(w, &emptyParent, &key);
    EXPECT_EQ(L"E:\\Other", w.folder);  // folder of "DebugLogFile"
    EXPECT_TRUE(w.dailyFolder);          // on when absent

    LogRootStartValues x;
    x.folder = L"C:\\Given";
    // A null parent differs from an empty one: the given folder stays although the key still has
    // "DebugLogFile", and day folders are off instead of on.
    ReadLogRootValues(x, nullptr, &key);
    EXPECT_EQ(L"C:\\Given", x.folder);
    EXPECT_FALSE(x.dailyFolder);  // the parent could not be opened

    EXPECT_EQ(L"C:\\T\\_Wiz_Src.txt", LogRootEnablingPath(L"C:\\T", L"Wiz", L"Src"));
    EXPECT_EQ(L"Software\\A", ParentKeyPath(L"Software\\A\\B"));
    // A path without a backslash has no parent, which gives an empty string.
    EXPECT_EQ(L"", ParentKeyPath(L"Software"));
}

TEST(LogQueueLimit, WarnsOnceDropsAboveTheLimitAndReEnablesBelowHalf)
{
    // The queue length after each take, rising to 101 and falling again, with limit 100.
    struct Step { unsigned long remaining; LogQueueLimit::Notice notice; bool dropping; } steps[] = {
        {50, LogQueueLimit::kNoNotice, false},  {75, LogQueueLimit::kNoNotice, false},
        {76, LogQueueLimit::kWarning, false},   {90, LogQueueLimit::kNoNotice, false},
        {101, LogQueueLimit::kExceeded, true},  {150, LogQueueLimit::kNoNotice, true},
        {100, LogQueueLimit::kNoNotice, true},  {60, LogQueueLimit::kNoNotice, true},
        {50, LogQueueLimit::kNoNotice, true},   {49, LogQueueLimit::kReEnabled, false},
        {48, LogQueueLimit::kNoNotice, false},  {80, LogQueueLimit::kWarning, false},
    };
    // One object goes through all the steps because the result depends on earlier ones. With limit
    // 100 the warning comes above 75, dropping starts above 100 and ends below 50, so 50 still
    // drops and 49 does not. Re-enabling also arms the warning again, which is why 80 warns a
    // second time.
    LogQueueLimit limit;
    for (const Step& s : steps) {
        EXPECT_EQ(s.notice, limit.Step(100, s.remaining)) << s.remaining;
        EXPECT_EQ(s.dropping, limit.Dropping()) << s.remaining;
    }
    // A limit of zero or less turns the check off, however long the queue is.
    LogQueueLimit off;
    EXPECT_EQ(LogQueueLimit::kNoNotice, off.Step(0, 1000000));
    EXPECT_EQ(LogQueueLimit::kNoNotice, off.Step(-1, 1000000));
    EXPECT_FALSE(off.Dropping());
    // These levels are the leading digit of the notice lines in the log file, "[00000]" and
    // "[10000]".
    EXPECT_EQ(0, LogQueueLimit::Level(LogQueueLimit::kExceeded));
    EXPECT_EQ(1, LogQueueLimit::Level(LogQueueLimit::kReEnabled));
    EXPECT_STREQ("[DIAG] EVENT=DebugLog_Max_Event_Queue_Exceeded, EVENTMSG=\"Dropping messages except for log file\"",
                 LogQueueLimit::Text(LogQueueLimit::kExceeded));
}
