// The program's wizard: a sheet of six pages that is also their property set. It keeps
// the page-flow state, decides which page follows which, names the progress page's
// tasks, turns page actions into engine calls and chooses the final page's texts. All of
// it runs on the sheet's thread; the engine reports through the sheet's sink side.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "wizard/BypassDisabler.h"
#include "wizard/WizardEngine.h"
#include "wizard/WizardImpl.h"
#include "wizard/app/TarnwickEngineControl.h"
#include "wizard/pages/PageConfirm.h"
#include "wizard/pages/PageFinal.h"
#include "wizard/pages/PagePassword.h"
#include "wizard/pages/PagePortSelect.h"
#include "wizard/pages/PageProgress.h"
#include "wizard/pages/PageWelcome.h"
#include "wizard/pages/WizardActions.h"

class TarnwickWizard : public CWizardEngine, public CWizardImpl<TarnwickWizard>
{
public:
    enum State
    {
        STATE_WELCOME = 0,
        STATE_CHOOSE_SOURCE = 1,
        STATE_BACKUP = 2,
        STATE_CHOOSE_TARGET = 3,
        STATE_RESTORE = 4,
        STATE_EXCHANGE = 5,
        STATE_FINAL = 6
    };

    // engine: not owned, outlives the wizard. monitors: makes the port page's device
    // monitor (the platform's when null).
    TarnwickWizard(TarnwickEngineControl* engine, const std::wstring& titleSuffix,
                   DeviceMonitorFactory monitors = nullptr);
    ~TarnwickWizard() override;

    // CWizardEngine
    int OnWizardNext(int pageId) override;
    int OnWizardBack(int pageId) override;
    int GetTasks(int pageId, std::vector<std::pair<int, int> >* tasks) override;
    int DoAction(int pageId, int action, int argument) override;
    int OnQueryCancel(int pageId, int argument) override;

    // The engine's messages, on the sheet's thread.
    void OnEngineStepDone(WPARAM phase, LPARAM result) override;
    void OnEnginePasswordRequest(WPARAM triesAllowed, LPARAM triesLeft) override;

    void showFinalPage(int result);

    int state() const { return m_state; }
    // True from a step's or connect's start until its step-done message.
    bool stepRunning() const { return m_stepRunning; }
    CPagePassword& passwordPage() { return m_password; }
    CPageProgress& progressPage() { return m_progress; }

private:
    void selectPage(int pageId);
    void setFinalTexts(int title, int description);

    int m_state;
    TarnwickEngineControl* m_engine;
    bool m_stepRunning;
    CPageWelcome m_welcome;
    CPagePortSelect m_port;
    CPagePassword m_password;
    CPageProgress m_progress;
    CPageConfirm m_confirm;
    CPageFinal m_final;
};
