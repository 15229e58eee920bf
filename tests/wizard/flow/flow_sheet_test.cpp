// The wizard's page flow on a real sheet over a scripted engine, driven from another
// thread as the engine's workers and a user would: the state and button table along the
// whole path, the refused buttons, the final texts by outcome, the cancel table, the
// password lines and the language of the sheet.
#include <gtest/gtest.h>

#include <objbase.h>

#include <memory>

#include "flow_support.h"
#include "wizard/app/ProgramSettings.h"
#include "wizard/app/TarnwickWizard.h"
#include "wizard/app/UiLanguage.h"
#include "wizard/resources/resource.h"

namespace {

// Expected texts are spelled out instead of loaded from the string resources, so a changed or
// misnumbered resource string fails the tests.
const wchar_t kSuccessTitle[] = L"The Tarnwick operation was successful";
const wchar_t kSuccessText[] =
    L"Data from your current media card has been imported to the new media card successfully.";
const wchar_t kNotConnectedTitle[] = L"Unable to connect to the device";
const wchar_t kFailedTitle[] = L"Unable to complete the Tarnwick operation";
const wchar_t kFailedText[] =
    L"A fatal error has occurred while importing data from your current media card to your new media card. "
    L"Please try again.";

// The members are public because the case tables below hold lambdas that reach them through a
// plain WizardFlowTest reference, which protected access would not allow from a test body.
class WizardFlowTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The language is set before any sheet exists, because the expected texts are US English
        // and an earlier test may have switched it.
        TestModule().SetUiLanguage(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_TRUE(initWizardCommonControls());
        FakeDevices::Clear();
        // The only device: its PIN 0x1234 is the source of the "USB-PIN: 1234" list entry and of
        // the "connect 0x1234" calls expected below.
        FakeDevices::devices.push_back(UsbDevice(0x1234, L"{one}"));
    }
    void TearDown() override { CoUninitialize(); }


    // Runs the wizard modally here and the script on a driver thread; the sheet's result.
    // A script that stops early (a failed assertion) leaves the sheet to be finished here.
    INT_PTR Run(const std::function<void(SheetDriver&)>& script)
    {
        TarnwickWizard wizard(&engine, L"", CreateFakeMonitor);
        UiThreadCalls calls;
        // Both objects live on this stack frame. The pointers are published before the script
        // starts and cleared once the sheet is gone, so State() and ui->Run are usable only from
        // inside a script.
        this->wizard = &wizard;
        ui = &calls;
        INT_PTR result = RunWizardWithScript(wizard, script);
        this->wizard = nullptr;
        ui = nullptr;
        return result;
    }

    // The script runs on the driver thread, so the state is read through ui->Run on the thread
    // that owns the wizard. A result of -1 means that the read never took place.
    int State()
    {
        int state = -1;
        ui->Run([&] { state = wizard->state(); });
        return state;
    }

    // Welcome -> port page (state 1).
    void ToPortPage(SheetDriver& d)
    {
        // Page and buttons are awaited before each press, since a press that comes too early could
        // be refused. In the button strings B stands for Back and N for Next; an empty string
        // means that neither is enabled.
        ASSERT_TRUE(d.WaitForPage(IDD_WELCOME));
        ASSERT_TRUE(d.WaitForButtons("N"));
        d.Press(PSBTN_NEXT);
        ASSERT_TRUE(d.WaitForPage(IDD_PORT_SELECT));
        ASSERT_TRUE(d.WaitForButtons("BN"));
    }

    // Next on the port page and the connect step's end: the progress page and its step.
    void ConnectAndStart(SheetDriver& d, const wchar_t* step)
    {
        // The mark is taken before the press, so index 0 is the connect and index 1 the step that
        // follows it, however many calls the log already holds. That lets the same helper serve
        // the backup and the later restore.
        size_t mark = engine.Mark();
        d.Press(PSBTN_NEXT);
        ASSERT_TRUE(WaitUntil([&] { return engine.CallsSince(mark).size() >= 1; }));
        EXPECT_EQ(L"connect 0x1234", engine.CallsSince(mark)[0]);
        // Until the connect step reports its end, the port page stays up with Back and Next
        // disabled. OnStepDone then plays the engine's worker, and the wizard itself moves on and
        // starts the next step.
        EXPECT_TRUE(d.WaitForButtons(""));
        EXPECT_EQ(IDD_PORT_SELECT, d.CurrentPageId());
        engine.sink->OnStepDone(PHASE_CONNECT, MIGRATION_OK);
        ASSERT_TRUE(d.WaitForPage(IDD_PROGRESS));
        ASSERT_TRUE(WaitUntil([&] { return engine.CallsSince(mark).size() >= 2; }));
        EXPECT_EQ(step, engine.CallsSince(mark)[1]);
    }

