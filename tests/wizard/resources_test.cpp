// The wizard's resources as linked into a program: the eleven languages, each with every
// string and every page dialog, translations that keep the inserts, one layout per page for
// all languages, and the icons and bitmaps once for all.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "resource_reader.h"
#include "wizard/resources/resource.h"
#include "wizard_resource_catalog.h"

using namespace wizard_test;

namespace {

const LANGID kEnglish = 1033;
// The program's user-interface languages.
const std::set<LANGID> kProgramLanguages = {1029, 1031, 1033, 1034, 1036, 1038, 1040, 1045, 1046, 1055, 2052};

// A null name gives the module of the running executable, so these checks see what was linked into
// the test program itself.
HMODULE Self()
{
    return GetModuleHandleW(nullptr);
}

// Ids that share a block collapse into one entry: 992 to 1007 all give 63.
std::set<UINT> StringBlocks()
{
    std::set<UINT> blocks;
    for (unsigned short id : wizard_resources::kStringIds)
        blocks.insert(id / 16 + 1);
    return blocks;
}

}  // namespace

// Compares whole sets, so a surplus language fails just as a missing one does. It works on blocks
// and dialogs as units; whether a block holds each of its strings is left to the next test.
TEST(WizardResources, EveryStringBlockAndDialogExistsInExactlyTheProgramLanguages)
{
    std::set<LANGID> catalog(std::begin(wizard_resources::kLanguages), std::end(wizard_resources::kLanguages));
    EXPECT_EQ(catalog, kProgramLanguages);
    EXPECT_EQ(wizard_resources::kLanguages[0], kEnglish) << "the texts are translated from English";

    for (UINT block : StringBlocks())
        EXPECT_EQ(ResourceLanguages(Self(), RT_STRING, MAKEINTRESOURCEW(block)), kProgramLanguages)
            << "string block " << block;
    for (unsigned short id : wizard_resources::kDialogIds)
        EXPECT_EQ(ResourceLanguages(Self(), RT_DIALOG, MAKEINTRESOURCEW(id)), kProgramLanguages)
            << "dialog " << id;
    // These are the six ids that Pages() describes as well. A dialog added to the catalog fails
    // here until this list names it, and Pages() then needs an entry too.
    std::set<unsigned short> dialogs(std::begin(wizard_resources::kDialogIds), std::end(wizard_resources::kDialogIds));
    EXPECT_EQ(dialogs, (std::set<unsigned short>{IDD_WELCOME, IDD_PORT_SELECT, IDD_PASSWORD, IDD_PROGRESS,
                                                 IDD_CONFIRM, IDD_FINAL}));
}

// Checks the id table in two steps: the constants named here must be in the catalog, and then the
// catalog must match what each language really holds, in both directions.
TEST(WizardResources, EveryLanguageHasEveryStringAndNoOther)
{
    const std::set<UINT> expected(std::begin(wizard_resources::kStringIds), std::end(wizard_resources::kStringIds));
    // The ids the pages, the page flow and the engine load.
    for (UINT id : {IDS_WIZARD_TITLE, IDS_WELCOME_TITLE, IDS_WELCOME_TEXT, IDS_PORT_HEADER_TITLE,
                    IDS_PORT_HEADER_SUBTITLE, IDS_PASSWORD_HEADER_TITLE, IDS_PASSWORD_HEADER_SUBTITLE,
                    IDS_PROGRESS_HEADER_TITLE, IDS_PROGRESS_HEADER_SUBTITLE, IDS_CONFIRM_TITLE, IDS_CONFIRM_TEXT,
                    IDS_TASK_CONNECT, IDS_TASK_BACKUP, IDS_TASK_RESTORE, IDS_BACKUP_ERROR_CAPTION,
                    IDS_BACKUP_ERROR_TEXT, IDS_FINAL_TITLE_SUCCESS, IDS_FINAL_TITLE_NOT_CONNECTED,
                    IDS_FINAL_TITLE_FAILED, IDS_FINAL_TEXT_SUCCESS, IDS_FINAL_TEXT_FAILED, IDS_FINAL_CLOSE,
                    IDS_PASSWORD_ATTEMPT, IDS_PASSWORD_TRIES_LEFT, IDS_PASSWORD_LAST_TRY, IDS_FINAL_BACKUP_KEPT})
        EXPECT_TRUE(expected.count(id)) << "string " << id << " is not in the table";

    std::vector<std::string> faults;
    for (LANGID language : kProgramLanguages) {
        std::set<UINT> present;
        for (UINT block : StringBlocks()) {
            // StringsOfBlock leaves out strings of zero length, which is why an empty translation
            // is reported as missing.
            std::set<UINT> ids = StringsOfBlock(Self(), block, language);
            present.insert(ids.begin(), ids.end());
        }
        for (UINT id : expected)
            if (!present.count(id))
                faults.push_back(LanguageName(language) + ": string " + std::to_string(id) + " missing or empty");
        for (UINT id : present)
            if (!expected.count(id))
                faults.push_back(LanguageName(language) + ": string " + std::to_string(id) + " is not in the table");
    }
    EXPECT_TRUE(faults.empty()) << Join(faults);
}

