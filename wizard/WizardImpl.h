// The wizard sheet: a wizard-97 property sheet with the program's header (202) and
// watermark (203) bitmaps and icon (201), the shared record of its pages, and the sink
// through which worker threads reach it.
//
// The sink's progress, step-done and password calls post WM_WIZARD_* to the sheet window
// and come back as OnEngineProgress, OnEngineStepDone and OnEnginePasswordRequest on the
// sheet's thread. A progress record that cannot be posted, that is still queued when the
// sheet window goes, or that finds no page to receive it is deleted here: records are
// never lost and never delivered twice.
//
// A concrete wizard that writes a map of its own chains this one last
// (WINUI_CHAIN_MSG_MAP(CWizardSheetBase)), and an override of OnSheetInitialized calls
// CWizardSheetBase::OnSheetInitialized first: until then the sink has no window to post to.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <string>

#include "common/CriticalSection.h"
#include "winui/Handles.h"
#include "winui/PropertySheet.h"
#include "wizard/WizardSharedData.h"
#include "wizard/WizardSink.h"

class CWizardEngine;

// Sent by a worker to the sheet to run a sink call that needs the sheet's thread.
const UINT WM_WIZARD_UI_CALL = WM_USER + 13;

class CWizardSheetBase : public winui::CPropertySheetImplBase, public CWizardSink
{
public:
    ~CWizardSheetBase() override;

    CWizardSharedData& GetSharedData() { return m_shared; }

    // Modal run: the owner is used when the sheet names none; the platform's result.
    INT_PTR DoModal(HWND owner = nullptr) { return winui::CPropertySheetImplBase::DoModal(owner); }

    // The engine's messages, on the sheet's thread. By default a record goes on to the
    // current page (ForwardProgress); the other two do nothing.
    virtual void OnEngineProgress(WPARAM phase, LPARAM details);
    virtual void OnEngineStepDone(WPARAM phase, LPARAM result);
    virtual void OnEnginePasswordRequest(WPARAM triesAllowed, LPARAM triesLeft);

    // Posts the record to the current page as WM_PAGE_PROGRESS; deletes it when there is
    // no page or the post fails.
    void ForwardProgress(WPARAM phase, CProgressUpdateDetails* details);

    // CWizardSink; callable from any thread.
    int OnProgress(int phase, CProgressUpdateDetails* details) override;
    int OnStepDone(int phase, int result) override;
    int OnPasswordRequest(int triesAllowed, int triesLeft) override;
    int EnableCancel(bool enable) override;
    int ShowMessage(const wchar_t* caption, const wchar_t* text, UINT type) override;
    bool BrowseForFolder(std::wstring* folder) override;

    void OnSheetInitialized() override;

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

protected:
    CWizardSheetBase(CWizardEngine* engine, UINT titleId, const std::wstring& titleSuffix);

private:
    struct UiCall;
    bool PostToSheet(UINT message, WPARAM wParam, LPARAM lParam, bool* posted);
    void RunUiCall(UiCall& call);
    void SheetGoing();

    CWizardSharedData m_shared;
    CriticalSection m_sinkLock;
    HWND m_sinkWindow;        // the sheet window while the sink may post to it; under m_sinkLock
    DWORD m_sheetThread;
    winui::UniqueIcon m_bigIcon;
    winui::UniqueIcon m_smallIcon;
};

// T: the concrete wizard, which overrides the three OnEngine* handlers.
template <class T>
class CWizardImpl : public CWizardSheetBase
{
public:
    CWizardImpl(CWizardEngine* engine, UINT titleId, const std::wstring& titleSuffix)
        : CWizardSheetBase(engine, titleId, titleSuffix)
    {
    }
};
