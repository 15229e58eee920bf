// A wizard sheet with framework pages, driven from another thread as a worker and a user
// would: engine routing of the sheet's buttons, the bold title, progress records
// delivered to the current page and always deleted, sink calls that need the sheet's
// thread, and the sink once the sheet is gone.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <commctrl.h>
#include <prsht.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework_resources.h"
#include "winui/AppModule.h"
#include "wizard/WizardEngine.h"
#include "wizard/WizardImpl.h"
#include "wizard/WizardPageImpl.h"

namespace {

// Runs a modal wizard sheet on the test's thread while a driver thread presses its buttons and
// calls its sink, then compares what the engine, the pages and the sink saw. Pages and sheet
// publish their state in atomics that the driver polls; the engine's call list is guarded by its
// mutex. Results held in plain variables are read only after the driver has been joined. These two
// counters pair each progress record made with one deleted, whichever way the record went.
std::atomic<int> g_made{0};
std::atomic<int> g_deleted{0};

// The base destructor is virtual, so a delete through a CProgressUpdateDetails pointer still
// reaches the counter here.
class CountedDetails : public CProgressUpdateDetails
{
public:
    explicit CountedDetails(int position) { ++g_made; overall.position = position; }
    ~CountedDetails() override { ++g_deleted; }
};

class TestEngine : public CWizardEngine
{
public:
    int OnWizardNext(int pageId) override
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back("next " + std::to_string(pageId));
        // The test sets this to a dialog ID, and the sheet then goes to that page instead of the
        // next one added.
        return nextAnswer;
    }
    int OnQueryCancel(int pageId, int argument) override
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back("cancel " + std::to_string(pageId) + " " + std::to_string(argument));
        return 0;
    }
    // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    std::mutex lock;
    std::vector<std::string> calls;
    int nextAnswer = 0;
};

// Exterior: bold title, no progress handler.
class ExteriorPage : public CWizardPageImpl<ExteriorPage>
{
public:
    enum { IDD = IDD_TEST_EXTERIOR };
    explicit ExteriorPage(CWizardSharedData* shared) : CWizardPageImpl<ExteriorPage>(shared, IDC_TEST_TITLE) {}

    WINUI_BEGIN_MSG_MAP(ExteriorPage)
        WINUI_CHAIN_MSG_MAP(CWizardPageImpl<ExteriorPage>)
    WINUI_END_MSG_MAP()

protected:
    LRESULT OnSetActive() override
    {
        PropSheet_SetWizButtons(GetParent(m_hWnd), PSWIZB_NEXT);
        // Stored last: a driver that sees true finds the page window created and this handler's
        // work done.
        active = true;
        return 0;
    }

public:
    std::atomic<bool> active{false};
};

// Interior: header texts, a progress handler, texts from properties.
class InteriorPage : public CWizardPageImpl<InteriorPage>
{
public:
    enum { IDD = IDD_TEST_INTERIOR };
    explicit InteriorPage(CWizardSharedData* shared)
        : CWizardPageImpl<InteriorPage>(shared, 0, IDS_TEST_HEADER, IDS_TEST_SUBTITLE)
    {
    }

    WINUI_BEGIN_MSG_MAP(InteriorPage)
        WINUI_CHAIN_MSG_MAP(CWizardPageImpl<InteriorPage>)
    WINUI_END_MSG_MAP()

    std::atomic<int> handled{0};
    std::atomic<int> lastPosition{-1};
    std::vector<bool> propertyResults;
    std::vector<std::wstring> propertyTexts;
    std::atomic<bool> active{false};

protected:
    // Only reads the record and leaves freeing it to the caller. Phase 2 alone is counted, while
    // the position is kept for any phase.
    void OnPageProgress(int phase, CProgressUpdateDetails* details) override
    {
        if (phase == 2)
            ++handled;
        lastPosition = details->overall.position;
    }
    LRESULT OnSetActive() override
    {
        PropSheet_SetWizButtons(GetParent(m_hWnd), PSWIZB_NEXT);
        // The test checks results by position in this array: a key never set, one set to 0, one
        // naming a string that does not exist, and a usable one. Reading the control back after
        // each attempt shows whether a failed call left the text alone.
        const char* keys[] = {"absent", "zero", "missing", "good"};
        for (const char* key : keys) {
            propertyResults.push_back(setTextFromStringProperty(IDC_TEST_TEXT, key));
            wchar_t text[100] = L"";
            GetDlgItemTextW(m_hWnd, IDC_TEST_TEXT, text, 100);
            propertyTexts.push_back(text);
        }
        // Set after the loop because the vectors are not guarded; the driver waits for this flag
        // and never touches them.
        active = true;
        return 0;
    }
};

