// The program's start-up pieces: the command line, the owner window, the choice of the
// user-interface language and the languages the resources carry, the C runtime's locale
// name and the version line.
#include <gtest/gtest.h>

#include <locale.h>

#include "flow_support.h"
#include "wizard/app/CommandLine.h"
#include "wizard/app/ProgramSettings.h"
#include "wizard/app/UiLanguage.h"
#include "wizard/app/WizardProgram.h"

namespace {

TEST(WizardCommandLine, SplitsAtQuotesAndBlanks)
{
    std::vector<std::wstring> pieces;
    // The quote is just another separator here and does not group words, so "Main Dlg" becomes two
    // pieces. With false, empty pieces are dropped, including those from the leading and doubled
    // blanks.
    EXPECT_EQ(4, splitString(L"  /parentclass \"Main Dlg\"  /pin", L"\" ", &pieces, false));
    EXPECT_EQ(std::vector<std::wstring>({L"/parentclass", L"Main", L"Dlg", L"/pin"}), pieces);
    pieces.clear();
    // With true the empty piece between the two commas is kept, giving three.
    EXPECT_EQ(3, splitString(L"a,,b", L",", &pieces, true));
    EXPECT_EQ(std::vector<std::wstring>({L"a", L"", L"b"}), pieces);
    pieces.clear();
    EXPECT_EQ(0, splitString(L"", L" ", &pieces, false));
}

TEST(WizardCommandLine, OptionsTable)
{
    struct Row
    {
        const wchar_t* line;
        bool defaultUSB;
        uint32_t pin;
        uint32_t language;
        UINT_PTR owner;
        const wchar_t* ownerClass;
    };
    // Option names match in any case, and an option takes the next piece as its value even if it
    // starts with a slash: "/parentclass /language 0x0407" sets the class to "/language" and
    // leaves the language 0. Numbers are decimal or hexadecimal with a lower-case 0x, while the
    // window handle is hexadecimal with or without the prefix. A value of -1 wraps to 0xFFFFFFFF,
    // and a trailing "/pin" without a value keeps the earlier 5.
    const Row rows[] = {
        {L"", false, 0, 0, 0, L""},
        {L"/parentclass MainDlgClass", false, 0, 0, 0, L"MainDlgClass"},
        {L"/language", false, 0, 0, 0, L""},
        {L"/language 0x0407", false, 0, 0x407, 0, L""},
        {L"/language 1031", false, 0, 1031, 0, L""},
        {L"/language 0X407", false, 0, 0, 0, L""},
        {L"/language German", false, 0, 0, 0, L""},
        {L"/LANGUAGE -1", false, 0, 0xFFFFFFFFu, 0, L""},
        {L"/PARENTHWND 1A2B", false, 0, 0, 0x1A2B, L""},
        {L"/parenthwnd 0x1A2B", false, 0, 0, 0x1A2B, L""},
        {L"/pin 0x1234ABCD /defaultUSB", true, 0x1234ABCD, 0, 0, L""},
        {L"/pin 4660", false, 4660, 0, 0, L""},
        {L"/DefaultUsb /unknown 5", true, 0, 0, 0, L""},
        {L"/parentclass \"Main Dlg\"", false, 0, 0, 0, L"Main"},
        {L"/parentclass /language 0x0407", false, 0, 0, 0, L"/language"},
        {L"/pin 5 /pin", false, 5, 0, 0, L""},
    };
    for (const Row& row : rows) {
        // Names the failing row. Each wide character is narrowed by itself, which suits these
        // plain ASCII lines.
        SCOPED_TRACE(testing::Message() << "\"" << std::string(row.line, row.line + wcslen(row.line)) << "\"");
        CommandLineOptions options = parseWizardCommandLine(row.line);
        EXPECT_EQ(row.defaultUSB, options.defaultUSB);
        EXPECT_EQ(row.pin, options.pin);
        EXPECT_EQ(row.language, options.language);
        EXPECT_EQ(row.owner, reinterpret_cast<UINT_PTR>(options.ownerWindow));
        EXPECT_EQ(row.ownerClass, options.ownerClass);
    }
}

TEST(WizardCommandLine, WindowHandleIsPointerSized)
{
    // The value needs 37 bits, so parsing through a 32-bit number would lose the leading 0x12. A
    // 32-bit build cannot hold it and skips the comparison.
    HWND handle = parseWindowHandle(L"12345678AB");
    if (sizeof(void*) == 8) {
        EXPECT_EQ(static_cast<UINT_PTR>(0x12345678ABull), reinterpret_cast<UINT_PTR>(handle));
    }
    EXPECT_EQ(nullptr, parseWindowHandle(L"zz"));
}

// A handle is used only if it names an existing window; otherwise the class name is looked up, and
// with neither the result is null.
TEST(WizardOwner, HandleMustBeAWindowElseTheClassDecides)
{
    WNDCLASSW wc = WNDCLASSW();
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VmoWizardOwnerTest";
    RegisterClassW(&wc);
    HWND owner = CreateWindowW(L"VmoWizardOwnerTest", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, owner);

    CommandLineOptions byHandle;
    byHandle.ownerWindow = owner;
    EXPECT_EQ(owner, resolveOwnerWindow(byHandle));

    CommandLineOptions notAWindow;
    // Relies on no live window having this handle value. The same options are then tried again
    // with a class name, to show that a bad handle does not block the fallback.
    notAWindow.ownerWindow = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x7FFF0001));
    EXPECT_EQ(nullptr, resolveOwnerWindow(notAWindow));
    notAWindow.ownerClass = L"VmoWizardOwnerTest";
    EXPECT_EQ(owner, resolveOwnerWindow(notAWindow));

    CommandLineOptions byClass;
    byClass.ownerClass = L"VmoWizardOwnerTest";
    EXPECT_EQ(owner, resolveOwnerWindow(byClass));
    byClass.ownerClass = L"NoSuchClassAnywhere";
    EXPECT_EQ(nullptr, resolveOwnerWindow(byClass));
    // Comes last because the lookups by handle and by class both need the live window.
    DestroyWindow(owner);
}

