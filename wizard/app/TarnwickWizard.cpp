/*
 * Runs the page flow as a state machine: Next and Back change m_state and return the page to show,
 * page actions start engine steps, and the engine's messages move the sheet on when a step ends. A
 * full run goes from welcome to source, backup, exchange, target, restore and final. m_stepRunning
 * ties the two sides together: a successful start sets it, and Next and Back are refused until
 * OnEngineStepDone clears it. Texts, the password and its try counts travel through the shared
 * properties. A failed action or step ends on the final page.
 */
#include "wizard/app/TarnwickWizard.h"

#include "common/DebugLogger.h"
#include "wizard/resources/resource.h"

namespace {

// Pause after a backup or restore step before the next page, so its last state shows.
const DWORD kStepDonePauseMs = 250;

}  // namespace

// The base classes are built before the members, so the shared property set already exists when
// the pages take its address.
TarnwickWizard::TarnwickWizard(TarnwickEngineControl* engine, const std::wstring& titleSuffix,
                               DeviceMonitorFactory monitors)
    : CWizardEngine(),
      CWizardImpl<TarnwickWizard>(static_cast<CWizardEngine*>(this), IDS_WIZARD_TITLE, titleSuffix),
      m_state(STATE_WELCOME),
      m_engine(engine),
      m_stepRunning(false),
      m_welcome(&GetSharedData()),
      m_port(&GetSharedData(), monitors),
      m_password(&GetSharedData()),
      m_progress(&GetSharedData()),
      m_confirm(&GetSharedData()),
      m_final(&GetSharedData())
{
    m_port.SetUsbOnly(true);
    if (m_engine)
        m_engine->setSink(static_cast<CWizardSink*>(this));
    SetInt("welcome_title_string_id", IDS_WELCOME_TITLE);
    SetInt("welcome_descr_string_id", IDS_WELCOME_TEXT);
    SetInt("confirm_title_string_id", IDS_CONFIRM_TITLE);
    SetInt("confirm_descr_string_id", IDS_CONFIRM_TEXT);
    // Success is the preset outcome: the normal way to the final page through OnWizardNext sets no
    // texts, and only the failure paths overwrite these.
    SetInt("final_title_string_id", IDS_FINAL_TITLE_SUCCESS);
    SetInt("final_descr_string_id", IDS_FINAL_TEXT_SUCCESS);
    // Starting values only; OnEnginePasswordRequest replaces both counts with the engine's before
    // it shows the password page.
    SetInt("current_password_tries_left", 10);
    SetInt("current_password_tries_max", 10);
    AddPage(m_welcome);
    AddPage(m_port);
    AddPage(m_password);
    AddPage(m_progress);
    AddPage(m_confirm);
    AddPage(m_final);
}

// Does not detach from the engine. The owner has to call the engine's shutdown first, as runWizard
// does.
TarnwickWizard::~TarnwickWizard() {}

// The page id is ignored, because the port and progress pages each serve both halves of the run
// and only m_state tells them apart. From STATE_CHOOSE_SOURCE the progress page means backup, from
// STATE_CHOOSE_TARGET it means restore. OnEngineStepDone also calls this to advance after a
// finished step, so a new state needs its transition here.
int TarnwickWizard::OnWizardNext(int)
{
    // Whatever sends Next while a step runs (the sheet offers none then), the step's own
    // end decides where the wizard goes.
    if (m_stepRunning)
        return -1;
    switch (m_state) {
    case STATE_WELCOME:
        m_state = STATE_CHOOSE_SOURCE;
        return IDD_PORT_SELECT;
    case STATE_CHOOSE_SOURCE:
        m_state = STATE_BACKUP;
        return IDD_PROGRESS;
    case STATE_BACKUP:
        m_state = STATE_EXCHANGE;
        return IDD_CONFIRM;
    case STATE_EXCHANGE:
        m_state = STATE_CHOOSE_TARGET;
        return IDD_PORT_SELECT;
    case STATE_CHOOSE_TARGET:
        m_state = STATE_RESTORE;
        return IDD_PROGRESS;
    case STATE_RESTORE:
        m_state = STATE_FINAL;
        return IDD_FINAL;
    default:
        return 0;
    }
}

