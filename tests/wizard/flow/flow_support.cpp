/*
 * Stands in for the wizard's engine and device monitor with fakes, and drives the real property
 * sheet from a second thread. A test sets the fake results and devices, then RunWizardWithScript
 * shows the sheet on the calling thread while the script presses buttons and polls through
 * SheetDriver. Calls to the engine go into a list under a mutex, so the script can read them while
 * the wizard runs. UiThreadCalls takes code the other way, onto the thread that owns the sheet.
 * The device state is static and outlasts a test, so it has to be cleared between tests.
 */
#include "flow_support.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <thread>

#include "wizard/app/TarnwickWizard.h"

// Static, so a test can fill the list before a monitor exists and read the counters after it is
// gone. The listener is not owned: it is set by Initialize and null again once the monitor is
// destroyed.
std::vector<DeviceInfo> FakeDevices::devices;
IDeviceMonitorNotification* FakeDevices::listener = nullptr;
int FakeDevices::managerFlagOff = 0;
int FakeDevices::managerFlagOn = 0;

void FakeDevices::Clear()
{
    devices.clear();
    listener = nullptr;
    managerFlagOff = 0;
    managerFlagOn = 0;
}

winui::CAppModule& TestModule()
{
    static winui::CAppModule module;
    static bool ready = false;
    // The set-up runs on the first call only, so a language chosen later by a test survives
    // further calls until someone sets it back.
    if (!ready) {
        module.Init(GetModuleHandleW(nullptr));
        module.SetUiLanguage(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        ready = true;
    }
    return module;
}

bool ScriptedEngine::setSink(CWizardSink* s)
{
    sink = s;
    Record(L"setSink");
    return true;
}

// The start methods do no work: they log the call and return the scripted result at once, so any
// later progress has to come from the test through sink. An id of L"abc" is logged as L"connect
// abc"; null is spelled out because a std::wstring cannot be built from a null pointer.
MigrationResult ScriptedEngine::startConnect(const wchar_t* deviceId)
{
    Record(std::wstring(L"connect ") + (deviceId ? deviceId : L"(null)"));
    return connectResult;
}

MigrationResult ScriptedEngine::startBackup()
{
    Record(L"backup");
    return backupResult;
}

MigrationResult ScriptedEngine::startRestore()
{
    Record(L"restore");
    return restoreResult;
}

void ScriptedEngine::setPassword(const wchar_t* password)
{
    Record(std::wstring(L"password ") + (password ? password : L"(null)"));
}

void ScriptedEngine::cancel() { Record(L"cancel"); }
void ScriptedEngine::reset() { Record(L"reset"); }
void ScriptedEngine::shutdown() { Record(L"shutdown"); }

void ScriptedEngine::Record(const std::wstring& call)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back(call);
}

void ScriptedEngine::Clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.clear();
    sink = nullptr;
    connectResult = backupResult = restoreResult = MIGRATION_OK;
}

// Returns a copy made under the lock, so the caller can walk it while the wizard goes on
// recording.
std::vector<std::wstring> ScriptedEngine::Calls()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
}

// The mark is the index the next call will get: after three calls it is 3, and CallsSince(3)
// begins with the fourth.
size_t ScriptedEngine::Mark()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls.size();
}

std::vector<std::wstring> ScriptedEngine::CallsSince(size_t mark)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // The mark must not exceed the current size, so one taken before Clear is no longer valid. A
    // mark equal to the size gives an empty list.
    return std::vector<std::wstring>(m_calls.begin() + static_cast<std::ptrdiff_t>(mark), m_calls.end());
}

// Searches the whole history, so an equal call from an earlier step satisfies it at once. The lock
// is taken inside Calls and must not be held here, as std::mutex is not recursive.
bool ScriptedEngine::WaitForCall(const std::wstring& call, int ms)
{
    return WaitUntil([&] {
        for (const std::wstring& c : Calls())
            if (c == call)
                return true;
        return false;
    }, ms);
}

namespace {

class FakeMonitor : public CDeviceMonitor
{
public:
    bool EnumerateDevices(std::vector<DeviceInfo>& devices) override
    {
        // Hands out the list as it is now; a later change by the test shows only at the next
        // enumeration.
        devices = FakeDevices::devices;
        return true;
    }
    bool GetComPortSettings(std::vector<ComPortSettings>&) override { return false; }
    bool ConfigureComPort(int32_t, bool, int32_t, bool) override { return false; }
    bool GetComPorts(std::vector<int32_t>&) override { return false; }
    bool EnableComPort(int32_t, bool, int32_t) override { return false; }
    bool EnableComPorts(bool, const std::vector<int32_t>*) override { return false; }
    bool Initialize(IDeviceMonitorNotification* notification, bool) override
    {
        FakeDevices::listener = notification;
        return true;
    }
    bool SupportsUsb() override { return true; }
    bool EnableEvents(bool on) override { return on; }
    void EnableBypass(uint32_t, bool) override {}
    // The conditional yields a reference to one of the two counters, so SetManagerFlag(true)
    // raises managerFlagOn alone.
    void SetManagerFlag(bool on) override { ++(on ? FakeDevices::managerFlagOn : FakeDevices::managerFlagOff); }
    ~FakeMonitor() override
    {
        FakeDevices::listener = nullptr;
    }
};

const UINT WM_RUN_CALL = WM_APP + 77;

}  // namespace

