/*
 * Runs the wizard's sheet window and carries calls from worker threads to the thread that owns it.
 * Progress, step-done and password reports are posted and return at once; message boxes and the
 * folder browser are sent and block the caller until answered. Both routes take the window from
 * m_sinkWindow under m_sinkLock; OnSheetInitialized sets it and SheetGoing clears it.
 * ProcessWindowMessage turns the messages back into handler calls on the sheet's thread.
 */
#include "wizard/WizardImpl.h"

#include <shlobj.h>

#include "winui/AppModule.h"
#include "winui/Window.h"

namespace {

const UINT kHeaderBitmap = 202;
const UINT kWatermarkBitmap = 203;
const UINT kWizardIcon = 201;

}  // namespace

// One blocking request, built on the caller's stack. Its pointers stay valid because the caller
// waits in SendMessageW, or runs RunUiCall directly, until answer is filled in.
struct CWizardSheetBase::UiCall
{
    enum Kind { MESSAGE, BROWSE } kind;
    const wchar_t* caption;
    const wchar_t* text;
    UINT type;
    std::wstring* folder;
    INT_PTR answer;
};

CWizardSheetBase::CWizardSheetBase(CWizardEngine* engine, UINT titleId, const std::wstring& titleSuffix)
    : winui::CPropertySheetImplBase(nullptr, 0, nullptr),
      m_shared(engine, titleId, titleSuffix),
      m_sinkWindow(nullptr),
      m_sheetThread(0)
{
    SetWizard97(kHeaderBitmap, kWatermarkBitmap);
    m_psh.nStartPage = 0;
}

CWizardSheetBase::~CWizardSheetBase()
{
    // Once WM_DESTROY has been handled, this finds no window and returns.
    SheetGoing();
}

void CWizardSheetBase::OnSheetInitialized()
{
    {
        CriticalSectionGuard hold(m_sinkLock);
        m_sinkWindow = m_hWnd;
        m_sheetThread = GetCurrentThreadId();
    }
    HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    // An owned sheet is only centred on its owner; the icons are set just for a sheet without one.
    if (owner) {
        winui::CenterWindow(m_hWnd, owner);
        return;
    }
    winui::CAppModule* module = winui::CAppModule::Current();
    if (!module)
        return;
    // Both icons are kept in members because WM_SETICON does not copy them: the handles must last
    // as long as the window uses them.
    m_bigIcon = module->LoadIcon(kWizardIcon, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    m_smallIcon = module->LoadIcon(kWizardIcon, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
    if (m_bigIcon)
        ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_bigIcon.Get()));
    if (m_smallIcon)
        ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon.Get()));
}

// From here on nothing is posted to the window; records still queued are freed, since the
// platform would drop them with the window's queue.
void CWizardSheetBase::SheetGoing()
{
    HWND window;
    {
        CriticalSectionGuard hold(m_sinkLock);
        window = m_sinkWindow;
        m_sinkWindow = nullptr;
    }
    // PeekMessageW sees only the calling thread's queue, so the records can be drained only on the
    // window's own thread. For a window already destroyed the lookup gives 0, which matches no
    // thread.
    if (!window || GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId())
        return;
    MSG msg;
    while (::PeekMessageW(&msg, window, WM_WIZARD_PROGRESS, WM_WIZARD_PROGRESS, PM_REMOVE | PM_NOYIELD))
        delete reinterpret_cast<CProgressUpdateDetails*>(msg.lParam);
}

BOOL CWizardSheetBase::ProcessWindowMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                            DWORD dwMsgMapID)
{
    if (dwMsgMapID != 0)
        return FALSE;
    switch (uMsg) {
    case WM_WIZARD_PROGRESS:
        OnEngineProgress(wParam, lParam);
        lResult = 1;
        return TRUE;
    case WM_WIZARD_STEP_DONE:
        OnEngineStepDone(wParam, lParam);
        lResult = 1;
        return TRUE;
    case WM_WIZARD_PASSWORD:
        OnEnginePasswordRequest(wParam, lParam);
        lResult = 1;
        return TRUE;
    case WM_WIZARD_UI_CALL:
        if (lParam)
            RunUiCall(*reinterpret_cast<UiCall*>(lParam));
        lResult = 1;
        return TRUE;
    case WM_DESTROY:
        SheetGoing();
        return FALSE;  // the platform's sheet handling goes on
    default:
        return FALSE;
    }
}

void CWizardSheetBase::OnEngineProgress(WPARAM phase, LPARAM details)
{
    ForwardProgress(phase, reinterpret_cast<CProgressUpdateDetails*>(details));
}

void CWizardSheetBase::OnEngineStepDone(WPARAM, LPARAM) {}
void CWizardSheetBase::OnEnginePasswordRequest(WPARAM, LPARAM) {}

void CWizardSheetBase::ForwardProgress(WPARAM phase, CProgressUpdateDetails* details)
{
    if (!details)
        return;
    HWND page = m_hWnd ? PropSheet_GetCurrentPageHwnd(m_hWnd) : nullptr;
    // A successful post passes ownership to the page, which deletes the record after its hook has
    // run; otherwise the record still belongs here.
    if (!page || !::PostMessageW(page, WM_PAGE_PROGRESS, phase, reinterpret_cast<LPARAM>(details)))
        delete details;
}

