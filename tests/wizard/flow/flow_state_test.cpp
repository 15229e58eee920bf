// The page flow's decisions without a sheet window: which page follows which in every
// state, what Back does, the tasks of each state, and the results and final texts of
// actions that fail at once.
#include <gtest/gtest.h>

#include "flow_support.h"
#include "wizard/app/TarnwickWizard.h"
#include "wizard/resources/resource.h"

namespace {

// The path through the states that Next takes.
const int kPath[] = {0, 1, 2, 5, 3, 4, 6};

// Calls the wizard's handlers directly on the test thread, so there is no sheet to wait for and
// each result can be checked at once.
class FlowStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestModule();
        FakeDevices::Clear();
        // Tests call SetUp again for every table row to get a wizard in state 0. The engine is not
        // replaced: its log keeps growing and its scripted results stay, which is why the tests
        // take a mark or set the results anew.
        wizard.reset(new TarnwickWizard(&engine, L"", CreateFakeMonitor));
    }

    // Presses Next until the state matches, testing before each press: Reach(5) takes three, 0 to
    // 1 to 2 to 5. It starts no step, so Next is not refused on the way. The check after the loop
    // catches a state that was never reached.
    void Reach(int state)
    {
        for (size_t i = 0; i < sizeof(kPath) / sizeof(kPath[0]); ++i) {
            if (wizard->state() == state)
                return;
            wizard->OnWizardNext(0);
        }
        ASSERT_EQ(state, wizard->state());
    }

    // A missing key leaves the -1, which no test expects as a value.
    int Int(const char* key)
    {
        int32_t value = -1;
        wizard->GetInt(key, &value);
        return value;
    }

    // Declared before the wizard, which holds a pointer to it, so that the engine is destroyed
    // last.
    ScriptedEngine engine;
    std::unique_ptr<TarnwickWizard> wizard;
};

TEST_F(FlowStateTest, ConstructionSetsTheTextsAndTries)
{
    EXPECT_EQ(0, wizard->state());
    EXPECT_EQ(129, Int("welcome_title_string_id"));
    EXPECT_EQ(130, Int("welcome_descr_string_id"));
    EXPECT_EQ(138, Int("confirm_title_string_id"));
    EXPECT_EQ(139, Int("confirm_descr_string_id"));
    // The success texts, 145 and 148, are in place from the start; a failure replaces them later,
    // so a run without one needs no further step.
    EXPECT_EQ(145, Int("final_title_string_id"));
    EXPECT_EQ(148, Int("final_descr_string_id"));
    EXPECT_EQ(10, Int("current_password_tries_left"));
    EXPECT_EQ(10, Int("current_password_tries_max"));
    EXPECT_EQ(std::vector<std::wstring>({L"setSink"}), engine.Calls());
}