// The caller owns the monitor. Deleting it through the base pointer runs ~FakeMonitor, which
// clears the listener.
CDeviceMonitor* CreateFakeMonitor()
{
    return new FakeMonitor();
}

DeviceInfo UsbDevice(uint32_t pin, const wchar_t* guid)
{
    DeviceInfo device;
    device.ConnectorType = 2;
    device.Pin = pin;
    device.Guid = guid;
    return device;
}

// Must run on the thread that is to execute the calls, because Windows delivers sent messages on
// the thread that created the window. The static initialiser registers the class once for all
// instances.
UiThreadCalls::UiThreadCalls()
{
    static ATOM atom = [] {
        WNDCLASSW wc = WNDCLASSW();
        wc.lpfnWndProc = &UiThreadCalls::Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VmoTestUiThreadCalls";
        return RegisterClassW(&wc);
    }();
    (void)atom;
    m_window = CreateWindowW(L"VmoTestUiThreadCalls", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
}

UiThreadCalls::~UiThreadCalls()
{
    if (m_window)
        DestroyWindow(m_window);
}

void UiThreadCalls::Run(const std::function<void()>& call)
{
    // SendMessageW returns only after Proc has run the call, which keeps the pointer to the
    // caller's function valid; a posted message could outlive it. It blocks for as long as the
    // owning thread does not handle messages.
    SendMessageW(m_window, WM_RUN_CALL, 0, reinterpret_cast<LPARAM>(&call));
}

LRESULT CALLBACK UiThreadCalls::Proc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_RUN_CALL) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 1;
    }
    return DefWindowProcW(hWnd, msg, wParam, lParam);
}

// Counts its sleeps, not the clock, so a wait can last longer than ms. With ms = 25 it checks at
// about 0, 10 and 20, then once more after the third sleep.
bool WaitUntil(const std::function<bool()>& done, int ms)
{
    for (int waited = 0; waited < ms; waited += 10) {
        if (done())
            return true;
        Sleep(10);
    }
    // Catches a condition that came true during the last sleep, and is the sole check when ms is
    // 0.
    return done();
}

HWND SheetDriver::CurrentPage() const
{
    return reinterpret_cast<HWND>(SendMessageW(m_sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}

int SheetDriver::CurrentPageId() const
{
    HWND page = CurrentPage();
    if (!page)
        return 0;
    // Goes from page window to index to dialog id; 0 means there is no current page or the sheet
    // does not know it.
    LRESULT index = SendMessageW(m_sheet, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(page), 0);
    if (index < 0)
        return 0;
    return static_cast<int>(SendMessageW(m_sheet, PSM_INDEXTOID, static_cast<WPARAM>(index), 0));
}

bool SheetDriver::WaitForPage(int id, int ms) const
{
    return WaitUntil([&] { return CurrentPageId() == id; }, ms);
}

bool SheetDriver::Usable(int buttonId) const
{
    HWND button = GetDlgItem(m_sheet, buttonId);
    return button && IsWindowVisible(button) && IsWindowEnabled(button);
}

std::string SheetDriver::Buttons() const
{
    std::string letters;
    if (Usable(kBackButton))
        letters += 'B';
    if (Usable(kNextButton))
        letters += 'N';
    if (Usable(kFinishButton))
        letters += 'F';
    return letters;
}

bool SheetDriver::WaitForButtons(const std::string& buttons, int ms) const
{
    return WaitUntil([&] { return Buttons() == buttons; }, ms);
}

// Looks on the current page, while ButtonText asks the sheet itself, which owns the wizard
// buttons. Text beyond 2047 characters is cut, and a missing control gives an empty string.
std::wstring SheetDriver::Text(int controlId) const
{
    wchar_t text[2048] = L"";
    GetDlgItemTextW(CurrentPage(), controlId, text, 2048);
    return text;
}

std::wstring SheetDriver::ButtonText(int buttonId) const
{
    wchar_t text[256] = L"";
    GetDlgItemTextW(m_sheet, buttonId, text, 256);
    return text;
}

bool SheetDriver::Visible(int controlId) const
{
    HWND control = GetDlgItem(CurrentPage(), controlId);
    return control && IsWindowVisible(control);
}

INT_PTR RunWizardWithScript(TarnwickWizard& wizard, const std::function<void(SheetDriver&)>& script)
{
    std::thread driver([&] {
        // The driver starts before DoModal has created the window, so it waits for a handle that
        // is also visible.
        ASSERT_TRUE(WaitUntil([&] { return wizard.m_hWnd && IsWindowVisible(wizard.m_hWnd); }));
        HWND sheet = wizard.m_hWnd;
        SheetDriver d(sheet);
        script(d);
        // If the script left the sheet open, DoModal would not return, so Finish is pressed up to
        // 50 times, 100 ms apart. A sheet the script closed skips the loop.
        for (int i = 0; i < 50 && IsWindow(sheet); ++i) {
            d.Press(PSBTN_FINISH);
            Sleep(100);
        }
    });
    INT_PTR result = wizard.DoModal(nullptr);
    // The thread uses the wizard and script by reference, so it has to end before this function
    // returns.
    driver.join();
    return result;
}
