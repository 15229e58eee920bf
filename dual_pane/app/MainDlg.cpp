#include "dual_pane/app/MainDlg.h"

#include <ole2.h>
#include <shlwapi.h>

#include <vector>

#include "common/RegistryKey.h"
#include "dual_pane/AboutDlg.h"
#include "dual_pane/Pidl.h"
#include "dual_pane/TrovanaHelpers.h"
#include "dual_pane/app/TrovanaProgram.h"
#include "winui/AppModule.h"

namespace trovana {

namespace {

const wchar_t* const kTrovanaKey = L"SOFTWARE\\Zeltronic\\Quillon\\Trovana";
const wchar_t* const kVirtualFolder = L"virtual_folder";
const size_t kVirtualFolderMax = 260;

// The card's own folder in the device pane's history: the device's root lists the card.
const size_t kCardDepth = 1;

// A listing that failed because its folder no longer exists.
bool IsGone(HRESULT hr)
{
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// View popup positions of the five modes: thumbnails, tiles, icons, list, details.
const int kViewMenuIndex = 2;

int ViewPosition(int mode)
{
    switch (mode) {
    case PANE_VIEW_THUMBNAILS: return 0;
    case PANE_VIEW_TILES: return 1;
    case PANE_VIEW_ICONS: return 2;
    case PANE_VIEW_LIST: return 3;
    default: return 4;
    }
}

int ViewModeOfCommand(WORD id)
{
    switch (id) {
    case ID_VIEW_THUMBNAILS: return PANE_VIEW_THUMBNAILS;
    case ID_VIEW_TILES: return PANE_VIEW_TILES;
    case ID_VIEW_ICONS: return PANE_VIEW_ICONS;
    case ID_VIEW_LIST: return PANE_VIEW_LIST;
    default: return PANE_VIEW_DETAILS;
    }
}

// HtmlHelpW from the system's help control, by full path; the topic file from the program's
// folder by full path, so neither is searched for in the current folder.
void OpenHelpTopic(HWND window, const std::wstring& topic)
{
    wchar_t system[MAX_PATH] = L"";
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    static HMODULE control = LoadLibraryW((std::wstring(system) + L"\\hhctrl.ocx").c_str());
    if (!control)
        return;
    typedef HWND(WINAPI * HtmlHelpProc)(HWND, LPCWSTR, UINT, DWORD_PTR);
    HtmlHelpProc proc = reinterpret_cast<HtmlHelpProc>(reinterpret_cast<void*>(GetProcAddress(control, "HtmlHelpW")));
    const UINT HH_DISPLAY_TOPIC_COMMAND = 0;
    if (proc)
        proc(window, (ProgramFolder() + topic).c_str(), HH_DISPLAY_TOPIC_COMMAND, 0);
}

}  // namespace

bool RegisterMainDialogClass()
{
    static const ATOM atom = [] {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        // Global, since the dialog manager looks the class up with the resource library's
        // instance when the template comes from there.
        wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
        wc.lpfnWndProc = DefDlgProcW;
        wc.cbWndExtra = DLGWINDOWEXTRA;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = L"" TROVANA_MAIN_CLASS;
        ATOM registered = RegisterClassExW(&wc);
        if (!registered && GetLastError() == ERROR_CLASS_ALREADY_EXISTS)
            registered = 1;
        return registered;
    }();
    return atom != 0;
}

CMainDlg::CMainDlg(const std::string& pin, const std::string& connectString, DesktopPasswordSource* desktop)
    : m_device(*this, desktop ? *desktop : static_cast<DesktopPasswordSource&>(m_desktopLink)),
      m_devicePane(PANE_DEVICE),
      m_localPane(PANE_LOCAL),
      m_devicePath(WM_PATH_TYPED),
      m_localPath(WM_PATH_TYPED)
{
    m_device.SetPinText(pin);
    m_device.SetConnectString(connectString);
    m_helpOpener = OpenHelpTopic;
}

CMainDlg::~CMainDlg()
{
    CloseLocalChangeHandle();
}

INT_PTR CMainDlg::DoModal(HWND owner)
{
    RegisterMainDialogClass();
    return winui::CDialogImpl<CMainDlg>::DoModal(owner);
}

HWND CMainDlg::Create(HWND owner)
{
    RegisterMainDialogClass();
    return winui::CDialogImpl<CMainDlg>::Create(owner);
}

STDMETHODIMP CMainDlg::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDropSource) {
        *out = static_cast<IDropSource*>(this);
        return S_OK;
    }
    // The device manager's and the shell folder's callbacks are the connection's faces.
    if (iid == IID_IDeviceManagerEvents || iid == IID_IVMOShellFolderNotify)
        return m_device.QueryInterface(iid, out);
    return E_NOINTERFACE;
}

