// The migration engine over a folder-backed device: backup and restore round trips, the
// faults a device or the PC can throw at them, and what must never happen (a failure
// reported as success, a file written outside the backup folder, a lost backup).
#include "engine_fixture.h"

#include <thread>

#include "device/DevicePath.h"
#include "wizard/BackupFolder.h"
#include "wizard/LocalPath.h"

namespace {

void MakeTree(const std::wstring& card)
{
    MakeFolders(joinLocalPath(card.c_str(), L"DCIM\\100"));
    MakeFolders(joinLocalPath(card.c_str(), L"Music"));
    MakeFolders(joinLocalPath(card.c_str(), L"Empty"));
    WriteTextFile(joinLocalPath(card.c_str(), L"top.txt"), "top");
    WriteTextFile(joinLocalPath(card.c_str(), L"DCIM\\100\\a.jpg"), std::string(70000, 'a'));
    WriteTextFile(joinLocalPath(card.c_str(), L"DCIM\\100\\b.jpg"), "b");
    WriteTextFile(joinLocalPath(card.c_str(), L"Music\\song one.mp3"), "song");
}

bool IsUnder(const std::wstring& root, const std::wstring& path)
{
    return path.size() > root.size() + 1 && lstrcmpiW(path.substr(0, root.size()).c_str(), root.c_str()) == 0 &&
           path[root.size()] == L'\\';
}

}  // namespace

TEST_F(EngineTest, BackupAndRestoreCopyTheCardFileByFile)
{
    MakeTree(m_sourceCard);
    Connect(L"0x2A");
    ASSERT_EQ(MIGRATION_OK, Backup());
    EXPECT_EQ(4, m_engine->backupTotal());
    EXPECT_EQ(4, m_engine->backupCount());
    std::wstring folder = m_engine->backupFolder();
    EXPECT_EQ(joinLocalPath(m_base.c_str(), L"SDCardBackup-0x2A"), folder);
    EXPECT_EQ(ReadTree(m_sourceCard), ReadTree(joinLocalPath(folder.c_str(), L"SDCard")));

    ExchangeCards();
    Connect(L"0x2A");
    ASSERT_EQ(MIGRATION_OK, Restore());
    EXPECT_EQ(4, m_engine->restoreCount());
    std::map<std::wstring, std::string> source = ReadTree(m_sourceCard);
    std::map<std::wstring, std::string> restored = ReadTree(m_targetCard);
    EXPECT_EQ(source, restored);

    // The backup goes with the wizard.
    m_engine->shutdown();
    m_engine.reset();
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.c_str()));
}

TEST_F(EngineTest, ProgressRecordsCarryTheTotalsAndEveryFile)
{
    MakeTree(m_sourceCard);
    Connect();
    ASSERT_EQ(MIGRATION_OK, Backup());
    std::vector<SinkRecord> records = m_sink.Records();
    // connect step, then for the backup: connect task begun/ended, backup begun, the
    // total, two per file, backup ended.
    std::vector<SinkRecord> backup;
    for (size_t i = 2; i < records.size(); ++i)
        backup.push_back(records[i]);
    ASSERT_EQ(3u + 1u + 8u + 1u, backup.size());
    EXPECT_EQ(CProgressUpdateDetails::KIND_STEP_BEGUN, backup[0].kind);
    EXPECT_EQ(PHASE_CONNECT, backup[0].phase);
    EXPECT_EQ(CProgressUpdateDetails::KIND_STEP_ENDED, backup[1].kind);
    EXPECT_EQ(TASK_BACKUP, backup[2].task);
    EXPECT_EQ(CProgressUpdateDetails::KIND_STEP_BEGUN, backup[2].kind);
    EXPECT_EQ(CProgressUpdateDetails::KIND_UPDATE, backup[3].kind);
    EXPECT_EQ(0, backup[3].position);
    EXPECT_EQ(4, backup[3].range);
    EXPECT_EQ(-1, backup[3].subState);
    // Files first, then folders, in listing order: top.txt is the first file.
    EXPECT_EQ(L"/SDCard/top.txt", backup[4].text);
    EXPECT_EQ(0, backup[4].position);
    EXPECT_EQ(1, backup[5].position);
    EXPECT_EQ(4, backup[11].position);
    EXPECT_EQ(CProgressUpdateDetails::KIND_STEP_ENDED, backup.back().kind);
    EXPECT_EQ(PHASE_BACKUP, backup.back().phase);
}

