// The module: instances, the chosen language, and strings, icons and bitmaps loaded in an
// explicit language whatever the calling thread's language.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include "test_resources.h"
#include "winui/AppModule.h"

namespace {

const LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
const LANGID kGerman = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);

// Runs a test with the thread's locale (which picks resources on this platform) and UI
// language set to another language than the one asked for, and puts them back afterwards.
class ThreadLanguage {
public:
    explicit ThreadLanguage(LANGID language)
        : m_locale(GetThreadLocale()), m_ui(GetThreadUILanguage())
    {
        SetThreadLocale(MAKELCID(language, SORT_DEFAULT));
        SetThreadUILanguage(language);
    }
    ~ThreadLanguage()
    {
        SetThreadLocale(m_locale);
        SetThreadUILanguage(m_ui);
    }

private:
    LCID m_locale;
    LANGID m_ui;
};

class AppModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, module.Init(GetModuleHandleW(nullptr))); }
    winui::CAppModule module;
};

TEST_F(AppModuleTest, LoadsStringsInTheLanguageAskedForNotTheThreads)
{
    struct Case {
        LANGID thread;
        LANGID asked;
        UINT id;
        const wchar_t* expected;
    } cases[] = {
        {kEnglish, kGerman, IDS_GREETING, L"Guten Morgen"},
        {kEnglish, kGerman, IDS_FAREWELL, L"Auf Wiedersehen, sch\u00f6ne Gr\u00fc\u00dfe"},
        {kGerman, kEnglish, IDS_GREETING, L"Good morning"},
        {kGerman, kEnglish, IDS_FAREWELL, L"Goodbye"},
        // A string missing from a block that exists is empty, in every language.
        {kEnglish, kGerman, IDS_MISSING, L""},
        {kGerman, kEnglish, IDS_MISSING, L""},
        // A block the language lacks comes in the platform's default order.
        {kGerman, kGerman, IDS_ENGLISH_ONLY, L"Only in English"},
        // No such block anywhere.
        {kEnglish, kEnglish, 5000, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "thread " << c.thread << " asked " << c.asked << " id " << c.id);
        ThreadLanguage thread(c.thread);
        EXPECT_EQ(std::wstring(c.expected), module.LoadString(c.id, c.asked));
    }
}

TEST_F(AppModuleTest, ChosenLanguageServesEveryThread)
{
    EXPECT_EQ(0, module.GetUiLanguage());
    module.SetUiLanguage(kGerman);
    EXPECT_EQ(kGerman, module.GetUiLanguage());
    {
        ThreadLanguage thread(kEnglish);
        EXPECT_EQ(L"Guten Morgen", module.LoadString(IDS_GREETING));
    }
    // A worker's locale is its own (the default), not the user-interface thread's.
    std::wstring fromWorker;
    std::thread worker([&] { fromWorker = module.LoadString(IDS_FAREWELL); });
    worker.join();
    EXPECT_EQ(L"Auf Wiedersehen, sch\u00f6ne Gr\u00fc\u00dfe", fromWorker);
}

TEST_F(AppModuleTest, KeepsTheInstancesAndTheProcessModule)
{
    HINSTANCE self = GetModuleHandleW(nullptr);
    EXPECT_EQ(&module, winui::CAppModule::Current());
    EXPECT_EQ(self, module.GetModuleInstance());
    EXPECT_EQ(self, module.GetResourceInstance());
    EXPECT_EQ(self, winui::ResourceInstance());

    // Resources from another module: the strings of that module, not of the program.
    HMODULE other = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(self, module.SetResourceInstance(other));
    EXPECT_EQ(other, winui::ResourceInstance());
    EXPECT_NE(L"Good morning", module.LoadString(IDS_GREETING, kEnglish));
    EXPECT_EQ(other, module.SetResourceInstance(self));
    FreeLibrary(other);

    EXPECT_EQ(E_INVALIDARG, module.Init(nullptr));
    module.Term();
    EXPECT_EQ(nullptr, module.GetModuleInstance());
    EXPECT_EQ(self, winui::ResourceInstance());  // an uninitialised module loads from the program
    // A second module object is not the process's module.
    winui::CAppModule second;
    EXPECT_EQ(&module, winui::CAppModule::Current());
}

TEST_F(AppModuleTest, LoadsTheIconImageOfTheSizeAsked)
{
    for (int size : {16, 32}) {
        SCOPED_TRACE(size);
        winui::UniqueIcon icon = module.LoadIcon(IDI_TEST_ICON, size, size, kGerman);
        ASSERT_TRUE(icon);
        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(icon.Get(), &info));
        BITMAP colour = {};
        GetObjectW(info.hbmColor, sizeof(colour), &colour);
        EXPECT_EQ(size, colour.bmWidth);
        EXPECT_EQ(size, colour.bmHeight);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
    }
    EXPECT_FALSE(module.LoadIcon(999, 16, 16));
}

TEST_F(AppModuleTest, LoadsBitmapsWithTheirPixels)
{
    winui::UniqueBitmap header = module.LoadBitmap(IDB_TEST_HEADER, kGerman);
    ASSERT_TRUE(header);
    DIBSECTION dib = {};
    ASSERT_EQ(int(sizeof(dib)), GetObjectW(header.Get(), sizeof(dib), &dib));
    EXPECT_EQ(49, dib.dsBm.bmWidth);
    EXPECT_EQ(49, dib.dsBm.bmHeight);
    EXPECT_EQ(24, dib.dsBm.bmBitsPixel);
    // The fixture's top-left pixel is red; bottom-up rows put it in the last row.
    const BYTE* topLeft = static_cast<const BYTE*>(dib.dsBm.bmBits) + 48 * dib.dsBm.bmWidthBytes;
    EXPECT_EQ(0, topLeft[0]);
    EXPECT_EQ(0, topLeft[1]);
    EXPECT_EQ(255, topLeft[2]);

    winui::UniqueBitmap watermark = module.LoadBitmap(IDB_TEST_WATERMARK);
    ASSERT_TRUE(watermark);
    ASSERT_EQ(int(sizeof(dib)), GetObjectW(watermark.Get(), sizeof(dib), &dib));
    EXPECT_EQ(164, dib.dsBm.bmWidth);
    EXPECT_EQ(314, dib.dsBm.bmHeight);
    EXPECT_EQ(4, dib.dsBm.bmBitsPixel);

    EXPECT_FALSE(module.LoadBitmap(999));
}

}  // namespace
