// The wizard's property set, the shared record's title and font, and the buddy icon.
#include <gtest/gtest.h>

#include <windows.h>

#include "framework_resources.h"
#include "winui/AppModule.h"
#include "wizard/BuddyIcon.h"
#include "wizard/WizardEngine.h"
#include "wizard/WizardSharedData.h"

// Uses the one key "k" throughout, to show that numbers, wide texts and narrow texts are kept
// apart by type.
TEST(WizardPropertySet, MapsAreIndependentAndValuesReplace)
{
    CWizardEngine set;
    int32_t number = 0;
    const wchar_t* wide = nullptr;
    const char* narrow = nullptr;
    std::wstring copy;

    EXPECT_FALSE(set.GetInt("k", &number));
    EXPECT_FALSE(set.GetWString("k", &wide));
    EXPECT_FALSE(set.GetWString("k", &copy));
    EXPECT_FALSE(set.GetString("k", &narrow));

    EXPECT_TRUE(set.SetWString("k", L"text"));
    EXPECT_FALSE(set.GetInt("k", &number));  // only set as a text
    EXPECT_FALSE(set.GetString("k", &narrow));
    EXPECT_TRUE(set.SetInt("k", 7));
    // Replaces the 7 but leaves the wide text under the same key alone, as the reads below check.
    EXPECT_TRUE(set.SetInt("k", -3));
    ASSERT_TRUE(set.GetInt("k", &number));
    EXPECT_EQ(-3, number);
    ASSERT_TRUE(set.GetWString("k", &copy));
    EXPECT_EQ(L"text", copy);
    EXPECT_TRUE(set.SetString("k", "narrow"));
    ASSERT_TRUE(set.GetString("k", &narrow));
    EXPECT_STREQ("narrow", narrow);
    // A value read from the set can be written back to it.
    ASSERT_TRUE(set.GetWString("k", &wide));
    // The argument points into the set's own storage, so the setter must not release the old text
    // before copying it. The pointer may be stale afterwards, hence the fresh read into copy.
    EXPECT_TRUE(set.SetWString("k", wide));
    ASSERT_TRUE(set.GetWString("k", &copy));
    EXPECT_EQ(L"text", copy);
    // Null is stored as an empty text and does not remove the key, so the next read still
    // succeeds.
    EXPECT_TRUE(set.SetWString("k", nullptr));
    ASSERT_TRUE(set.GetWString("k", &wide));
    EXPECT_STREQ(L"", wide);
}

TEST(WizardPropertySet, DefaultPageFlow)
{
    CWizardEngine set;
    // Starts with one entry, so an empty list afterwards proves that GetTasks cleared it.
    std::vector<std::pair<int, int> > tasks = {{1, 2}};
    EXPECT_EQ(0, set.OnWizardNext(204));
    EXPECT_EQ(0, set.OnWizardBack(204));
    EXPECT_EQ(0, set.GetTasks(206, &tasks));
    EXPECT_TRUE(tasks.empty());
    EXPECT_EQ(0, set.DoAction(206, 4, 0));
    EXPECT_EQ(0, set.OnQueryCancel(206, 0));
}

TEST(WizardTitle, Composition)
{
    struct Case {
        const wchar_t* title;
        const wchar_t* suffix;
        const wchar_t* expected;
    };
    // The separator appears only between two non-empty parts; either part alone stands without it.
    const Case cases[] = {
        {L"T", L"X", L"T - X"},
        {L"T", L"", L"T"},
        {L"", L"X", L"X"},
        {L"", L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ComposeWizardTitle(c.title, c.suffix));
}

TEST(WizardTitle, FontHeightIsTwelvePoints)
{
    // The height is dpi * 12 / 72: 96 gives 1152 / 72 = 16. It is negative because GDI then takes
    // it as character height, without the internal leading.
    EXPECT_EQ(-16, TitleFontHeight(96));
    EXPECT_EQ(-20, TitleFontHeight(120));
    EXPECT_EQ(-16, TitleFontHeight(100));  // integer division: 1200 / 72
    EXPECT_EQ(-24, TitleFontHeight(144));
}

// Gives each test its own module. If Init fails, the fatal assertion in SetUp keeps the test body
// from running, but TearDown is still called.
class SharedDataTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(S_OK, module.Init(GetModuleHandleW(nullptr))); }
    void TearDown() override { module.Term(); }
    winui::CAppModule module;
};

