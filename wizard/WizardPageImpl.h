// A page of the wizard sheet: takes the sheet's composed title, puts the bold font on an
// exterior page's title control, routes the sheet's notifications to the wizard's engine
// with the page's dialog id, and disposes of progress records.
//
// A page class T (T::IDD its dialog) writes its own map first and chains this one:
//   WINUI_BEGIN_MSG_MAP(CPageX)
//       ...own handlers...
//       WINUI_CHAIN_MSG_MAP(CWizardPageImpl<CPageX>)
//   WINUI_END_MSG_MAP()
// and overrides the On* hooks it needs; the defaults route Next, Back and query-cancel to
// the engine and answer the other page notifications 0.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <string>

#include "winui/AppModule.h"
#include "winui/MessageMap.h"
#include "winui/PropertySheet.h"
#include "wizard/WizardEngine.h"
#include "wizard/WizardSharedData.h"
#include "wizard/WizardSink.h"

template <class T>
class CWizardPageImpl : public winui::CPropertyPageImpl<T>
{
public:
    // An exterior page has a title control and no header (headerTitleId 0); an interior
    // page has header texts and no bold title (titleControlId 0).
    CWizardPageImpl(CWizardSharedData* shared, UINT titleControlId, UINT headerTitleId = 0,
                    UINT headerSubTitleId = 0)
        : m_shared(shared), m_titleControlId(titleControlId), m_headerTitleId(headerTitleId),
          m_headerSubTitleId(headerSubTitleId)
    {
        if (m_shared)
            this->SetTitle(m_shared->title);
        if (!m_headerTitleId) {
            this->m_psp.dwFlags |= PSP_HIDEHEADER;
            return;
        }
        winui::CAppModule* module = winui::CAppModule::Current();
        if (module) {
            this->SetHeaderTitle(module->LoadString(m_headerTitleId));
            if (m_headerSubTitleId)
                this->SetHeaderSubTitle(module->LoadString(m_headerSubTitleId));
        }
    }

    WINUI_BEGIN_MSG_MAP(CWizardPageImpl)
        WINUI_MESSAGE_HANDLER(WM_INITDIALOG, OnWizardPageInit)
        WINUI_MESSAGE_HANDLER(WM_PAGE_PROGRESS, OnWizardPageProgress)
        WINUI_MESSAGE_HANDLER(WM_NOTIFY, OnWizardPageNotify)
        WINUI_MESSAGE_HANDLER(WM_DESTROY, OnWizardPageDestroy)
    WINUI_END_MSG_MAP()

    CWizardEngine* GetEngine() const { return m_shared ? m_shared->engine : nullptr; }

    // The string whose id the integer property key holds, as the control's text; false and
    // the text left as it is when the property is absent or not positive or the string is
    // empty.
    bool setTextFromStringProperty(int controlId, const char* key)
    {
        CWizardEngine* engine = GetEngine();
        int32_t id = 0;
        if (!engine || !engine->GetInt(key, &id) || id <= 0)
            return false;
        winui::CAppModule* module = winui::CAppModule::Current();
        std::wstring text = module ? module->LoadString(static_cast<UINT>(id)) : std::wstring();
        if (text.empty())
            return false;
        return ::SetDlgItemTextW(this->m_hWnd, controlId, text.c_str()) != FALSE;
    }

protected:
    // Hooks; the results are the notifications' results.
    virtual void OnPageProgress(int /*phase*/, CProgressUpdateDetails* /*details*/) {}
    virtual LRESULT OnWizardNext()
    {
        CWizardEngine* engine = GetEngine();
        return engine ? engine->OnWizardNext(T::IDD) : 0;
    }
    virtual LRESULT OnWizardBack()
    {
        CWizardEngine* engine = GetEngine();
        return engine ? engine->OnWizardBack(T::IDD) : 0;
    }
    virtual LRESULT OnQueryCancel()
    {
        CWizardEngine* engine = GetEngine();
        return engine ? engine->OnQueryCancel(T::IDD, 0) : 0;
    }
    virtual LRESULT OnSetActive() { return 0; }
    virtual LRESULT OnKillActive() { return 0; }
    virtual LRESULT OnReset() { return 0; }
    virtual LRESULT OnWizardFinish() { return 0; }

    CWizardSharedData* m_shared;
    UINT m_titleControlId;
    UINT m_headerTitleId;
    UINT m_headerSubTitleId;

private:
    LRESULT OnWizardPageInit(UINT, WPARAM, LPARAM, BOOL& handled)
    {
        if (m_titleControlId && m_shared && m_shared->titleFont) {
            HWND title = ::GetDlgItem(this->m_hWnd, m_titleControlId);
            if (title)
                ::SendMessageW(title, WM_SETFONT, reinterpret_cast<WPARAM>(m_shared->titleFont.Get()), FALSE);
        }
        handled = FALSE;
        return TRUE;
    }

    LRESULT OnWizardPageProgress(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
    {
        CProgressUpdateDetails* details = reinterpret_cast<CProgressUpdateDetails*>(lParam);
        if (details)
            OnPageProgress(static_cast<int>(wParam), details);
        delete details;
        return 1;
    }

    // Records still queued for the page would go with its queue.
    LRESULT OnWizardPageDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
    {
        MSG msg;
        while (::PeekMessageW(&msg, this->m_hWnd, WM_PAGE_PROGRESS, WM_PAGE_PROGRESS, PM_REMOVE | PM_NOYIELD))
            delete reinterpret_cast<CProgressUpdateDetails*>(msg.lParam);
        handled = FALSE;
        return 0;
    }

    LRESULT OnWizardPageNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled)
    {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
        if (!header || (header->hwndFrom != this->m_hWnd && header->hwndFrom != ::GetParent(this->m_hWnd))) {
            handled = FALSE;
            return 0;
        }
        switch (header->code) {
        case PSN_WIZNEXT:
            return OnWizardNext();
        case PSN_WIZBACK:
            return OnWizardBack();
        case PSN_QUERYCANCEL:
            return OnQueryCancel();
        case PSN_SETACTIVE:
            return OnSetActive();
        case PSN_KILLACTIVE:
            return OnKillActive();
        case PSN_RESET:
            return OnReset();
        case PSN_WIZFINISH:
            return OnWizardFinish();
        case PSN_APPLY:
        case PSN_HELP:
        case PSN_TRANSLATEACCELERATOR:
        case PSN_QUERYINITIALFOCUS:
            return 0;
        default:
            handled = FALSE;
            return 0;
        }
    }
};
