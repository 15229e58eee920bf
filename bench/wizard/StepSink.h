// The wizard sink the engine benchmarks drive the engine with: it answers nothing, drops the
// progress records and lets the caller wait for the end of each step.
#pragma once

#include <windows.h>

#include <string>

#include "wizard/WizardSink.h"

class StepSink : public CWizardSink
{
public:
    StepSink() : done(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~StepSink() { CloseHandle(done); }
    int OnProgress(int, CProgressUpdateDetails* details) override
    {
        delete details;
        return 1;
    }
    int OnStepDone(int, int r) override
    {
        result = r;
        SetEvent(done);
        return 1;
    }
    int OnPasswordRequest(int, int) override { return 1; }
    int EnableCancel(bool) override { return 1; }
    int ShowMessage(const wchar_t*, const wchar_t*, UINT) override { return IDOK; }
    bool BrowseForFolder(std::wstring*) override { return false; }

    // The step's result, once it has ended.
    virtual int Wait()
    {
        WaitForSingleObject(done, INFINITE);
        return result;
    }

    HANDLE done;
    int result = -1;

private:
    StepSink(const StepSink&) = delete;
    StepSink& operator=(const StepSink&) = delete;
};