TEST_F(FlowStateTest, NextBackAndTasksByState)
{
    struct Row
    {
        // In the page columns 0 names no page to go to and -1 refuses the button. The state stays
        // as it was in both cases.
        int state;
        int nextState, nextPage;
        int backState, backPage;
        bool backResets;
        std::vector<std::pair<int, int> > tasks;
    };
    const Row rows[] = {
        {0, 1, IDD_PORT_SELECT, 0, 0, false, {}},
        {1, 2, IDD_PROGRESS, 0, IDD_WELCOME, true, {{TASK_CONNECT, 140}}},
        {2, 5, IDD_CONFIRM, 0, IDD_WELCOME, true, {{TASK_CONNECT, 140}, {TASK_BACKUP, 141}}},
        // Back from the card exchange would delete the backup of a card that may be out.
        {5, 3, IDD_PORT_SELECT, 5, -1, false, {}},
        {3, 4, IDD_PROGRESS, 5, IDD_CONFIRM, false, {{TASK_CONNECT, 140}}},
        {4, 6, IDD_FINAL, 5, IDD_CONFIRM, false, {{TASK_CONNECT, 140}, {TASK_RESTORE, 142}}},
        {6, 6, 0, 6, 0, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        SetUp();
        Reach(row.state);
        // The entry put in beforehand shows that GetTasks replaces the list; if it appended, the
        // comparison below would fail.
        std::vector<std::pair<int, int> > tasks = {{7, 7}};
        EXPECT_EQ(static_cast<int>(row.tasks.size()), wizard->GetTasks(IDD_PROGRESS, &tasks));
        EXPECT_EQ(row.tasks, tasks);

        EXPECT_EQ(row.nextPage, wizard->OnWizardNext(0));
        EXPECT_EQ(row.nextState, wizard->state());

        // Next has already changed the state, so Back is tried on a new wizard brought to the same
        // state.
        SetUp();
        Reach(row.state);
        // Taken after construction and Reach, so the new wizard's setSink is not counted among the
        // calls made by Back.
        size_t mark = engine.Mark();
        EXPECT_EQ(row.backPage, wizard->OnWizardBack(0));
        EXPECT_EQ(row.backState, wizard->state());
        EXPECT_EQ(row.backResets ? std::vector<std::wstring>({L"reset"}) : std::vector<std::wstring>(),
                  engine.CallsSince(mark));
    }
}

TEST_F(FlowStateTest, NextAndBackAreRefusedWhileAStepRuns)
{
    Reach(2);
    // The scripted engine accepts the backup and nobody reports its end, so the step counts as
    // running for the rest of the test.
    ASSERT_EQ(MIGRATION_OK, wizard->DoAction(IDD_PROGRESS, ACTION_START, 0));
    EXPECT_TRUE(wizard->stepRunning());
    size_t mark = engine.Mark();
    EXPECT_EQ(-1, wizard->OnWizardNext(IDD_PROGRESS));
    EXPECT_EQ(-1, wizard->OnWizardBack(IDD_PROGRESS));
    EXPECT_EQ(2, wizard->state());
    EXPECT_TRUE(engine.CallsSince(mark).empty());
}

TEST_F(FlowStateTest, ActionsAndTheirFinalTexts)
{
    struct Row
    {
        const char* name;
        int state;
        // ACTION_START depends on the state: a backup in 2, a restore in 4, and an unknown action
        // in the other states tried here.
        int action;
        // A missing PIN and an empty one differ: without the property the wizard fails on its own,
        // while an empty PIN is still passed on, as "connect ".
        const wchar_t* pin;  // null: no "current_device_pin"
        MigrationResult engineResult;
        MigrationResult result;
        const wchar_t* call;
        int title, description;  // final texts; 0, 0: unchanged
    };
    const Row rows[] = {
        {"connect", 1, ACTION_CONNECT, L"0x1234", MIGRATION_OK, MIGRATION_OK, L"connect 0x1234", 145, 148},
        {"connect without a pin", 1, ACTION_CONNECT, nullptr, MIGRATION_OK, MIGRATION_NOT_CONNECTED, nullptr, 146, 149},
        {"connect refused", 1, ACTION_CONNECT, L"", MIGRATION_NOT_CONNECTED, MIGRATION_NOT_CONNECTED, L"connect ", 146, 149},
        {"backup", 2, ACTION_START, nullptr, MIGRATION_OK, MIGRATION_OK, L"backup", 145, 148},
        {"backup busy", 2, ACTION_START, nullptr, MIGRATION_BUSY, MIGRATION_BUSY, L"backup", 147, 149},
        {"restore", 4, ACTION_START, nullptr, MIGRATION_OK, MIGRATION_OK, L"restore", 145, 148},
        {"start in state 5", 5, ACTION_START, nullptr, MIGRATION_OK, MIGRATION_UNKNOWN_ACTION, nullptr, 147, 149},
        {"start in state 1", 1, ACTION_START, nullptr, MIGRATION_OK, MIGRATION_UNKNOWN_ACTION, nullptr, 147, 149},
        {"password without answer", 1, ACTION_PASSWORD, nullptr, MIGRATION_OK, MIGRATION_NOT_CONNECTED, nullptr, 146, 149},
        {"unknown action", 1, 3, nullptr, MIGRATION_OK, MIGRATION_UNKNOWN_ACTION, nullptr, 147, 149},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        Reach(row.state);
        // Set for every row, because the engine and the results of the previous row outlive SetUp.
        engine.connectResult = engine.backupResult = engine.restoreResult = row.engineResult;
        if (row.pin)
            wizard->SetWString("current_device_pin", row.pin);
        size_t mark = engine.Mark();
        EXPECT_EQ(row.result, wizard->DoAction(0, row.action, 0));
        std::vector<std::wstring> calls = engine.CallsSince(mark);
        EXPECT_EQ(row.call ? std::vector<std::wstring>({row.call}) : std::vector<std::wstring>(), calls);
        EXPECT_EQ(row.title, Int("final_title_string_id"));
        EXPECT_EQ(row.description, Int("final_descr_string_id"));
        // A refused action goes straight to the final state 6. An accepted one leaves the state
        // alone, as only the end of the step moves the wizard on.
        EXPECT_EQ(row.result == MIGRATION_OK ? row.state : 6, wizard->state());
    }
}

TEST_F(FlowStateTest, AnUnfinishedRestoreNamesTheKeptBackup)
{
    struct Row
    {
        const char* name;
        int state;
        WPARAM phase;
        MigrationResult result;
        const wchar_t* kept;      // what the engine keeps
        const wchar_t* expected;  // what the final page is to name
    };
    const wchar_t* folder = L"C:\\Temp\\SDCardBackup-0x1234";
    const Row rows[] = {
        {"failed restore", 4, PHASE_RESTORE, MIGRATION_RESTORE_FAILED, folder, folder},
        {"cancelled restore", 4, PHASE_RESTORE, MIGRATION_CANCELLED, folder, folder},
        {"restore without a device", 4, PHASE_RESTORE, MIGRATION_NOT_CONNECTED, folder, folder},
        {"failed backup", 2, PHASE_BACKUP, MIGRATION_BACKUP_FAILED, L"", L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        Reach(row.state);
        // Must be set before the step's end is reported, since that is when the wizard picks up
        // the folder for the final page.
        engine.keptFolder = row.kept;
        wizard->OnEngineStepDone(row.phase, row.result);
        std::wstring named = L"?";
        // The property must exist even when nothing was kept: the failed backup expects an empty
        // string, not a missing value.
        EXPECT_TRUE(wizard->GetWString("final_backup_folder", &named));
        EXPECT_EQ(row.expected, named);
        EXPECT_EQ(6, wizard->state());
    }
}

TEST_F(FlowStateTest, PasswordAnswerIsHandedOverAndWiped)
{
    Reach(1);
    wizard->SetWString("current_device_password", L"pw");
    EXPECT_EQ(MIGRATION_OK, wizard->DoAction(IDD_PASSWORD, ACTION_PASSWORD, 0));
    EXPECT_EQ(L"password pw", engine.Calls().back());
    std::wstring left = L"?";
    // The engine has the answer by now, so the wizard's own copy must be empty. The state stays 1,
    // because the connect is still waiting for its result.
    wizard->GetWString("current_device_password", &left);
    EXPECT_EQ(L"", left);
    EXPECT_EQ(1, wizard->state());
}

TEST_F(FlowStateTest, PasswordRequestSetsTheTriesOrEndsTheWizard)
{
    Reach(1);
    wizard->SetWString("current_device_password", L"old");
    // A new request also wipes the previous answer, so an old password cannot be sent again as the
    // reply to it.
    wizard->OnEnginePasswordRequest(10, 3);
    EXPECT_EQ(10, Int("current_password_tries_max"));
    EXPECT_EQ(3, Int("current_password_tries_left"));
    std::wstring password = L"?";
    wizard->GetWString("current_device_password", &password);
    EXPECT_EQ(L"", password);
    EXPECT_EQ(1, wizard->state());

    wizard->OnEnginePasswordRequest(10, 0);
    EXPECT_EQ(6, wizard->state());
    EXPECT_EQ(147, Int("final_title_string_id"));
    EXPECT_EQ(149, Int("final_descr_string_id"));
    // The refused challenge then ends the connect with "not connected".
    wizard->OnEngineStepDone(PHASE_CONNECT, MIGRATION_NOT_CONNECTED);
    // The later report replaces the title, 147 by 146, although the wizard is already in its final
    // state; the description stays 149.
    EXPECT_EQ(146, Int("final_title_string_id"));
    EXPECT_EQ(149, Int("final_descr_string_id"));
}

TEST_F(FlowStateTest, QueryCancelKeepsTheSheetOnlyOnTheProgressPage)
{
    const int pages[] = {IDD_WELCOME, IDD_PORT_SELECT, IDD_PASSWORD, IDD_CONFIRM, IDD_FINAL};
    for (int page : pages)
        EXPECT_EQ(0, wizard->OnQueryCancel(page, 0)) << page;
    // No page up to here may ask anything of the engine through OnQueryCancel; the log still holds
    // only the constructor's call.
    EXPECT_EQ(std::vector<std::wstring>({L"setSink"}), engine.Calls());
    // A result other than 0 keeps the sheet open, so the wizard can wait for the engine to confirm
    // the cancel.
    EXPECT_EQ(IDD_PROGRESS, wizard->OnQueryCancel(IDD_PROGRESS, 0));
    EXPECT_EQ(L"cancel", engine.Calls().back());
}

}  // namespace