    // The backup is ended by a report alone; the scripted engine copies nothing. The wizard is in
    // state 5 afterwards.
    void ToConfirmPage(SheetDriver& d)
    {
        ToPortPage(d);
        ConnectAndStart(d, L"backup");
        engine.sink->OnStepDone(PHASE_BACKUP, MIGRATION_OK);
        ASSERT_TRUE(d.WaitForPage(IDD_CONFIRM));
    }

    // The title is polled because it may be set after the page becomes current; the other values
    // are read once it matches. The final page belongs to state 6 and has no usable Cancel.
    void ExpectFinal(SheetDriver& d, const std::wstring& title, const std::wstring& text)
    {
        ASSERT_TRUE(d.WaitForPage(IDD_FINAL));
        EXPECT_TRUE(WaitUntil([&] { return d.Text(IDC_FINAL_TITLE) == title; }, kHangMs)) << d.Text(IDC_FINAL_TITLE);
        EXPECT_EQ(text, d.Text(IDC_FINAL_TEXT));
        EXPECT_FALSE(d.Usable(IDCANCEL));
        EXPECT_EQ(6, State());
    }

    // One engine serves every Run of a test, so its call log and scripted results outlast a single
    // wizard. Tests that loop over cases have to clear it between them.
    ScriptedEngine engine;
    TarnwickWizard* wizard = nullptr;
    UiThreadCalls* ui = nullptr;
};

// Builds a record on the heap for OnProgress; no caller here deletes it. Only the overall bar is
// filled in, the other fields keep what the constructor gave them.
CProgressUpdateDetails* Record(int kind, int task, int position, int range, const wchar_t* text = L"")
{
    CProgressUpdateDetails* details = new CProgressUpdateDetails();
    details->kind = kind;
    details->task = task;
    details->overall.position = position;
    details->overall.range = range;
    details->overall.text = text;
    return details;
}