void CMainDlg::ConnectStep(const std::function<void()>& step)
{
    step();
    // Still connecting: this step ran inside an attempt, whose own step posts them.
    if (m_device.state() == CDeviceConnection::CONNECTING || !m_hWnd)
        return;
    const WORD exit = m_deferredExit;
    const bool wizard = m_deferredWizard;
    m_deferredExit = 0;
    m_deferredWizard = false;
    // Posted, so that they run from the message loop once this handler has returned.
    if (exit)
        PostMessageW(m_hWnd, WM_COMMAND, exit, 0);
    else if (wizard)
        PostMessageW(m_hWnd, WM_COMMAND, ID_TOOLS_WIZARD, 0);
}

bool CMainDlg::FillDevicePane(IShellFolder* folder, LPCITEMIDLIST absolute, ULONG attributes)
{
    return m_devicePane.m_hWnd && m_devicePane.fillFromFolder(folder, absolute, attributes);
}

void CMainDlg::ResetDevicePane()
{
    if (m_devicePane.m_hWnd)
        m_devicePane.Clear(true);
}

LPCITEMIDLIST CMainDlg::DevicePaneFolder()
{
    return m_devicePane.Bound().pidl.Get();
}

std::wstring CMainDlg::DevicePaneAddress()
{
    return m_devicePane.m_hWnd ? m_devicePane.FolderDisplayName() : std::wstring();
}

void CMainDlg::SetDevicePath(const std::wstring& text)
{
    if (m_hWnd)
        SetDlgItemTextW(m_hWnd, IDC_DEVICE_PATH_BOX, text.c_str());
}

void CMainDlg::FailInitialisation(HWND boxOwner)
{
    m_initFailed = true;
    m_ended = true;
    MessageBoxW(boxOwner, LoadResString(IDS_INIT_ERROR).c_str(), LoadResString(IDS_ERROR).c_str(), MB_OK);
    // An empty dialog helps nobody: end the run as a failed creation.
    EndDialog(-1);
}

bool CMainDlg::BindDeviceRoot()
{
    RegistryKey key(kTrovanaKey, false);
    if (!key.Open(false)) {
        Trace(L"no key %s", kTrovanaKey);
        return false;
    }
    wchar_t name[kVirtualFolderMax + 1] = L"";
    if (!key.GetString(kVirtualFolder, name, kVirtualFolderMax + 1) || !name[0])
        return false;
    const HRESULT hr = m_device.BindDeviceFolder(name);
    if (FAILED(hr))
        Trace(L"the device folder %s could not be bound: %08X", name, static_cast<unsigned>(hr));
    return SUCCEEDED(hr);
}

