// The Tools command: the card-switch wizard from the program's own folder, owned by this
// window, with the device folder let go while it runs and bound and connected again after.
#include "dual_pane/app/MainDlg.h"

#include <vector>

#include "dual_pane/TrovanaHelpers.h"

namespace trovana {

namespace {

const DWORD kOwnFileChars = 520;
const int kClassChars = 256;
const wchar_t* const kWizardFile = L"TarnwickWizard.exe";

}  // namespace

bool CMainDlg::WizardCommandLine(const std::wstring& ownFile, const std::wstring& className,
                                 std::wstring& application, std::wstring& commandLine, std::wstring& folder)
{
    application.clear();
    folder.clear();
    const size_t slash = ownFile.find_last_of(L"\\/");
    if (slash != std::wstring::npos) {
        folder = ownFile.substr(0, slash + 1);
        application = folder + kWizardFile;
    }
    commandLine = L"\"" + application + L"\"";
    if (!className.empty())
        commandLine += L" /parentclass " + className;
    return !application.empty();
}

bool CMainDlg::WaitForProcess(HANDLE process, KeptQuit& quit)
{
    // A quit request taken from the queue here belongs to the loop outside: the caller
    // posts it again when its work is done (at once it would come straight back here).
    bool ended = false;
    for (;;) {
        const DWORD result = MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT);
        if (result == WAIT_OBJECT_0) {
            ended = true;
            break;
        }
        if (result != WAIT_OBJECT_0 + 1)
            break;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (quit.Take(msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return ended;
}

LRESULT CMainDlg::OnToolsWizard(WORD, WORD, HWND, BOOL&)
{
    // A second start while one runs (a posted command) would bind the folder twice; while
    // the folder connects, the wizard starts once the attempt is over.
    if (m_device.state() == CDeviceConnection::CONNECTING)
        m_deferredWizard = true;
    else if (!m_wizardRunning)
        launchTarnwickWizard();
    return 0;
}

void CMainDlg::launchTarnwickWizard()
{
    std::wstring ownFile;
    {
        std::vector<wchar_t> path(kOwnFileChars + 1);
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), kOwnFileChars);
        if (n > 0 && n < kOwnFileChars)
            ownFile.assign(path.data(), n);
    }
    wchar_t className[kClassChars + 1] = L"";
    GetClassNameW(m_hWnd, className, kClassChars);
    std::wstring application, commandLine, folder;
    WizardCommandLine(ownFile, className, application, commandLine, folder);
    if (!m_wizardProgram.empty()) {
        application = m_wizardProgram;
        commandLine = L"\"" + application + L"\"" + (className[0] ? std::wstring(L" /parentclass ") + className : L"");
    }
    if (!application.empty() && GetFileAttributesW(application.c_str()) == INVALID_FILE_ATTRIBUTES)
        application.clear();

    KeptQuit quit;
    m_wizardRunning = true;
    m_devicePane.Clear(false);
    m_device.UpdateDeviceView();
    SetDevicePath(LoadResString(IDS_NO_DEVICE));
    // The wizard needs the device's channel: the folder lets go of it.
    m_device.ReleaseDeviceFolder();

    if (!application.empty()) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
        line.push_back(0);
        if (CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                           folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
            WaitForProcess(process.hProcess, quit);
            DWORD code = 0;
            if (GetExitCodeProcess(process.hProcess, &code))
                EnableWindow(m_hWnd, TRUE);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    if (IsWindow(m_hWnd) && !IsWindowEnabled(m_hWnd))
        EnableWindow(m_hWnd, TRUE);
    m_wizardRunning = false;
    // An exit while the wizard ran ends the dialog: it gets no connection again.
    if (!m_ended && m_hWnd)
        ReconnectAfterWizard();
    // After the reconnect, whose calls may run message loops of their own.
    quit.Repost();
}

void CMainDlg::ReconnectAfterWizard()
{
    if (!BindDeviceRoot()) {
        MessageBoxW(nullptr, LoadResString(IDS_INIT_ERROR).c_str(), LoadResString(IDS_ERROR).c_str(), MB_OK);
        return;
    }
    // Connects the attached device of the PIN and fills the pane; a failure leaves the
    // state at "not connected", so the next arrival tries again.
    ConnectStep([this] { m_device._update_connection(); });
}

}  // namespace trovana