// English sets the inserts that each translation must have, in any order but in the same number
// and format; then each text with inserts is run through FormatMessageW to see that it is
// accepted.
TEST(WizardResources, TranslationsKeepTheEnglishInsertsAndFormat)
{
    std::vector<std::string> faults;
    for (unsigned short id : wizard_resources::kStringIds) {
        std::wstring english;
        ASSERT_TRUE(ReadString(Self(), id, kEnglish, english));
        const std::multiset<std::wstring> inserts = InsertsOf(english);
        for (LANGID language : kProgramLanguages) {
            std::wstring text;
            if (!ReadString(Self(), id, language, text)) {
                faults.push_back(LanguageName(language) + ": no string " + std::to_string(id));
                continue;
            }
            if (InsertsOf(text) != inserts) {
                // Formatting it with numbers could read a number as a text pointer.
                faults.push_back(LanguageName(language) + ": string " + std::to_string(id) + " has other inserts: " +
                                 Narrow(text));
                continue;
            }
            if (inserts.empty())
                continue;
            // The platform's message formatting must take the text with its inserts: numbers
            // where the English text has numbers, else texts (a folder's path).
            const wchar_t* eight = L"8";
            const wchar_t* ten = L"10";
            // Both kinds of insert print the same digits: "%1!d!" takes the number 8 itself, plain
            // "%1" a pointer to the text "8", so the result can be searched for 8 either way. The
            // choice follows the English inserts, which the comparison above has shown to be those
            // of this text too.
            DWORD_PTR args[] = {inserts.count(L"%1!d!") ? 8 : reinterpret_cast<DWORD_PTR>(eight),
                                inserts.count(L"%2!d!") ? 10 : reinterpret_cast<DWORD_PTR>(ten)};
            wchar_t* formatted = nullptr;
            // With the argument-array flag the last parameter is read as an array of DWORD_PTR,
            // hence the cast. With the allocate flag the buffer parameter receives a pointer, so
            // the address of formatted is passed and the block is released with LocalFree.
            DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                                         FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                     text.c_str(), 0, 0, reinterpret_cast<LPWSTR>(&formatted), 0,
                                     reinterpret_cast<va_list*>(args));
            std::wstring result = (n && formatted) ? std::wstring(formatted, n) : std::wstring();
            if (formatted)
                LocalFree(formatted);
            // A percent sign left in the result marks an insert that was not replaced: "%1!d! of
            // %2!d!" must come out as "8 of 10". An escaped percent would also leave one, so texts
            // with inserts cannot use it.
            bool ok = n != 0 && result.find(L'%') == std::wstring::npos && result.find(L"8") != std::wstring::npos;
            if (inserts.count(L"%2!d!"))
                ok = ok && result.find(L"10") != std::wstring::npos;
            if (!ok)
                faults.push_back(LanguageName(language) + ": string " + std::to_string(id) +
                                 " does not format: " + Narrow(result));
        }
    }
    EXPECT_TRUE(faults.empty()) << Join(faults);
}

