// The progress page: one line per task of the current step with an icon that shows
// running and done, and the overall bar; its activation starts the step. Every button
// is off while it is current; Cancel asks the engine to stop.
#pragma once

#include <memory>
#include <vector>

#include "wizard/BuddyIcon.h"
#include "wizard/WizardPageImpl.h"
#include "wizard/resources/resource.h"

class CPageProgress : public CWizardPageImpl<CPageProgress>
{
public:
    enum { IDD = IDD_PROGRESS };
    enum RowState { ROW_PENDING = 0, ROW_RUNNING = 1, ROW_DONE = 2 };

    explicit CPageProgress(CWizardSharedData* shared);
    ~CPageProgress() override;

    WINUI_BEGIN_MSG_MAP(CPageProgress)
        WINUI_MESSAGE_HANDLER(WM_START_STEP, OnStartStep)
        WINUI_CHAIN_MSG_MAP(CWizardPageImpl<CPageProgress>)
    WINUI_END_MSG_MAP()

    // For tests: the state of the row of a task (-1 when there is none).
    int RowStateOf(int task) const;

protected:
    LRESULT OnSetActive() override;
    void OnPageProgress(int phase, CProgressUpdateDetails* details) override;

private:
    // The step starts once the activation is over: a step that fails at once selects the
    // final page, which must not happen inside the sheet's own page change.
    static const UINT WM_START_STEP = WM_APP + 40;
    LRESULT OnStartStep(UINT, WPARAM, LPARAM, BOOL&);

    struct Row
    {
        int task;
        std::unique_ptr<BuddyIcon> icon;
        int state;
    };
    void DropRows();

    std::vector<Row> m_rows;
};
