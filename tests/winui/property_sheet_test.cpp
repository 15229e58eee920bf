// A wizard-97 sheet from resource templates, driven from another thread by posted
// PSM_PRESSBUTTON as a user would press its buttons.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_resources.h"
#include "winui/AppModule.h"
#include "winui/PropertySheet.h"

namespace {

// Runs a modal wizard on the test thread while a second thread posts messages to it, then compares
// the events left in a shared journal. The pages add an event from each notification and the sheet
// adds one for the worker message. The driver thread first polls the sheet's window handle, then
// waits after each post until the journal has reached a known length, so no press overtakes the
// one before it. Page answers and button sets are filled in before DoModal, because the handlers
// read them while the sheet runs.
const UINT WM_FROM_WORKER = WM_USER + 10;

// What the pages and the sheet saw, for the driver thread to wait on.
struct Journal {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;

    void Add(const std::string& event)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            events.push_back(event);
        }
        // Notifies after the lock is released, so the woken thread does not run straight into a
        // mutex that is still held.
        changed.notify_all();
    }
    // Waits until the journal holds n events; false after 10 s.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate tests the total number of events, not new ones, so an event added before
        // the wait began is not missed.
        return changed.wait_for(hold, std::chrono::seconds(10), [&] { return events.size() >= n; });
    }
    std::string Last()
    {
        std::lock_guard<std::mutex> hold(lock);
        // Returns a copy, since a reference into the vector could be invalidated by the next Add
        // once the lock is gone.
        return events.empty() ? std::string() : events.back();
    }
};

// One page: records its notifications and answers Next and Back as told.
template <class T, int Id>
class Page : public winui::CPropertyPageImpl<T> {
public:
    enum { IDD = Id };
    explicit Page(Journal& journal) : m_journal(journal) {}

    WINUI_BEGIN_MSG_MAP(Page)
        WINUI_NOTIFY_CODE_HANDLER(PSN_SETACTIVE, OnSetActive)
        WINUI_NOTIFY_CODE_HANDLER(PSN_WIZNEXT, OnNext)
        WINUI_NOTIFY_CODE_HANDLER(PSN_WIZBACK, OnBack)
        WINUI_NOTIFY_CODE_HANDLER(PSN_WIZFINISH, OnFinish)
    WINUI_END_MSG_MAP()

    LRESULT OnSetActive(int, LPNMHDR, BOOL&)
    {
        // The wizard buttons belong to the sheet and are shared by its pages, so each page sets
        // its own whenever it becomes active. The macro posts its message, and it does so before
        // the event is journalled, so a press that the driver posts on seeing the event queues
        // behind it.
        PropSheet_SetWizButtons(this->GetPropertySheet(), buttons);
        m_journal.Add("active " + std::to_string(Id));
        return 0;
    }
    LRESULT OnNext(int, LPNMHDR, BOOL&)
    {
        // 0 moves to the next page in order, -1 stays, and a page's template id jumps to that
        // page. With {-1, 0} the first press stays and the second moves on.
        LRESULT go = nextAnswers.empty() ? 0 : nextAnswers.front();
        if (!nextAnswers.empty())
            nextAnswers.erase(nextAnswers.begin());
        m_journal.Add("next " + std::to_string(Id) + " -> " + std::to_string(go));
        return go;
    }
    LRESULT OnBack(int, LPNMHDR, BOOL&)
    {
        m_journal.Add("back " + std::to_string(Id));
        // 0 lets the sheet go to the page before this one in the order they were added: Back from
        // 303 leads to 302, even though 303 was reached by a jump from 301.
        return 0;
    }
    LRESULT OnFinish(int, LPNMHDR, BOOL&)
    {
        m_journal.Add("finish " + std::to_string(Id));
        return FALSE;  // allow the sheet to close
    }

    DWORD buttons = PSWIZB_NEXT;
    std::vector<LRESULT> nextAnswers;  // PSN_WIZNEXT results, in turn; 0 once used up

private:
    Journal& m_journal;
};

