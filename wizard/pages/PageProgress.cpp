/*
 * Shows the current step as a row per task and one overall bar. Activation asks the engine for the
 * tasks, rebuilds m_rows and posts a message, whose handler asks the engine to start the step.
 * Progress notices then move rows from pending through running to done and refresh the bar and its
 * label. Because the rows are rebuilt each time, the page can serve steps with different tasks.
 */
#include "wizard/pages/PageProgress.h"

#include <utility>

#include "wizard/pages/PageCommon.h"
#include "wizard/pages/WizardActions.h"

CPageProgress::CPageProgress(CWizardSharedData* shared)
    : CWizardPageImpl<CPageProgress>(shared, 0, IDS_PROGRESS_HEADER_TITLE, IDS_PROGRESS_HEADER_SUBTITLE)
{
}

CPageProgress::~CPageProgress() {}

int CPageProgress::RowStateOf(int task) const
{
    for (const Row& row : m_rows) {
        if (row.task == task)
            return row.state;
    }
    return -1;
}

void CPageProgress::DropRows()
{
    for (Row& row : m_rows) {
        row.state = ROW_PENDING;
        // The handle is saved because the BuddyIcon is released first; IsWindow then tells whether
        // its window still exists and has to be destroyed here.
        HWND iconWindow = row.icon ? row.icon->m_iconWindow : nullptr;
        if (iconWindow)
            ::ShowWindow(iconWindow, SW_HIDE);
        // Hiding the line as well keeps it from lingering when the next step has fewer tasks.
        if (row.icon && row.icon->m_text)
            ::ShowWindow(row.icon->m_text, SW_HIDE);
        row.icon.reset();
        if (iconWindow && ::IsWindow(iconWindow))
            ::DestroyWindow(iconWindow);
    }
    m_rows.clear();
}

LRESULT CPageProgress::OnSetActive()
{
    wizardpages::SetWizardButtons(m_hWnd, 0);
    std::vector<std::pair<int, int> > tasks;
    CWizardEngine* engine = GetEngine();
    if (engine)
        engine->GetTasks(IDD, &tasks);
    DropRows();
    for (size_t n = 0; n < tasks.size(); ++n) {
        Row row;
        row.task = tasks[n].first;
        row.state = ROW_PENDING;
        HWND line = ::GetDlgItem(m_hWnd, static_cast<int>(IDC_TASK_LINE_FIRST + n));
        // Five lines exist, ids 1017 to 1021. A sixth task (n = 5, id 1022) gets a row without an
        // icon, and its state is still tracked.
        if (line && IDC_TASK_LINE_FIRST + n <= IDC_TASK_LINE_LAST) {
            std::wstring text =
                tasks[n].second ? wizardpages::LoadText(static_cast<UINT>(tasks[n].second)) : std::wstring();
            ::SetWindowTextW(line, text.c_str());
            row.icon.reset(new BuddyIcon(line, false));
            row.icon->Create(16);
            ::ShowWindow(line, SW_SHOW);
        }
        m_rows.push_back(std::move(row));
    }
    ::PostMessageW(m_hWnd, WM_START_STEP, 0, 0);
    return 0;
}

LRESULT CPageProgress::OnStartStep(UINT, WPARAM, LPARAM, BOOL&)
{
    HWND sheet = ::GetParent(m_hWnd);
    CWizardEngine* engine = GetEngine();
    // The message was posted, so the sheet may have changed pages since; a page that is no longer
    // current must not start a step.
    if (engine && sheet && PropSheet_GetCurrentPageHwnd(sheet) == m_hWnd)
        engine->DoAction(IDD, ACTION_START, 0);
    return 0;
}

void CPageProgress::OnPageProgress(int, CProgressUpdateDetails* details)
{
    if (details->kind == CProgressUpdateDetails::KIND_STEP_BEGUN ||
        details->kind == CProgressUpdateDetails::KIND_STEP_ENDED) {
        bool begun = details->kind == CProgressUpdateDetails::KIND_STEP_BEGUN;
        for (Row& row : m_rows) {
            // Only the first row in the expected state moves on. A task listed twice thus advances
            // one row per notice, and an end without a beginning changes no row.
            if (row.task != details->task || row.state != (begun ? ROW_PENDING : ROW_RUNNING))
                continue;
            if (row.icon) {
                winui::CAppModule* module = winui::CAppModule::Current();
                winui::UniqueIcon icon;
                if (module)
                    icon = module->LoadIcon(begun ? IDI_TASK_RUNNING : IDI_TASK_DONE, 16, 16);
                // A failed load keeps the icon as it was, but the row's state still advances.
                if (icon)
                    row.icon->SetIcon(icon.Detach(), true);
                if (row.icon->m_iconWindow)
                    ::ShowWindow(row.icon->m_iconWindow, SW_SHOW);
            }
            row.state = begun ? ROW_RUNNING : ROW_DONE;
            break;
        }
        ::SetDlgItemTextW(m_hWnd, IDC_PROGRESS_OVERALL_TEXT, L"");
        ::SetDlgItemTextW(m_hWnd, IDC_PROGRESS_SUB_TEXT, L"");
    }

    HWND overall = ::GetDlgItem(m_hWnd, IDC_PROGRESS_OVERALL);
    if (overall) {
        ::ShowWindow(overall, SW_SHOW);
        // A range of 0 becomes 100, so the position then reads as a percentage.
        int range = details->overall.range ? details->overall.range : 100;
        ::SendMessageW(overall, PBM_SETRANGE32, 0, range);
        ::SendMessageW(overall, PBM_SETPOS, static_cast<WPARAM>(details->overall.position), 0);
    }
    if (!details->overall.text.empty()) {
        HWND label = ::GetDlgItem(m_hWnd, IDC_PROGRESS_OVERALL_TEXT);
        int length = label ? ::GetWindowTextLengthW(label) : 0;
        // One element more than the text, for the terminator that GetWindowTextW writes; the
        // resize below drops it before the comparison.
        std::wstring current(static_cast<size_t>(length) + 1, L'\0');
        if (label)
            ::GetWindowTextW(label, &current[0], length + 1);
        current.resize(static_cast<size_t>(length));
        // Unchanged text is not set again, which spares a repaint on frequent notices.
        if (label && current != details->overall.text)
            ::SetWindowTextW(label, details->overall.text.c_str());
    }

    HWND sub = ::GetDlgItem(m_hWnd, IDC_PROGRESS_SUB);
    if (sub) {
        ::SendMessageW(sub, PBM_SETPOS, 0, 0);
        ::ShowWindow(sub, SW_HIDE);
    }
    ::SetDlgItemTextW(m_hWnd, IDC_PROGRESS_SUB_TEXT, L"");
}