TEST_F(WizardFlowTest, WholePathWithItsPagesButtonsAndTexts)
{
    INT_PTR result = Run([&](SheetDriver& d) {
        ToPortPage(d);
        EXPECT_EQ(1, State());
        EXPECT_FALSE(d.Visible(IDC_PORT_DETECT));
        // The list shows the PIN without its 0x prefix, while the engine is asked for "0x1234" in
        // ConnectAndStart.
        EXPECT_EQ(L"USB-PIN: 1234", d.Text(IDC_PORT_LIST));

        ConnectAndStart(d, L"backup");
        EXPECT_EQ(2, State());
        EXPECT_TRUE(d.WaitForButtons(""));
        // Row n of the task list has the control ID IDC_TASK_LINE_FIRST + n. State 2 has two
        // tasks, connect and backup, so the third line must be hidden.
        EXPECT_EQ(L"Connect to the device", d.Text(IDC_TASK_LINE_FIRST));
        EXPECT_EQ(L"Backing up data", d.Text(IDC_TASK_LINE_FIRST + 1));
        EXPECT_TRUE(d.Visible(IDC_TASK_LINE_FIRST + 1));
        EXPECT_FALSE(d.Visible(IDC_TASK_LINE_FIRST + 2));

        // The rows follow the step's records; a record of no row still moves the bar.
        engine.sink->OnProgress(PHASE_BACKUP, Record(CProgressUpdateDetails::KIND_STEP_BEGUN, TASK_BACKUP, 0, 0));
        // Task 9 has no row on this page, yet position 30 of 120 and the file name must still
        // reach the overall bar and its text.
        engine.sink->OnProgress(PHASE_BACKUP, Record(CProgressUpdateDetails::KIND_UPDATE, 9, 30, 120, L"file.txt"));
        HWND page = d.CurrentPage();
        HWND bar = GetDlgItem(page, IDC_PROGRESS_OVERALL);
        ASSERT_NE(nullptr, bar);
        // The records are sent from the driver thread and shown by the UI thread, so the first
        // effect is polled. Once the position is 30, the range and text of the same record can be
        // read directly.
        EXPECT_TRUE(WaitUntil([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) == 30; }));
        EXPECT_EQ(120, SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
        EXPECT_EQ(L"file.txt", d.Text(IDC_PROGRESS_OVERALL_TEXT));
        EXPECT_FALSE(d.Visible(IDC_PROGRESS_SUB));
        int rowState = -1;
        ui->Run([&] { rowState = wizard->progressPage().RowStateOf(TASK_BACKUP); });
        EXPECT_EQ(CPageProgress::ROW_RUNNING, rowState);
        // A record with range 0 carries no scale of its own: the bar must go from the 120 of the
        // previous record to a range of 100.
        engine.sink->OnProgress(PHASE_BACKUP, Record(CProgressUpdateDetails::KIND_UPDATE, TASK_BACKUP, 0, 0));
        EXPECT_TRUE(WaitUntil([&] { return SendMessageW(bar, PBM_GETRANGE, FALSE, 0) == 100; }));

        // Next or Back while the worker runs are refused, whatever sends them.
        size_t mark = engine.Mark();
        d.Press(PSBTN_BACK);
        d.Press(PSBTN_NEXT);
        // A refused button gives no event to wait for, so the test allows a fixed time in which a
        // wrong page change or engine call would show up.
        Sleep(300);
        EXPECT_EQ(IDD_PROGRESS, d.CurrentPageId());
        EXPECT_EQ(2, State());
        EXPECT_TRUE(engine.CallsSince(mark).empty());

        engine.sink->OnProgress(PHASE_BACKUP, Record(CProgressUpdateDetails::KIND_STEP_ENDED, TASK_BACKUP, 100, 100));
        engine.sink->OnStepDone(PHASE_BACKUP, MIGRATION_OK);
        ASSERT_TRUE(d.WaitForPage(IDD_CONFIRM));
        // The progress page's object still answers after the sheet has moved on, so the row state
        // can be checked here without racing the page change.
        ui->Run([&] { rowState = wizard->progressPage().RowStateOf(TASK_BACKUP); });
        EXPECT_EQ(CPageProgress::ROW_DONE, rowState);
        EXPECT_EQ(5, State());
        EXPECT_TRUE(d.WaitForButtons("N"));
        EXPECT_EQ(L"Tarnwicks", d.Text(IDC_CONFIRM_TITLE));
        // Only the start of the text is compared: find returns 0 when the text begins with this
        // phrase.
        EXPECT_EQ(0u, d.Text(IDC_CONFIRM_TEXT).find(L"Remove the media card"));

        // Back on the card-exchange page would delete the only copy: refused.
        mark = engine.Mark();
        d.Press(PSBTN_BACK);
        Sleep(300);
        EXPECT_EQ(IDD_CONFIRM, d.CurrentPageId());
        EXPECT_TRUE(engine.CallsSince(mark).empty());

        // The port page again (state 3); its Back keeps the backup.
        d.Press(PSBTN_NEXT);
        ASSERT_TRUE(d.WaitForPage(IDD_PORT_SELECT));
        EXPECT_EQ(3, State());
        EXPECT_TRUE(d.WaitForButtons("BN"));
        d.Press(PSBTN_BACK);
        ASSERT_TRUE(d.WaitForPage(IDD_CONFIRM));
        EXPECT_EQ(5, State());
        // The mark still dates from before the refused Back, so this covers both Back presses and
        // the Next between them: none of them may reach the engine, above all not as a reset.
        EXPECT_TRUE(engine.CallsSince(mark).empty());
        d.Press(PSBTN_NEXT);
        ASSERT_TRUE(d.WaitForPage(IDD_PORT_SELECT));

        // The same presses as the first time, but from state 3 the connect leads to state 4 and a
        // restore instead of state 2 and a backup.
        ConnectAndStart(d, L"restore");
        EXPECT_EQ(4, State());
        EXPECT_EQ(L"Restoring data", d.Text(IDC_TASK_LINE_FIRST + 1));
        engine.sink->OnStepDone(PHASE_RESTORE, MIGRATION_OK);
        ExpectFinal(d, kSuccessTitle, kSuccessText);
        EXPECT_TRUE(d.Usable(kFinishButton));
        EXPECT_EQ(L"Close", d.ButtonText(kFinishButton));
        d.Press(PSBTN_FINISH);
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(d.Sheet()); }));
    });
    // A finished sheet returns a value other than 0, whereas a cancelled one returns 0, as
    // CancelByPage checks.
    EXPECT_NE(0, result);
    // The complete log, in order. Comparing all of it also proves that no reset, cancel or second
    // backup slipped in along the path.
    EXPECT_EQ(std::vector<std::wstring>({L"setSink", L"connect 0x1234", L"backup", L"connect 0x1234", L"restore"}),
              engine.Calls());
}