class LastPage : public CWizardPageImpl<LastPage>
{
public:
    enum { IDD = IDD_TEST_LAST };
    explicit LastPage(CWizardSharedData* shared) : CWizardPageImpl<LastPage>(shared, IDC_TEST_TITLE) {}
};

class TestWizard : public CWizardImpl<TestWizard>
{
public:
    // The base is constructed before the pages and destroyed after them, so the shared data they
    // point to outlives them.
    explicit TestWizard(CWizardEngine* engine)
        : CWizardImpl<TestWizard>(engine, IDS_TEST_TITLE, L""), exterior(&GetSharedData()),
          interior(&GetSharedData()), last(&GetSharedData())
    {
        // The last page sits between the other two on purpose: a plain Next from the exterior page
        // would land there, so reaching the interior page proves that the engine's answer was
        // used.
        AddPage(exterior);
        AddPage(last);
        AddPage(interior);
    }

    void OnSheetInitialized() override
    {
        CWizardImpl<TestWizard>::OnSheetInitialized();
        sheetThread = GetCurrentThreadId();
        // Published after the thread ID, so whoever sees a handle also finds sheetThread set.
        sheet = m_hWnd;
    }
    void OnEngineStepDone(WPARAM phase, LPARAM result) override
    {
        // A call on another thread stores nothing, so the value stays 0 and the driver's wait
        // fails. Phase 2 with result 6 is packed as 2 * 100 + 6 = 206.
        if (GetCurrentThreadId() == sheetThread)
            stepDone = static_cast<int>(phase * 100 + result);
    }
    void OnEnginePasswordRequest(WPARAM allowed, LPARAM left) override
    {
        if (GetCurrentThreadId() == sheetThread)
            password = static_cast<int>(allowed * 100 + left);
    }

    ExteriorPage exterior;
    InteriorPage interior;
    LastPage last;
    std::atomic<HWND> sheet{nullptr};
    std::atomic<DWORD> sheetThread{0};
    std::atomic<int> stepDone{0};
    std::atomic<int> password{0};
};

// Counts its sleeps rather than the clock, so the real wait can be longer than ms. The condition
// is tried once more after the last sleep.
bool WaitUntil(const std::function<bool()>& done, int ms = 60000)
{
    for (int waited = 0; waited < ms; waited += 10) {
        if (done())
            return true;
        Sleep(10);
    }
    return done();
}

class WizardSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, module.Init(GetModuleHandleW(nullptr)));
        // Fixes the language, as the tests compare English texts whatever the machine is set to.
        module.SetUiLanguage(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    }
    void TearDown() override
    {
        CoUninitialize();
        module.Term();
    }
    winui::CAppModule module;
};

}  // namespace