bool CWizardSheetBase::PostToSheet(UINT message, WPARAM wParam, LPARAM lParam, bool* posted)
{
    // Held across the post so that SheetGoing cannot clear the window between the check and the
    // post: a record is either queued before the drain starts or refused. PostMessageW does not
    // wait for the receiver, so the lock is not held while the sheet's thread works.
    CriticalSectionGuard hold(m_sinkLock);
    *posted = false;
    if (!m_sinkWindow)
        return false;
    *posted = ::PostMessageW(m_sinkWindow, message, wParam, lParam) != FALSE;
    return true;
}

int CWizardSheetBase::OnProgress(int phase, CProgressUpdateDetails* details)
{
    bool posted;
    bool exists = PostToSheet(WM_WIZARD_PROGRESS, static_cast<WPARAM>(phase), reinterpret_cast<LPARAM>(details),
                              &posted);
    if (!posted)
        delete details;
    // A missing window counts as 1, like a delivered record; 0 means only that an existing window
    // did not take the post. OnStepDone and OnPasswordRequest answer by the same rule.
    if (!exists)
        return 1;
    return posted ? 1 : 0;
}

int CWizardSheetBase::OnStepDone(int phase, int result)
{
    bool posted;
    if (!PostToSheet(WM_WIZARD_STEP_DONE, static_cast<WPARAM>(phase), static_cast<LPARAM>(result), &posted))
        return 1;
    return posted ? 1 : 0;
}

int CWizardSheetBase::OnPasswordRequest(int triesAllowed, int triesLeft)
{
    bool posted;
    if (!PostToSheet(WM_WIZARD_PASSWORD, static_cast<WPARAM>(triesAllowed), static_cast<LPARAM>(triesLeft),
                     &posted))
        return 1;
    return posted ? 1 : 0;
}

int CWizardSheetBase::EnableCancel(bool enable)
{
    HWND window;
    {
        // Released before EnableWindow, which sends messages to the button and so waits for the
        // sheet's thread; that thread may itself be waiting for m_sinkLock in SheetGoing.
        CriticalSectionGuard hold(m_sinkLock);
        window = m_sinkWindow;
    }
    HWND button = window ? ::GetDlgItem(window, IDCANCEL) : nullptr;
    if (!button)
        return 0;
    ::EnableWindow(button, enable ? TRUE : FALSE);
    return 1;
}

void CWizardSheetBase::RunUiCall(UiCall& call)
{
    if (call.kind == UiCall::MESSAGE) {
        call.answer = ::MessageBoxW(m_hWnd, call.text ? call.text : L"", call.caption ? call.caption : L"",
                                    call.type);
        return;
    }
    // Stays 0 when the user cancels or the pick has no file-system path, and folder is then not
    // written.
    call.answer = 0;
    BROWSEINFOW info = BROWSEINFOW();
    info.hwndOwner = m_hWnd;
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE picked = ::SHBrowseForFolderW(&info);
    if (!picked)
        return;
    wchar_t path[MAX_PATH] = L"";
    if (::SHGetPathFromIDListW(picked, path) && path[0] && call.folder) {
        *call.folder = path;
        call.answer = 1;
    }
    ::CoTaskMemFree(picked);
}

int CWizardSheetBase::ShowMessage(const wchar_t* caption, const wchar_t* text, UINT type)
{
    // The answer starts at 0, so a send that fails because the window has just gone reads the same
    // as no sheet.
    UiCall call = {UiCall::MESSAGE, caption, text, type, nullptr, 0};
    HWND window;
    DWORD thread;
    {
        // The lock covers only the copying. A message box stays open as long as the user likes,
        // and holding the lock meanwhile would stall workers in PostToSheet and the sheet's thread
        // in SheetGoing.
        CriticalSectionGuard hold(m_sinkLock);
        window = m_sinkWindow;
        thread = m_sheetThread;
    }
    if (!window)
        return 0;
    if (thread == GetCurrentThreadId())
        RunUiCall(call);
    else
        ::SendMessageW(window, WM_WIZARD_UI_CALL, 0, reinterpret_cast<LPARAM>(&call));
    return static_cast<int>(call.answer);
}

bool CWizardSheetBase::BrowseForFolder(std::wstring* folder)
{
    UiCall call = {UiCall::BROWSE, nullptr, nullptr, 0, folder, 0};
    HWND window;
    DWORD thread;
    {
        CriticalSectionGuard hold(m_sinkLock);
        window = m_sinkWindow;
        thread = m_sheetThread;
    }
    if (!window || !folder)
        return false;
    // The sheet's own thread runs the browser directly; another thread blocks in the send until
    // the user has chosen, and only then is folder filled in.
    if (thread == GetCurrentThreadId())
        RunUiCall(call);
    else
        ::SendMessageW(window, WM_WIZARD_UI_CALL, 0, reinterpret_cast<LPARAM>(&call));
    return call.answer != 0;
}
