// Message maps: a table of entries, written with the macros below inside a class, that
// expands to one ProcessWindowMessage. Entries are tried in the order written; the first
// one whose handler leaves the handled flag set ends the search and its LRESULT is the
// message's result. A handler may clear the flag (it starts TRUE) to let later entries
// and chained maps see the message too.
//
//   class CMyDlg : public winui::CDialogImpl<CMyDlg> {
//       WINUI_BEGIN_MSG_MAP(CMyDlg)
//           WINUI_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
//           WINUI_COMMAND_ID_HANDLER(IDOK, OnOk)
//           WINUI_NOTIFY_HANDLER(1001, LVN_KEYDOWN, OnKeyDown)
//           WINUI_CHAIN_MSG_MAP(CDialogResize<CMyDlg>)
//       WINUI_END_MSG_MAP()
//   };
//
// Handler forms:
//   message: LRESULT OnX(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled)
//   command: LRESULT OnX(WORD notifyCode, WORD id, HWND control, BOOL& handled)
//   notify:  LRESULT OnX(int idCtrl, LPNMHDR header, BOOL& handled)
//
// How the result reaches the caller depends on the window kind: a window procedure returns
// it, a dialog procedure stores it in DWLP_MSGRESULT (see Dialog.h). The map leaves the
// class in public access.
#pragma once

#include <windows.h>

namespace winui {

// Base of every class that has a message map. The map's function is virtual so that the
// window procedures of this library reach the most derived map.
class CMessageMap {
public:
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                      LRESULT& lResult, DWORD dwMsgMapID = 0) = 0;
    virtual ~CMessageMap() {}
};

// Notifications reach a child control as WM_NOTIFY + this base (its parent reflects them).
const UINT WM_REFLECT_BASE = WM_USER + 0x1C00;
const UINT WM_REFLECTED_NOTIFY = WM_REFLECT_BASE + WM_NOTIFY;

// Sends a WM_NOTIFY on to the control that sent it as WM_REFLECTED_NOTIFY and returns the
// control's answer. Clears handled when the message is not a notification from a window.
LRESULT ReflectNotification(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled);

}  // namespace winui

// Only message map 0 exists; the id is passed on to chained maps unchanged.
#define WINUI_BEGIN_MSG_MAP(theClass)                                                     \
public:                                                                                    \
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, \
                                      LRESULT& lResult, DWORD dwMsgMapID = 0)              \
    {                                                                                      \
        BOOL bHandled = TRUE;                                                              \
        (void)hWnd;                                                                        \
        (void)wParam;                                                                      \
        (void)lParam;                                                                      \
        (void)bHandled;                                                                    \
        if (dwMsgMapID != 0)                                                               \
            return FALSE;

#define WINUI_MESSAGE_HANDLER(msg, func)                                 \
        if (uMsg == (msg)) {                                             \
            bHandled = TRUE;                                             \
            lResult = func(uMsg, wParam, lParam, bHandled);              \
            if (bHandled)                                                \
                return TRUE;                                             \
        }

// WM_COMMAND with this id and notification code.
#define WINUI_COMMAND_HANDLER(id, code, func)                                              \
        if (uMsg == WM_COMMAND && LOWORD(wParam) == (id) && HIWORD(wParam) == (code)) {    \
            bHandled = TRUE;                                                               \
            lResult = func(HIWORD(wParam), LOWORD(wParam), (HWND)lParam, bHandled);        \
            if (bHandled)                                                                  \
                return TRUE;                                                               \
        }

// WM_COMMAND with this id, whatever its notification code (menu items, accelerators).
#define WINUI_COMMAND_ID_HANDLER(id, func)                                                 \
        if (uMsg == WM_COMMAND && LOWORD(wParam) == (id)) {                                \
            bHandled = TRUE;                                                               \
            lResult = func(HIWORD(wParam), LOWORD(wParam), (HWND)lParam, bHandled);        \
            if (bHandled)                                                                  \
                return TRUE;                                                               \
        }

// WM_NOTIFY from the control with this id and with this code.
#define WINUI_NOTIFY_HANDLER(id, cd, func)                                                  \
        if (uMsg == WM_NOTIFY && ((LPNMHDR)lParam)->idFrom == (UINT_PTR)(id) &&             \
            ((LPNMHDR)lParam)->code == (UINT)(cd)) {                                        \
            bHandled = TRUE;                                                                \
            lResult = func((int)wParam, (LPNMHDR)lParam, bHandled);                         \
            if (bHandled)                                                                   \
                return TRUE;                                                                \
        }

// WM_NOTIFY with this code from any window.
#define WINUI_NOTIFY_CODE_HANDLER(cd, func)                                                 \
        if (uMsg == WM_NOTIFY && ((LPNMHDR)lParam)->code == (UINT)(cd)) {                   \
            bHandled = TRUE;                                                                \
            lResult = func((int)wParam, (LPNMHDR)lParam, bHandled);                         \
            if (bHandled)                                                                   \
                return TRUE;                                                                \
        }

// A notification reflected back to the control that sent it (see WINUI_REFLECT_NOTIFICATIONS).
#define WINUI_REFLECTED_NOTIFY_CODE_HANDLER(cd, func)                                       \
        if (uMsg == winui::WM_REFLECTED_NOTIFY && ((LPNMHDR)lParam)->code == (UINT)(cd)) {  \
            bHandled = TRUE;                                                                \
            lResult = func((int)wParam, (LPNMHDR)lParam, bHandled);                         \
            if (bHandled)                                                                   \
                return TRUE;                                                                \
        }

// Offers the message to another class's map (a base class or a mix-in of this object).
#define WINUI_CHAIN_MSG_MAP(theChainClass)                                                  \
        if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult,        \
                                                dwMsgMapID))                                \
            return TRUE;

// Offers the message to the map of a member object.
#define WINUI_CHAIN_MSG_MAP_MEMBER(theChainMember)                                          \
        if ((theChainMember).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult,      \
                                                  dwMsgMapID))                              \
            return TRUE;

// Hands every WM_NOTIFY to the control that sent it; the control's answer is the result.
#define WINUI_REFLECT_NOTIFICATIONS()                                                       \
        if (uMsg == WM_NOTIFY) {                                                            \
            bHandled = TRUE;                                                                \
            lResult = winui::ReflectNotification(hWnd, uMsg, wParam, lParam, bHandled);     \
            if (bHandled)                                                                   \
                return TRUE;                                                                \
        }

#define WINUI_END_MSG_MAP()                                                                 \
        return FALSE;                                                                       \
    }