TEST_F(EngineTest, EmptyCardGivesAnEmptyBackupAndRestores)
{
    Connect();
    ASSERT_EQ(MIGRATION_OK, Backup());
    EXPECT_EQ(0, m_engine->backupTotal());
    std::wstring card = joinLocalPath(m_engine->backupFolder().c_str(), L"SDCard");
    DWORD attributes = GetFileAttributesW(card.c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(ReadTree(card).empty());
    ExchangeCards();
    EXPECT_EQ(MIGRATION_OK, Restore());
}

// A device read that fails stops the walk at that file.
TEST_F(EngineTest, FailedReadStopsTheBackup)
{
    MakeTree(m_sourceCard);
    Connect();
    m_device->failGetAt = 2;
    EXPECT_EQ(MIGRATION_BACKUP_FAILED, Backup());
    EXPECT_EQ(2, m_device->gets.load());
}

TEST_F(EngineTest, CancelBetweenFilesEndsTheStepCancelledAndTheBackupGoes)
{
    MakeTree(m_sourceCard);
    Connect();
    m_device->beforeGet = [this](int n) {
        if (n == 2)
            m_engine->cancel();
    };
    EXPECT_EQ(MIGRATION_CANCELLED, Backup());
    EXPECT_EQ(2, m_device->gets.load());
    std::wstring folder = m_engine->backupFolder();
    ASSERT_FALSE(folder.empty());
    m_engine->shutdown();
    m_engine.reset();
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.c_str()));
}

TEST_F(EngineTest, FileAddedBetweenCountAndWalkIsBackedUpAndRestored)
{
    MakeTree(m_sourceCard);
    Connect();
    m_device->beforeGet = [this](int n) {
        if (n == 1)
            WriteTextFile(joinLocalPath(m_sourceCard.c_str(), L"Music\\late.mp3"), "late");
    };
    ASSERT_EQ(MIGRATION_OK, Backup());
    EXPECT_EQ(4, m_engine->backupTotal());
    EXPECT_EQ(5, m_engine->backupCount());
    ExchangeCards();
    ASSERT_EQ(MIGRATION_OK, Restore());
    EXPECT_EQ(ReadTree(m_sourceCard), ReadTree(m_targetCard));
}

TEST_F(EngineTest, RestoreFailsWhenTheBackupLosesAFileAndKeepsTheBackup)
{
    MakeTree(m_sourceCard);
    Connect();
    ASSERT_EQ(MIGRATION_OK, Backup());
    std::wstring folder = m_engine->backupFolder();
    ExchangeCards();
    m_device->beforePut = [folder](int n) {
        if (n == 1)
            DeleteFileW(joinLocalPath(folder.c_str(), L"SDCard\\Music\\song one.mp3").c_str());
    };
    EXPECT_EQ(MIGRATION_RESTORE_FAILED, Restore());
    // The new card is half written: the backup is the only full copy left.
    m_engine->shutdown();
    m_engine.reset();
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.c_str()));
    EXPECT_TRUE(m_log.Contains(folder));
    deleteDirectoryTree(folder.c_str(), true);
}

