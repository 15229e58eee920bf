// The file manager's one window: the local pane on the left, the device pane on the right,
// their path boxes and buttons, the menus, the two refresh timers and the device connection.
// MainDlg.cpp holds the set-up, menus, timers and teardown; MainDlgCommands.cpp the file
// commands; MainDlgMenus.cpp the context menus and the drag source; WizardLaunch.cpp the
// Tools command.
//
// The dialog lives on the entry routine's stack for the whole modal run, so its COM faces
// count no references.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <functional>
#include <string>
#include <vector>

#include "common/KeptQuit.h"
#include "dual_pane/DesktopPasswordFetch.h"
#include "dual_pane/DeviceConnection.h"
#include "dual_pane/DialogResizeEx.h"
#include "dual_pane/EditEnterComplete.h"
#include "dual_pane/EditRename.h"
#include "dual_pane/MainDialogLayout.h"
#include "dual_pane/ShellListTreeCtrl.h"
#include "dual_pane/resources/resource.h"
#include "winui/Dialog.h"
#include "winui/Handles.h"

namespace trovana {

// The path boxes send this on Enter, with the box as wParam.
const UINT WM_PATH_TYPED = WM_APP + 4;
const UINT WM_NOTHING_TO_DO = WM_APP + 2;
// A device rename held during a listing of the device pane, run once the listing is over.
const UINT WM_HELD_RENAME = WM_APP + 6;

const UINT_PTR TIMER_LOCAL_CHANGES = 1;
const UINT_PTR TIMER_DEVICE_CHANGES = 2;
const UINT REFRESH_TIMER_MS = 2000;

// The help topic: the help file (in the program's folder), "::/" and the page.
const wchar_t* const HELP_FILE = L"Quillon_Desktop_Software_Help.chm";
const wchar_t* const HELP_TOPIC_PAGE = L"Trovana_36919_11.html";

// Registers the main dialog's own window class (the dialog manager's procedure under a name
// of its own) once per process; false when it cannot be registered.
bool RegisterMainDialogClass();

class CMainDlg : public winui::CDialogImpl<CMainDlg>,
                 public CDialogResizeEx<CMainDlg>,
                 public IDropSource,
                 public DeviceConnectionHost
{
public:
    enum { IDD = IDD_MAIN };

    // The help opener: window, topic ("<help file>::/<page>"). Tests replace it.
    typedef std::function<void(HWND, const std::wstring&)> HelpOpener;
    // What a shell file operation is given; tests replace it to read or refuse it.
    typedef std::function<int(SHFILEOPSTRUCTW&)> FileOperation;

    // pin and connectString as the command line gave them (narrow text, may be empty).
    // desktop: the desktop password exchange; the desktop link's when null.
    CMainDlg(const std::string& pin, const std::string& connectString, DesktopPasswordSource* desktop = nullptr);
    ~CMainDlg() override;

    // Registers the window class first.
    INT_PTR DoModal(HWND owner);
    HWND Create(HWND owner);

    static const winui::DlgResizeMapEntry* GetDlgResizeMap() { return MainDialogResizeMap(); }
    static const SplitterMapEntry* GetSplitterMap() { return MainDialogSplitterMap(); }

    WINUI_BEGIN_MSG_MAP(CMainDlg)
        WINUI_MESSAGE_HANDLER(WM_COMMAND, OnCommandDuringListing)
        WINUI_MESSAGE_HANDLER(WM_PATH_TYPED, OnCommandDuringListing)
        WINUI_NOTIFY_HANDLER(IDC_DEVICE_PANE, LVN_ENDLABELEDITW, OnEndLabelEditDevice)
        WINUI_NOTIFY_HANDLER(IDC_LOCAL_PANE, LVN_ENDLABELEDITW, OnEndLabelEditLocal)
        WINUI_NOTIFY_HANDLER(IDC_DEVICE_PANE, NM_DBLCLK, OnDblClickDevice)
        WINUI_NOTIFY_HANDLER(IDC_DEVICE_PANE, LVN_KEYDOWN, OnKeyDownDevice)
        WINUI_NOTIFY_HANDLER(IDC_LOCAL_PANE, LVN_KEYDOWN, OnKeyDownLocal)
        WINUI_NOTIFY_HANDLER(IDC_LOCAL_PANE, NM_DBLCLK, OnDblClickLocal)
        WINUI_NOTIFY_HANDLER(IDC_DEVICE_PANE, LVN_BEGINDRAG, OnBeginDrag)
        WINUI_NOTIFY_HANDLER(IDC_LOCAL_PANE, LVN_BEGINDRAG, OnBeginDrag)
        WINUI_NOTIFY_HANDLER(IDC_DEVICE_PANE, NM_SETFOCUS, OnPaneFocus)
        WINUI_NOTIFY_HANDLER(IDC_LOCAL_PANE, NM_SETFOCUS, OnPaneFocus)
        WINUI_MESSAGE_HANDLER(WM_HELP, OnHelpMessage)
        WINUI_MESSAGE_HANDLER(WM_CONTEXTMENU, OnContextMenu)
        WINUI_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        WINUI_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        WINUI_COMMAND_ID_HANDLER(IDCANCEL, OnExit)
        WINUI_COMMAND_ID_HANDLER(ID_FILE_EXIT, OnExit)
        WINUI_COMMAND_HANDLER(IDC_LOCAL_UP, BN_CLICKED, OnLocalUp)
        WINUI_COMMAND_HANDLER(IDC_COPY_TO_PC, BN_CLICKED, OnCopyToPc)
        WINUI_COMMAND_HANDLER(IDC_COPY_TO_DEVICE, BN_CLICKED, OnCopyToDevice)
        WINUI_COMMAND_HANDLER(IDC_DEVICE_UP, BN_CLICKED, OnDeviceUp)
        WINUI_COMMAND_ID_HANDLER(ID_FILE_NEW_DEVICE_FOLDER, OnNewDeviceFolder)
        WINUI_COMMAND_ID_HANDLER(ID_FILE_NEW_LOCAL_FOLDER, OnNewLocalFolder)
        WINUI_COMMAND_ID_HANDLER(ID_FILE_DELETE, OnFileDelete)
        WINUI_COMMAND_ID_HANDLER(ID_FILE_RENAME, OnFileRename)
        WINUI_COMMAND_ID_HANDLER(ID_FILE_PROPERTIES, OnFileProperties)
        WINUI_COMMAND_ID_HANDLER(ID_EDIT_SELECT_ALL, OnSelectAll)
        WINUI_COMMAND_ID_HANDLER(ID_EDIT_CUT, OnEditCut)
        WINUI_COMMAND_ID_HANDLER(ID_EDIT_COPY, OnEditCopy)
        WINUI_COMMAND_ID_HANDLER(ID_EDIT_PASTE, OnEditPaste)
        WINUI_COMMAND_ID_HANDLER(ID_VIEW_THUMBNAILS, OnViewCommand)
        WINUI_COMMAND_ID_HANDLER(ID_VIEW_TILES, OnViewCommand)
        WINUI_COMMAND_ID_HANDLER(ID_VIEW_ICONS, OnViewCommand)
        WINUI_COMMAND_ID_HANDLER(ID_VIEW_LIST, OnViewCommand)
        WINUI_COMMAND_ID_HANDLER(ID_VIEW_DETAILS, OnViewCommand)
        WINUI_COMMAND_ID_HANDLER(ID_VIEW_REFRESH, OnNoAction)
        WINUI_COMMAND_ID_HANDLER(ID_VIEW_DEVICE_ONLY, OnNoAction)
        WINUI_COMMAND_ID_HANDLER(ID_TOOLS_WIZARD, OnToolsWizard)
        WINUI_COMMAND_ID_HANDLER(ID_HELP_CONTENTS, OnHelpCommand)
        WINUI_COMMAND_ID_HANDLER(ID_HELP_ABOUT, OnAbout)
        WINUI_MESSAGE_HANDLER(WM_TIMER, OnTimer)
        WINUI_MESSAGE_HANDLER(WM_INITMENU, OnInitMenu)
        WINUI_MESSAGE_HANDLER(WM_SHELL_NOTICE, OnShellNotice)
        WINUI_MESSAGE_HANDLER(WM_NOTHING_TO_DO, OnNothingToDo)
        WINUI_MESSAGE_HANDLER(WM_DEVICE_CLOSED, OnDeviceClosed)
        WINUI_MESSAGE_HANDLER(WM_PATH_TYPED, OnPathTyped)
        WINUI_MESSAGE_HANDLER(WM_DEVICE_ARRIVED, OnDeviceArrived)
        WINUI_MESSAGE_HANDLER(WM_HELD_RENAME, OnHeldRename)
        WINUI_MESSAGE_HANDLER(WM_DRAWITEM, OnMenuMessage)
        WINUI_MESSAGE_HANDLER(WM_MEASUREITEM, OnMenuMessage)
        WINUI_MESSAGE_HANDLER(WM_INITMENUPOPUP, OnMenuMessage)
        WINUI_MESSAGE_HANDLER(WM_MENUCHAR, OnMenuMessage)
        WINUI_CHAIN_MSG_MAP(CDialogResizeEx<CMainDlg>)
        WINUI_REFLECT_NOTIFICATIONS()
    WINUI_END_MSG_MAP()

    // IUnknown, IDropSource: no reference counts (see the file comment).
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP QueryContinueDrag(BOOL escapePressed, DWORD keyState) override;
    STDMETHODIMP GiveFeedback(DWORD effect) override;

    // DeviceConnectionHost.
    HWND DialogWindow() override { return m_hWnd; }
    bool FillDevicePane(IShellFolder* folder, LPCITEMIDLIST absolute, ULONG attributes) override;
    void ResetDevicePane() override;
    LPCITEMIDLIST DevicePaneFolder() override;
    std::wstring DevicePaneAddress() override;
    void SetDevicePath(const std::wstring& text) override;
    IUnknown* Identity() override { return static_cast<IDropSource*>(this); }

    // For tests and the wizard launch.
    CShellListTreeCtrl& DevicePane() { return m_devicePane; }
    CShellListTreeCtrl& LocalPane() { return m_localPane; }
    CDeviceConnection& Device() { return m_device; }
    bool WizardRunning() const { return m_wizardRunning; }
    void SetHelpOpener(const HelpOpener& opener) { m_helpOpener = opener; }
    void SetFileOperation(const FileOperation& operation) { m_fileOperation = operation; }
    // The wizard program started by the Tools command; "<program folder>TarnwickWizard.exe"
    // unless set.
    void SetWizardProgram(const std::wstring& path) { m_wizardProgram = path; }
    // The initialisation error box was shown and the dialog ended with -1.
    bool InitFailed() const { return m_initFailed; }

    // The menu enabling of WM_INITMENU, on menu.
    void UpdateMenu(HMENU menu);
    // True when the clipboard offers files (CF_HDROP) or file descriptors.
    static bool ClipboardHasFiles();
    // The local path rule after a change of the local pane's folder.
    void ApplyLocalPathRule(bool typed);
    // The wizard's command line and working folder for the program file name given.
    static bool WizardCommandLine(const std::wstring& ownFile, const std::wstring& className,
                                  std::wstring& application, std::wstring& commandLine,
                                  std::wstring& folder);

private:
    CMainDlg(const CMainDlg&) = delete;
    CMainDlg& operator=(const CMainDlg&) = delete;

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnExit(WORD, WORD, HWND, BOOL&);
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnInitMenu(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnShellNotice(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnNothingToDo(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnDeviceClosed(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDeviceArrived(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPathTyped(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMenuMessage(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnContextMenu(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnHelpMessage(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnHelpCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnAbout(WORD, WORD, HWND, BOOL&);
    LRESULT OnViewCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnNoAction(WORD, WORD, HWND, BOOL&) { return 0; }
    LRESULT OnPaneFocus(int, LPNMHDR, BOOL&);
    LRESULT OnToolsWizard(WORD, WORD, HWND, BOOL&);
    // A command that comes while the device pane lists a folder (from a message the
    // listing's wait dispatched) is held and posted again once the listing is over.
    LRESULT OnCommandDuringListing(UINT, WPARAM, LPARAM, BOOL&);

    // File commands (MainDlgCommands.cpp).
    LRESULT OnLocalUp(WORD, WORD, HWND, BOOL&);
    LRESULT OnDeviceUp(WORD, WORD, HWND, BOOL&);
    LRESULT OnCopyToPc(WORD, WORD, HWND, BOOL&);
    LRESULT OnCopyToDevice(WORD, WORD, HWND, BOOL&);
    LRESULT OnNewDeviceFolder(WORD, WORD, HWND, BOOL&);
    LRESULT OnNewLocalFolder(WORD, WORD, HWND, BOOL&);
    LRESULT OnFileDelete(WORD, WORD, HWND, BOOL&);
    LRESULT OnFileRename(WORD, WORD, HWND, BOOL&);
    LRESULT OnFileProperties(WORD, WORD, HWND, BOOL&);
    LRESULT OnSelectAll(WORD, WORD, HWND, BOOL&);
    LRESULT OnEditCut(WORD, WORD, HWND, BOOL&);
    LRESULT OnEditCopy(WORD, WORD, HWND, BOOL&);
    LRESULT OnEditPaste(WORD, WORD, HWND, BOOL&);
    LRESULT OnEndLabelEditDevice(int, LPNMHDR, BOOL&);
    LRESULT OnEndLabelEditLocal(int, LPNMHDR, BOOL&);
    LRESULT OnHeldRename(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDblClickDevice(int, LPNMHDR, BOOL&);
    LRESULT OnDblClickLocal(int, LPNMHDR, BOOL&);
    LRESULT OnKeyDownDevice(int, LPNMHDR, BOOL&);
    LRESULT OnKeyDownLocal(int, LPNMHDR, BOOL&);
    LRESULT OnBeginDrag(int, LPNMHDR, BOOL&);

    void FailInitialisation(HWND boxOwner);
    bool BindDeviceRoot();
    void CloseLocalChangeHandle();
    bool PaneHasFocus() const;
    bool DeviceHasFocus() const;
    CShellListTreeCtrl& FocusedPane();
    void CheckViewPosition(int mode);
    void ShowHelp();

    // One verb on the selection of pane; traces named by prefix when given.
    HRESULT InvokeOnSelection(CShellListTreeCtrl& pane, const char* verb, int show, const char* parameters,
                              const wchar_t* tracePrefix);
    // One verb on pane's folder itself (its view object).
    HRESULT InvokeOnFolder(CShellListTreeCtrl& pane, const char* verb, int show, const wchar_t* tracePrefix);
    void DeleteLocal();
    void RefreshDevicePane();
    // Held for the time of a listing of the device pane's folder.
    class DeviceListing
    {
    public:
        explicit DeviceListing(CMainDlg& dialog);
        ~DeviceListing();

    private:
        DeviceListing(const DeviceListing&) = delete;
        DeviceListing& operator=(const DeviceListing&) = delete;
        CMainDlg& m_dialog;
    };
    bool Listing() const { return m_listings > 0; }
    void HoldUntilListed(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void DeviceUp();
    void StartRename(CShellListTreeCtrl& pane, bool filtered);
    void PathTypedDevice();
    void PathTypedLocal();
    void OpenLocalFileItem(IShellFolder* folder, LPCITEMIDLIST relative);
    int RunFileOperation(SHFILEOPSTRUCTW& operation);
    void ShowPaneMenu(CShellListTreeCtrl& pane, POINT screen);
    void launchTarnwickWizard();
    bool WaitForProcess(HANDLE process, KeptQuit& quit);
    void ReconnectAfterWizard();
    // Runs the device connection's step (which may connect); an exit or the wizard asked
    // for meanwhile runs after it.
    void ConnectStep(const std::function<void()>& step);

    // Before the panes, so that it goes after them: their folders are the device folder's
    // last users, and letting go of them may still call its callback faces.
    DesktopLinkPasswordSource m_desktopLink;
    CDeviceConnection m_device;

    CShellListTreeCtrl m_devicePane;
    CShellListTreeCtrl m_localPane;
    winui::UniqueIcon m_upIcon;
    winui::UniqueIcon m_copyToDeviceIcon;
    winui::UniqueIcon m_copyToPcIcon;
    winui::UniqueIcon m_bigIcon;
    winui::UniqueIcon m_smallIcon;
    CEditEnterComplete m_devicePath;
    CEditEnterComplete m_localPath;
    HANDLE m_localChange = INVALID_HANDLE_VALUE;
    IContextMenu2* m_contextMenu = nullptr;
    CEditRename m_renameEdit;

    HelpOpener m_helpOpener;
    FileOperation m_fileOperation;
    std::wstring m_wizardProgram;
    bool m_wizardRunning = false;
    bool m_initFailed = false;
    // Set once the dialog is ending (exit, failed start, destruction): no reconnect after.
    bool m_ended = false;
    // Asked for while the device folder connects, whose wait dispatches messages: the
    // exit's command id (0: none) and the wizard, posted again once the attempt is over.
    WORD m_deferredExit = 0;
    bool m_deferredWizard = false;
    // Listings of the device pane under way (nested ones included), and the commands that
    // came meanwhile, in their order.
    int m_listings = 0;
    std::vector<MSG> m_held;
    // Device renames ended while a listing ran, in their order; each has its WM_HELD_RENAME
    // among the held messages. The folder is the one the item was shown from.
    struct HeldRename
    {
        vmo::ComPtr<IShellFolder> folder;
        CPidl relative;
        std::wstring name;
    };
    std::vector<HeldRename> m_heldRenames;
};

}  // namespace trovana
