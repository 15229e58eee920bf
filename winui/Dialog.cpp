/*
 * Connects dialog windows to objects with message maps. RunModal and CreateModeless pass a
 * CreateParam to the platform; DialogProc unpacks it at WM_INITDIALOG, and Attach stores the
 * object in DWLP_USER, where later messages find it. Dispatch turns the map's answer into the form
 * the dialog manager expects and cuts the tie at WM_NCDESTROY. While m_hWnd is set, the object
 * refuses to start a second dialog.
 */
#include "winui/Dialog.h"

#include "winui/AppModule.h"

namespace winui {

namespace {

// The tie from a dialog window to its object between WM_INITDIALOG and WM_NCDESTROY.
struct CreateParam {
    CDialogImplBase* self;
    LPARAM initParam;
};

bool ReturnsResultDirectly(UINT uMsg)
{
    // A WM_CTLCOLORDLG result, for example, is a brush handle; answering TRUE would pass 1 off as
    // the brush.
    switch (uMsg) {
    case WM_INITDIALOG:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return true;
    default:
        return false;
    }
}

}  // namespace

CDialogImplBase::~CDialogImplBase()
{
    // A window must not keep calling into a destroyed object.
    if (m_hWnd) {
        // With DWLP_USER cleared first, messages sent by DestroyWindow find no object in
        // DialogProc, so neither the map nor OnFinalMessage runs on a half-destroyed object.
        HWND hWnd = m_hWnd;
        ::SetWindowLongPtrW(hWnd, DWLP_USER, 0);
        m_hWnd = nullptr;
        if (!m_modal)
            ::DestroyWindow(hWnd);
    }
}

INT_PTR CDialogImplBase::RunModal(UINT templateId, HWND owner, LPARAM initParam)
{
    if (m_hWnd)
        return -1;
    // Set before the window exists, because a WM_INITDIALOG handler may already call EndDialog,
    // which branches on it.
    m_modal = true;
    CreateParam param = {this, initParam};
    return ::DialogBoxParamW(ResourceInstance(), MAKEINTRESOURCEW(templateId), owner,
                             GetDialogProc(), reinterpret_cast<LPARAM>(&param));
}

HWND CDialogImplBase::CreateModeless(UINT templateId, HWND owner, LPARAM initParam)
{
    if (m_hWnd)
        return nullptr;
    m_modal = false;
    // A local is enough: WM_INITDIALOG is sent, and param read, before CreateDialogParamW returns.
    CreateParam param = {this, initParam};
    return ::CreateDialogParamW(ResourceInstance(), MAKEINTRESOURCEW(templateId), owner,
                                GetDialogProc(), reinterpret_cast<LPARAM>(&param));
}

INT_PTR CALLBACK CDialogImplBase::DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    CDialogImplBase* self = reinterpret_cast<CDialogImplBase*>(::GetWindowLongPtrW(hWnd, DWLP_USER));
    if (!self) {
        // Messages such as WM_SETFONT arrive before WM_INITDIALOG; with no object yet, they get
        // default handling.
        if (uMsg != WM_INITDIALOG || !lParam)
            return FALSE;
        const CreateParam* param = reinterpret_cast<const CreateParam*>(lParam);
        self = param->self;
        self->m_initParam = param->initParam;
        lParam = param->initParam;
        self->Attach(hWnd);
    }
    return self->Dispatch(hWnd, uMsg, wParam, lParam);
}

void CDialogImplBase::Attach(HWND hWnd)
{
    m_hWnd = hWnd;
    ::SetWindowLongPtrW(hWnd, DWLP_USER, reinterpret_cast<LONG_PTR>(this));
}

INT_PTR CDialogImplBase::Dispatch(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    BOOL handled = ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result, 0);
    if (uMsg == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hWnd, DWLP_USER, 0);
        m_hWnd = nullptr;
        // After this call only the local handled is read, since the members may be gone.
        OnFinalMessage(hWnd);  // may delete this
        return handled;
    }
    if (!handled)
        return FALSE;
    if (ReturnsResultDirectly(uMsg))
        return static_cast<INT_PTR>(result);
    ::SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, result);
    return TRUE;
}

BOOL CDialogImplBase::EndDialog(INT_PTR result)
{
    if (!m_hWnd)
        return FALSE;
    if (m_modal)
        return ::EndDialog(m_hWnd, result);
    // Modeless dialogs drop result. The window goes within this call, so OnFinalMessage may have
    // deleted the object by the time it returns.
    return ::DestroyWindow(m_hWnd);
}

BOOL CDialogImplBase::DestroyWindow()
{
    return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE;
}

}  // namespace winui