class WelcomePage : public Page<WelcomePage, IDD_PAGE_WELCOME> {
    using Page::Page;
};
class MiddlePage : public Page<MiddlePage, IDD_PAGE_MIDDLE> {
    using Page::Page;
};
class LastPage : public Page<LastPage, IDD_PAGE_LAST> {
    using Page::Page;
};

class TestWizard : public winui::CPropertySheetImpl<TestWizard> {
public:
    explicit TestWizard(Journal& journal) : m_journal(journal) {}

    WINUI_BEGIN_MSG_MAP(TestWizard)
        WINUI_MESSAGE_HANDLER(WM_FROM_WORKER, OnFromWorker)
    WINUI_END_MSG_MAP()

    void OnSheetInitialized() override
    {
        // The handle is published last. Once the driver sees it, it may post WM_FROM_WORKER, whose
        // handler compares its thread with the id stored here.
        initializedOnThread = GetCurrentThreadId();
        sheet.store(m_hWnd);
    }
    LRESULT OnFromWorker(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
    {
        // The suffix appears only when the posted message is handled on the thread that
        // initialized the sheet, not on the one that posted it.
        m_journal.Add("worker " + std::to_string(wParam) + " " + std::to_string(lParam) +
                      (GetCurrentThreadId() == initializedOnThread ? " on sheet thread" : ""));
        return 1;
    }

    // Written on the sheet's thread and polled by the driver, hence atomic; null means the sheet
    // is not ready yet.
    std::atomic<HWND> sheet{nullptr};
    DWORD initializedOnThread = 0;

private:
    Journal& m_journal;
};

class PropertySheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, module.Init(GetModuleHandleW(nullptr)));
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
    }
    winui::CAppModule module;
};

// WINUI_TEST_PAUSE_MS holds the driver on each page that long, to look at the sheet.
void PauseToLook()
{
    if (const char* ms = std::getenv("WINUI_TEST_PAUSE_MS"))
        Sleep(static_cast<DWORD>(std::atoi(ms)));
}