namespace {

struct ControlSpec {
    WORD id;
    const wchar_t* className;
    DWORD styles;     // all of these bits set
    bool visible;     // WS_VISIBLE as the page code expects it at creation
};

struct PageSpec {
    WORD id;
    short cx, cy;
    std::vector<ControlSpec> controls;
};

// What the page code relies on: the page sizes and the controls it addresses by id.
const std::vector<PageSpec>& Pages()
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid. A style mask of 0 asks for no bits, and false at the end demands that the control
    // starts hidden.
    static const std::vector<PageSpec> pages = {
        {IDD_WELCOME, 320, 180,
         {{IDC_WELCOME_TITLE, L"Static", 0, true}, {IDC_WELCOME_TEXT, L"Static", 0, true}}},
        {IDD_PORT_SELECT, 320, 142,
         {{IDC_PORT_INTRO, L"Static", 0, true},
          {IDC_PORT_LIST, L"ComboBox", CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL, true},
          {IDC_PORT_DETECT, L"Button", BS_AUTOCHECKBOX, true},
          {IDC_PORT_STATUS, L"Static", 0, true}}},
        {IDD_PASSWORD, 320, 142,
         {{IDC_PASSWORD_EDIT, L"Edit", ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER, true},
          {IDC_PASSWORD_ATTEMPTS, L"Static", 0, true}}},
        {IDD_PROGRESS, 320, 142,
         {{1017, L"Static", 0, false}, {1018, L"Static", 0, false}, {1019, L"Static", 0, false},
          {1020, L"Static", 0, false}, {1021, L"Static", 0, false},
          {IDC_PROGRESS_SUB, PROGRESS_CLASSW, PBS_SMOOTH, false},
          {IDC_PROGRESS_SUB_TEXT, L"Static", 0, false},
          {IDC_PROGRESS_OVERALL_TEXT, L"Static", 0, true},
          {IDC_PROGRESS_OVERALL, PROGRESS_CLASSW, PBS_SMOOTH, true}}},
        {IDD_CONFIRM, 320, 182,
         {{IDC_CONFIRM_TITLE, L"Static", 0, true},
          {IDC_CONFIRM_TEXT, L"Edit", ES_MULTILINE | ES_READONLY, true}}},
        {IDD_FINAL, 320, 182,
         {{IDC_FINAL_TITLE, L"Static", 0, true}, {IDC_FINAL_TEXT, L"Static", 0, true},
          {IDC_FINAL_ICON, L"Static", SS_ICON, false}, {IDC_FINAL_NOTE, L"Static", 0, false}}},
    };
    return pages;
}

