// The engine as the program builds it (the device-access library, the real client and
// device monitor) over the simulated device manager: backup, card exchange and restore
// end to end, the bypass guard as the device records it, the password hand-off, and a
// shutdown while the client waits for a password.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <memory>

#include "engine_fixture.h"
#include "standins/devicemanager/SimControl.h"
#include "standins/devicemanager/SimHost.h"
#include "wizard/LocalPath.h"

namespace {

class SimEngineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_HRESULT_SUCCEEDED(RegisterSimulatedDeviceManager()); }

    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        sim = SimulatedDeviceManager();
        ASSERT_NE(nullptr, sim);
        sim->Reset();
        scratch = MakeScratchFolder(L"sim");
        base = joinLocalPath(scratch.c_str(), L"temp");
        oldCard = joinLocalPath(scratch.c_str(), L"old");
        newCard = joinLocalPath(scratch.c_str(), L"new");
        CreateDirectoryW(base.c_str(), nullptr);
        CreateDirectoryW(oldCard.c_str(), nullptr);
        CreateDirectoryW(newCard.c_str(), nullptr);
        wchar_t old[MAX_PATH + 1] = L"";
        GetEnvironmentVariableW(L"TMP", old, MAX_PATH + 1);
        oldTemp = old;
        SetEnvironmentVariableW(L"TMP", (base + L"\\").c_str());

        SimDeviceSettings s;
        SimDefaultSettings(&s);
        s.pin = 0x1234;
        lstrcpynW(s.cardFolder, oldCard.c_str(), MAX_PATH);
        device = sim->AttachDevice(s);
        ASSERT_NE(0, device);
        engine.reset(new TarnwickEngine());
        engine->setSink(&sink);
    }

    void TearDown() override
    {
        if (engine) {
            engine->shutdown();
            engine.reset();
        }
        if (sim)
            sim->Reset();
        SetEnvironmentVariableW(L"TMP", oldTemp.empty() ? nullptr : oldTemp.c_str());
        deleteDirectoryTree(scratch.c_str(), true);
        CoUninitialize();
    }

    void ExchangeCards()
    {
        SimDeviceSettings s;
        ASSERT_TRUE(sim->GetDeviceSettings(device, &s));
        lstrcpynW(s.cardFolder, newCard.c_str(), MAX_PATH);
        ASSERT_TRUE(sim->SetDeviceSettings(device, s));
    }

    ISimulatedDeviceManager* sim = nullptr;
    long device = 0;
    std::wstring scratch, base, oldCard, newCard, oldTemp;
    RecordingSink sink;
    std::unique_ptr<TarnwickEngine> engine;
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
