// The main dialog's file commands: verbs on a pane's selection or folder, copies between the
// panes, local delete and rename through the shell's file operation, device rename, new
// folders, keys and double-clicks, and typed paths. The shell folders do the file work.
#include "dual_pane/app/MainDlg.h"

#include <shellapi.h>

#include <cwchar>
#include <vector>

#include "dual_pane/NewFolderDlg.h"
#include "dual_pane/Pidl.h"
#include "dual_pane/TrovanaHelpers.h"

namespace trovana {

namespace {

const int kRenameLimit = 260;
// GetWindowTextW counts the terminator in this size, so BoxText reads at most 260 characters and
// cuts longer text off.
const size_t kPathBoxChars = 261;

// A wait cursor for one command.
class WaitCursor
{
public:
    // SetCursor hands back the cursor it replaces. The destructor restores it on whatever path the
    // command leaves by, early returns included.
    WaitCursor() : m_previous(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
    ~WaitCursor() { SetCursor(m_previous); }

private:
    HCURSOR m_previous;
};

// Text of the ANSI code page; false when a character had no exact form there (a best-fit
// letter would name another folder just as a question mark would).
bool ToAnsiExactly(const std::wstring& text, std::string& out)
{
    BOOL lossy = FALSE;
    // A length of -1 makes the count include the terminator: "abc" gives n = 4, the second call
    // fills four bytes, and the resize trims the result to three. An empty text gives n = 1 and an
    // empty result, which counts as exact.
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, nullptr, 0, nullptr, &lossy);
    if (n <= 0)
        return false;
    out.assign(static_cast<size_t>(n), '\0');
    lossy = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, &out[0], n, nullptr, &lossy);
    out.resize(static_cast<size_t>(n - 1));
    return !lossy;
}

std::wstring BoxText(HWND box)
{
    // The buffer is zeroed and one character longer than the size passed on, so the text is
    // terminated even when the box is missing or empty.
    wchar_t text[kPathBoxChars + 1] = L"";
    GetWindowTextW(box, text, static_cast<int>(kPathBoxChars));
    return text;
}

bool HoldsPathSeparator(const wchar_t* name)
{
    for (const wchar_t* p = name; *p; ++p)
        if (*p == L'\\' || *p == L'/')
            return true;
    return false;
}

// The shell's file operation matches a name with * or ? against the folder's files, so a
// rename to one would replace the file it matched.
bool HoldsWildcard(const wchar_t* name)
{
    return wcspbrk(name, L"*?") != nullptr;
}

// Runs a verb by its narrow name on a context menu already obtained. The trace is written on
// failure alone, and only for callers that pass a prefix; the result goes back unchanged.
HRESULT InvokeVerb(IContextMenu* menu, HWND owner, const char* verb, const char* parameters, int show,
                   const wchar_t* tracePrefix)
{
    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof(info);
    info.hwnd = owner;
    info.lpVerb = verb;
    info.lpParameters = parameters;
    info.nShow = show;
    const HRESULT hr = menu->InvokeCommand(&info);
    if (FAILED(hr) && tracePrefix)
        Trace(L"%s, InvokeCommand failed.\n", tracePrefix);
    return hr;
}

}  // namespace

// The single way to the shell's file operation, so that a test's replacement catches local deletes
// and renames alike. Zero means success, but a cancel by the user is reported separately in
// fAnyOperationsAborted.
int CMainDlg::RunFileOperation(SHFILEOPSTRUCTW& operation)
{
    return m_fileOperation ? m_fileOperation(operation) : SHFileOperationW(&operation);
}