LRESULT CMainDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    m_ended = false;
    // 1-3: the device's root folder, before anything is shown.
    if (!BindDeviceRoot()) {
        FailInitialisation(nullptr);
        return -1;
    }
    HWND owner = GetWindow(m_hWnd, GW_OWNER);
    {
        RECT dialog, around;
        GetWindowRect(m_hWnd, &dialog);
        if (!owner || !GetWindowRect(owner, &around))
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
        const int x = around.left + ((around.right - around.left) - (dialog.right - dialog.left)) / 2;
        const int y = around.top + ((around.bottom - around.top) - (dialog.bottom - dialog.top)) / 2;
        SetWindowPos(m_hWnd, nullptr, x < 0 ? 0 : x, y < 0 ? 0 : y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    HINSTANCE resources = ResourceInstance();
    m_bigIcon.Reset(static_cast<HICON>(LoadImageW(resources, MAKEINTRESOURCEW(IDI_TROVANA), IMAGE_ICON,
                                                  GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0)));
    m_smallIcon.Reset(static_cast<HICON>(LoadImageW(resources, MAKEINTRESOURCEW(IDI_TROVANA), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0)));
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_bigIcon.Get()));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon.Get()));

    m_devicePane.SetUp(GetDlgItem(m_hWnd, IDC_DEVICE_PANE));
    m_localPane.SetUp(GetDlgItem(m_hWnd, IDC_LOCAL_PANE));
    m_devicePane.SetFilterOptions(0);
    m_localPane.SetFilterOptions(FILTER_FILESYSTEM_ONLY);

    m_copyToDeviceIcon.Reset(static_cast<HICON>(LoadImageW(resources, MAKEINTRESOURCEW(IDI_COPY_TO_DEVICE), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE)));
    m_copyToPcIcon.Reset(static_cast<HICON>(LoadImageW(resources, MAKEINTRESOURCEW(IDI_COPY_TO_PC), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE)));
    m_upIcon.Reset(static_cast<HICON>(LoadImageW(resources, MAKEINTRESOURCEW(IDI_FOLDER_UP), IMAGE_ICON, 16, 16, 0)));
    SendDlgItemMessageW(m_hWnd, IDC_COPY_TO_DEVICE, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(m_copyToDeviceIcon.Get()));
    SendDlgItemMessageW(m_hWnd, IDC_COPY_TO_PC, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(m_copyToPcIcon.Get()));
    SendDlgItemMessageW(m_hWnd, IDC_DEVICE_UP, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(m_upIcon.Get()));
    SendDlgItemMessageW(m_hWnd, IDC_LOCAL_UP, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(m_upIcon.Get()));

    SetTimer(m_hWnd, TIMER_LOCAL_CHANGES, REFRESH_TIMER_MS, nullptr);
    SetTimer(m_hWnd, TIMER_DEVICE_CHANGES, REFRESH_TIMER_MS, nullptr);

    DlgResizeEx_Init(true, true, WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_THICKFRAME);

    m_localPane.FillSpecialFolder(CSIDL_DESKTOP);
    ApplyLocalPathRule(false);
    SHAutoComplete(GetDlgItem(m_hWnd, IDC_LOCAL_PATH_BOX), 0x50000009);

    m_devicePath.SubclassWindow(GetDlgItem(m_hWnd, IDC_DEVICE_PATH_BOX));
    m_localPath.SubclassWindow(GetDlgItem(m_hWnd, IDC_LOCAL_PATH_BOX));
    SetDevicePath(LoadResString(IDS_NO_DEVICE));
    CheckViewPosition(PANE_VIEW_DETAILS);
    if (owner)
        SetWindowLongPtrW(m_hWnd, GWL_STYLE, GetWindowLongPtrW(m_hWnd, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_MINIMIZEBOX));
    ShowWindow(m_hWnd, SW_SHOWNORMAL);

    if (!m_device.PinText().empty())
        m_device.fetchDesktopPassword();
    if (FAILED(m_device.CreateDeviceManager())) {
        FailInitialisation(m_hWnd);
        return -1;
    }
    ConnectStep([this] { m_device._update_connection(); });
    return TRUE;
}

LRESULT CMainDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
{
    m_ended = true;
    KillTimer(m_hWnd, TIMER_LOCAL_CHANGES);
    KillTimer(m_hWnd, TIMER_DEVICE_CHANGES);
    m_device.DeregisterNotices();
    CloseLocalChangeHandle();
    // Renames still held let go of their folders with the dialog's own.
    m_heldRenames.clear();
    m_device.ReleaseDeviceFolder();
    // The panes stop their workers as their windows go.
    handled = FALSE;
    return 0;
}

LRESULT CMainDlg::OnExit(WORD, WORD id, HWND control, BOOL&)
{
    // A cancel from a control (Escape in a path box carries none) is not an exit.
    if (id == IDCANCEL && control)
        return 0;
    // Not under the device folder's Connect: it runs on once this returns.
    if (m_device.state() == CDeviceConnection::CONNECTING) {
        m_deferredExit = id;
        return 0;
    }
    m_ended = true;
    m_device.ReleaseDeviceFolder();
    EndDialog(id);
    return 0;
}

void CMainDlg::CloseLocalChangeHandle()
{
    if (m_localChange != INVALID_HANDLE_VALUE) {
        FindCloseChangeNotification(m_localChange);
        m_localChange = INVALID_HANDLE_VALUE;
    }
}