TEST_F(WizardSheetTest, PagesRouteToTheEngineAndRecordsAreAlwaysDeleted)
{
    // The counters are global, so a repeated run in the same process would otherwise start with
    // old totals.
    g_made = 0;
    g_deleted = 0;
    TestEngine engine;
    engine.SetInt("zero", 0);
    engine.SetInt("missing", 999);
    engine.SetInt("good", IDS_TEST_WELCOME);
    engine.nextAnswer = IDD_TEST_INTERIOR;  // jump over the last page
    TestWizard wizard(&engine);
    EXPECT_EQ(L"Test Migration", wizard.GetSharedData().title);
    EXPECT_TRUE(wizard.m_psh.dwFlags & PSH_WIZARD97);
    EXPECT_TRUE(wizard.m_psh.dwFlags & PSH_WATERMARK);
    EXPECT_TRUE(wizard.m_psh.dwFlags & PSH_HEADER);
    EXPECT_FALSE(wizard.m_psh.dwFlags & PSH_WIZARD);
    // Exterior pages go without the header band. The interior page was given two header strings,
    // and the sheet shows them only when both header flags are set.
    EXPECT_TRUE(wizard.exterior.m_psp.dwFlags & PSP_HIDEHEADER);
    EXPECT_TRUE(wizard.interior.m_psp.dwFlags & PSP_USEHEADERTITLE);
    EXPECT_TRUE(wizard.interior.m_psp.dwFlags & PSP_USEHEADERSUBTITLE);
    EXPECT_TRUE(wizard.interior.m_psp.dwFlags & PSP_USETITLE);

    std::atomic<bool> failed{false};
    std::string failure;
    HFONT titleFont = nullptr;
    int messageAnswer = 0;
    DWORD boxThread = 0;
    int deletedOnExterior = -1;
    std::thread driver([&] {
        // Keeps the reason and cancels the sheet, because DoModal would otherwise hold the main
        // thread after the driver has given up. With no sheet yet there is nothing to cancel.
        auto fail = [&](const char* what) {
            failure = what;
            failed = true;
            HWND sheet = wizard.sheet.load();
            if (sheet)
                PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        };
        if (!WaitUntil([&] { return wizard.exterior.active.load(); }))
            return fail("no sheet");
        HWND sheet = wizard.sheet.load();
        titleFont = reinterpret_cast<HFONT>(
            SendMessageW(GetDlgItem(wizard.exterior.m_hWnd, IDC_TEST_TITLE), WM_GETFONT, 0, 0));

        // The exterior page has no handler: the record is only deleted.
        wizard.OnProgress(2, new CountedDetails(5));
        if (!WaitUntil([&] { return g_deleted.load() == 1; }))
            return fail("record on the exterior page not deleted");
        deletedOnExterior = g_deleted;

        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
        if (!WaitUntil([&] { return wizard.interior.active.load(); }))
            return fail("Next did not jump to the interior page");

        for (int i = 1; i <= 20; ++i)
            wizard.OnProgress(2, new CountedDetails(i));
        if (!WaitUntil([&] { return wizard.interior.handled.load() == 20; }))
            return fail("records not delivered");
        wizard.OnStepDone(2, 6);
        wizard.OnPasswordRequest(10, 3);
        if (!WaitUntil([&] { return wizard.stepDone.load() && wizard.password.load(); }))
            return fail("step or password message not handled");

        // A box asked for by a worker belongs to the sheet's thread.
        std::thread closer([&] {
            // A second thread has to answer the box, since ShowMessage holds the driver until it
            // is closed. The class #32770 is that of system dialogs, and the caption picks out
            // this one.
            HWND box = nullptr;
            WaitUntil([&] { return (box = FindWindowW(L"#32770", L"Worker box")) != nullptr; });
            if (box) {
                boxThread = GetWindowThreadProcessId(box, nullptr);
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            }
        });
        messageAnswer = wizard.ShowMessage(L"Worker box", L"Shown for the worker", MB_OK | MB_ICONWARNING);
        closer.join();

        // Records that arrive while the sheet closes are delivered or deleted with it.
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        // These race with the Cancel posted just before: some may reach the page, others find the
        // sheet closing or gone. The totals at the end must match in either case.
        for (int i = 0; i < 200; ++i)
            wizard.OnProgress(2, new CountedDetails(i));
    });
    wizard.DoModal(nullptr);
    // Joined before any ASSERT can return, because destroying a std::thread that is still joinable
    // ends the process.
    driver.join();
    ASSERT_FALSE(failed) << failure;

    EXPECT_EQ(wizard.GetSharedData().titleFont.Get(), titleFont);
    EXPECT_EQ(1, deletedOnExterior);
    EXPECT_EQ(206, wizard.stepDone.load());
    EXPECT_EQ(1003, wizard.password.load());
    EXPECT_EQ(IDOK, messageAnswer);
    EXPECT_EQ(wizard.sheetThread.load(), boxThread);

    std::vector<std::string> calls = engine.Calls();
    // One Next from the exterior page and one cancel from the interior page, with nothing in
    // between. The page IDs are written out as figures, so renumbering the test dialogs changes
    // these strings.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("next 204", calls[0]);
    EXPECT_EQ("cancel 206 0", calls[1]);

    ASSERT_EQ(4u, wizard.interior.propertyResults.size());
    EXPECT_FALSE(wizard.interior.propertyResults[0]);
    EXPECT_FALSE(wizard.interior.propertyResults[1]);
    EXPECT_FALSE(wizard.interior.propertyResults[2]);
    // Three failed attempts have run by now, and the control still shows the text from its
    // template.
    EXPECT_EQ(L"Template text", wizard.interior.propertyTexts[2]);
    EXPECT_TRUE(wizard.interior.propertyResults[3]);
    EXPECT_EQ(L"Welcome to the test", wizard.interior.propertyTexts[3]);

    // The sheet is gone: the sink posts nothing and still frees the record.
    int made = g_made;
    EXPECT_EQ(1, wizard.OnProgress(2, new CountedDetails(0)));
    EXPECT_EQ(1, wizard.OnStepDone(2, 0));
    EXPECT_EQ(1, wizard.OnPasswordRequest(10, 1));
    // Must return at once with 0; a box shown here would wait for an answer that no thread gives.
    EXPECT_EQ(0, wizard.ShowMessage(L"c", L"t", MB_OK));
    EXPECT_EQ(made + 1, g_made.load());
    // In all 1 + 20 + 200 records went through the running sheet and 1 came after it, so both
    // counters stand at 222.
    EXPECT_EQ(g_made.load(), g_deleted.load());
}