int TarnwickWizard::OnWizardBack(int)
{
    if (m_stepRunning)
        return -1;
    switch (m_state) {
    case STATE_CHOOSE_SOURCE:
    case STATE_BACKUP:
        // Returning to the welcome page starts over, so the engine is reset.
        if (m_engine)
            m_engine->reset();
        m_state = STATE_WELCOME;
        return IDD_WELCOME;
    case STATE_EXCHANGE:
        // The source card may be out of the device by now: the backup is the only copy.
        return -1;
    // No engine reset on this way back: the backup made earlier is still needed for the restore.
    case STATE_CHOOSE_TARGET:
    case STATE_RESTORE:
        m_state = STATE_EXCHANGE;
        return IDD_CONFIRM;
    default:
        return 0;
    }
}

// Replaces the list with pairs of task id and string id and returns their count. Backup and
// restore list the connect task first, since connecting comes before them; STATE_BACKUP, for
// example, gives two pairs. States without tasks give an empty list and 0.
int TarnwickWizard::GetTasks(int, std::vector<std::pair<int, int> >* tasks)
{
    if (!tasks)
        return 0;
    tasks->clear();
    switch (m_state) {
    case STATE_CHOOSE_SOURCE:
    case STATE_CHOOSE_TARGET:
        tasks->push_back(std::make_pair(static_cast<int>(TASK_CONNECT), static_cast<int>(IDS_TASK_CONNECT)));
        break;
    case STATE_BACKUP:
        tasks->push_back(std::make_pair(static_cast<int>(TASK_CONNECT), static_cast<int>(IDS_TASK_CONNECT)));
        tasks->push_back(std::make_pair(static_cast<int>(TASK_BACKUP), static_cast<int>(IDS_TASK_BACKUP)));
        break;
    case STATE_RESTORE:
        tasks->push_back(std::make_pair(static_cast<int>(TASK_CONNECT), static_cast<int>(IDS_TASK_CONNECT)));
        tasks->push_back(std::make_pair(static_cast<int>(TASK_RESTORE), static_cast<int>(IDS_TASK_RESTORE)));
        break;
    default:
        break;
    }
    return static_cast<int>(tasks->size());
}

int TarnwickWizard::DoAction(int, int action, int)
{
    // An action that no case handles keeps this value and so ends on the final page like any other
    // failure.
    MigrationResult result = MIGRATION_UNKNOWN_ACTION;
    switch (action) {
    case ACTION_PASSWORD: {
        std::wstring password;
        if (GetWString("current_device_password", &password)) {
            if (m_engine)
                m_engine->setPassword(password.c_str());
            // Must follow setPassword, which is handed this buffer. The shared property is emptied
            // as well, so the password does not stay there after use.
            WipeText(password);
            SetWString("current_device_password", L"");
            result = MIGRATION_OK;
        } else {
            result = MIGRATION_NOT_CONNECTED;
        }
        break;
    }
    case ACTION_CONNECT: {
        std::wstring pin;
        // The property's text is what startConnect receives as its device id.
        if (GetWString("current_device_pin", &pin))
            result = m_engine ? m_engine->startConnect(pin.c_str()) : MIGRATION_NOT_CONNECTED;
        else
            result = MIGRATION_NOT_CONNECTED;
        // Set only when the start succeeded, because only the step-done message clears it. Setting
        // it after a failed start would leave Next and Back refused.
        if (result == MIGRATION_OK)
            m_stepRunning = true;
        break;
    }
    case ACTION_START:
        // One action serves both halves; the state decides between backup and restore, and in
        // another state it counts as unknown.
        if (m_state == STATE_BACKUP && m_engine)
            result = m_engine->startBackup();
        else if (m_state == STATE_RESTORE && m_engine)
            result = m_engine->startRestore();
        else
            result = MIGRATION_UNKNOWN_ACTION;
        if (result == MIGRATION_OK)
            m_stepRunning = true;
        break;
    default:
        break;
    }
    if (result != MIGRATION_OK) {
        DebugLogPrint(L"TarnwickWizard::DoAction", 1, L"Action %d failed with %d in state %d", action,
                      static_cast<int>(result), m_state);
        showFinalPage(result);
    }
    return result;
}