TEST_F(EngineTest, RestoreFailures)
{
    struct Case {
        const char* name;
        int failPutAt;
        bool removeCard;      // the backup's "SDCard" folder is gone
        bool removeBeforeCount;  // a backed-up file is gone before the restore counts
        int expected;
    };
    const Case cases[] = {
        {"failed write", 2, false, false, MIGRATION_RESTORE_FAILED},
        {"no SDCard folder", 0, true, false, MIGRATION_RESTORE_FAILED},
        {"fewer files than stored", 0, false, true, MIGRATION_RESTORE_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        MakeTree(m_sourceCard);
        Connect();
        ASSERT_EQ(MIGRATION_OK, Backup());
        std::wstring folder = m_engine->backupFolder();
        std::wstring card = joinLocalPath(folder.c_str(), L"SDCard");
        if (c.removeCard)
            deleteDirectoryTree(card.c_str(), true);
        if (c.removeBeforeCount)
            DeleteFileW(joinLocalPath(card.c_str(), L"top.txt").c_str());
        ExchangeCards();
        m_device->failPutAt = c.failPutAt;
        EXPECT_EQ(c.expected, Restore());
    }
}

TEST_F(EngineTest, CancelDuringRestore)
{
    MakeTree(m_sourceCard);
    Connect();
    ASSERT_EQ(MIGRATION_OK, Backup());
    ExchangeCards();
    m_device->beforePut = [this](int n) {
        if (n == 1)
            m_engine->cancel();
    };
    EXPECT_EQ(MIGRATION_CANCELLED, Restore());
    EXPECT_EQ(1, m_device->puts.load());
}

// The flag is read only between files. One set while the last file is copied lets that
// copy finish and still ends the step cancelled: the backup goes with the wizard, while a
// restore that did not finish keeps the backup, as after any failed restore.
TEST_F(EngineTest, CancelDuringTheLastCopyEndsTheStepCancelled)
{
    const bool restores[] = {false, true};
    for (bool restore : restores) {
        SCOPED_TRACE(restore ? "restore" : "backup");
        TearDown();
        SetUp();
        MakeTree(m_sourceCard);
        Connect();
        // Run inside the copy of the fourth and last file.
        auto cancelInLastCopy = [this](int n) {
            if (n == 4)
                m_engine->cancel();
        };
        if (!restore)
            m_device->beforeGet = cancelInLastCopy;
        int result = Backup();
        std::wstring folder = m_engine->backupFolder();
        ASSERT_FALSE(folder.empty());
        if (restore) {
            ASSERT_EQ(MIGRATION_OK, result);
            ExchangeCards();
            m_device->beforePut = cancelInLastCopy;
            result = Restore();
        }
        EXPECT_EQ(MIGRATION_CANCELLED, result);
        EXPECT_EQ(4, restore ? m_device->puts.load() : m_device->gets.load());
        EXPECT_EQ(restore ? folder : std::wstring(), m_engine->keptBackupFolder());
        m_engine->shutdown();
        m_engine.reset();
        EXPECT_EQ(restore, GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES);
    }
}

// A flag set once the walk is over, as its step-ended record goes out or after the step
// was reported, leaves the step's result and the backup as they were.
TEST_F(EngineTest, CancelAfterTheWalkChangesNothingReported)
{
    const bool restores[] = {false, true};
    for (bool restore : restores) {
        SCOPED_TRACE(restore ? "restore" : "backup");
        TearDown();
        SetUp();
        MakeTree(m_sourceCard);
        Connect();
        if (restore) {
            ASSERT_EQ(MIGRATION_OK, Backup());
            ExchangeCards();
        }
        const int phase = restore ? PHASE_RESTORE : PHASE_BACKUP;
        m_sink.onRecord = [this, phase](const SinkRecord& record) {
            if (record.kind == CProgressUpdateDetails::KIND_STEP_ENDED && record.phase == phase)
                m_engine->cancel();
        };
        EXPECT_EQ(MIGRATION_OK, restore ? Restore() : Backup());
        m_sink.onRecord = nullptr;
        m_engine->cancel();
        std::wstring folder = m_engine->backupFolder();
        EXPECT_EQ(std::wstring(), m_engine->keptBackupFolder());
        if (restore) {
            EXPECT_EQ(ReadTree(m_sourceCard), ReadTree(m_targetCard));
        } else {
            // The backup stays whole and restores.
            EXPECT_EQ(ReadTree(m_sourceCard), ReadTree(joinLocalPath(folder.c_str(), L"SDCard")));
            ExchangeCards();
            EXPECT_EQ(MIGRATION_OK, Restore());
            EXPECT_EQ(ReadTree(m_sourceCard), ReadTree(m_targetCard));
        }
    }
}

TEST_F(EngineTest, ListingFailuresFailTheBackup)
{
    const wchar_t* paths[] = {L"/", L"/SDCard", L"/SDCard/DCIM/100"};
    for (const wchar_t* path : paths) {
        SCOPED_TRACE(testing::Message() << "listing " << static_cast<int>(wcslen(path)));
        TearDown();
        SetUp();
        MakeTree(m_sourceCard);
        Connect();
        m_device->failList.insert(path);
        EXPECT_EQ(MIGRATION_BACKUP_FAILED, Backup());
    }
}

// Entries the client left out (full path too long) make count and walk agree without them.
TEST_F(EngineTest, DroppedEntriesFailTheBackup)
{
    MakeTree(m_sourceCard);
    Connect();
    m_device->dropped[L"/SDCard/Music"] = 1;
    EXPECT_EQ(MIGRATION_BACKUP_FAILED, Backup());
}

TEST_F(EngineTest, NoCardGivesBackupFailed)
{
    deleteDirectoryTree(m_sourceCard.c_str(), true);
    Connect();
    EXPECT_EQ(MIGRATION_BACKUP_FAILED, Backup());
}

// The device names the local files. A name that would land anywhere but its own place
// below the backup folder fails the backup, and nothing is written for it.
TEST_F(EngineTest, HostileNamesFailTheBackupAndWriteNothingOutside)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* fullPath;  // null: the folder joined with the name
        uint32_t flags;
    };
    const std::wstring longName(300, L'n');
    const Case cases[] = {
        {L"..", nullptr, DFO_DIRECTORY},
        {L"..", nullptr, DFO_FILE},
        {L"a\\..\\..\\..\\evil.txt", nullptr, DFO_FILE},
        {L"C:evil.txt", nullptr, DFO_FILE},
        {L"evil.txt", L"/SDCard/../../../evil.txt", DFO_FILE},
        {L"evil.txt", L"/SDCard/Music/../../evil.txt", DFO_FILE},
        {L"CON", nullptr, DFO_FILE},
        {L"nul.txt", nullptr, DFO_FILE},
        {L"trailing.", nullptr, DFO_FILE},
        {L"trailing ", nullptr, DFO_DIRECTORY},
        {L"", nullptr, DFO_FILE},
        {longName.c_str(), nullptr, DFO_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        TearDown();
        SetUp();
        MakeTree(m_sourceCard);
        Connect();
        m_device->extraEntries[L"/SDCard"].push_back(
            FolderDevice::MakeEntry(L"/SDCard", c.name, c.flags, c.fullPath ? c.fullPath : L""));
        EXPECT_EQ(MIGRATION_BACKUP_FAILED, Backup());
        if (c.name[0] && wcslen(c.name) < 100) {
            EXPECT_TRUE(m_log.Contains(L"Refusing the device entry"));
        }
        std::wstring folder = m_engine->backupFolder();
        for (const std::wstring& written : m_device->localWrites)
            EXPECT_TRUE(IsUnder(folder, written)) << "written outside: " << written.size();
        // Nothing appeared in the temporary folder or the scratch folder but the backup.
        for (const std::wstring& path : ListAll(m_scratch)) {
            bool expected = IsUnder(folder, path) || lstrcmpiW(path.c_str(), folder.c_str()) == 0 ||
                            IsUnder(joinLocalPath(m_scratch.c_str(), L"device1"), path) ||
                            IsUnder(joinLocalPath(m_scratch.c_str(), L"device2"), path) ||
                            lstrcmpiW(path.c_str(), m_base.c_str()) == 0 ||
                            path == joinLocalPath(m_scratch.c_str(), L"device1") ||
                            path == joinLocalPath(m_scratch.c_str(), L"device2");
            EXPECT_TRUE(expected) << "stray item, length " << path.size();
        }
    }
}

