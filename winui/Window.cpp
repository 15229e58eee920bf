/*
 * Joins window procedures to message maps. A created window keeps its object's address in its
 * extra bytes, a subclassed one gets it as reference data, and both procedures end in Dispatch.
 * Dispatch tries the map, then the default handling, and at WM_NCDESTROY detaches the object and
 * calls OnFinalMessage. m_hWnd is set while the object is attached, and m_subclassed decides which
 * default procedure and which way of detaching apply. Two free functions reflect notifications and
 * centre windows.
 */
#include "winui/Window.h"

#include <commctrl.h>

#include <cwchar>

#include "winui/AppModule.h"

namespace winui {

namespace {

// Registration and creation must use the same instance, since the platform looks a class up by
// name and instance. Without a module the handle of the process's executable serves.
HINSTANCE ClassInstance()
{
    CAppModule* module = CAppModule::Current();
    HINSTANCE instance = module ? module->GetModuleInstance() : nullptr;
    return instance ? instance : ::GetModuleHandleW(nullptr);
}

}  // namespace

// The derived parts are gone by now, so no message may reach the map. Neither branch calls
// OnFinalMessage: the first only detaches, and in the second WindowProc finds no object and uses
// DefWindowProcW.
CWindowImplBase::~CWindowImplBase()
{
    HWND hWnd = m_hWnd;
    if (!hWnd)
        return;
    if (m_subclassed) {
        UnsubclassWindow();
    } else {
        // The window outlives no object of its map: cut it loose, then destroy it.
        ::SetWindowLongPtrW(hWnd, 0, 0);
        m_hWnd = nullptr;
        ::DestroyWindow(hWnd);
    }
}

// The key's address tells one window type from another and the instance tells modules apart, so
// names do not clash within a process.
std::wstring CWindowImplBase::MakeClassName(const void* key)
{
    wchar_t name[64];
    _snwprintf(name, 63, L"winui.Window.%p.%p", static_cast<void*>(ClassInstance()), key);
    // _snwprintf writes no terminator when the text fills the buffer.
    name[63] = 0;
    return name;
}

ATOM CWindowImplBase::RegisterClassFor(LPCWSTR className)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &CWindowImplBase::WindowProc;
    // Room for the object's address at offset 0. The platform zeroes it, and WindowProc reads zero
    // as not attached.
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hInstance = ClassInstance();
    wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // A system colour given as a class brush must be its index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = className;
    return ::RegisterClassExW(&wc);
}

HWND CWindowImplBase::CreateOfClass(LPCWSTR className, HWND parent, const RECT* rect,
                                    LPCWSTR title, DWORD style, DWORD exStyle, UINT id)
{
    if (m_hWnd) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Default placement suits overlapped windows only, so child and message-only windows without a
    // rectangle get zeros. A rectangle from (10, 20) to (110, 70) gives position 10, 20 and size
    // 100 by 50.
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT, cx = CW_USEDEFAULT, cy = CW_USEDEFAULT;
    if (rect) {
        x = rect->left;
        y = rect->top;
        cx = rect->right - rect->left;
        cy = rect->bottom - rect->top;
    } else if (style & WS_CHILD || parent == HWND_MESSAGE) {
        x = y = cx = cy = 0;
    }
    // For a child window this parameter is the control id; for other styles the id is not used.
    HMENU menu = (style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)) : nullptr;
    // The window procedure attaches this object at WM_NCCREATE and detaches it at
    // WM_NCDESTROY, also when creation fails half way.
    return ::CreateWindowExW(exStyle, className, title, style, x, y, cx, cy, parent, menu,
                             ClassInstance(), this);
}

LRESULT CALLBACK CWindowImplBase::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    CWindowImplBase* self = reinterpret_cast<CWindowImplBase*>(::GetWindowLongPtrW(hWnd, 0));
    if (!self) {
        // Some messages, such as WM_GETMINMAXINFO, can precede WM_NCCREATE, before the object's
        // address is available.
        if (uMsg != WM_NCCREATE)
            return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
        self = static_cast<CWindowImplBase*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        if (!self)
            return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
        ::SetWindowLongPtrW(hWnd, 0, reinterpret_cast<LONG_PTR>(self));
        // Set before Dispatch, so that handlers of WM_NCCREATE can already use the handle.
        self->m_hWnd = hWnd;
        self->m_subclassed = false;
    }
    return self->Dispatch(hWnd, uMsg, wParam, lParam);
}

