// Fixtures for running the wizard in-process: a scripted engine that records what the
// page flow asks of it, a device monitor with a list of devices the test controls, a way
// to run code on the sheet's thread, and a driver for a modal sheet from another thread.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/DeviceMonitor.h"
#include "winui/AppModule.h"
#include "wizard/app/TarnwickEngineControl.h"

// The limit of a wait for what must come: only a hang reaches it, however busy the machine.
const int kHangMs = 60000;

// The process's module over this program's resources, in English unless a test chose.
winui::CAppModule& TestModule();

class ScriptedEngine : public TarnwickEngineControl
{
public:
    ScriptedEngine() : sink(nullptr), connectResult(MIGRATION_OK), backupResult(MIGRATION_OK),
                       restoreResult(MIGRATION_OK) {}

    bool setSink(CWizardSink* s) override;
    MigrationResult startConnect(const wchar_t* deviceId) override;
    MigrationResult startBackup() override;
    MigrationResult startRestore() override;
    void setPassword(const wchar_t* password) override;
    void cancel() override;
    void reset() override;
    void shutdown() override;
    std::wstring keptBackupFolder() override { return keptFolder; }

    // Forgets the calls and answers every start with MIGRATION_OK again.
    void Clear();
    std::vector<std::wstring> Calls();
    // Calls recorded since the mark, for checks of one step.
    size_t Mark();
    std::vector<std::wstring> CallsSince(size_t mark);
    bool WaitForCall(const std::wstring& call, int ms = kHangMs);

    CWizardSink* sink;
    MigrationResult connectResult;
    MigrationResult backupResult;
    MigrationResult restoreResult;
    std::wstring keptFolder;  // what keptBackupFolder answers

private:
    void Record(const std::wstring& call);
    std::mutex m_lock;
    std::vector<std::wstring> m_calls;
};

// The devices the fake monitor lists, and the page that listens to it.
struct FakeDevices
{
    static std::vector<DeviceInfo> devices;
    static IDeviceMonitorNotification* listener;
    static int managerFlagOff;
    static int managerFlagOn;
    static void Clear();
};
CDeviceMonitor* CreateFakeMonitor();
DeviceInfo UsbDevice(uint32_t pin, const wchar_t* guid = L"{guid}");

// Runs code on the thread that created it (which must pump messages: a modal sheet does).
class UiThreadCalls
{
public:
    UiThreadCalls();
    ~UiThreadCalls();
    void Run(const std::function<void()>& call);

private:
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
    HWND m_window;
};

bool WaitUntil(const std::function<bool()>& done, int ms = kHangMs);

// Driving a sheet from another thread, as a user would.
class SheetDriver
{
public:
    explicit SheetDriver(HWND sheet) : m_sheet(sheet) {}

    HWND Sheet() const { return m_sheet; }
    HWND CurrentPage() const;
    int CurrentPageId() const;
    bool WaitForPage(int id, int ms = kHangMs) const;
    // Whether a sheet button (IDCANCEL, or 0x3023 Back, 0x3024 Next, 0x3025 Finish) shows
    // and is enabled.
    bool Usable(int buttonId) const;
    // "BNF" letters of the usable wizard buttons, in that order.
    std::string Buttons() const;
    bool WaitForButtons(const std::string& buttons, int ms = kHangMs) const;
    std::wstring Text(int controlId) const;
    std::wstring ButtonText(int buttonId) const;
    bool Visible(int controlId) const;
    void Press(int psbtn) const { ::PostMessageW(m_sheet, PSM_PRESSBUTTON, static_cast<WPARAM>(psbtn), 0); }

private:
    HWND m_sheet;
};

class TarnwickWizard;

// Runs the wizard modally on this thread and the script on a driver thread; a script that
// stops early (a failed assertion) leaves the sheet to be finished here. The sheet's result.
INT_PTR RunWizardWithScript(TarnwickWizard& wizard, const std::function<void(SheetDriver&)>& script);

const int kBackButton = 0x3023;
const int kNextButton = 0x3024;
const int kFinishButton = 0x3025;
