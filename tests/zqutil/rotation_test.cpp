// Rotation of the log into its backups, with single steps made to fail through the
// file-operation seam; deleting the log; the rotation mutex held elsewhere or abandoned.
#include <thread>

#include "ZqLogFixture.h"

using namespace zqtest;

namespace {

// Faults the seam injects, one rotation at a time.
struct Faults {
    std::string failDeleteOf;       // DeleteFile of this path fails
    bool failRename = false;        // the held log cannot be renamed
    std::string createAfterRename;  // a writer's new log appears at once after the move
};
// Global so that the free functions below can reach it; SetUp resets it, so a fault set in one
// test does not carry over to the next.
Faults g_faults;

BOOL FaultDelete(const char* path)
{
    // Compares the exact path text, so a test has to name the file as the library spells it. Other
    // deletes go through to the platform.
    if (!g_faults.failDeleteOf.empty() && g_faults.failDeleteOf == path) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return zq::PlatformFiles().deleteFile(path);
}

BOOL FaultRename(HANDLE handle, const char* to)
{
    if (g_faults.failRename) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The real move comes first: the other writer's file can only take the log's name once that
    // name is free, in the gap before the library opens its new log.
    BOOL ok = zq::PlatformFiles().renameHandle(handle, to);
    if (ok && !g_faults.createAfterRename.empty())
        WriteAll(g_faults.createAfterRename, "another writer's line\r\n");
    return ok;
}

class ZqRotationTest : public ZqLogTest {
protected:
    ZqRotationTest() : ZqLogTest("rot") {}
    void SetUp() override
    {
        g_faults = Faults();
        // Starts from the platform's table and swaps two entries, so the remaining operations stay
        // real. It is installed before the base SetUp, so that anything done there already goes
        // through it.
        ops_ = zq::PlatformFiles();
        ops_.deleteFile = FaultDelete;
        ops_.renameHandle = FaultRename;
        zq::SetFileOps(&ops_);
        ZqLogTest::SetUp();
    }
    // Settings for a small log, then a fresh start that reads them.
    void Configure(const char* backups, const std::string& logName = "KzTrace.log")
    {
        // A limit of 100 bytes is below the 107 that Fill writes, so the next traced line finds
        // the log full.
        SetConfig("General", "ErrLogMaxSize", "100");
        SetConfig("General", "ErrLogBackups", backups);
        Restart(logName);
    }
    std::string Backup(int i, const std::string& stem = "KzTrace") const
    {
        char name[32];
        // The number is in hexadecimal: 10 gives ".bka", 15 gives ".bkf" and 16 would give
        // ".bk10".
        snprintf(name, sizeof name, ".bk%x", i);
        return dir_ / (stem + name);
    }
    // A full log and backups 0 .. present-1, each holding its own name.
    void Fill(int present, const std::string& stem = "KzTrace")
    {
        WriteAll(log_, "OLD LOG" + std::string(100, '.'));
        for (int i = 0; i < present; ++i)
            WriteAll(Backup(i, stem), "old " + std::to_string(i));
    }
    void ExpectFreshLog(const char* line)
    {
        std::vector<std::string> lines = Lines(LogText());
        // A fresh log has the header, a blank line and the one new line.
        ASSERT_EQ(lines.size(), 3u) << LogText();
        EXPECT_TRUE(Matches(lines[0], kHeader)) << lines[0];
        EXPECT_TRUE(Matches(lines[2], kStamp + line)) << lines[2];
    }
    zq::FileOps ops_;
};

const std::string kOldLog = "OLD LOG" + std::string(100, '.');

TEST_F(ZqRotationTest, CountsShiftTheChain)
{
    struct Case {
        const char* backups;
        int present;  // backups there before the line
        int kept;     // backups after it
    };
    // A setting of 20 is held to 16 backups and -2 acts as 1. With 3 kept and 3 present, "old 2"
    // drops out, "old 1" and "old 0" move up to places 2 and 1, and the log takes place 0.
    const Case cases[] = {{"1", 0, 1}, {"1", 1, 1}, {"3", 3, 3}, {"20", 15, 16}, {"-2", 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("ErrLogBackups=") + c.backups + " present=" + std::to_string(c.present));
        // The cases share one folder, so backups left by the case before would spoil the counts.
        for (int i = 0; i < 20; ++i)
            DeleteFileA(Backup(i).c_str());
        Configure(c.backups);
        Fill(c.present);
        ASSERT_EQ(zq::Trace0("new"), 0);
        ExpectFreshLog("new");
        EXPECT_EQ(ReadAll(Backup(0)), kOldLog);
        for (int i = 1; i < c.kept; ++i)
            EXPECT_EQ(ReadAll(Backup(i)), i - 1 < c.present ? "old " + std::to_string(i - 1) : "<missing>") << i;
        // With fewer backups kept than there were, the ones beyond are untouched.
        for (int i = c.kept; i < c.present; ++i)
            EXPECT_EQ(ReadAll(Backup(i)), "old " + std::to_string(i)) << i;
        EXPECT_FALSE(Exists(Backup(16)));
    }
}

TEST_F(ZqRotationTest, LogWithoutExtension)
{
    Configure("2", "KzTrace");
    Fill(1);
    ASSERT_EQ(zq::Trace0("new"), 0);
    ExpectFreshLog("new");
    EXPECT_EQ(ReadAll(Backup(0)), kOldLog);
    EXPECT_EQ(ReadAll(Backup(1)), "old 0");
}

TEST_F(ZqRotationTest, BackupThatCannotBeDeletedStopsOnlyItsStep)
{
    Configure("3");
    Fill(3);
    // Place 2 stays taken, so "old 1" has nowhere to go and gives way to "old 0". It is the one
    // text lost; the rest of the chain moves as usual.
    g_faults.failDeleteOf = Backup(2);
    ASSERT_EQ(zq::Trace0("new"), 0);
    ExpectFreshLog("new");
    EXPECT_EQ(ReadAll(Backup(2)), "old 2") << "kept where its delete failed";
    EXPECT_EQ(ReadAll(Backup(1)), "old 0");
    EXPECT_EQ(ReadAll(Backup(0)), kOldLog);
}

TEST_F(ZqRotationTest, LogThatCannotMoveIsDeleted)
{
    Configure("2");
    Fill(1);
    // The chain has shifted by the time the move fails, which leaves place 0 empty. The full log
    // is deleted so that the new line still starts a fresh one.
    g_faults.failRename = true;
    ASSERT_EQ(zq::Trace0("new"), 0);
    ExpectFreshLog("new");
    EXPECT_FALSE(Exists(Backup(0)));
    EXPECT_EQ(ReadAll(Backup(1)), "old 0");
}

TEST_F(ZqRotationTest, NewLogOfAnotherWriterSurvivesTheRotation)
{
    Configure("1");
    Fill(0);
    g_faults.createAfterRename = log_;
    ASSERT_EQ(zq::Trace0("new"), 0);
    EXPECT_EQ(ReadAll(Backup(0)), kOldLog);
    std::vector<std::string> lines = Lines(LogText());
    // Two lines and no header: the new line is appended to the file the other writer made, which
    // already has content.
    ASSERT_EQ(lines.size(), 2u) << LogText();
    EXPECT_EQ(lines[0], "another writer's line");
    EXPECT_TRUE(Matches(lines[1], kStamp + "new"));
}

TEST_F(ZqRotationTest, LogHeldByAWriterLeavesTheChainAlone)
{
    Configure("1");
    Fill(1);
    // A writer that lets others write but not move the file.
    HANDLE holder = CreateFileA(log_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(zq::Trace0("while held"), 0);
    // With a single backup, shifting the chain before the log is known to be movable would drop
    // "old 0" and put nothing in its place.
    EXPECT_EQ(ReadAll(Backup(0)), "old 0") << "the only backup must survive";
    EXPECT_EQ(LogText().find(kOldLog), 0u);
    CloseHandle(holder);
    EXPECT_EQ(zq::Trace0("after"), 0);
    ExpectFreshLog("after");
    // The line written during the hold went onto the end of the full log, so it moved into the
    // backup along with the old text.
    EXPECT_TRUE(ReadAll(Backup(0)).find("while held") != std::string::npos);
}

TEST_F(ZqRotationTest, ErrorLogDelete)
{
    // With 0 backups the log is simply deleted and existing backups stay as they are. With 2,
    // further down, the same call rotates instead: the log becomes backup 0, "old 0" moves to 1
    // and "old 1" drops out.
    Configure("0");
    Fill(2);
    EXPECT_EQ(zq::ErrorLogDelete(), 0);
    EXPECT_FALSE(Exists(log_));
    EXPECT_EQ(ReadAll(Backup(0)), "old 0");
    EXPECT_EQ(ReadAll(Backup(1)), "old 1");
    EXPECT_EQ(zq::ErrorLogDelete(), 0) << "no log: nothing to do";
    EXPECT_EQ(ReadAll(Backup(0)), "old 0");
    EXPECT_FALSE(Exists(Backup(2)));

    Configure("2");
    Fill(2);
    EXPECT_EQ(zq::ErrorLogDelete(), 0);
    EXPECT_FALSE(Exists(log_));
    EXPECT_EQ(ReadAll(Backup(0)), kOldLog);
    EXPECT_EQ(ReadAll(Backup(1)), "old 0");
}

// Takes the rotation mutex on a thread of its own; released when told, or abandoned.
class MutexHolder {
public:
    explicit MutexHolder(bool abandon)
    {
        HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // A mutex belongs to the thread that took it, and that thread could take it again without
        // waiting. Only another thread can therefore stand in the library's way.
        thread_ = std::thread([this, taken, abandon] {
            HANDLE m = CreateMutexA(nullptr, TRUE, zq::ZQ_ROTATION_MUTEX);
            SetEvent(taken);
            // The handle is left open on purpose of the case: it keeps the mutex object alive, so
            // that the next waiter finds it abandoned and not newly created.
            if (abandon)
                return;  // ends owning it
            WaitForSingleObject(release_, INFINITE);
            ReleaseMutex(m);
            CloseHandle(m);
        });
        // Waits until the thread has made its mutex call, so the test does not run ahead of it.
        WaitForSingleObject(taken, 5000);
        CloseHandle(taken);
        // The mutex counts as abandoned only once its thread has ended, so the thread is joined
        // before the test goes on.
        if (abandon)
            thread_.join();
    }
    ~MutexHolder()
    {
        SetEvent(release_);
        if (thread_.joinable())
            thread_.join();
        CloseHandle(release_);
    }

private:
    HANDLE release_;
    std::thread thread_;
};

TEST_F(ZqRotationTest, MutexHeldElsewhereDelaysOnlyBriefly)
{
    Configure("1");
    Fill(0);
    {
        MutexHolder holder(false);
        double start = NowMs();
        EXPECT_EQ(zq::Trace0("unrotated"), 0);
        double took = NowMs() - start;
        // The lower bound shows that the writer did wait for the mutex, the upper one that it gave
        // up and wrote its line without rotating.
        EXPECT_GT(took, 800);
        EXPECT_LT(took, 2000);
        EXPECT_FALSE(Exists(Backup(0)));
        EXPECT_EQ(LogText().find(kOldLog), 0u);
    }
    EXPECT_EQ(zq::Trace0("rotated"), 0);
    ExpectFreshLog("rotated");
}

TEST_F(ZqRotationTest, AbandonedMutexStillRotates)
{
    Configure("1");
    Fill(0);
    MutexHolder holder(true);
    double start = NowMs();
    EXPECT_EQ(zq::Trace0("new"), 0);
    // A wait on an abandoned mutex succeeds at once and grants ownership, so this stays under the
    // delay seen when the mutex is really held.
    EXPECT_LT(NowMs() - start, 800);
    ExpectFreshLog("new");
    EXPECT_EQ(ReadAll(Backup(0)), kOldLog);
    // The mutex was released again: a holder on another thread gets it at once.
    HANDLE m = CreateMutexA(nullptr, FALSE, zq::ZQ_ROTATION_MUTEX);
    // Tried from a second thread because this one, if it still owned the mutex, would get it again
    // and hide a missing release.
    std::thread other([m] {
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
        ReleaseMutex(m);
    });
    other.join();
    CloseHandle(m);
}

} // namespace