// On the progress page this only asks the engine to cancel. The state and m_stepRunning stay as
// they are until the step-done message arrives, whose result then picks the final texts.
int TarnwickWizard::OnQueryCancel(int pageId, int)
{
    if (pageId == IDD_PROGRESS) {
        if (m_engine)
            m_engine->cancel();
        return IDD_PROGRESS;
    }
    return 0;
}

void TarnwickWizard::setFinalTexts(int title, int description)
{
    SetInt("final_title_string_id", title);
    SetInt("final_descr_string_id", description);
}

void TarnwickWizard::showFinalPage(int result)
{
    if (result == MIGRATION_NOT_CONNECTED)
        setFinalTexts(IDS_FINAL_TITLE_NOT_CONNECTED, IDS_FINAL_TEXT_FAILED);
    else if (result == MIGRATION_CANCELLED)
        setFinalTexts(IDS_FINAL_TITLE_FAILED, 0);
    else
        setFinalTexts(IDS_FINAL_TITLE_FAILED, IDS_FINAL_TEXT_FAILED);
    // A restore that did not finish keeps the backup: the page says where it is.
    const std::wstring kept = m_engine ? m_engine->keptBackupFolder() : std::wstring();
    // Texts, folder and state are all set before the page is selected, because selecting it is a
    // synchronous call and the page may read them while it is being shown.
    SetWString("final_backup_folder", kept.c_str());
    m_state = STATE_FINAL;
    selectPage(IDD_FINAL);
}

void TarnwickWizard::selectPage(int pageId)
{
    // Also filters the -1 and 0 that OnWizardNext can return, so its result can be passed straight
    // in.
    if (m_hWnd && pageId > 0)
        PropSheet_SetCurSelByID(m_hWnd, pageId);
}

void TarnwickWizard::OnEngineStepDone(WPARAM phase, LPARAM result)
{
    // Has to be cleared before the OnWizardNext calls below, which would otherwise return -1 and
    // leave the sheet where it is.
    m_stepRunning = false;
    if (static_cast<int>(result) != MIGRATION_OK) {
        showFinalPage(static_cast<int>(result));
        return;
    }
    if (m_state == STATE_FINAL)
        return;  // the wizard already ended (a password request with no try left)
    // A finished connect in STATE_CHOOSE_SOURCE moves to STATE_BACKUP and the progress page; a
    // finished backup then moves to STATE_EXCHANGE and the confirm page.
    if (static_cast<int>(phase) == PHASE_CONNECT) {
        selectPage(OnWizardNext(IDD_PORT_SELECT));
    } else if (static_cast<int>(phase) == PHASE_BACKUP || static_cast<int>(phase) == PHASE_RESTORE) {
        ::Sleep(kStepDonePauseMs);
        selectPage(OnWizardNext(IDD_PROGRESS));
    }
}

// Comes while a step is still running, so m_stepRunning is left set. With tries left, m_state is
// unchanged too, and the flow goes on from the same state once the step ends. With none left the
// wizard ends here, and a later successful step-done message finds STATE_FINAL and changes
// nothing.
void TarnwickWizard::OnEnginePasswordRequest(WPARAM triesAllowed, LPARAM triesLeft)
{
    SetWString("current_device_password", L"");
    SetInt("current_password_tries_max", static_cast<int32_t>(triesAllowed));
    SetInt("current_password_tries_left", static_cast<int32_t>(triesLeft));
    if (static_cast<int32_t>(triesLeft) != 0) {
        selectPage(IDD_PASSWORD);
        return;
    }
    setFinalTexts(IDS_FINAL_TITLE_FAILED, IDS_FINAL_TEXT_FAILED);
    m_state = STATE_FINAL;
    selectPage(IDD_FINAL);
}