TEST(WizardLanguage, AllElevenLanguagesAndNoOther)
{
    // Called for its side effect: the first call initialises the module with this program's
    // resources.
    TestModule();
    const uint32_t ids[] = {1029, 1031, 1033, 1034, 1036, 1038, 1040, 1045, 1046, 1055, 2052};
    for (uint32_t id : ids)
        EXPECT_TRUE(isUiLanguageAvailable(id)) << id;
    // The mask leaves 0x0407, which is 1031, an id already in the list.
    EXPECT_TRUE(isUiLanguageAvailable(0x10407 & 0xFFFF));
    EXPECT_FALSE(isUiLanguageAvailable(1041));
    EXPECT_FALSE(isUiLanguageAvailable(0));
}

// Globals, because chooseUiLanguage is given FakePrimary as a plain function that cannot carry
// state. The test resets both for each row, so the count covers one choice.
int g_registryReads = 0;
uint32_t g_registryValue = 0;
uint32_t FakePrimary()
{
    ++g_registryReads;
    return g_registryValue;
}

TEST(WizardLanguage, CommandLineDecidesAloneElseTheRegistry)
{
    TestModule();
    struct Row
    {
        const wchar_t* line;
        uint32_t registry;
        uint32_t chosen;
        int reads;
    };
    // A nonzero language on the command line shuts out the registry even when it is unavailable:
    // 1041 gives 0 with no read, although the registry offers 1036. Only a parsed 0 leads to the
    // single read, and an unavailable registry value such as 1041 also ends as 0.
    const Row rows[] = {
        {L"/language 0x0407", 1036, 0x407, 0},
        {L"/language 1031", 0, 1031, 0},
        {L"/language 1041", 1036, 0, 0},   // not available: the system's language, no registry
        {L"/language 0X407", 1036, 1036, 1},  // reads 0: the registry decides
        {L"/language", 2052, 2052, 1},
        {L"", 1041, 0, 1},
        {L"", 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.registry);
        g_registryReads = 0;
        g_registryValue = row.registry;
        CommandLineOptions options = parseWizardCommandLine(row.line);
        EXPECT_EQ(row.chosen, chooseUiLanguage(options.language, FakePrimary));
        EXPECT_EQ(row.reads, g_registryReads);
    }
}

TEST(WizardLanguage, RuntimeLocaleName)
{
    EXPECT_EQ(L"German_Germany.1252", buildCrtLocaleName(0x407));
    EXPECT_EQ(L"English_United States.1252", buildCrtLocaleName(0x409));
    EXPECT_TRUE(setCrtLocale(0x407));
    // The C runtime's locale is process-wide, so it is put back for the tests that follow.
    _wsetlocale(LC_ALL, L"C");
}

TEST(WizardLanguage, AppliedLanguageLoadsItsStrings)
{
    winui::CAppModule& module = TestModule();
    // The same string id is loaded after each switch, so a changed text proves that the language
    // took effect.
    applyUiLanguage(0x407);
    EXPECT_EQ(0x407, module.GetUiLanguage());
    EXPECT_EQ(L"Tarnwick-Assistent", module.LoadString(128));
    applyUiLanguage(0x40C);
    EXPECT_EQ(L"Assistant Tarnwick", module.LoadString(128));
    // The module is shared and TestModule sets English only once, so this test has to restore it.
    applyUiLanguage(0x409);
    _wsetlocale(LC_ALL, L"C");
    EXPECT_EQ(L"Tarnwick Wizard", module.LoadString(128));
}

TEST(WizardVersion, LineOfAReleaseBuild)
{
    wchar_t path[MAX_PATH] = L"";
    ASSERT_NE(0u, GetModuleFileNameW(nullptr, path, MAX_PATH));
    // Start values that differ from the expected ones, as 0 and false are valid results: a field
    // the call left alone would show up.
    int major = -1, minor = -1, build = -1, revision = -1;
    bool debug = true;
    // Deliberately short: eight characters hold seven of the date and the terminator.
    wchar_t date[8];
    ASSERT_TRUE(getFileVersion(path, &major, &minor, &build, &revision, &debug, date, 8));
    EXPECT_EQ(1, major);
    EXPECT_EQ(0, minor);
    EXPECT_EQ(0, build);
    EXPECT_EQ(1, revision);
    EXPECT_FALSE(debug);
    EXPECT_EQ(7u, wcslen(date));  // cut to its buffer

    std::string built = __DATE__;
    // __DATE__ is fixed when this file is compiled, so the date in the version line has to be from
    // the same day.
    EXPECT_EQ(std::wstring(path) + L" v1.0.0.1 Date: " + std::wstring(built.begin(), built.end()), versionLine(path));
    // A file that does not exist gives zeros and an empty date, not a failure.
    EXPECT_EQ(L"C:\\none.exe v0.0.0.0 Date: ", versionLine(L"C:\\none.exe"));
}

TEST(WizardStartUp, LogFolderIsTheTemporaryFolderAndTheProgramName)
{
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(n, 0u);
    // GetTempPathW returns a path that ends in a backslash, so the name is appended directly.
    EXPECT_EQ(std::wstring(temp) + L"TarnwickWizard", wizardLogFolder());
}

}  // namespace
