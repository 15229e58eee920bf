// Windows whose messages go to a message map: windows of a class registered for the
// map's owner (CWindowImpl<T>::Create, message-only windows included) and existing windows
// subclassed by it (SubclassWindow, for controls of a dialog).
//
//   class CSink : public winui::CWindowImpl<CSink> {
//       WINUI_BEGIN_MSG_MAP(CSink)
//           WINUI_MESSAGE_HANDLER(WM_APP, OnApp)
//       WINUI_END_MSG_MAP()
//       ...
//   };
//   sink.CreateMessageOnly();
//
// Messages that the map leaves go to the default procedure: DefWindowProc for a registered
// window, the window's own procedure for a subclassed one. After WM_NCDESTROY the object is
// detached (m_hWnd null) and OnFinalMessage is called, which may delete the object. An
// object destroyed while still attached detaches first: a subclassed window goes back to
// its own procedure, a created window is destroyed.
#pragma once

#include <windows.h>

#include <string>

#include "winui/MessageMap.h"

namespace winui {

class CWindowImplBase : public CMessageMap {
public:
    CWindowImplBase() : m_hWnd(nullptr), m_subclassed(false) {}
    ~CWindowImplBase() override;
    CWindowImplBase(const CWindowImplBase&) = delete;
    CWindowImplBase& operator=(const CWindowImplBase&) = delete;

    // The procedure of windows created by this library's registered classes.
    virtual WNDPROC GetWindowProc() { return &CWindowImplBase::WindowProc; }
    // Called once the window is gone (after WM_NCDESTROY).
    virtual void OnFinalMessage(HWND /*hWnd*/) {}

    operator HWND() const { return m_hWnd; }

    // Routes an existing window's messages to this object's map. Fails when the object is
    // already attached or the window does not exist.
    BOOL SubclassWindow(HWND hWnd);
    // Gives a subclassed window back to its own procedure; returns it (null when not subclassed).
    HWND UnsubclassWindow();
    BOOL DestroyWindow();

    // The default handling of a message of this window, for handlers that run it first.
    LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd;

protected:
    HWND CreateOfClass(LPCWSTR className, HWND parent, const RECT* rect, LPCWSTR title,
                       DWORD style, DWORD exStyle, UINT id);
    static ATOM RegisterClassFor(LPCWSTR className);
    static std::wstring MakeClassName(const void* key);

private:
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK SubclassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR refData);
    LRESULT Dispatch(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    void Detach(HWND hWnd);

    bool m_subclassed;
};

template <class T>
class CWindowImpl : public CWindowImplBase {
public:
    // The window class of T's windows, registered on first use; T may hide this with a name
    // of its own.
    static LPCWSTR GetWndClassName()
    {
        static const char key = 0;
        static const std::wstring name = MakeClassName(&key);
        return name.c_str();
    }

    HWND Create(HWND parent, const RECT* rect = nullptr, LPCWSTR title = nullptr, DWORD style = 0,
                DWORD exStyle = 0, UINT id = 0)
    {
        LPCWSTR className = T::GetWndClassName();
        static const ATOM atom = RegisterClassFor(className);
        if (!atom)
            return nullptr;
        return CreateOfClass(className, parent, rect, title, style, exStyle, id);
    }

    // A window that only receives messages (no display, no enumeration).
    HWND CreateMessageOnly(LPCWSTR title = nullptr) { return Create(HWND_MESSAGE, nullptr, title); }
};

// Centres a window over another (by default its owner), or over the work area of its
// monitor when there is none; the result is kept inside that work area.
void CenterWindow(HWND hWnd, HWND over = nullptr);

}  // namespace winui
