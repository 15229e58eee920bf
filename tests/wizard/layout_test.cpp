// The page dialogs of every language, created from that language's template: each text
// fits its control, both the texts of the templates and the strings that the pages put
// into their controls at run time. A translation that is cut off fails here.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <sstream>
#include <string>
#include <vector>

#include "resource_reader.h"
#include "title_font.h"
#include "wizard/resources/resource.h"
#include "wizard_resource_catalog.h"

using namespace wizard_test;

namespace {

// Creates the wizard's dialogs from each language's own template and measures, in the font the
// control uses, whether a text fits. One test walks the controls with the texts of the templates;
// the other takes a table of strings that pages set at run time, formats them and measures them in
// their target controls. Both gather the misfits in a list and check it at the end, so one run
// reports them for all languages. The fixture holds the parent window and the title font that both
// depend on.
HMODULE Self()
{
    return GetModuleHandleW(nullptr);
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

std::wstring TextOf(HWND window)
{
    int n = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    // The reported length may exceed what is copied, so the string is cut to the count really
    // written. This also drops the place kept for the terminating null.
    text.resize(GetWindowTextW(window, &text[0], n + 1));
    return text;
}

INT_PTR CALLBACK PageProc(HWND, UINT message, WPARAM, LPARAM)
{
    // TRUE for WM_INITDIALOG lets the system set the focus; FALSE for the rest leaves them to the
    // default dialog handling.
    return message == WM_INITDIALOG;
}

// Whether text fits the control in the font given (the control's own when null), as the
// control draws it; a description of the shortfall otherwise.
bool Fits(HWND control, const std::wstring& text, HFONT font, std::string& why)
{
    const std::wstring cls = ClassOf(control);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    RECT area{};
    GetClientRect(control, &area);
    // DT_CALCRECT measures without drawing. With DT_NOPREFIX an ampersand counts as a character,
    // so a mnemonic adds to the width.
    UINT flags = DT_CALCRECT | DT_NOPREFIX;
    int extra = 0;
    if (CompareStringOrdinal(cls.c_str(), -1, L"Button", -1, TRUE) == CSTR_EQUAL) {
        flags |= DT_SINGLELINE;
        // Taken off the width offered to the text and added again to the width needed. With an
        // extra of 19, a text of 90 px needs 109 and does not fit a control of 100.
        extra = GetSystemMetrics(SM_CXMENUCHECK) + 4;  // the box and its gap
    } else if (CompareStringOrdinal(cls.c_str(), -1, L"Edit", -1, TRUE) == CSTR_EQUAL) {
        // An edit control wraps its text inside its formatting rectangle, which can be smaller
        // than the client area.
        SendMessageW(control, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
        flags |= DT_WORDBREAK | DT_EDITCONTROL;
    } else {
        flags |= DT_WORDBREAK | DT_EXPANDTABS;
        if ((style & SS_TYPEMASK) != SS_LEFT)
            return true;  // icons and frames hold no text
    }
    HDC dc = GetDC(control);
    // A fresh device context holds the system font, whose widths say nothing about this control.
    HGDIOBJ old = SelectObject(dc, font ? font : reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    // For wrapped text the width is fixed and the measuring extends the bottom, so too many lines
    // show up as height. A single word wider than the control extends the right edge and shows up
    // as width.
    RECT need = {0, 0, width - extra, 0};
    DrawTextW(dc, text.c_str(), -1, &need, flags);
    // The old font goes back before the context is released, so the measured font is no longer
    // selected when its owner deletes it.
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    const int needWidth = need.right - need.left + extra;
    const int needHeight = need.bottom - need.top;
    if (needWidth <= width && needHeight <= height)
        return true;
    std::ostringstream out;
    out << "needs " << needWidth << " x " << needHeight << " px, has " << width << " x " << height;
    why = out.str();
    return false;
}

// A string of the language, formatted with the numbers given.
std::wstring Format(WORD id, LANGID language, const std::vector<DWORD_PTR>& numbers)
{
    std::wstring text;
    ReadString(Self(), id, language, text);
    // A string without numbers is returned as it stands, so a percent sign in it is not taken for
    // an insert.
    if (numbers.empty())
        return text;
    wchar_t* formatted = nullptr;
    // The array flag makes the function read its inserts from the DWORD_PTR values instead of a
    // real va_list, hence the cast. The system allocates the buffer, which is copied and then
    // freed with LocalFree. A failure gives an empty string, which the test reports.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                                 FORMAT_MESSAGE_ALLOCATE_BUFFER,
                             text.c_str(), 0, 0, reinterpret_cast<LPWSTR>(&formatted), 0,
                             reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(numbers.data())));
    std::wstring result = (n && formatted) ? std::wstring(formatted, n) : std::wstring();
    if (formatted)
        LocalFree(formatted);
    return result;
}

// The strings the pages put into their controls, with the widest numbers they show.
struct RuntimeText {
    WORD dialog;
    WORD control;
    WORD string;
    // Empty for a string without inserts; otherwise the values for %1, %2 and so on, in order.
    std::vector<DWORD_PTR> numbers;
    // Set for the titles, which are measured in the bold title font rather than the font from the
    // template.
    bool titleFont;
};

// A control is listed once for each string it may show, as each must fit by itself. A new string
// set by a page is measured only after it has a row here.
const RuntimeText kRuntimeTexts[] = {
    {IDD_WELCOME, IDC_WELCOME_TITLE, IDS_WELCOME_TITLE, {}, true},
    {IDD_WELCOME, IDC_WELCOME_TEXT, IDS_WELCOME_TEXT, {}, false},
    {IDD_CONFIRM, IDC_CONFIRM_TITLE, IDS_CONFIRM_TITLE, {}, true},
    {IDD_CONFIRM, IDC_CONFIRM_TEXT, IDS_CONFIRM_TEXT, {}, false},
    {IDD_FINAL, IDC_FINAL_TITLE, IDS_FINAL_TITLE_SUCCESS, {}, true},
    {IDD_FINAL, IDC_FINAL_TITLE, IDS_FINAL_TITLE_NOT_CONNECTED, {}, true},
    {IDD_FINAL, IDC_FINAL_TITLE, IDS_FINAL_TITLE_FAILED, {}, true},
    {IDD_FINAL, IDC_FINAL_TEXT, IDS_FINAL_TEXT_SUCCESS, {}, false},
    {IDD_FINAL, IDC_FINAL_TEXT, IDS_FINAL_TEXT_FAILED, {}, false},
    {IDD_PASSWORD, IDC_PASSWORD_ATTEMPTS, IDS_PASSWORD_ATTEMPT, {10, 10}, false},
    {IDD_PASSWORD, IDC_PASSWORD_ATTEMPTS, IDS_PASSWORD_TRIES_LEFT, {10}, false},
    {IDD_PASSWORD, IDC_PASSWORD_ATTEMPTS, IDS_PASSWORD_LAST_TRY, {}, false},
    {IDD_PROGRESS, IDC_TASK_LINE_FIRST, IDS_TASK_CONNECT, {}, false},
    {IDD_PROGRESS, IDC_TASK_LINE_FIRST + 1, IDS_TASK_BACKUP, {}, false},
    {IDD_PROGRESS, IDC_TASK_LINE_FIRST + 1, IDS_TASK_RESTORE, {}, false},
};

class PageLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&icc);
        // Stays hidden. It is the parent that a page template with the child style needs in order
        // to be created.
        m_owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, Self(), nullptr);
        ASSERT_NE(m_owner, nullptr);
        m_titleFont = CreateTitleFont();
        ASSERT_NE(m_titleFont, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT in SetUp, so either handle may still be null.
        if (m_owner)
            DestroyWindow(m_owner);
        if (m_titleFont)
            DeleteObject(m_titleFont);
    }

    // The page created from exactly this language's template.
    HWND CreatePage(WORD id, LANGID language)
    {
        // Passing the template from memory keeps the system from choosing a language itself. A
        // language that lacks the dialog gives null here instead of a fallback.
        const BYTE* data = ResourceData(Self(), RT_DIALOG, MAKEINTRESOURCEW(id), language, nullptr);
        if (!data)
            return nullptr;
        return CreateDialogIndirectParamW(Self(), reinterpret_cast<LPCDLGTEMPLATEW>(data), m_owner, PageProc, 0);
    }

    HWND m_owner = nullptr;
    HFONT m_titleFont = nullptr;
};