void CMainDlg::ApplyLocalPathRule(bool typed)
{
    std::wstring path;
    const bool fileSystem = m_localPane.FolderPath(path);
    std::wstring text = fileSystem ? path : m_localPane.FolderDisplayName();
    if (!text.empty()) {
        wchar_t current[262] = L"";
        GetDlgItemTextW(m_hWnd, IDC_LOCAL_PATH_BOX, current, 262);
        const std::wstring box = current;
        // A typed network path keeps its two backslashes.
        if (typed && box.size() > 2 && box.compare(0, 2, L"\\\\") == 0 && text.compare(0, 2, L"\\\\") != 0)
            text = (text[0] == L'\\' ? L"\\" : L"\\\\") + text;
        SetDlgItemTextW(m_hWnd, IDC_LOCAL_PATH_BOX, text.c_str());
    }
    CloseLocalChangeHandle();
    if (fileSystem) {
        m_localChange = FindFirstChangeNotificationW(path.c_str(), FALSE,
                                                     FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
        if (m_localChange == INVALID_HANDLE_VALUE)
            Trace(L"Unable to monitor directory\n");
    }
}

LRESULT CMainDlg::OnTimer(UINT, WPARAM id, LPARAM, BOOL& handled)
{
    if (id == TIMER_LOCAL_CHANGES) {
        if (m_localChange != INVALID_HANDLE_VALUE && WaitForSingleObject(m_localChange, 0) != WAIT_TIMEOUT) {
            m_localPane.Refresh();
            FindNextChangeNotification(m_localChange);
        }
    } else if (id == TIMER_DEVICE_CHANGES) {
        if (m_devicePane.Bound().spFolder && IsWindowEnabled(m_hWnd)) {
            vmo::ComPtr<IDeviceFolder> folder;
            VARIANT_BOOL changed = VARIANT_FALSE;
            if (SUCCEEDED(m_devicePane.Bound().spFolder->QueryInterface(IID_IDeviceFolder, folder.ReceiveVoid())) &&
                folder && SUCCEEDED(folder->HasChanged(&changed)) && changed)
                RefreshDevicePane();
        }
    } else {
        handled = FALSE;
    }
    return 0;
}

CMainDlg::DeviceListing::DeviceListing(CMainDlg& dialog) : m_dialog(dialog)
{
    ++m_dialog.m_listings;
}

CMainDlg::DeviceListing::~DeviceListing()
{
    if (--m_dialog.m_listings > 0)
        return;
    std::vector<MSG> held;
    held.swap(m_dialog.m_held);
    for (const MSG& msg : held)
        PostMessageW(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

void CMainDlg::HoldUntilListed(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg = {};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    m_held.push_back(msg);
}

LRESULT CMainDlg::OnCommandDuringListing(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    // Menus, accelerators, buttons and typed paths; a control's other notices pass.
    const bool command = message == WM_PATH_TYPED || lParam == 0 || HIWORD(wParam) == BN_CLICKED;
    if (!Listing() || !command) {
        handled = FALSE;
        return 0;
    }
    // Run now, its device request would be refused (the listing holds the device) and the
    // command lost.
    HoldUntilListed(m_hWnd, message, wParam, lParam);
    return 0;
}

void CMainDlg::RefreshDevicePane()
{
    // The window stays enabled: the listing's wait keeps input queued for later, and a drop
    // from another program reaches the pane (and is told why it cannot be done now).
    DeviceListing listing(*this);
    // A folder that is gone (another card was put in) would keep showing what it held: the
    // card's root shows the card that is there, or the device's root when the card has gone
    // or changed its name too.
    if (!m_devicePane.Refresh() && IsGone(m_devicePane.ListResult())) {
        if (m_devicePane.Back(kCardDepth) || (IsGone(m_devicePane.ListResult()) && m_devicePane.Back(0)))
            m_device.UpdateDeviceView();
    }
}

LRESULT CMainDlg::OnShellNotice(UINT, WPARAM, LPARAM events, BOOL&)
{
    // The device folder's values (0x1000 relists, 0x800 the item states), which are not the
    // platform header's constants of those meanings.
    if (events == VMO_NOTICE_ITEM_STATES)
        m_devicePane.RefreshItemStates();
    else if (events == VMO_NOTICE_RELIST && m_devicePane.Bound().spFolder)
        RefreshDevicePane();
    return 1;
}

LRESULT CMainDlg::OnDeviceClosed(UINT, WPARAM, LPARAM, BOOL&)
{
    return m_device.OnConnectionClosed();
}

LRESULT CMainDlg::OnDeviceArrived(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
{
    // While the wizard runs the device belongs to it; the launch reconnects afterwards.
    if (m_wizardRunning)
        return 1;
    ConnectStep([&] { m_device.OnDeviceUpdate(wParam, lParam); });
    return 1;
}

bool CMainDlg::PaneHasFocus() const
{
    HWND focus = GetFocus();
    return focus && (focus == m_devicePane.m_hWnd || focus == m_localPane.m_hWnd);
}

bool CMainDlg::DeviceHasFocus() const
{
    HWND focus = GetFocus();
    return focus && focus == m_devicePane.m_hWnd;
}

CShellListTreeCtrl& CMainDlg::FocusedPane()
{
    return DeviceHasFocus() ? m_devicePane : m_localPane;
}

bool CMainDlg::ClipboardHasFiles()
{
    vmo::ComPtr<IDataObject> data;
    if (FAILED(OleGetClipboard(data.Receive())) || !data)
        return false;
    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    if (data->QueryGetData(&format) == S_OK)
        return true;
    format.cfFormat = static_cast<CLIPFORMAT>(FileGroupDescriptorFormat());
    return data->QueryGetData(&format) == S_OK;
}

void CMainDlg::UpdateMenu(HMENU menu)
{
    if (!menu)
        return;
    const bool pane = PaneHasFocus();
    const bool local = pane && !DeviceHasFocus();
    const UINT onPane = pane ? MF_ENABLED : MF_GRAYED;
    EnableMenuItem(menu, ID_FILE_RENAME, MF_BYCOMMAND | onPane);
    EnableMenuItem(menu, ID_FILE_DELETE, MF_BYCOMMAND | onPane);
    EnableMenuItem(menu, ID_EDIT_COPY, MF_BYCOMMAND | onPane);
    EnableMenuItem(menu, ID_EDIT_CUT, MF_BYCOMMAND | onPane);
    EnableMenuItem(menu, ID_FILE_PROPERTIES, MF_BYCOMMAND | (local ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, ID_EDIT_PASTE, MF_BYCOMMAND | (pane && ClipboardHasFiles() ? MF_ENABLED : MF_GRAYED));
    DeleteMenu(menu, ID_EDIT_SEARCH, MF_BYCOMMAND);
    DeleteMenu(menu, ID_TOOLS_CONVERSION, MF_BYCOMMAND);
    EnableMenuItem(menu, ID_TOOLS_WIZARD, MF_BYCOMMAND | MF_ENABLED);
}

LRESULT CMainDlg::OnInitMenu(UINT, WPARAM menu, LPARAM, BOOL&)
{
    UpdateMenu(reinterpret_cast<HMENU>(menu));
    return 0;
}

void CMainDlg::CheckViewPosition(int mode)
{
    HMENU view = GetSubMenu(GetMenu(m_hWnd), kViewMenuIndex);
    if (view)
        CheckMenuRadioItem(view, 0, 4, ViewPosition(mode), MF_BYPOSITION);
}

LRESULT CMainDlg::OnViewCommand(WORD, WORD id, HWND, BOOL&)
{
    const int mode = ViewModeOfCommand(id);
    FocusedPane().SetViewMode(mode, true);
    CheckViewPosition(mode);
    return 0;
}

LRESULT CMainDlg::OnPaneFocus(int, LPNMHDR, BOOL& handled)
{
    CheckViewPosition(FocusedPane().ViewMode());
    handled = FALSE;
    return 0;
}

void CMainDlg::ShowHelp()
{
    if (m_helpOpener)
        m_helpOpener(m_hWnd, std::wstring(HELP_FILE) + L"::/" + HELP_TOPIC_PAGE);
}

LRESULT CMainDlg::OnHelpMessage(UINT, WPARAM, LPARAM, BOOL&)
{
    ShowHelp();
    return TRUE;
}

LRESULT CMainDlg::OnHelpCommand(WORD, WORD, HWND, BOOL&)
{
    ShowHelp();
    return 0;
}

LRESULT CMainDlg::OnAbout(WORD, WORD, HWND, BOOL&)
{
    dialog_about about;
    about.DoModal(m_hWnd);
    return 0;
}

}  // namespace trovana