TEST_F(WizardFlowTest, BackOnTheFirstPortPageResetsAndKeepsTheDeviceList)
{
    Run([&](SheetDriver& d) {
        ToPortPage(d);
        size_t mark = engine.Mark();
        d.Press(PSBTN_BACK);
        ASSERT_TRUE(d.WaitForPage(IDD_WELCOME));
        EXPECT_EQ(0, State());
        // Unlike Back from the second port page, this one discards the work so far: the engine
        // gets exactly one reset and the state returns to 0.
        EXPECT_EQ(std::vector<std::wstring>({L"reset"}), engine.CallsSince(mark));
        d.Press(PSBTN_NEXT);
        ASSERT_TRUE(d.WaitForPage(IDD_PORT_SELECT));
        // Entering the page a second time must neither lose the device nor list it twice.
        EXPECT_EQ(1, SendMessageW(GetDlgItem(d.CurrentPage(), IDC_PORT_LIST), CB_GETCOUNT, 0, 0));
        EXPECT_TRUE(d.WaitForButtons("BN"));
    });
}

// How each outcome reaches the final page.
TEST_F(WizardFlowTest, FinalTextsByOutcome)
{
    struct Case
    {
        const char* name;
        // Drives a new sheet up to the event that ends the wizard; ExpectFinal then checks the
        // page. The lambdas capture nothing and get the fixture as a parameter.
        std::function<void(WizardFlowTest&, SheetDriver&)> reach;
        const wchar_t* title;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"connect action refused", [](WizardFlowTest& t, SheetDriver& d) {
             // The engine refuses the connect call itself, so the final page must come without any
             // OnStepDone.
             t.engine.connectResult = MIGRATION_NOT_CONNECTED;
             t.ToPortPage(d);
             d.Press(PSBTN_NEXT);
         }, kNotConnectedTitle, kFailedText},
        {"connect step failed", [](WizardFlowTest& t, SheetDriver& d) {
             t.ToPortPage(d);
             d.Press(PSBTN_NEXT);
             ASSERT_TRUE(t.engine.WaitForCall(L"connect 0x1234"));
             t.engine.sink->OnStepDone(PHASE_CONNECT, MIGRATION_NOT_CONNECTED);
         }, kNotConnectedTitle, kFailedText},
        {"backup busy", [](WizardFlowTest& t, SheetDriver& d) {
             // The connect succeeds but the backup is refused as soon as it is asked for.
             // ConnectAndStart does not fit here, because it waits for a progress page that this
             // path may leave at once.
             t.engine.backupResult = MIGRATION_BUSY;
             t.ToPortPage(d);
             d.Press(PSBTN_NEXT);
             ASSERT_TRUE(t.engine.WaitForCall(L"connect 0x1234"));
             t.engine.sink->OnStepDone(PHASE_CONNECT, MIGRATION_OK);
         }, kFailedTitle, kFailedText},
        {"backup failed", [](WizardFlowTest& t, SheetDriver& d) {
             t.ToPortPage(d);
             t.ConnectAndStart(d, L"backup");
             t.engine.sink->OnStepDone(PHASE_BACKUP, MIGRATION_BACKUP_FAILED);
         }, kFailedTitle, kFailedText},
        {"cancel during backup", [](WizardFlowTest& t, SheetDriver& d) {
             t.ToPortPage(d);
             t.ConnectAndStart(d, L"backup");
             d.Press(PSBTN_CANCEL);
             // Cancel only asks the engine to stop. The progress page has to stay until the worker
             // reports its end, and the final page then has the failure title with an empty text.
             ASSERT_TRUE(t.engine.WaitForCall(L"cancel"));
             Sleep(200);
             EXPECT_EQ(IDD_PROGRESS, d.CurrentPageId());
             t.engine.sink->OnStepDone(PHASE_BACKUP, MIGRATION_CANCELLED);
         }, kFailedTitle, L""},
        {"restore failed", [](WizardFlowTest& t, SheetDriver& d) {
             t.ToConfirmPage(d);
             d.Press(PSBTN_NEXT);
             ASSERT_TRUE(d.WaitForPage(IDD_PORT_SELECT));
             t.ConnectAndStart(d, L"restore");
             t.engine.sink->OnStepDone(PHASE_RESTORE, MIGRATION_RESTORE_FAILED);
         }, kFailedTitle, kFailedText},
        {"no password try left", [](WizardFlowTest& t, SheetDriver& d) {
             t.ToPortPage(d);
             d.Press(PSBTN_NEXT);
             ASSERT_TRUE(t.engine.WaitForCall(L"connect 0x1234"));
             // With no try left the request itself ends the wizard, under the general failure
             // title and not the "Unable to connect" one.
             t.engine.sink->OnPasswordRequest(10, 0);
         }, kFailedTitle, kFailedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a result scripted by one case would carry over to the next, and WaitForCall
        // could be satisfied by a connect from an earlier case.
        engine.Clear();
        Run([&](SheetDriver& d) {
            // A failed ASSERT inside reach returns from that lambda only, so ExpectFinal still
            // runs and may report a second failure for the same cause.
            c.reach(*this, d);
            ExpectFinal(d, c.title, c.text);
        });
    }
}

