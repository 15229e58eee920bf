// The engine as the program builds it (the device-access library, the real client and
// device monitor) over the simulated device manager: backup, card exchange and restore
// end to end, the bypass guard as the device records it, the password hand-off, and a
// shutdown while the client waits for a password.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <memory>

#include "sim_fixture.h"
#include "standins/devicemanager/SimControl.h"
#include "standins/devicemanager/SimHost.h"
#include "wizard/LocalPath.h"

namespace {

class SimEngineTest : public SimEngineFixture
{
protected:
    SimEngineTest() : SimEngineFixture(L"sim") {}

    void SetUp() override
    {
        SimEngineFixture::SetUp();
        if (!HasFatalFailure())
            Attach(oldCard);
    }
};

}  // namespace

TEST_F(SimEngineTest, BackupExchangeRestoreEndToEnd)
{
    MakeFolders(joinLocalPath(oldCard.c_str(), L"DCIM\\100"));
    MakeFolders(joinLocalPath(oldCard.c_str(), L"Empty"));
    WriteTextFile(joinLocalPath(oldCard.c_str(), L"DCIM\\100\\big.jpg"), std::string(200000, 'x'));
    WriteTextFile(joinLocalPath(oldCard.c_str(), L"notes.txt"), "notes");
    WriteTextFile(joinLocalPath(oldCard.c_str(), L"DCIM\\empty.bin"), "");

    // The device is out of bypass mode while its files move, and back in it afterwards.
    std::atomic<int> bypassDuringWalk{0};
    std::atomic<int> filesSeen{0};
    sink.onRecord = [&](const SinkRecord& record) {
        if (record.kind == CProgressUpdateDetails::KIND_UPDATE && !record.text.empty()) {
            ++filesSeen;
            if (sim->GetBypass(device))
                ++bypassDuringWalk;
        }
    };

    ASSERT_EQ(MIGRATION_OK, engine->startConnect(L"0x1234"));
    ASSERT_EQ(MIGRATION_OK, sink.WaitStep());
    ASSERT_EQ(MIGRATION_OK, engine->startBackup());
    ASSERT_EQ(MIGRATION_OK, sink.WaitStep(60000));
    std::wstring folder = engine->backupFolder();
    EXPECT_EQ(joinLocalPath(base.c_str(), L"SDCardBackup-0x1234"), folder);
    EXPECT_EQ(ReadTree(oldCard), ReadTree(joinLocalPath(folder.c_str(), L"SDCard")));
    EXPECT_EQ(6, filesSeen.load());
    EXPECT_EQ(0, bypassDuringWalk.load());
    EXPECT_TRUE(sim->GetBypass(device));

    ExchangeCards();
    ASSERT_EQ(MIGRATION_OK, engine->startConnect(L"0x1234"));
    ASSERT_EQ(MIGRATION_OK, sink.WaitStep());
    ASSERT_EQ(MIGRATION_OK, engine->startRestore());
    ASSERT_EQ(MIGRATION_OK, sink.WaitStep(60000));
    EXPECT_EQ(ReadTree(oldCard), ReadTree(newCard));

    engine->shutdown();
    engine.reset();
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.c_str()));
}

