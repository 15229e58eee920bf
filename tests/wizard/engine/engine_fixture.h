// The engine over a FolderDevice, with a sink that records what reaches the wizard.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/DebugLogger.h"
#include "common/DebugLoggerThread.h"
#include "device/DeviceMonitor.h"
#include "folder_device.h"
#include "wizard/TarnwickEngine.h"

struct SinkRecord
{
    int phase;
    int kind;
    int task;
    std::wstring text;
    int position;
    int range;
    int subState;
};

class RecordingSink : public CWizardSink
{
public:
    int OnProgress(int phase, CProgressUpdateDetails* details) override;
    int OnStepDone(int phase, int result) override;
    int OnPasswordRequest(int triesAllowed, int triesLeft) override;
    int EnableCancel(bool) override { return 1; }
    int ShowMessage(const wchar_t* caption, const wchar_t* text, UINT type) override;
    bool BrowseForFolder(std::wstring* folder) override;

    // Waits for the next step result; -1 after the time-out.
    int WaitStep(DWORD ms = 20000);
    // Waits until the engine has asked for a password; false after the time-out.
    bool WaitForPasswordRequest(DWORD ms);
    std::vector<SinkRecord> Records();
    int PasswordRequests();
    int Calls();

    std::mutex lock;
    std::condition_variable changed;
    std::vector<SinkRecord> records;
    std::vector<std::pair<int, int> > steps;
    size_t stepsTaken = 0;
    std::vector<std::pair<int, int> > passwordRequests;
    std::vector<DWORD> uiCallThreads;
    std::wstring browseAnswer;
    int calls = 0;
    // Run for every progress record, on the thread that reports it (the worker).
    std::function<void(const SinkRecord&)> onRecord;
};

// Records the bypass switches of every monitor the guard makes.
struct BypassJournal
{
    static std::mutex lock;
    static std::vector<std::pair<uint32_t, bool> > calls;
    static CDeviceMonitor* Create();
    static void Clear();
};

// Every log text of the process, as the logger hands it to a sink.
class LogCapture : public DebugLogSink
{
public:
    void OnLogMessage(const wchar_t* text) override;
    bool Contains(const std::wstring& part);
    std::mutex lock;
    std::vector<std::wstring> texts;
};

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A new engine over device (the first card unless given).
    void MakeEngine(FolderDevice* device = nullptr);
    // Connects the engine to the device id and checks it worked.
    void Connect(const wchar_t* id = L"0x2A");
    int Backup();
    int Restore();
    // The second card in the same device.
    void ExchangeCards();

    std::wstring m_scratch;   // everything of the test lives here
    std::wstring m_base;      // the temporary folder the engine sees
    std::wstring m_oldTemp;
    std::unique_ptr<FolderDevice> m_device;   // the source card's device
    std::unique_ptr<FolderDevice> m_target;   // holds the new, empty card
    RecordingSink m_sink;
    std::unique_ptr<TarnwickEngine> m_engine;
    std::wstring m_sourceCard;  // local folder of the source card's "/SDCard"
    std::wstring m_targetCard;
    std::unique_ptr<DebugLogger> m_logger;
    LogCapture m_log;
};

uint32_t DroppedOf(device_file_access* client);
