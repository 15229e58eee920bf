// Property sheets and their pages, wizard-97 sheets included.
//
// A page is a dialog of the sheet (CPropertyPageImpl<T>, T::IDD its template): its
// PROPSHEETPAGEW carries the page object in lParam, so the page's map sees every message
// from WM_INITDIALOG on, and its results go through DWLP_MSGRESULT as for any dialog
// (Dialog.h): a PSN_WIZNEXT handler's result is the page to go to, for instance. Pages are
// made from their resource templates only (in-memory templates break page jumps under
// some platforms' sheets).
//
// A sheet (CPropertySheetImpl<T>) owns no pages; it shows the pages added to it, in order.
// Once the platform has created the sheet window, the sheet object subclasses it, so the
// sheet's own map (messages posted to the sheet by workers, for instance) runs first and
// the platform's sheet handling gets what the map leaves; OnSheetInitialized follows.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <string>
#include <vector>

#include "winui/Dialog.h"
#include "winui/Handles.h"
#include "winui/Window.h"

namespace winui {

class CPropertyPageImplBase : public CDialogImplBase {
public:
    DLGPROC GetDialogProc() override { return &CPropertyPageImplBase::PageProc; }

    // Texts the page shows, given as text so that they can come in an explicit language;
    // each sets its PSP_ flag.
    void SetTitle(const std::wstring& title);
    void SetHeaderTitle(const std::wstring& title);
    void SetHeaderSubTitle(const std::wstring& subTitle);

    // The platform's page made from m_psp (which stays the caller's to adjust until then);
    // null on failure. The sheet that receives it destroys it.
    HPROPSHEETPAGE Create();

    // The sheet window the page lives in (null before the page's window exists).
    HWND GetPropertySheet() const { return m_hWnd ? ::GetParent(m_hWnd) : nullptr; }

    PROPSHEETPAGEW m_psp;

protected:
    explicit CPropertyPageImplBase(UINT templateId);

private:
    static INT_PTR CALLBACK PageProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    std::wstring m_title;
    std::wstring m_headerTitle;
    std::wstring m_headerSubTitle;
};

template <class T>
class CPropertyPageImpl : public CPropertyPageImplBase {
public:
    CPropertyPageImpl() : CPropertyPageImplBase(static_cast<UINT>(T::IDD)) {}
};

class CPropertySheetImplBase : public CWindowImplBase {
public:
    // Called on the sheet's thread once the sheet window exists and is subclassed.
    virtual void OnSheetInitialized() {}

    // Appends a page; the page object must outlive the sheet's run.
    void AddPage(CPropertyPageImplBase& page) { m_pages.push_back(&page); }

    // Makes the sheet a wizard-97 sheet with a header and a watermark bitmap. The header is
    // loaded here (in the module's language) and handed over as a bitmap (PSH_USEHBMHEADER),
    // which some platforms' sheets need to paint it at all; the watermark is named by id.
    // Returns false, leaving the header to the platform, when the header cannot be loaded.
    bool SetWizard97(UINT headerBitmapId, UINT watermarkBitmapId);

    // Runs the sheet modally; the owner is used when m_psh names none. Returns the
    // platform's property-sheet result, -1 when the sheet or one of its pages cannot be made.
    INT_PTR DoModal(HWND owner = nullptr);

    PROPSHEETHEADERW m_psh;

protected:
    explicit CPropertySheetImplBase(LPCWSTR caption = nullptr, UINT startPage = 0,
                                    HWND parent = nullptr);

private:
    static int CALLBACK SheetCallback(HWND hWnd, UINT uMsg, LPARAM lParam);
    std::vector<CPropertyPageImplBase*> m_pages;
    std::wstring m_caption;
    UniqueBitmap m_header;
};

template <class T>
class CPropertySheetImpl : public CPropertySheetImplBase {
public:
    explicit CPropertySheetImpl(LPCWSTR caption = nullptr, UINT startPage = 0,
                                HWND parent = nullptr)
        : CPropertySheetImplBase(caption, startPage, parent)
    {
    }
};

}  // namespace winui