TEST_F(PropertySheetTest, WizardStepsThroughItsPagesByPressedButtons)
{
    Journal journal;
    WelcomePage welcome(journal);
    MiddlePage middle(journal);
    LastPage last(journal);
    // In the wizard-97 style this page shows the watermark instead of the header band, so only the
    // other two pages get header titles.
    welcome.m_psp.dwFlags |= PSP_HIDEHEADER;
    welcome.SetTitle(L"Test Wizard");
    middle.SetTitle(L"Test Wizard");
    middle.SetHeaderTitle(L"Interior page");
    middle.SetHeaderSubTitle(L"Under the header bitmap.");
    last.SetTitle(L"Test Wizard");
    last.SetHeaderTitle(L"Last page");
    last.SetHeaderSubTitle(L"Finish closes the sheet.");
    welcome.nextAnswers = {IDD_PAGE_LAST};  // jump over the middle page
    middle.buttons = PSWIZB_BACK | PSWIZB_NEXT;
    middle.nextAnswers = {-1, 0};  // stay once, then the next page in order
    last.buttons = PSWIZB_BACK | PSWIZB_FINISH;

    TestWizard wizard(journal);
    EXPECT_TRUE(wizard.SetWizard97(IDB_TEST_HEADER, IDB_TEST_WATERMARK));
    // The flag tells the common controls that the header is given as the bitmap handle in
    // hbmHeader, not as a resource, so both are checked.
    EXPECT_TRUE(wizard.m_psh.dwFlags & PSH_USEHBMHEADER);
    EXPECT_NE(nullptr, wizard.m_psh.hbmHeader);
    wizard.AddPage(welcome);
    wizard.AddPage(middle);
    wizard.AddPage(last);

    std::vector<std::string> seen;
    // The driver only records a failure here. The test thread asserts on it after the join, before
    // it compares the events.
    std::atomic<bool> driverFailed{false};
    std::thread driver([&] {
        auto fail = [&] { driverFailed = true; };
        // Polls for about 10 s at most (1000 times 10 ms), as there is no event to wait for before
        // the sheet exists.
        for (int i = 0; i < 1000 && !wizard.sheet.load(); ++i)
            Sleep(10);
        HWND sheet = wizard.sheet.load();
        // The first event is "active 301", from the first page being shown.
        if (!sheet || !journal.WaitFor(1))
            return fail();
        PauseToLook();
        // Each step waits for its effect before the next press.
        struct Step {
            UINT message;
            WPARAM wParam;
            LPARAM lParam;
            size_t events;  // journal size once the step has happened
        } steps[] = {
            {WM_FROM_WORKER, 3, 4, 2},
            {PSM_PRESSBUTTON, PSBTN_NEXT, 0, 4},  // next 301 -> 303, active 303
            {PSM_PRESSBUTTON, PSBTN_BACK, 0, 6},  // back 303, active 302
            {PSM_PRESSBUTTON, PSBTN_NEXT, 0, 7},  // next 302 -> -1: stays
            {PSM_PRESSBUTTON, PSBTN_NEXT, 0, 9},  // next 302 -> 0, active 303
            {PSM_PRESSBUTTON, PSBTN_FINISH, 0, 10},
        };
        for (const Step& step : steps) {
            if (!PostMessageW(sheet, step.message, step.wParam, step.lParam) || !journal.WaitFor(step.events))
                return fail();
            // rfind with position 0 is a starts-with test, so the pause comes only after steps
            // that ended on a newly shown page.
            if (journal.Last().rfind("active", 0) == 0)
                PauseToLook();
        }
    });
    // Blocks this thread in the sheet's message loop until Finish, so the driver has to be running
    // already.
    INT_PTR result = wizard.DoModal(nullptr);
    driver.join();

    ASSERT_FALSE(driverFailed);
    EXPECT_GT(result, 0);  // finished, not cancelled
    EXPECT_EQ(nullptr, wizard.m_hWnd);
    EXPECT_EQ(nullptr, welcome.m_hWnd);
    const std::vector<std::string> expected = {
        "active 301",
        "worker 3 4 on sheet thread",
        "next 301 -> 303", "active 303",
        "back 303", "active 302",
        "next 302 -> -1",
        "next 302 -> 0", "active 303",
        "finish 303",
    };
    // Read without the lock: the driver has been joined and the sheet is closed, so nothing adds
    // events any more.
    EXPECT_EQ(expected, journal.events);
}

TEST_F(PropertySheetTest, CancelEndsTheSheetWithZero)
{
    Journal journal;
    WelcomePage welcome(journal);
    TestWizard wizard(journal);
    wizard.SetWizard97(IDB_TEST_HEADER, IDB_TEST_WATERMARK);
    wizard.AddPage(welcome);
    std::thread driver([&] {
        for (int i = 0; i < 1000 && !wizard.sheet.load(); ++i)
            Sleep(10);
        // Waits for the first page to become active before pressing Cancel.
        if (journal.WaitFor(1))
            PostMessageW(wizard.sheet.load(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    });
    // 0 means cancelled, which the caller can tell from the positive result of a finished wizard.
    EXPECT_EQ(0, wizard.DoModal(nullptr));
    driver.join();
}

TEST_F(PropertySheetTest, SheetWithoutPagesOrWithAMissingTemplateIsRefused)
{
    Journal journal;
    TestWizard empty(journal);
    // No page was added, so DoModal reports -1 instead of showing a sheet.
    EXPECT_EQ(-1, empty.DoModal(nullptr));
    EXPECT_FALSE(empty.SetWizard97(999, IDB_TEST_WATERMARK));  // no such header bitmap
    // A header that fails to load must not leave the flag set, or the sheet would be told to use a
    // bitmap handle it does not have.
    EXPECT_FALSE(empty.m_psh.dwFlags & PSH_USEHBMHEADER);
}

}  // namespace