// Asks the pane's bound folder for the context menu of the selected items and invokes the verb on
// it, so the folder's own code does the work. An empty selection gives S_FALSE, which is not a
// failure and leaves no trace; a pane without a bound folder gives E_FAIL.
HRESULT CMainDlg::InvokeOnSelection(CShellListTreeCtrl& pane, const char* verb, int show, const char* parameters,
                                    const wchar_t* tracePrefix)
{
    IShellFolder* folder = pane.Bound().spFolder.Get();
    if (!folder) {
        if (tracePrefix)
            Trace(L"%s::listCtrl->m_si.spFolder is NULL \n", tracePrefix);
        return E_FAIL;
    }
    CPidlList selection;
    if (!pane.Selection(selection, LVNI_SELECTED) || selection.Count() == 0)
        return S_FALSE;
    vmo::ComPtr<IContextMenu> menu;
    HRESULT hr = folder->GetUIObjectOf(m_hWnd, selection.Count(), selection.ConstItems(), IID_IContextMenu, nullptr,
                                       menu.ReceiveVoid());
    if (FAILED(hr) || !menu) {
        if (tracePrefix)
            Trace(L"%s, GetUIObjectOf failed \n", tracePrefix);
        // A folder may report success and still hand out no menu. That case becomes E_NOINTERFACE,
        // so the caller does not take it for a verb that ran.
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    return InvokeVerb(menu.Get(), m_hWnd, verb, parameters, show, tracePrefix);
}

// For verbs that act on the folder being shown rather than on items in it, such as paste and new
// folder. The menu comes from CreateViewObject, so the selection plays no part.
HRESULT CMainDlg::InvokeOnFolder(CShellListTreeCtrl& pane, const char* verb, int show, const wchar_t* tracePrefix)
{
    IShellFolder* folder = pane.Bound().spFolder.Get();
    if (!folder) {
        if (tracePrefix)
            Trace(L"%s::listCtrl->m_si.spFolder is NULL \n", tracePrefix);
        return E_FAIL;
    }
    vmo::ComPtr<IContextMenu> menu;
    HRESULT hr = folder->CreateViewObject(m_hWnd, IID_IContextMenu, menu.ReceiveVoid());
    if (FAILED(hr) || !menu) {
        if (tracePrefix)
            Trace(L"%s, CreateViewObject failed \n", tracePrefix);
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    return InvokeVerb(menu.Get(), m_hWnd, verb, nullptr, show, tracePrefix);
}

// Copies the device selection to the folder the local pane shows. The target path travels as the
// verb's parameter, and the device folder does the copying.
LRESULT CMainDlg::OnCopyToPc(WORD, WORD, HWND, BOOL&)
{
    if (SendMessageW(m_devicePane.m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0) == 0)
        return 0;
    std::wstring target;
    if (!m_localPane.FolderPath(target))
        return 0;
    // The verb takes narrow text: a folder the code page cannot spell goes by its short
    // name, or not at all, never as a path of question marks that names another folder.
    std::string narrow;
    if (!ToAnsiExactly(target, narrow)) {
        wchar_t shortPath[MAX_PATH] = L"";
        // GetShortPathNameW returns 0 on failure, and the size it needs when the buffer is too
        // small, so n >= MAX_PATH is a failure too. The short name is checked for an exact form as
        // well, because a volume may hold no short names or ones with characters outside the code
        // page.
        const DWORD n = GetShortPathNameW(target.c_str(), shortPath, MAX_PATH);
        if (n == 0 || n >= MAX_PATH || !ToAnsiExactly(shortPath, narrow)) {
            Trace(L"copy_to_local: the local folder %s has no form in the ANSI code page\n", target.c_str());
            return 0;
        }
    }
    InvokeOnSelection(m_devicePane, VMO_VERB_COPY_TO_LOCAL, 0, narrow.c_str(), nullptr);
    return 0;
}

// The opposite direction uses no verb: the local selection is wrapped in a data object, and the
// device folder is asked to copy that in.
LRESULT CMainDlg::OnCopyToDevice(WORD, WORD, HWND, BOOL&)
{
    CPidlList selection;
    if (!m_localPane.Selection(selection, LVNI_SELECTED) || selection.Count() == 0)
        return 0;
    // Without a bound folder the local pane shows the Desktop, so its items are relative to the
    // desktop folder, and that folder must supply their data object.
    vmo::ComPtr<IShellFolder> local = m_localPane.Bound().spFolder;
    if (!local && FAILED(SHGetDesktopFolder(local.Receive())))
        return 0;
    vmo::ComPtr<IDataObject> data;
    if (FAILED(local->GetUIObjectOf(m_hWnd, selection.Count(), selection.ConstItems(), IID_IDataObject, nullptr,
                                    data.ReceiveVoid())) ||
        !data)
        return 0;
    IShellFolder* device = m_devicePane.Bound().spFolder.Get();
    // Being bound is not enough: the folder must offer IDeviceFolder, since CopyIn belongs to that
    // interface.
    vmo::ComPtr<IDeviceFolder> target;
    if (!device || FAILED(device->QueryInterface(IID_IDeviceFolder, target.ReceiveVoid())) || !target)
        return 0;
    target->CopyIn(data.Get(), 0, m_hWnd);
    return 0;
}

LRESULT CMainDlg::OnNewDeviceFolder(WORD, WORD, HWND, BOOL&)
{
    IShellFolder* folder = m_devicePane.Bound().spFolder.Get();
    // The interface serves as a test here: the verb is sent only when the pane's folder is a
    // device folder. The creation itself goes through the folder's menu.
    vmo::ComPtr<IDeviceFolder> device;
    if (folder && SUCCEEDED(folder->QueryInterface(IID_IDeviceFolder, device.ReceiveVoid())) && device)
        InvokeOnFolder(m_devicePane, VMO_VERB_CREATE_FOLDER, 0, nullptr);
    return 0;
}

LRESULT CMainDlg::OnNewLocalFolder(WORD, WORD, HWND, BOOL&)
{
    std::wstring folder;
    if (!m_localPane.FolderPath(folder)) {
        // Without a bound folder the pane shows the Desktop.
        if (m_localPane.Bound().spFolder)
            return 0;
        wchar_t desktop[MAX_PATH] = L"";
        if (!SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, FALSE))
            return 0;
        folder = desktop;
    }
    // Leaves room for the folder and a separator. A folder of 8 characters gives a limit of 251,
    // and 8 + 1 + 251 = 260 is the longest path that passes the size check below. A root such as
    // "C:\" already ends in a separator and gets no second one.
    const int limit = 259 - static_cast<int>(folder.size());
    if (limit <= 0) {
        // No name fits: an edit limit of 0 would mean no limit at all.
        ShowSystemError(m_hWnd, ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    CNewFolderDlg prompt(limit);
    if (prompt.DoModal(GetActiveWindow()) == IDOK) {
        std::wstring path = folder;
        if (path.empty() || path.back() != L'\\')
            path += L'\\';
        path += prompt.Name();
        if (path.size() > 260)
            ShowSystemError(m_hWnd, ERROR_FILENAME_EXCED_RANGE);
        else if (!CreateDirectoryW(path.c_str(), nullptr))
            ShowSystemError(m_hWnd, GetLastError());
    }
    // Runs after a cancel or an error too, so the pane shows what the folder holds now.
    m_localPane.Refresh();
    return 0;
}

// Gathers the paths of all selected items first and starts one file operation for the lot, so an
// early return in the loop leaves every file in place.
void CMainDlg::DeleteLocal()
{
    CPidlList selection;
    if (!m_localPane.Selection(selection, LVNI_SELECTED) || selection.Count() == 0)
        return;
    CFileList files(selection.Count());
    if (!files.IsValid())
        return;
    int index = -1;
    // The search begins after the index given, so -1 starts at the top and each hit is the next
    // starting point. With items 2 and 5 selected it yields 2, 5 and then -1, which ends the loop.
    while ((index = static_cast<int>(SendMessageW(m_localPane.m_hWnd, LVM_GETNEXTITEM, index, LVNI_SELECTED))) != -1) {
        std::wstring path;
        // One item without a file-system path (the computer folder) stops the whole delete.
        if (!m_localPane.ItemPath(index, path) || !files.Append(path))
            return;
    }
    SHFILEOPSTRUCTW operation = {};
    operation.hwnd = m_hWnd;
    operation.wFunc = FO_DELETE;
    operation.pFrom = files.Buffer();
    // FOF_ALLOWUNDO sends the files to the Recycle Bin where that is possible, instead of removing
    // them for good.
    operation.fFlags = FOF_ALLOWUNDO | FOF_MULTIDESTFILES;
    RunFileOperation(operation);
    // The result is not looked at: the user may have stopped the operation half way, and the
    // refresh shows what is left in either case.
    m_localPane.Refresh();
}

LRESULT CMainDlg::OnFileDelete(WORD, WORD, HWND, BOOL&)
{
    // The focus decides which side loses files. When it is in neither list, for example in a path
    // box or a label's edit control, nothing is deleted. The null check keeps a missing focus from
    // matching a pane that has no window.
    HWND focus = GetFocus();
    if (focus && focus == m_devicePane.m_hWnd)
        InvokeOnSelection(m_devicePane, VMO_VERB_DELETE, 0, nullptr, nullptr);
    else if (focus && focus == m_localPane.m_hWnd)
        DeleteLocal();
    return 0;
}

LRESULT CMainDlg::OnSelectAll(WORD, WORD, HWND, BOOL&)
{
    if (!PaneHasFocus())
        return 0;
    LVITEMW item = {};
    item.stateMask = LVIS_SELECTED;
    item.state = LVIS_SELECTED;
    // Index -1 addresses all items at once. The mask holds the selected bit alone, so the focused
    // item stays as it was.
    SendMessageW(FocusedPane().m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
    return 0;
}

// Starts label editing on the first selected item; further selected items are not renamed. The
// rename itself happens in the end-of-edit handler of the pane concerned.
void CMainDlg::StartRename(CShellListTreeCtrl& pane, bool filtered)
{
    const int index = static_cast<int>(SendMessageW(pane.m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (index < 0)
        return;
    // The list view must have the focus before LVM_EDITLABELW, or it does not open the edit
    // control.
    SetFocus(pane.m_hWnd);
    HWND edit = reinterpret_cast<HWND>(SendMessageW(pane.m_hWnd, LVM_EDITLABELW, index, 0));
    if (!edit)
        return;
    if (filtered) {
        // m_renameEdit wraps one window at a time, so it lets go of an earlier edit control before
        // it takes the new one. The end-of-edit handlers release it in the normal course.
        if (m_renameEdit.m_hWnd)
            m_renameEdit.UnsubclassWindow();
        m_renameEdit.SubclassWindow(edit);
    }
    SendMessageW(edit, EM_LIMITTEXT, kRenameLimit, 0);
}

LRESULT CMainDlg::OnFileRename(WORD, WORD, HWND, BOOL&)
{
    StartRename(FocusedPane(), false);
    return 0;
}

LRESULT CMainDlg::OnFileProperties(WORD, WORD, HWND, BOOL&)
{
    InvokeOnSelection(FocusedPane(), VMO_VERB_PROPERTIES, SW_SHOWNORMAL, nullptr, L"OnFileProperties");
    return 0;
}

LRESULT CMainDlg::OnEditCut(WORD, WORD, HWND, BOOL&)
{
    InvokeOnSelection(FocusedPane(), VMO_VERB_CUT, SW_SHOWNORMAL, nullptr, L"OnEditCut");
    return 0;
}

LRESULT CMainDlg::OnEditCopy(WORD, WORD, HWND, BOOL&)
{
    InvokeOnSelection(FocusedPane(), VMO_VERB_COPY, SW_SHOWNORMAL, nullptr, L"OnEditCopy");
    return 0;
}

LRESULT CMainDlg::OnEditPaste(WORD, WORD, HWND, BOOL&)
{
    InvokeOnFolder(FocusedPane(), VMO_VERB_PASTE, SW_SHOWNORMAL, L"OnEditPaste");
    return 0;
}

// Every path returns FALSE, so the list view drops the typed text and keeps the old name; a rename
// the folder refuses therefore needs no undoing here. A cancelled edit arrives with a null text
// and ends early, as does an empty one.
LRESULT CMainDlg::OnEndLabelEditDevice(int, LPNMHDR header, BOOL&)
{
    NMLVDISPINFOW* info = reinterpret_cast<NMLVDISPINFOW*>(header);
    if (m_renameEdit.m_hWnd)
        m_renameEdit.UnsubclassWindow();
    Trace(L"%s", info->item.pszText ? info->item.pszText : L"NULL");
    if (!info->item.pszText || !info->item.pszText[0])
        return FALSE;
    // The folder judges the name: it refuses one that is not a name (a separator, "..") and
    // says why over the dialog.
    IShellFolder* folder = m_devicePane.Bound().spFolder.Get();
    CPidl relative;
    if (!folder || !m_devicePane.ItemPidl(info->item.iItem, false, relative))
        return FALSE;
    if (Listing()) {
        // Ended from a message the listing's wait dispatched: asked now, the folder would
        // refuse it as busy, since the listing holds the device.
        m_heldRenames.push_back(HeldRename{vmo::ComPtr<IShellFolder>(folder), std::move(relative), info->item.pszText});
        HoldUntilListed(m_hWnd, WM_HELD_RENAME, 0, 0);
        return FALSE;
    }
    folder->SetNameOf(m_hWnd, relative, info->item.pszText, SHGDN_NORMAL, nullptr);
    // The new name shows when the folder reports its change.
    return FALSE;
}

// Takes the oldest held rename for each message, so renames run in the order in which they were
// typed.
LRESULT CMainDlg::OnHeldRename(UINT, WPARAM, LPARAM, BOOL&)
{
    // Dispatched by the wait of another listing: held again, still first in line.
    if (Listing()) {
        // The entry stays in the queue and just its message is held again, which keeps the two in
        // step.
        HoldUntilListed(m_hWnd, WM_HELD_RENAME, 0, 0);
        return 0;
    }
    if (m_heldRenames.empty())
        return 0;
    // Taken out of the queue before the folder is called: SetNameOf may show a message over the
    // dialog, which dispatches messages, and a further WM_HELD_RENAME must then find the next
    // entry and not this one.
    HeldRename rename = std::move(m_heldRenames.front());
    m_heldRenames.erase(m_heldRenames.begin());
    // After the end of the dialog the entry is still removed, but the rename is dropped.
    if (!m_ended)
        rename.folder->SetNameOf(m_hWnd, rename.relative, rename.name.c_str(), SHGDN_NORMAL, nullptr);
    return 0;
}

// Unlike the device side, the rename is finished before this returns: the file operation runs, and
// on success the item's text is set and TRUE accepts the edit. Any refusal or failure returns
// FALSE, and the old name stays.
LRESULT CMainDlg::OnEndLabelEditLocal(int, LPNMHDR header, BOOL&)
{
    NMLVDISPINFOW* info = reinterpret_cast<NMLVDISPINFOW*>(header);
    if (m_renameEdit.m_hWnd)
        m_renameEdit.UnsubclassWindow();
    Trace(L"%s", info->item.pszText ? info->item.pszText : L"NULL");
    if (!info->item.pszText || !info->item.pszText[0])
        return FALSE;
    // A separator in the name would turn the rename into a move to another folder.
    if (HoldsPathSeparator(info->item.pszText) || HoldsWildcard(info->item.pszText))
        return FALSE;
    std::wstring path;
    if (!m_localPane.ItemPath(info->item.iItem, path))
        return FALSE;
    std::wstring target = path;
    if (!target.empty() && target.back() == L'\\')
        target.pop_back();
    // Swaps the last part of the path for the new name. For "C:\Docs\old.txt" the last backslash
    // is at 7, so 8 characters stay, "C:\Docs\", and "new.txt" is added. A trailing backslash is
    // taken off first, as it would otherwise be found as the last one.
    const size_t slash = target.find_last_of(L'\\');
    target.erase(slash == std::wstring::npos ? 0 : slash + 1);
    target += info->item.pszText;
    CFileList source(1), destination(1);
    if (!source.Append(path) || !destination.Append(target))
        return FALSE;
    SHFILEOPSTRUCTW operation = {};
    operation.hwnd = m_localPane.m_hWnd;
    operation.wFunc = FO_RENAME;
    operation.pFrom = source.Buffer();
    operation.pTo = destination.Buffer();
    // Both checks are needed, since the operation can return 0 although the user stopped it.
    if (RunFileOperation(operation) != 0 || operation.fAnyOperationsAborted)
        return FALSE;
    LVITEMW item = {};
    item.iSubItem = 0;
    item.pszText = info->item.pszText;
    SendMessageW(m_localPane.m_hWnd, LVM_SETITEMTEXTW, info->item.iItem, reinterpret_cast<LPARAM>(&item));
    return TRUE;
}

void CMainDlg::DeviceUp()
{
    WaitCursor wait;
    // Held across both calls: messages dispatched while the device answers may bring commands, and
    // these must wait until the pane has its new folder. Declared after the cursor, it is released
    // before the cursor goes back.
    DeviceListing listing(*this);
    m_devicePane.Up();
    m_device.UpdateDeviceView();
}

LRESULT CMainDlg::OnLocalUp(WORD, WORD, HWND, BOOL&)
{
    m_localPane.Up();
    ApplyLocalPathRule(false);
    return 0;
}

LRESULT CMainDlg::OnDeviceUp(WORD, WORD, HWND, BOOL&)
{
    DeviceUp();
    return 0;
}

LRESULT CMainDlg::OnDblClickDevice(int, LPNMHDR header, BOOL&)
{
    const NMITEMACTIVATE* activate = reinterpret_cast<const NMITEMACTIVATE*>(header);
    // A double-click on the empty part of the list comes with item -1.
    if (activate->iItem < 0)
        return 0;
    WaitCursor wait;
    DeviceListing listing(*this);
    CShellListCtrl::tag_shellitem* item = m_devicePane.ItemData(activate->iItem);
    // Only folders are entered; a double-click on a device file opens nothing.
    if (item && (item->attributes & SFGAO_FOLDER))
        m_devicePane.Enter(activate->iItem);
    m_device.UpdateDeviceView();
    return 0;
}

LRESULT CMainDlg::OnDblClickLocal(int, LPNMHDR header, BOOL&)
{
    const NMITEMACTIVATE* activate = reinterpret_cast<const NMITEMACTIVATE*>(header);
    WaitCursor wait;
    if (activate->iItem < 0)
        return 0;
    IShellFolder* folder = m_localPane.Bound().spFolder.Get();
    if (!folder) {
        Trace(L"OnDblClickLocal::listCtrl->m_si.spFolder is NULL \n");
        return 0;
    }
    CPidlList selection;
    if (!m_localPane.Selection(selection, LVNI_SELECTED))
        return 0;
    // The value goes in as the question and comes back as the attributes all the items share. One
    // selected folder keeps the bit and is entered; a selected file clears it and is opened
    // instead. With an empty selection the bit stays set as it is here.
    ULONG attributes = SFGAO_FOLDER;
    if (selection.Count() > 0)
        folder->GetAttributesOf(selection.Count(), selection.ConstItems(), &attributes);
    if (attributes & SFGAO_FOLDER) {
        if (m_localPane.Enter(activate->iItem))
            ApplyLocalPathRule(false);
    } else {
        CPidl relative;
        if (m_localPane.ItemPidl(activate->iItem, false, relative))
            OpenLocalFileItem(folder, relative);
    }
    return 0;
}

LRESULT CMainDlg::OnKeyDownDevice(int, LPNMHDR header, BOOL&)
{
    const NMLVKEYDOWN* key = reinterpret_cast<const NMLVKEYDOWN*>(header);
    // Only the keys this handler acts on are held during a listing; others need no replay.
    const bool command = key->wVKey == VK_BACK || key->wVKey == VK_F5 || key->wVKey == VK_DELETE;
    if (command && Listing()) {
        // Given while the pane lists its folder: the pane is told the key again after.
        HoldUntilListed(m_devicePane.m_hWnd, WM_KEYDOWN, key->wVKey, 1);
        return 0;
    }
    // The dialog is disabled while a modal box of its own is open. A replayed key can still reach
    // the list then, and must not navigate or delete behind the box.
    if (!IsWindowEnabled(m_hWnd))
        return 0;
    switch (key->wVKey) {
    case VK_BACK:
        DeviceUp();
        break;
    case VK_F5:
        RefreshDevicePane();
        m_device.UpdateDeviceView();
        break;
    case VK_DELETE:
        InvokeOnSelection(m_devicePane, VMO_VERB_DELETE, 0, nullptr, nullptr);
        break;
    default:
        break;
    }
    return 0;
}

// No key is held here, because listing a local folder does not wait for the device.
LRESULT CMainDlg::OnKeyDownLocal(int, LPNMHDR header, BOOL&)
{
    const NMLVKEYDOWN* key = reinterpret_cast<const NMLVKEYDOWN*>(header);
    switch (key->wVKey) {
    case VK_BACK:
        m_localPane.Up();
        ApplyLocalPathRule(false);
        break;
    case VK_F5:
        m_localPane.Refresh();
        ApplyLocalPathRule(false);
        break;
    case VK_DELETE:
        DeleteLocal();
        break;
    default:
        break;
    }
    return 0;
}

// Opens a file the way Explorer's menu would: it fills a hidden popup from the item's context menu
// and invokes the first entry whose verb is "open" or "play". An item with neither verb is left
// alone.
void CMainDlg::OpenLocalFileItem(IShellFolder* folder, LPCITEMIDLIST relative)
{
    vmo::ComPtr<IContextMenu> menu;
    LPCITEMIDLIST items[1] = {relative};
    if (FAILED(folder->GetUIObjectOf(m_hWnd, 1, items, IID_IContextMenu, nullptr, menu.ReceiveVoid())) || !menu) {
        Trace(L"_openLocalFileItem, GetUIObjectOf failed \n");
        return;
    }
    HMENU popup = CreatePopupMenu();
    if (!popup)
        return;
    // Ids start at 1, so that 0 can mean a separator. The menu object counts its commands from 0,
    // hence the id - 1 below: menu id 5 is command 4.
    menu->QueryContextMenu(popup, 0, 1, 0x7FFF, CMF_NORMAL);
    const int count = GetMenuItemCount(popup);
    for (int i = 0; i < count; ++i) {
        const UINT id = GetMenuItemID(popup, i);
        // GetMenuItemID gives 0 for a separator and -1 for an entry that opens a submenu; neither
        // can be invoked.
        if (id == 0 || id == static_cast<UINT>(-1))
            continue;
        wchar_t verb[256] = L"";
        if (FAILED(menu->GetCommandString(id - 1, GCS_VERBW, nullptr, reinterpret_cast<LPSTR>(verb), 256)))
            continue;
        if (lstrcmpiW(verb, L"open") == 0 || lstrcmpiW(verb, L"play") == 0) {
            CMINVOKECOMMANDINFO info = {};
            info.cbSize = sizeof(info);
            info.hwnd = m_hWnd;
            // A small number in place of a string pointer names the command by its offset, which
            // picks exactly the entry found.
            info.lpVerb = MAKEINTRESOURCEA(id - 1);
            info.nShow = SW_SHOWNORMAL;
            if (FAILED(menu->InvokeCommand(&info)))
                Trace(L"_openLocalFileItem, InvokeCommand failed.\n");
            break;
        }
    }
    DestroyMenu(popup);
}

LRESULT CMainDlg::OnPathTyped(UINT, WPARAM box, LPARAM, BOOL&)
{
    HWND window = reinterpret_cast<HWND>(box);
    if (window && window == GetDlgItem(m_hWnd, IDC_DEVICE_PATH_BOX))
        PathTypedDevice();
    else if (window && window == GetDlgItem(m_hWnd, IDC_LOCAL_PATH_BOX))
        PathTypedLocal();
    return 0;
}

void CMainDlg::PathTypedDevice()
{
    std::wstring text = BoxText(GetDlgItem(m_hWnd, IDC_DEVICE_PATH_BOX));
    // Enter on an unchanged address, letter case aside, does not trouble the device.
    if (text.empty() || lstrcmpiW(text.c_str(), DevicePaneAddress().c_str()) == 0)
        return;
    // Held: the wait for the device's answers dispatches messages.
    vmo::ComPtr<IShellFolder> root = m_devicePane.Root().folder;
    if (!root || !m_device.HasDeviceFolder())
        return;
    // Taken before the parsing and not just before the navigation, because ParseDisplayName
    // already asks the device.
    DeviceListing listing(*this);
    LPITEMIDLIST list = nullptr;
    if (FAILED(root->ParseDisplayName(m_hWnd, nullptr, &text[0], nullptr, &list, nullptr)) || !list)
        return;
    CPidl parsed(list);
    if (m_devicePane.Navigate(parsed))
        m_device.UpdateDeviceView();
}

// Accepts a folder, a file or an environment variable. A folder is shown in the pane; a file is
// opened while the pane stays where it is.
void CMainDlg::PathTypedLocal()
{
    HWND box = GetDlgItem(m_hWnd, IDC_LOCAL_PATH_BOX);
    std::wstring text = BoxText(box);
    if (text.empty())
        return;
    if (text[0] == L'%') {
        // The first %NAME% part names the folder; the rest of the text is dropped.
        const size_t end = text.find(L'%', 1);
        // For "%TEMP%\logs" the closing sign is at 5, so four characters from 1 give "TEMP".
        // Without a closing sign the rest of the text is the name.
        std::wstring name = text.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
        if (!name.empty()) {
            wchar_t value[261] = L"";
            const DWORD n = GetEnvironmentVariableW(name.c_str(), value, 261);
            // On success n is the length without the terminator; 261 or more is the size needed
            // for a value that does not fit. In that case, and for an unknown variable, the text
            // goes on as typed.
            if (n > 0 && n < 261)
                text = value;
            else if (n == 0 && GetLastError() != ERROR_ENVVAR_NOT_FOUND)
                return;
        }
        if (text.empty())
            return;
    }
    // "D:" alone means the current directory on that drive, so it is made "D:\", the root.
    if (text.back() == L':' && text.size() < 261)
        text += L'\\';
    std::wstring current;
    if (m_localPane.FolderPath(current) && lstrcmpiW(current.c_str(), text.c_str()) == 0)
        return;
    vmo::ComPtr<IShellFolder> desktop;
    if (FAILED(SHGetDesktopFolder(desktop.Receive())))
        return;
    LPITEMIDLIST list = nullptr;
    // Goes in as the attributes wanted and comes back with those the item has; the folder bit then
    // chooses between navigating and opening.
    ULONG attributes = SFGAO_FOLDER | SFGAO_FILESYSTEM;
    if (FAILED(desktop->ParseDisplayName(m_hWnd, nullptr, &text[0], nullptr, &list, &attributes)) || !list) {
        ShowSystemError(m_hWnd, ERROR_PATH_NOT_FOUND);
        return;
    }
    CPidl parsed(list);
    if (attributes & SFGAO_FOLDER) {
        if (m_localPane.Navigate(parsed))
            ApplyLocalPathRule(true);
        return;
    }
    vmo::ComPtr<IShellFolder> parent;
    CPidl last;
    if (SplitPidl(parsed, parent, last) && parent)
        OpenLocalFileItem(parent.Get(), last);
    // The pane did not move, so the box gets the path of the folder still shown in place of the
    // file's.
    if (m_localPane.FolderPath(current))
        SetWindowTextW(box, current.c_str());
}

}  // namespace trovana
