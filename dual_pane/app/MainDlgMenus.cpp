// The main dialog's shell context menus (with their owner-drawn messages forwarded while one
// is open) and the drag source of both panes.
#include "dual_pane/app/MainDlg.h"

#include <ole2.h>

#include "dual_pane/Pidl.h"
#include "dual_pane/TrovanaHelpers.h"

namespace trovana {

namespace {

// An entry added to a background menu: the shell's verb and the command it stands for.
struct ExtraEntry
{
    const wchar_t* verb;
    HWND window;
    UINT command;
};

// Takes id 1 in the background menu, so the shell's own entries there must start at 2.
const UINT kPasteId = 1;

}  // namespace

STDMETHODIMP CMainDlg::QueryContinueDrag(BOOL escapePressed, DWORD keyState)
{
    // Escape is tested first, so it cancels even when the button has been released by the same
    // call.
    if (escapePressed)
        return DRAGDROP_S_CANCEL;
    if (!(keyState & MK_LBUTTON))
        return DRAGDROP_S_DROP;
    return S_OK;
}

STDMETHODIMP CMainDlg::GiveFeedback(DWORD)
{
    return DRAGDROP_S_USEDEFAULTCURSORS;
}

LRESULT CMainDlg::OnBeginDrag(int id, LPNMHDR, BOOL&)
{
    CShellListTreeCtrl& pane = id == IDC_DEVICE_PANE ? m_devicePane : m_localPane;
    IShellFolder* folder = pane.Bound().spFolder.Get();
    if (!folder)
        return 0;
    CPidlList selection;
    if (!pane.Selection(selection, LVNI_SELECTED) || selection.Count() == 0)
        return 0;
    vmo::ComPtr<IDataObject> data;
    if (FAILED(folder->GetUIObjectOf(m_hWnd, selection.Count(), selection.ConstItems(), IID_IDataObject, nullptr,
                                     data.ReceiveVoid())) ||
        !data)
        return 0;
    // Only copies leave a pane.
    DWORD effect = DROPEFFECT_NONE;
    // Runs its own loop, calling QueryContinueDrag until that returns something other than S_OK.
    // The resulting effect is not read afterwards.
    DoDragDrop(data.Get(), static_cast<IDropSource*>(this), DROPEFFECT_COPY, &effect);
    return 0;
}

LRESULT CMainDlg::OnMenuMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    // Owner-drawn items of an open shell menu are the menu's own; everything goes on to the
    // dialog's other handling afterwards.
    const bool menuItem = (message != WM_DRAWITEM && message != WM_MEASUREITEM) || wParam == 0;
    // Windows sends the two owner-draw messages with wParam 0 for a menu and with the control's id
    // for a control, so a list or button drawn meanwhile is not passed to the shell.
    if (m_contextMenu && menuItem)
        m_contextMenu->HandleMenuMsg(message, wParam, lParam);
    handled = FALSE;
    return 0;
}

LRESULT CMainDlg::OnContextMenu(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    if (!PaneHasFocus())
        return 0;
    CShellListTreeCtrl& pane = FocusedPane();
    // The coordinates are signed: on a monitor left of the primary one, x = -100 arrives as
    // 0xFF9C, which without the cast to short would read as 65436.
    POINT screen = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    RECT rect;
    GetWindowRect(pane.m_hWnd, &rect);
    if (!PtInRect(&rect, screen))
        return 0;
    ShowPaneMenu(pane, screen);
    return 0;
}

// Builds the shell's menu for the selection, or for the folder itself when nothing is selected,
// and tracks it modally. The chosen id is then resolved here: Paste by its id, rename and new
// folder by their verbs, the rest by handing the offset back to the shell.
void CMainDlg::ShowPaneMenu(CShellListTreeCtrl& pane, POINT screen)
{
    IShellFolder* folder = pane.Bound().spFolder.Get();
    if (!folder)
        return;
    const bool local = &pane == &m_localPane;
    const ExtraEntry newFolder = {L"NewFolder", m_hWnd, ID_FILE_NEW_LOCAL_FOLDER};
    // Stays null for the device pane, whose NewFolder entry therefore goes to the shell like the
    // others.
    const ExtraEntry* extra = local ? &newFolder : nullptr;

    CPidlList selection;
    if (!pane.Selection(selection, LVNI_SELECTED))
        return;
    const bool items = selection.Count() > 0;
    vmo::ComPtr<IContextMenu> menu;
    HRESULT hr = items ? folder->GetUIObjectOf(m_hWnd, selection.Count(), selection.ConstItems(), IID_IContextMenu,
                                               nullptr, menu.ReceiveVoid())
                       : folder->CreateViewObject(m_hWnd, IID_IContextMenu, menu.ReceiveVoid());
    if (FAILED(hr) || !menu)
        return;
    HMENU popup = CreatePopupMenu();
    if (!popup)
        return;
    UINT first = 1;
    if (items) {
        // Ids start at 1 because TrackPopupMenu returns 0 when nothing is chosen. Rename is
        // offered for a single item only.
        menu->QueryContextMenu(popup, 0, 1, 0x7FFF, selection.Count() == 1 ? CMF_CANRENAME : CMF_NORMAL);
    } else {
        const std::wstring paste = L"&Paste";
        InsertMenuW(popup, 0, MF_BYPOSITION | MF_STRING | (ClipboardHasFiles() ? MF_ENABLED : MF_GRAYED), kPasteId,
                    paste.c_str());
        first = 2;
        menu->QueryContextMenu(popup, 1, 2, 0x7FFF, CMF_NORMAL);
    }
    IContextMenu2* menu2 = nullptr;
    // OnMenuMessage forwards through this pointer, so it is set only while the menu is tracked and
    // cleared before the reference is released.
    if (SUCCEEDED(menu->QueryInterface(IID_IContextMenu2, reinterpret_cast<void**>(&menu2))))
        m_contextMenu = menu2;
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, 0, m_hWnd, nullptr));
    m_contextMenu = nullptr;
    if (menu2)
        menu2->Release();

    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof(info);
    info.hwnd = m_hWnd;
    info.nShow = SW_SHOWNORMAL;
    if (chosen == 0) {
    } else if (!items && chosen == kPasteId) {
        info.lpVerb = VMO_VERB_PASTE;
        menu->InvokeCommand(&info);
    } else {
        wchar_t verb[256] = L"";
        // GCS_VERBW writes wide text through a parameter declared as LPSTR, hence the cast; 256
        // counts characters. An entry without a verb leaves the text empty and is invoked by its
        // offset.
        if (FAILED(menu->GetCommandString(chosen - first, GCS_VERBW, nullptr, reinterpret_cast<LPSTR>(verb), 256)))
            verb[0] = 0;
        if (items && lstrcmpiW(verb, L"rename") == 0) {
            StartRename(pane, true);
        } else if (!items && extra && lstrcmpiW(verb, extra->verb) == 0) {
            SendMessageW(extra->window, WM_COMMAND, extra->command, 0);
        } else {
            // The shell counts from the first id it was given: id 5 is offset 4 in an item menu
            // (first = 1) and offset 3 in a background menu (first = 2).
            info.lpVerb = MAKEINTRESOURCEA(chosen - first);
            menu->InvokeCommand(&info);
        }
    }
    DestroyMenu(popup);
}

}  // namespace trovana