// Windows treats window class names without regard to case, so the comparison does too; the
// ordinal form keeps it independent of the user's locale.
bool SameClass(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

TEST(WizardResources, EnglishPagesHaveTheControlsThePagesAddress)
{
    for (const PageSpec& page : Pages()) {
        SCOPED_TRACE("dialog " + std::to_string(page.id));
        DialogTemplate dialog;
        ASSERT_TRUE(ReadDialog(Self(), page.id, kEnglish, dialog));
        EXPECT_EQ(dialog.cx, page.cx);
        EXPECT_EQ(dialog.cy, page.cy);
        EXPECT_EQ(dialog.typeface, L"MS Shell Dlg");
        EXPECT_EQ(dialog.pointSize, 8);
        EXPECT_TRUE(dialog.style & WS_CHILD) << "a property page is a child window";
        for (const ControlSpec& spec : page.controls) {
            SCOPED_TRACE("control " + std::to_string(spec.id));
            auto c = std::find_if(dialog.controls.begin(), dialog.controls.end(),
                                  [&](const DialogControl& d) { return d.id == spec.id; });
            // The iterator is dereferenced below, so a missing control has to end the test here.
            ASSERT_NE(c, dialog.controls.end());
            EXPECT_TRUE(SameClass(c->className, spec.className)) << Narrow(c->className);
            // All wanted bits must be there, not just one: CBS_DROPDOWNLIST is 3, so a
            // CBS_DROPDOWN box gives 2 & 3 = 2 and fails, where a test for nonzero would pass.
            EXPECT_EQ(c->style & spec.styles, spec.styles);
            EXPECT_EQ((c->style & WS_VISIBLE) != 0, spec.visible);
        }
    }
}

TEST(WizardResources, EveryLanguageUsesTheOneLayoutWithItsOwnTexts)
{
    std::vector<std::string> faults;
    for (const PageSpec& page : Pages()) {
        DialogTemplate english;
        ASSERT_TRUE(ReadDialog(Self(), page.id, kEnglish, english)) << page.id;
        // English is among the languages and is compared with itself, which matters for the
        // caption check: its caption must match its title as well.
        for (LANGID language : kProgramLanguages) {
            const std::string where = LanguageName(language) + " dialog " + std::to_string(page.id);
            DialogTemplate dialog;
            if (!ReadDialog(Self(), page.id, language, dialog)) {
                faults.push_back(where + ": missing or unreadable");
                continue;
            }
            std::wstring title;
            ReadString(Self(), IDS_WIZARD_TITLE, language, title);
            if (dialog.caption != title)
                faults.push_back(where + ": caption is not the language's wizard title");
            if (dialog.cx != english.cx || dialog.cy != english.cy || dialog.style != english.style ||
                dialog.typeface != english.typeface || dialog.pointSize != english.pointSize) {
                faults.push_back(where + ": size, style or font differs from English");
            }
            // The controls are paired by index below, so unequal counts could read past the end of
            // the shorter list.
            if (dialog.controls.size() != english.controls.size()) {
                faults.push_back(where + ": " + std::to_string(dialog.controls.size()) + " controls, English has " +
                                 std::to_string(english.controls.size()));
                continue;
            }
            for (size_t i = 0; i < english.controls.size(); ++i) {
                // Pairing by position also demands the same order of controls, which sets the tab
                // order of a dialog.
                const DialogControl& e = english.controls[i];
                const DialogControl& c = dialog.controls[i];
                if (c.id != e.id || c.style != e.style || !SameClass(c.className, e.className) || c.x != e.x ||
                    c.y != e.y || c.cx != e.cx || c.cy != e.cy)
                    faults.push_back(where + ": control " + std::to_string(i) + " differs from English");
                // Texts are meant to differ, so only presence is compared: a control with text in
                // English needs one in each language, and one without must stay without.
                if (e.text.empty() != c.text.empty())
                    faults.push_back(where + ": control " + std::to_string(e.id) + " text is " +
                                     (c.text.empty() ? "missing" : "unexpected"));
            }
        }
    }
    EXPECT_TRUE(faults.empty()) << Join(faults);
}

namespace {

// The sizes of the images of an icon group, from its directory.
std::vector<int> IconSizes(WORD id)
{
    // The directory is a 6-byte header, with the number of images as a WORD at offset 4, followed
    // by 14-byte entries that start with the width.
    std::vector<int> sizes;
    DWORD size = 0;
    const BYTE* dir = ResourceData(Self(), RT_GROUP_ICON, MAKEINTRESOURCEW(id),
                                   MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), &size);
    if (!dir || size < 6)
        return sizes;
    WORD count = *reinterpret_cast<const WORD*>(dir + 4);
    // An entry counts only when it lies wholly inside the data: with 34 bytes two entries fit (6 +
    // 28), and a third would need 48.
    for (WORD i = 0; i < count && 6u + 14u * (i + 1u) <= size; ++i)
        sizes.push_back(dir[6 + 14 * i] ? dir[6 + 14 * i] : 256);
    return sizes;
}

}  // namespace