TEST_F(EngineTest, BackupFolderNames)
{
    struct Case {
        const wchar_t* deviceId;
        int taken;  // folders of the name that exist already
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"0x2A", 0, L"SDCardBackup-0x2A"},
        {L"0x2A", 1, L"SDCardBackup-0x2A-1"},
        {L"0x2A", 2, L"SDCardBackup-0x2A-2"},
        {L"", 0, L"SDCardBackup-"},
        {L"", 2, L"SDCardBackup--2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "taken " << c.taken);
        TearDown();
        SetUp();
        std::wstring name = std::wstring(L"SDCardBackup-") + c.deviceId;
        for (int n = 0; n < c.taken; ++n) {
            std::wstring taken = joinLocalPath(m_base.c_str(), name.c_str());
            if (n)
                taken += L"-" + std::to_wstring(n);
            // A file takes a name as well as a folder does.
            if (n % 2)
                WriteTextFile(taken, "x");
            else
                CreateDirectoryW(taken.c_str(), nullptr);
        }
        Connect(c.deviceId);
        ASSERT_EQ(MIGRATION_OK, Backup());
        EXPECT_EQ(joinLocalPath(m_base.c_str(), c.expected), m_engine->backupFolder());
    }
}

TEST(BackupFolder, TwoWizardsNeverShareOneFolder)
{
    std::wstring base = MakeScratchFolder(L"share");
    std::wstring first, second;
    ASSERT_TRUE(createBackupFolder(base, L"SDCardBackup-0x1", &first));
    ASSERT_TRUE(createBackupFolder(base, L"SDCardBackup-0x1", &second));
    EXPECT_NE(first, second);
    EXPECT_FALSE(createBackupFolder(joinLocalPath(base.c_str(), L"missing\\deeper"), L"x", &second));
    EXPECT_TRUE(second.empty());
    deleteDirectoryTree(base.c_str(), true);
}