// Cancel pressed while the card's last file, a large one, crosses a slow link: the copy
// runs to its end, and the step ends cancelled all the same, backup and restore alike.
TEST_F(SimEngineTest, CancelDuringTheLastCopyOverASlowLink)
{
    WriteTextFile(joinLocalPath(oldCard.c_str(), L"a.txt"), "a");
    MakeFolders(joinLocalPath(oldCard.c_str(), L"Video"));
    WriteTextFile(joinLocalPath(oldCard.c_str(), L"Video\\clip.mp4"), std::string(256 * 1024, 'v'));
    const ULONG kRate = 512 * 1024;  // half a second for the clip
    // The clip's first record comes before its copy starts: the flag is set then.
    std::atomic<bool> armed{false};
    sink.onRecord = [&](const SinkRecord& record) {
        if (armed && record.kind == CProgressUpdateDetails::KIND_UPDATE && record.text == L"/SDCard/Video/clip.mp4")
            engine->cancel();
    };
    SimDeviceSettings s;
    ASSERT_TRUE(sim->GetDeviceSettings(device, &s));
    s.linkRate = kRate;
    ASSERT_TRUE(sim->SetDeviceSettings(device, s));

    ASSERT_EQ(MIGRATION_OK, engine->startConnect(L"0x1234"));
    ASSERT_EQ(MIGRATION_OK, sink.WaitStep());
    armed = true;
    ASSERT_EQ(MIGRATION_OK, engine->startBackup());
    EXPECT_EQ(MIGRATION_CANCELLED, sink.WaitStep(60000));
    EXPECT_EQ(2, engine->backupCount());
    std::wstring cancelled = engine->backupFolder();
    engine->shutdown();
    engine.reset();
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(cancelled.c_str()));

    // A wizard of its own without the flag, for a backup to restore from.
    armed = false;
    engine.reset(new TarnwickEngine());
    engine->setSink(&sink);
    ASSERT_EQ(MIGRATION_OK, engine->startConnect(L"0x1234"));
    ASSERT_EQ(MIGRATION_OK, sink.WaitStep());
    ASSERT_EQ(MIGRATION_OK, engine->startBackup());
    ASSERT_EQ(MIGRATION_OK, sink.WaitStep(60000));
    std::wstring folder = engine->backupFolder();
    ExchangeCards(kRate);
    ASSERT_EQ(MIGRATION_OK, engine->startConnect(L"0x1234"));
    ASSERT_EQ(MIGRATION_OK, sink.WaitStep());
    armed = true;
    ASSERT_EQ(MIGRATION_OK, engine->startRestore());
    EXPECT_EQ(MIGRATION_CANCELLED, sink.WaitStep(60000));
    EXPECT_EQ(2, engine->restoreCount());
    EXPECT_EQ(ReadTree(oldCard), ReadTree(newCard));
    EXPECT_EQ(folder, engine->keptBackupFolder());
    sink.onRecord = nullptr;
    engine->shutdown();
    engine.reset();
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.c_str()));
}

TEST_F(SimEngineTest, FailedDeviceReadFailsTheBackup)
{
    WriteTextFile(joinLocalPath(oldCard.c_str(), L"a.txt"), "a");
    ASSERT_TRUE(sim->SetStatusFault(device, "GET", 404, 0));
    ASSERT_EQ(MIGRATION_OK, engine->startConnect(L"0x1234"));
    ASSERT_EQ(MIGRATION_OK, sink.WaitStep());
    ASSERT_EQ(MIGRATION_OK, engine->startBackup());
    EXPECT_EQ(MIGRATION_BACKUP_FAILED, sink.WaitStep(60000));
}

TEST_F(SimEngineTest, UnknownDeviceDoesNotConnect)
{
    ASSERT_EQ(MIGRATION_OK, engine->startConnect(L"0x9999"));
    EXPECT_EQ(MIGRATION_NOT_CONNECTED, sink.WaitStep(60000));
}

TEST_F(SimEngineTest, PasswordFromTheWizardOpensTheDevice)
{
    ASSERT_TRUE(sim->SetPassword(device, L"secret", 10));
    ASSERT_EQ(MIGRATION_OK, engine->startConnect(L"0x1234"));
    ASSERT_TRUE(sink.WaitForPasswordRequest(30000));
    engine->setPassword(L"secret");
    EXPECT_EQ(MIGRATION_OK, sink.WaitStep(60000));
}

// Cancel on the password page before it exists: the wizard closes while the client's
// thread waits for the answer. Shutdown must end it all.
TEST_F(SimEngineTest, ShutdownWhileTheClientWaitsForAPassword)
{
    ASSERT_TRUE(sim->SetPassword(device, L"secret", 10));
    ASSERT_EQ(MIGRATION_OK, engine->startConnect(L"0x1234"));
    ASSERT_TRUE(sink.WaitForPasswordRequest(30000));
    DWORD started = GetTickCount();
    engine->shutdown();
    EXPECT_TRUE(engine->waitForWorker(0));
    EXPECT_LT(GetTickCount() - started, 30000u);
    int calls = sink.Calls();
    engine.reset();
    EXPECT_EQ(calls, sink.Calls());
}