TEST(WizardResources, IconsExistOnceForAllLanguagesInTheirSizes)
{
    const struct {
        WORD id;
        std::vector<int> sizes;
    } kIcons[] = {{IDI_WIZARD, {32, 24, 16}},
                  {IDI_TASK_RUNNING, {32, 16}},
                  {IDI_TASK_DONE, {16}},
                  {IDI_PAGE_WARNING, {32, 24, 16}},
                  {IDI_PAGE_INFORMATION, {32, 24, 16}}};
    // Exactly the neutral language: a copy under one of the program's languages would make the
    // sets differ.
    const std::set<LANGID> neutral = {MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)};
    for (const auto& icon : kIcons) {
        SCOPED_TRACE("icon " + std::to_string(icon.id));
        EXPECT_EQ(ResourceLanguages(Self(), RT_GROUP_ICON, MAKEINTRESOURCEW(icon.id)), neutral);
        std::vector<int> sizes = IconSizes(icon.id);
        EXPECT_EQ(sizes, icon.sizes);
        // LoadImageW may scale a neighbouring size to the one asked for, so the directory
        // comparison above shows what is stored, and this loop shows that the images can be turned
        // into icons.
        for (int size : icon.sizes) {
            // The platform picks the image of that size and makes an icon of it.
            HANDLE h = LoadImageW(Self(), MAKEINTRESOURCEW(icon.id), IMAGE_ICON, size, size, 0);
            ASSERT_NE(h, nullptr) << size;
            ICONINFO info{};
            ASSERT_TRUE(GetIconInfo(static_cast<HICON>(h), &info));
            BITMAP bm{};
            // A black-and-white icon has no colour bitmap; its mask has the same width but double
            // height, so only the width is compared.
            GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bm), &bm);
            EXPECT_EQ(bm.bmWidth, size);
            if (info.hbmColor)
                DeleteObject(info.hbmColor);
            if (info.hbmMask)
                DeleteObject(info.hbmMask);
            DestroyIcon(static_cast<HICON>(h));
        }
    }
}

TEST(WizardResources, BitmapsExistOnceForAllLanguagesAt24Bits)
{
    const struct {
        WORD id;
        LONG width, height;
    } kBitmaps[] = {{IDB_WIZARD_HEADER, 49, 49}, {IDB_WIZARD_WATERMARK, 163, 1100}};
    const std::set<LANGID> neutral = {MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)};
    for (const auto& bitmap : kBitmaps) {
        SCOPED_TRACE("bitmap " + std::to_string(bitmap.id));
        EXPECT_EQ(ResourceLanguages(Self(), RT_BITMAP, MAKEINTRESOURCEW(bitmap.id)), neutral);
        DWORD size = 0;
        const BYTE* data = ResourceData(Self(), RT_BITMAP, MAKEINTRESOURCEW(bitmap.id),
                                        MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), &size);
        ASSERT_NE(data, nullptr);
        ASSERT_GE(size, sizeof(BITMAPINFOHEADER));
        BITMAPINFOHEADER header;
        // The resource starts at the info header, with no file header before it. A positive height
        // means the rows run bottom-up.
        memcpy(&header, data, sizeof(header));
        EXPECT_EQ(header.biWidth, bitmap.width);
        EXPECT_EQ(header.biHeight, bitmap.height);
        EXPECT_EQ(header.biBitCount, 24);
        // Each row is padded to a multiple of 4 bytes: 49 pixels take 147, padded to 148, so the
        // header bitmap needs at least 40 + 148 * 49 = 7292 bytes.
        const DWORD stride = ((bitmap.width * 3 + 3) / 4) * 4;
        EXPECT_GE(size, sizeof(header) + stride * bitmap.height);

        // Zero width and height without LR_DEFAULTSIZE keep the bitmap's own size, so the
        // dimensions checked below are the stored ones.
        HBITMAP h = static_cast<HBITMAP>(
            LoadImageW(Self(), MAKEINTRESOURCEW(bitmap.id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        ASSERT_NE(h, nullptr);
        BITMAP bm{};
        GetObjectW(h, sizeof(bm), &bm);
        EXPECT_EQ(bm.bmWidth, bitmap.width);
        EXPECT_EQ(bm.bmHeight, bitmap.height);
        DeleteObject(h);
    }
}