TEST_F(EngineTest, BypassIsClearedAroundDeviceWorkWithTheFullPin)
{
    struct Case {
        const wchar_t* deviceId;
        uint32_t pin;
    };
    const Case cases[] = {{L"0x2A", 0x2A}, {L"0x80000001", 0x80000001u}, {L"0xFFFFFFFF", 0xFFFFFFFFu}, {L"", 0},
                          {L"1234", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.pin, CBypassDisabler::pinOfDeviceId(c.deviceId));
    }
    Connect(L"0x80000001");
    ASSERT_EQ(MIGRATION_OK, Backup());
    std::lock_guard<std::mutex> hold(BypassJournal::lock);
    ASSERT_FALSE(BypassJournal::calls.empty());
    ASSERT_EQ(0u, BypassJournal::calls.size() % 2);
    for (size_t i = 0; i < BypassJournal::calls.size(); i += 2) {
        EXPECT_EQ(0x80000001u, BypassJournal::calls[i].first);
        EXPECT_FALSE(BypassJournal::calls[i].second);
        EXPECT_EQ(0x80000001u, BypassJournal::calls[i + 1].first);
        EXPECT_TRUE(BypassJournal::calls[i + 1].second);
    }
}

TEST_F(EngineTest, ConnectFailureAndReconnect)
{
    MakeEngine();
    m_device->connectFails = true;
    ASSERT_EQ(MIGRATION_OK, m_engine->startConnect(L"0x2A"));
    EXPECT_EQ(MIGRATION_NOT_CONNECTED, m_sink.WaitStep());
    EXPECT_TRUE(m_engine->deviceId().empty());

    m_device->connectFails = false;
    Connect(L"0x2A");
    EXPECT_EQ(L"0x2A", m_engine->deviceId());
    // A lost connection is made again with the stored id before the backup.
    m_device->disconnect();
    int before = m_device->connects;
    EXPECT_EQ(MIGRATION_OK, Backup());
    EXPECT_EQ(before + 1, m_device->connects.load());
    // ... and a backup that cannot reconnect reports it.
    m_device->disconnect();
    m_device->connectFails = true;
    EXPECT_EQ(MIGRATION_NOT_CONNECTED, Backup());
}

TEST_F(EngineTest, PasswordHandOff)
{
    MakeEngine();
    m_device->challengeAllowed = 10;
    m_device->challengeLeft = 3;
    m_device->expectedPassword = L"secret";
    ASSERT_EQ(MIGRATION_OK, m_engine->startConnect(L"0x2A"));
    {
        std::unique_lock<std::mutex> hold(m_sink.lock);
        ASSERT_TRUE(m_sink.changed.wait_for(hold, std::chrono::seconds(10),
                                            [&] { return !m_sink.passwordRequests.empty(); }));
        EXPECT_EQ(std::make_pair(10, 3), m_sink.passwordRequests[0]);
    }
    // A second start while the worker waits for the user is refused.
    EXPECT_EQ(MIGRATION_BUSY, m_engine->startBackup());
    m_engine->setPassword(L"secret");
    EXPECT_EQ(MIGRATION_OK, m_sink.WaitStep());

    // No try left: the request is told and refused at once, without waiting.
    m_device->disconnect();
    m_device->challengeLeft = 0;
    ASSERT_EQ(MIGRATION_OK, m_engine->startConnect(L"0x2B"));
    EXPECT_EQ(MIGRATION_NOT_CONNECTED, m_sink.WaitStep());
    EXPECT_EQ(2, m_sink.PasswordRequests());
    EXPECT_FALSE(m_log.Contains(L"secret"));
}

// The wizard closes (Cancel on the port or password page) while the connect worker waits
// for a password: shutdown ends the wait and the worker, and the sink hears nothing more.
TEST_F(EngineTest, ShutdownReleasesAPasswordWaitAndForgetsTheSink)
{
    MakeEngine();
    m_device->challengeAllowed = 10;
    m_device->challengeLeft = 10;
    ASSERT_EQ(MIGRATION_OK, m_engine->startConnect(L"0x2A"));
    ASSERT_TRUE(m_sink.WaitForPasswordRequest(10000));
    m_engine->shutdown();
    EXPECT_TRUE(m_engine->waitForWorker(0));
    EXPECT_FALSE(m_device->connected);
    int calls = m_sink.Calls();
    // Nothing reaches the sink any more, and no step starts.
    EXPECT_EQ(MIGRATION_BUSY, m_engine->startConnect(L"0x2A"));
    vmo::VMOString password;
    EXPECT_FALSE(m_engine->get_password(L"0x2A", 10, 9, &password));
    EXPECT_EQ(calls, m_sink.Calls());
}

TEST_F(EngineTest, PasswordGoesWithTheHandOff)
{
    MakeEngine();
    m_engine->setPassword(L"secret");
    // A challenge after shutdown cannot pick up an old answer.
    m_engine->shutdown();
    vmo::VMOString password;
    EXPECT_FALSE(m_engine->get_password(L"0x2A", 10, 9, &password));
    EXPECT_EQ(0, password.GetLength());
}