std::string Where(LANGID language, WORD dialog, int control)
{
    return LanguageName(language) + " dialog " + std::to_string(dialog) + " control " + std::to_string(control);
}

}  // namespace

TEST_F(PageLayout, TemplateTextsFitTheirControlsInEveryLanguage)
{
    std::vector<std::string> faults;
    for (LANGID language : wizard_resources::kLanguages) {
        for (WORD id : wizard_resources::kDialogIds) {
            HWND page = CreatePage(id, language);
            if (!page) {
                faults.push_back(LanguageName(language) + " dialog " + std::to_string(id) + ": not created");
                // A missing dialog is noted as a fault and the remaining ones are still measured.
                continue;
            }
            for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
                const std::wstring text = TextOf(child);
                std::string why;
                if (!text.empty() && !Fits(child, text, nullptr, why))
                    faults.push_back(Where(language, id, GetDlgCtrlID(child)) + ": " + why + ": " + Narrow(text));
            }
            DestroyWindow(page);
        }
    }
    EXPECT_TRUE(faults.empty()) << Join(faults);
}

TEST_F(PageLayout, PageStringsFitTheControlsThePagesPutThemIn)
{
    std::vector<std::string> faults;
    for (LANGID language : wizard_resources::kLanguages) {
        for (const RuntimeText& entry : kRuntimeTexts) {
            HWND page = CreatePage(entry.dialog, language);
            // Unlike a text that is too long, a missing page or control stops the test, since
            // there is nothing to measure against.
            ASSERT_NE(page, nullptr) << Where(language, entry.dialog, entry.control);
            HWND control = GetDlgItem(page, entry.control);
            ASSERT_NE(control, nullptr) << Where(language, entry.dialog, entry.control);
            const std::wstring text = Format(entry.string, language, entry.numbers);
            std::string why;
            // Checked first because an empty text fits any control, and a missing translation
            // would pass unnoticed.
            if (text.empty())
                faults.push_back(Where(language, entry.dialog, entry.control) + ": string " +
                                 std::to_string(entry.string) + " is empty");
            else if (!Fits(control, text, entry.titleFont ? m_titleFont : nullptr, why))
                faults.push_back(Where(language, entry.dialog, entry.control) + ": string " +
                                 std::to_string(entry.string) + " " + why + ": " + Narrow(text));
            DestroyWindow(page);
        }
    }
    EXPECT_TRUE(faults.empty()) << Join(faults);
}