LRESULT CALLBACK CWindowImplBase::SubclassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                               UINT_PTR, DWORD_PTR refData)
{
    return reinterpret_cast<CWindowImplBase*>(refData)->Dispatch(hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowImplBase::Dispatch(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (!ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result, 0))
        result = m_subclassed ? ::DefSubclassProc(hWnd, uMsg, wParam, lParam)
                              : ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    // Detaching comes after the default handling, which still depends on m_subclassed. Past
    // OnFinalMessage only the local result may be touched.
    if (uMsg == WM_NCDESTROY) {
        Detach(hWnd);
        OnFinalMessage(hWnd);  // may delete this
    }
    return result;
}

void CWindowImplBase::Detach(HWND hWnd)
{
    // Procedure and id must be those given to SetWindowSubclass, or nothing is removed.
    if (m_subclassed)
        ::RemoveWindowSubclass(hWnd, &CWindowImplBase::SubclassProc, reinterpret_cast<UINT_PTR>(this));
    else
        ::SetWindowLongPtrW(hWnd, 0, 0);
    m_subclassed = false;
    m_hWnd = nullptr;
}

BOOL CWindowImplBase::SubclassWindow(HWND hWnd)
{
    if (m_hWnd || !::IsWindow(hWnd))
        return FALSE;
    // With the object's address as id, several objects can subclass one window. The call fails for
    // a window of another thread.
    if (!::SetWindowSubclass(hWnd, &CWindowImplBase::SubclassProc, reinterpret_cast<UINT_PTR>(this),
                             reinterpret_cast<DWORD_PTR>(this)))
        return FALSE;
    // Recorded only after success, so a failed call leaves the object unattached and free to try
    // again.
    m_hWnd = hWnd;
    m_subclassed = true;
    return TRUE;
}

HWND CWindowImplBase::UnsubclassWindow()
{
    if (!m_subclassed || !m_hWnd)
        return nullptr;
    // Copied first, because Detach clears m_hWnd.
    HWND hWnd = m_hWnd;
    Detach(hWnd);
    return hWnd;
}

BOOL CWindowImplBase::DestroyWindow()
{
    // m_hWnd is not cleared here; Dispatch does it when WM_NCDESTROY arrives.
    return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE;
}

LRESULT CWindowImplBase::DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (!m_hWnd)
        return 0;
    return m_subclassed ? ::DefSubclassProc(m_hWnd, uMsg, wParam, lParam)
                        : ::DefWindowProcW(m_hWnd, uMsg, wParam, lParam);
}

LRESULT ReflectNotification(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    if (uMsg != WM_NOTIFY || !header || !header->hwndFrom || !::IsWindow(header->hwndFrom)) {
        handled = FALSE;
        return 0;
    }
    // The control gets the same parameters under another message number, and its answer becomes
    // the notification's result.
    return ::SendMessageW(header->hwndFrom, WM_REFLECTED_NOTIFY, wParam, lParam);
}

void CenterWindow(HWND hWnd, HWND over)
{
    if (!over)
        over = ::GetWindow(hWnd, GW_OWNER);
    RECT window;
    if (!::GetWindowRect(hWnd, &window))
        return;
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    HMONITOR hMonitor = ::MonitorFromWindow(over && ::IsWindowVisible(over) ? over : hWnd,
                                            MONITOR_DEFAULTTONEAREST);
    if (!::GetMonitorInfoW(hMonitor, &monitor))
        return;
    RECT area = monitor.rcWork;
    RECT centre = area;
    // A hidden or minimised window has no useful place on screen, so the work area stays the one
    // to centre in.
    if (over && ::IsWindowVisible(over) && !::IsIconic(over))
        ::GetWindowRect(over, &centre);
    LONG width = window.right - window.left;
    LONG height = window.bottom - window.top;
    LONG x = (centre.left + centre.right) / 2 - width / 2;
    LONG y = (centre.top + centre.bottom) / 2 - height / 2;
    // The left and top edges are checked last and win when the window is too large. With an area
    // of 0 to 1000 and a width of 1200, x goes from -100 to -200 and then to 0.
    if (x + width > area.right)
        x = area.right - width;
    if (x < area.left)
        x = area.left;
    if (y + height > area.bottom)
        y = area.bottom - height;
    if (y < area.top)
        y = area.top;
    ::SetWindowPos(hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace winui