// Where Cancel closes the sheet and what it asks of the engine on the way.
TEST_F(WizardFlowTest, CancelByPage)
{
    struct Case
    {
        const char* name;
        std::function<void(WizardFlowTest&, SheetDriver&)> reach;
        bool closes;
        std::vector<std::wstring> calls;  // asked of the engine by the Cancel
    };
    const Case cases[] = {
        {"welcome", [](WizardFlowTest&, SheetDriver& d) { ASSERT_TRUE(d.WaitForPage(IDD_WELCOME)); }, true, {}},
        {"port page", [](WizardFlowTest& t, SheetDriver& d) { t.ToPortPage(d); }, true, {}},
        {"port page while connecting", [](WizardFlowTest& t, SheetDriver& d) {
             // A connect in progress does not hold the sheet open, and Cancel sends the engine
             // nothing for it.
             t.ToPortPage(d);
             d.Press(PSBTN_NEXT);
             ASSERT_TRUE(t.engine.WaitForCall(L"connect 0x1234"));
         }, true, {}},
        {"password page", [](WizardFlowTest& t, SheetDriver& d) {
             t.ToPortPage(d);
             d.Press(PSBTN_NEXT);
             ASSERT_TRUE(t.engine.WaitForCall(L"connect 0x1234"));
             // The client is waiting for an answer at this point, so Cancel gives it an empty
             // password, logged as "password " with nothing after the space.
             t.engine.sink->OnPasswordRequest(10, 10);
             ASSERT_TRUE(d.WaitForPage(IDD_PASSWORD));
         }, true, {L"password "}},
        {"progress page", [](WizardFlowTest& t, SheetDriver& d) {
             t.ToPortPage(d);
             t.ConnectAndStart(d, L"backup");
         }, false, {L"cancel"}},
        {"confirmation page", [](WizardFlowTest& t, SheetDriver& d) { t.ToConfirmPage(d); }, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.Clear();
        INT_PTR result = Run([&](SheetDriver& d) {
            c.reach(*this, d);
            size_t mark = engine.Mark();
            d.Press(PSBTN_CANCEL);
            // WaitUntil returns as soon as the window is gone, so the 5 seconds are only an upper
            // limit. When the sheet must stay, the full 500 ms pass before the wait gives up and
            // returns false.
            bool closed = WaitUntil([&] { return !IsWindow(d.Sheet()); }, c.closes ? 5000 : 500);
            EXPECT_EQ(c.closes, closed);
            EXPECT_EQ(c.calls, engine.CallsSince(mark));
        });
        // The result means something only if Cancel closed the sheet; on the progress page the
        // sheet is still open here and is ended by Run.
        if (c.closes) {
            EXPECT_EQ(0, result);
        }
    }
}

// The attempts line and icon for successive requests of one connect, then the answer.
TEST_F(WizardFlowTest, PasswordPageLinesAndAnswer)
{
    struct Case
    {
        // With a known total the line shows the current attempt, allowed - left + 1: 10 allowed
        // and 3 left give 8/10. One try left has a line of its own, and a total of 0 falls back to
        // the number remaining.
        int allowed;
        int left;
        const wchar_t* line;
        UINT icon;  // shown icon, 0 for none
    };
    const Case cases[] = {
        {10, 10, L"Please enter your device password (1/10).", 0},
        {10, 3, L"Please enter your device password (8/10).", IDI_PAGE_INFORMATION},
        {10, 2, L"Please enter your device password (9/10).", IDI_PAGE_INFORMATION},
        {10, 1, L"This is your final chance to enter the correct password.", IDI_PAGE_WARNING},
        {0, 5, L"You have 5 attempts remaining to enter the correct password.", IDI_PAGE_WARNING},
    };
    Run([&](SheetDriver& d) {
        ToPortPage(d);
        d.Press(PSBTN_NEXT);
        ASSERT_TRUE(engine.WaitForCall(L"connect 0x1234"));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.allowed << "/" << c.left);
            // Going back to the port page makes each WaitForPage prove that this request opened
            // the password page, and not that the page was still there from the case before.
            ui->Run([&] { PropSheet_SetCurSelByID(d.Sheet(), IDD_PORT_SELECT); });
            engine.sink->OnPasswordRequest(c.allowed, c.left);
            ASSERT_TRUE(d.WaitForPage(IDD_PASSWORD));
            EXPECT_TRUE(WaitUntil([&] { return d.Text(IDC_PASSWORD_ATTEMPTS) == c.line; }, kHangMs))
                << d.Text(IDC_PASSWORD_ATTEMPTS);
            // Starts at 1 because 0 is a valid answer, no icon; a read that never happened would
            // otherwise pass the first case.
            UINT icon = 1;
            ui->Run([&] { icon = wizard->passwordPage().ShownIconId(); });
            EXPECT_EQ(c.icon, icon);
            EXPECT_TRUE(d.WaitForButtons(""));
        }
        HWND edit = GetDlgItem(d.CurrentPage(), IDC_PASSWORD_EDIT);
        ASSERT_NE(nullptr, edit);
        EXPECT_NE(0, GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD);
        // An empty field leaves Next disabled, as checked for every case above; text in it enables
        // the button.
        SetWindowTextW(edit, L"secret");
        EXPECT_TRUE(d.WaitForButtons("N"));
        size_t mark = engine.Mark();
        d.Press(PSBTN_NEXT);
        ASSERT_TRUE(WaitUntil([&] { return !engine.CallsSince(mark).empty(); }));
        EXPECT_EQ(std::vector<std::wstring>({L"password secret"}), engine.CallsSince(mark));
        // Handing over the answer does not change the page. It stays with its buttons disabled
        // until the engine either asks again or ends the connect.
        EXPECT_EQ(IDD_PASSWORD, d.CurrentPageId());
        EXPECT_TRUE(d.WaitForButtons(""));

        // A long answer is cut to its first 1023 characters.
        std::wstring longer(1500, L'k');
        SetWindowTextW(edit, longer.c_str());
        mark = engine.Mark();
        d.Press(PSBTN_NEXT);
        ASSERT_TRUE(WaitUntil([&] { return !engine.CallsSince(mark).empty(); }));
        // Of the 1500 characters set, 1023 arrive and the last 477 are dropped without a message.
        EXPECT_EQ(L"password " + longer.substr(0, 1023), engine.CallsSince(mark)[0]);

        // The answer is accepted: the connect ends and the backup starts.
        engine.sink->OnStepDone(PHASE_CONNECT, MIGRATION_OK);
        ASSERT_TRUE(d.WaitForPage(IDD_PROGRESS));
        EXPECT_TRUE(engine.WaitForCall(L"backup"));
        // The password does not stay in the property set once handed over.
        std::wstring kept = L"?";
        // The start value "?" shows that the property was really read and found empty.
        ui->Run([&] { wizard->GetWString("current_device_password", &kept); });
        EXPECT_EQ(L"", kept);
    });
}

TEST_F(WizardFlowTest, GermanSheetAfterLanguage0x407)
{
    ASSERT_TRUE(isUiLanguageAvailable(0x407));
    // Applied before Run creates the wizard, so that the sheet and its pages are built with German
    // texts. 0x407 is German (Germany), 0x409 US English.
    applyUiLanguage(0x407);
    std::wstring caption;
    std::wstring title;
    Run([&](SheetDriver& d) {
        ASSERT_TRUE(d.WaitForPage(IDD_WELCOME));
        WaitUntil([&] { return !d.Text(IDC_WELCOME_TITLE).empty(); });
        wchar_t text[256] = L"";
        GetWindowTextW(d.Sheet(), text, 256);
        // The texts are copied out while the windows exist and compared after the sheet has closed
        // and the language is back to US English. A failed ASSERT in the script leaves only the
        // lambda, so the language is restored in that case too.
        caption = text;
        title = d.Text(IDC_WELCOME_TITLE);
    });
    applyUiLanguage(0x409);
    EXPECT_EQ(L"Tarnwick-Assistent", caption);
    EXPECT_EQ(L"Willkommen beim Tarnwick-Assistenten", title);
}

}  // namespace