TEST_F(SharedDataTest, TitleFromTheStringTableAndBoldFont)
{
    // Has to come before the shared data is built, as the title is loaded from the string table
    // during construction.
    module.SetUiLanguage(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    CWizardEngine engine;
    CWizardSharedData plain(&engine, IDS_TEST_TITLE, L"");
    EXPECT_EQ(L"Test Migration", plain.title);
    EXPECT_EQ(&engine, plain.engine);
    CWizardSharedData suffixed(&engine, IDS_TEST_TITLE, L"Card 2");
    EXPECT_EQ(L"Test Migration - Card 2", suffixed.title);
    // An id missing from the table counts as an empty title, so the suffix stands alone.
    CWizardSharedData untitled(&engine, IDS_TEST_EMPTY_TITLE, L"Card 2");
    EXPECT_EQ(L"Card 2", untitled.title);

    ASSERT_TRUE(plain.titleFont);
    LOGFONTW font;
    ASSERT_EQ(static_cast<int>(sizeof(font)), GetObjectW(plain.titleFont.Get(), sizeof(font), &font));
    // The expected height is worked out from the screen's own dpi, so the test holds at any
    // display scaling.
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(TitleFontHeight(dpi), font.lfHeight);
    EXPECT_EQ(FW_BOLD, font.lfWeight);
    // GetObjectW reports the name the font was created with, even if GDI draws with a substitute.
    EXPECT_STREQ(L"Verdana Bold", font.lfFaceName);
}

TEST(BuddyIconTest, StandsLeftOfItsTextControl)
{
    HWND parent = CreateWindowExW(0, L"STATIC", L"parent", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, parent);
    HWND text = CreateWindowExW(0, L"STATIC", L"text", WS_CHILD | WS_VISIBLE, 50, 30, 100, 20, parent, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, text);
    // CopyIcon makes a private icon that may be destroyed, unlike the shared one from LoadIconW.
    // That is why it can be handed over as owned below, while the second icon is not.
    HICON first = CopyIcon(LoadIconW(nullptr, IDI_WARNING));
    {
        BuddyIcon icon(text, true);
        ASSERT_TRUE(icon.Create(16));
        ASSERT_NE(nullptr, icon.m_iconWindow);
        EXPECT_EQ(parent, GetParent(icon.m_iconWindow));
        RECT rect;
        GetWindowRect(icon.m_iconWindow, &rect);
        // Converts from screen to parent coordinates, treating the rectangle as two points.
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
        // The 16-pixel icon ends 5 pixels before the text at x = 50, so it spans 29 to 45, with
        // its top level with the text at 30.
        EXPECT_EQ(50 - 16 - 5, rect.left);
        EXPECT_EQ(30, rect.top);
        EXPECT_EQ(50 - 5, rect.right);
        EXPECT_EQ(30 + 16, rect.bottom);
        LONG style = GetWindowLongW(icon.m_iconWindow, GWL_STYLE);
        // 0x203 is SS_ICON together with SS_CENTERIMAGE; the mask leaves out the window style
        // bits.
        EXPECT_EQ(0x203, style & 0x20F);
        EXPECT_TRUE(style & WS_VISIBLE);
        icon.SetIcon(first, true);
        EXPECT_EQ(first, reinterpret_cast<HICON>(SendMessageW(icon.m_iconWindow, STM_GETICON, 0, 0)));
        HICON second = LoadIconW(nullptr, IDI_INFORMATION);
        icon.SetIcon(second, false);  // the owned first icon is released here
        EXPECT_EQ(second, reinterpret_cast<HICON>(SendMessageW(icon.m_iconWindow, STM_GETICON, 0, 0)));
        // The call fails on a destroyed icon, which shows that SetIcon released the one it owned.
        ICONINFO info;
        EXPECT_FALSE(GetIconInfo(first, &info));
    }
    // The second argument decides the initial visibility: with false the icon window is created
    // but lacks WS_VISIBLE.
    BuddyIcon hidden(text, false);
    ASSERT_TRUE(hidden.Create(16));
    EXPECT_FALSE(GetWindowLongW(hidden.m_iconWindow, GWL_STYLE) & WS_VISIBLE);
    DestroyWindow(parent);
}
