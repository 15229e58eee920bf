// The logger's event-log output: the level table, the level test, the source rules, the
// logger thread's registration, and the registry values of the real platform.
#include <gtest/gtest.h>

#include <memory>

#include "common/DebugLogger.h"
#include "common/DebugLoggerThread.h"
#include "common/LogEventLog.h"
#include "common/RegistryKey.h"
#include "logger_support.h"
#include "outputs_support.h"

using outputstest::RecordingEventLog;

namespace {

// Checks what reaches the Windows event log: first LogEventLog alone with a recording fake, then
// the same output driven by the logger, and last the real registry. Register has to come before
// Log, which writes nothing while no source is registered. In the logger tests the fake and the
// registry values are in place before DebugLogStart, and results are read after DebugLogStop,
// because the logger's own thread does the writing. The last test sets no fake, so it creates a
// real source key and deletes it again.
struct LevelCase
{
    int level;
    bool entry;
    WORD type;
    DWORD id;
};

const LevelCase kLevels[] = {
    {0, true, EVENTLOG_ERROR_TYPE, 0xEFFF2710},       {1, true, EVENTLOG_ERROR_TYPE, 0xEFFF2710},
    {2, true, EVENTLOG_WARNING_TYPE, 0xAFFF4E20},     {3, true, EVENTLOG_INFORMATION_TYPE, 0x6FFF7530},
    {4, false, 0, 0},                                 {5, true, EVENTLOG_INFORMATION_TYPE, 0x6FFFC350},
    {6, false, 0, 0},  {7, false, 0, 0},  {9, false, 0, 0},  {15, false, 0, 0},
};

TEST(EventLogOutput, EachLevelHasItsTypeAndDefaultIdOrNoEntry)
{
    RecordingEventLog fake;
    vmo::LogEventLog output;
    output.SetApi(&fake);
    output.Register(L"OutputsTest", L"");
    ASSERT_TRUE(output.IsRegistered());
    for (const LevelCase& c : kLevels) {
        SCOPED_TRACE(c.level);
        size_t before = fake.entries.size();
        // The limit of 15 lets every level in the table through, so a missing entry comes from the
        // level itself and not from the limit.
        output.Log(15, c.level, L"text", 0);
        if (!c.entry) {
            EXPECT_EQ(before, fake.entries.size());
            continue;
        }
        ASSERT_EQ(before + 1, fake.entries.size());
        EXPECT_EQ(c.type, fake.entries.back().type);
        EXPECT_EQ(c.id, fake.entries.back().id);
        EXPECT_EQ(L"text", fake.entries.back().text);
    }
    // A given code is the event id in full.
    output.Log(15, 3, L"coded", 0x12345);
    EXPECT_EQ(0x12345u, fake.entries.back().id);
}

TEST(EventLogOutput, TheLevelTestLetsLevelFiveThrough)
{
    RecordingEventLog fake;
    vmo::LogEventLog output;
    output.SetApi(&fake);
    output.Register(L"OutputsTest", L"");
    // With a limit of 2, level 3 is dropped and level 2 is kept, so the limit is inclusive; level
    // 5 passes although it is higher.
    output.Log(2, 3, L"above", 0);
    output.Log(2, 2, L"at", 0);
    output.Log(2, 5, L"always", 0);
    ASSERT_EQ(2u, fake.entries.size());
    EXPECT_EQ(L"at", fake.entries[0].text);
    EXPECT_EQ(L"always", fake.entries[1].text);
}

TEST(EventLogOutput, AnEmptySourceRegistersNothingAndWritesNothing)
{
    RecordingEventLog fake;
    vmo::LogEventLog output;
    output.SetApi(&fake);
    output.Register(L"", L"");
    EXPECT_FALSE(output.IsRegistered());
    // Level 1 would give an entry under a registered source, so the empty lists below show that
    // the source is what is lacking.
    output.Log(15, 1, L"lost", 0);
    EXPECT_TRUE(fake.keys.empty());
    EXPECT_TRUE(fake.registered.empty());
    EXPECT_TRUE(fake.entries.empty());
}

TEST(EventLogOutput, TheKeyPathIsCutAt259Characters)
{
    std::wstring longName(400, L'n');
    // The fixed part of the path takes 55 characters, so 204 of the 400 name characters remain.
    std::wstring path = vmo::EventSourceKeyPath(longName);
    EXPECT_EQ(259u, path.size());
    EXPECT_EQ(0u, path.find(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\nnn"));
}

class EventLogThroughLogger : public ::testing::Test
{
protected:
    EventLogThroughLogger() : key(L"EventLog"), logger(new DebugLogger) { logger->SetEventLogApi(&fake); }
    // The logger holds a pointer to fake, so it is ended before any member is destroyed.
    ~EventLogThroughLogger() override { logger.reset(); }

    RecordingEventLog fake;
    loggertest::ScratchKey key;
    std::unique_ptr<DebugLogger> logger;
};

TEST_F(EventLogThroughLogger, TheThreadRegistersWritesAndDeregisters)
{
    key.Key().SetDWORD(L"EventLogLevel", 3);
    DebugLogSetEventMessageModule(L"kernel32.dll");
    ASSERT_TRUE(DebugLogStart(L"OutputsSource", key.Path().c_str(), 1, L""));
    DebugLogPrint(1, L"an error %d", 7);
    DebugLogPrint(4, L"a diagnostic");
    DebugLogPrintCode(3, 0x12345, L"coded");
    DebugLogStop();
    ASSERT_EQ(1u, fake.registered.size());
    EXPECT_EQ(L"OutputsSource", fake.registered[0]);
    ASSERT_EQ(1u, fake.keys.size());
    // The fake records the key path, a bar and the message file, which is the module set before
    // the start.
    EXPECT_EQ(vmo::EventSourceKeyPath(L"OutputsSource") + L"|kernel32.dll", fake.keys[0]);
    EXPECT_EQ(0, fake.open);
    std::vector<RecordingEventLog::Entry> entries = fake.Entries();
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(L"an error 7", entries[0].text);
    EXPECT_EQ(0xEFFF2710u, entries[0].id);
    // The level 4 line is above the limit of 3, so the coded line is the second entry. Its id is
    // the whole 0x12345, not just the low 16 bits the console shows.
    EXPECT_EQ(0x12345u, entries[1].id);
}

TEST_F(EventLogThroughLogger, SwitchedOffInTheRegistryNothingIsRegistered)
{
    // The switch outranks the level: even an error leaves no entry.
    key.Key().SetDWORD(L"EventLogEnabled", 0);
    ASSERT_TRUE(DebugLogStart(L"OutputsSource", key.Path().c_str(), 1, L""));
    DebugLogPrint(1, L"an error");
    DebugLogStop();
    EXPECT_TRUE(fake.registered.empty());
    EXPECT_TRUE(fake.Entries().empty());
}

TEST_F(EventLogThroughLogger, ANullSourceRegistersNothing)
{
    // A null source is treated like an empty one: the logger still starts, but no source is
    // registered.
    ASSERT_TRUE(DebugLogStart(static_cast<const wchar_t*>(nullptr), key.Path().c_str(), 1, L""));
    DebugLogPrint(1, L"an error");
    DebugLogStop();
    EXPECT_TRUE(fake.registered.empty());
}

TEST(EventLogPlatform, TheSourceKeyHoldsTypesAndTheProgramsFile)
{
    const std::wstring source = L"VmoOutputsTestSource";
    const std::wstring path = vmo::EventSourceKeyPath(source);
    // Clears what an interrupted run may have left, so the values read below were written by this
    // Register.
    RegistryKey(path.c_str(), false).DeleteKeyTree();
    {
        vmo::LogEventLog output;
        // With no message file given, the running program's own path is stored, which is compared
        // below.
        output.Register(source, L"");
        EXPECT_TRUE(output.IsRegistered());
        output.Log(5, 5, L"real entry", 0);
        output.Deregister();
        EXPECT_FALSE(output.IsRegistered());
    }
    RegistryKey key(path.c_str(), false);
    ASSERT_TRUE(key.Open(false));
    DWORD types = 0;
    EXPECT_TRUE(key.GetDWORD(L"TypesSupported", &types));
    // 7 is error (1), warning (2) and information (4) together.
    EXPECT_EQ(7u, types);
    wchar_t file[MAX_PATH] = {}, own[MAX_PATH] = {};
    EXPECT_TRUE(key.GetString(L"EventMessageFile", file, MAX_PATH));
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    EXPECT_STREQ(own, file);
    // Windows keeps a deleted key until its last handle is closed, so this handle is closed first.
    key.Close();
    RegistryKey(path.c_str(), false).DeleteKeyTree();
}

}  // namespace
