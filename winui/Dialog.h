// Dialogs from dialog-template resources whose messages go to a message map, run modally
// (DoModal) or modelessly (Create). T names its template with an enum or static member IDD;
// the template comes from the process module's resource instance (AppModule.h).
//
// The map sees every message from WM_INITDIALOG on. A handled message's result goes where
// the dialog manager looks for it: the few messages whose result is the dialog procedure's
// return value (WM_INITDIALOG, WM_CTLCOLOR..., WM_COMPAREITEM, WM_VKEYTOITEM, WM_CHARTOITEM,
// WM_QUERYDRAGICON) return it, every other one stores it in DWLP_MSGRESULT. Messages that
// the map leaves get the dialog manager's default handling.
#pragma once

#include <windows.h>

#include "winui/MessageMap.h"

namespace winui {

class CDialogImplBase : public CMessageMap {
public:
    CDialogImplBase() : m_hWnd(nullptr), m_modal(false) {}
    ~CDialogImplBase() override;
    CDialogImplBase(const CDialogImplBase&) = delete;
    CDialogImplBase& operator=(const CDialogImplBase&) = delete;

    // The dialog procedure given to the platform.
    virtual DLGPROC GetDialogProc() { return &CDialogImplBase::DialogProc; }
    // Called once the dialog window is gone (after WM_NCDESTROY); may delete the object.
    virtual void OnFinalMessage(HWND /*hWnd*/) {}

    operator HWND() const { return m_hWnd; }

    // Ends a modal run with result (DoModal returns it); destroys a modeless dialog.
    BOOL EndDialog(INT_PTR result);
    BOOL DestroyWindow();

    HWND m_hWnd;

protected:
    INT_PTR RunModal(UINT templateId, HWND owner, LPARAM initParam);
    HWND CreateModeless(UINT templateId, HWND owner, LPARAM initParam);

    // Passes one message to the map and answers the dialog manager (see the file comment).
    INT_PTR Dispatch(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    // Ties the object to its window at WM_INITDIALOG.
    void Attach(HWND hWnd);
    // WM_INITDIALOG's lParam: the parameter given to DoModal or Create, or a page's
    // PROPSHEETPAGEW as the sheet passes it.
    LPARAM m_initParam = 0;

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    bool m_modal;
};

template <class T>
class CDialogImpl : public CDialogImplBase {
public:
    // Runs the dialog modally; returns the EndDialog result, or -1 when the dialog could not
    // be created. The map's WM_INITDIALOG handler sees initParam as lParam.
    INT_PTR DoModal(HWND owner = ::GetActiveWindow(), LPARAM initParam = 0)
    {
        return RunModal(static_cast<UINT>(T::IDD), owner, initParam);
    }
    // Creates the dialog modelessly (the caller's message loop must pass its messages
    // through IsDialogMessage); null on failure.
    HWND Create(HWND owner, LPARAM initParam = 0)
    {
        return CreateModeless(static_cast<UINT>(T::IDD), owner, initParam);
    }
};

}  // namespace winui
