// How worker code reports to the wizard's sheet: the sink interface, the messages its
// sheet implementation posts, and the progress records they carry.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <string>

const UINT WM_WIZARD_PROGRESS = WM_USER + 10;   // to the sheet: phase, CProgressUpdateDetails*
const UINT WM_WIZARD_STEP_DONE = WM_USER + 11;  // to the sheet: phase, result code
const UINT WM_WIZARD_PASSWORD = WM_USER + 12;   // to the sheet: tries allowed, tries left
const UINT WM_PAGE_PROGRESS = WM_USER + 100;    // to the current page: phase, CProgressUpdateDetails*

// One progress bar's state.
class CProgressUpdate
{
public:
    CProgressUpdate() : position(0), range(0) {}
    virtual ~CProgressUpdate() {}

    int32_t position;
    int32_t range;
    std::wstring text;
};

// One progress record. Allocated by the worker; whoever it is handed to owns it.
class CProgressUpdateDetails
{
public:
    enum Kind
    {
        KIND_STEP_BEGUN = 0,
        KIND_STEP_ENDED = 1,
        KIND_UPDATE = 4
    };

    CProgressUpdateDetails() : kind(KIND_UPDATE), task(0), subState(-1), reserved(0) {}
    virtual ~CProgressUpdateDetails() {}

    int32_t kind;
    int32_t task;
    CProgressUpdate overall;
    int32_t subState;  // -1: the sub-progress is hidden; 0: shown
    int32_t reserved;  // always 0
    CProgressUpdate sub;
};

class CWizardSink
{
public:
    // Takes ownership of details in every case, delivered or not.
    virtual int OnProgress(int phase, CProgressUpdateDetails* details) = 0;
    virtual int OnStepDone(int phase, int result) = 0;
    virtual int OnPasswordRequest(int triesAllowed, int triesLeft) = 0;
    virtual int EnableCancel(bool enable) = 0;
    // A message box owned by the sheet, shown on the sheet's thread whatever thread asks;
    // the box's answer, 0 when the sheet is gone.
    virtual int ShowMessage(const wchar_t* caption, const wchar_t* text, UINT type) = 0;
    // The platform's folder browser (file-system folders only), owned by the sheet and run
    // on the sheet's thread whatever thread asks; false when no folder was picked or the
    // sheet is gone.
    virtual bool BrowseForFolder(std::wstring* folder) = 0;

protected:
    ~CWizardSink() {}
};
