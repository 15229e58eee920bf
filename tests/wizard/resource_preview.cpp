// Shows the wizard's pages in one language as a wizard-97 sheet made from the resources
// alone, with the texts the pages put in at run time, so that a person can look at every
// language: resource_preview <language id> [page 0-5] [seconds]. Not a test; it shows
// windows until the time is up (10 s by default) or the sheet is closed.
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <cstdlib>
#include <string>

#include "title_font.h"
#include "wizard/resources/resource.h"

namespace {

// Builds a modeless property sheet of six pages in one language and pumps its messages until the
// time is up or the sheet is closed. The language and the title font are globals that must be set
// before the first page is created, because the text loader and the page procedure read them. Each
// page carries its dialog ID in its lParam, which selects the sample texts it is filled with and
// the buttons it shows.
LANGID g_language = 0;
HFONT g_titleFont = nullptr;

// Strings are stored in blocks of 16, numbered from 1, each string led by its length. ID 35 is in
// block 35 / 16 + 1 = 3, behind the 35 % 16 = 3 strings that are stepped over. A language without
// the block gives an empty text.
std::wstring LoadText(UINT id)
{
    // Load the block in the chosen language itself: the thread's language may differ.
    HRSRC found = FindResourceExW(nullptr, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), g_language);
    if (!found)
        return std::wstring();
    const WCHAR* p = static_cast<const WCHAR*>(LockResource(LoadResource(nullptr, found)));
    for (UINT i = 0; i < id % 16; ++i)
        p += 1 + *p;
    // Stored strings have no terminating null, so the length in front decides where the text ends.
    // An unused slot has length 0 and gives an empty text.
    return std::wstring(p + 1, *p);
}

// Both values are always passed, and a pattern with only one insert ignores the second. If
// formatting fails, out stays null and the result is empty.
std::wstring FormatText(UINT id, DWORD_PTR a, DWORD_PTR b)
{
    std::wstring pattern = LoadText(id);
    DWORD_PTR args[] = {a, b};
    wchar_t* out = nullptr;
    FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                   pattern.c_str(), 0, 0, reinterpret_cast<LPWSTR>(&out), 0, reinterpret_cast<va_list*>(args));
    std::wstring text = out ? out : L"";
    if (out)
        LocalFree(out);
    return text;
}

void SetText(HWND page, int control, const std::wstring& text)
{
    SetDlgItemTextW(page, control, text.c_str());
}

INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        const PROPSHEETPAGEW* psp = reinterpret_cast<const PROPSHEETPAGEW*>(lparam);
        // Only WM_INITDIALOG brings the page structure, so the ID is kept in the window for the
        // notifications that follow.
        SetWindowLongPtrW(page, DWLP_USER, psp->lParam);
        switch (psp->lParam) {
        case IDD_WELCOME:
            SendDlgItemMessageW(page, IDC_WELCOME_TITLE, WM_SETFONT, reinterpret_cast<WPARAM>(g_titleFont), TRUE);
            SetText(page, IDC_WELCOME_TITLE, LoadText(IDS_WELCOME_TITLE));
            SetText(page, IDC_WELCOME_TEXT, LoadText(IDS_WELCOME_TEXT));
            break;
        case IDD_PORT_SELECT:
            // A made-up entry, as no device monitor runs here to fill the list.
            SendDlgItemMessageW(page, IDC_PORT_LIST, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(L"USB-PIN: 2A4F01C3"));
            SendDlgItemMessageW(page, IDC_PORT_LIST, CB_SETCURSEL, 0, 0);
            break;
        case IDD_PASSWORD:
            SetText(page, IDC_PASSWORD_ATTEMPTS, FormatText(IDS_PASSWORD_ATTEMPT, 8, 10));
            break;
        case IDD_PROGRESS:
            SetText(page, IDC_TASK_LINE_FIRST, LoadText(IDS_TASK_CONNECT));
            SetText(page, IDC_TASK_LINE_FIRST + 1, LoadText(IDS_TASK_BACKUP));
            ShowWindow(GetDlgItem(page, IDC_TASK_LINE_FIRST), SW_SHOW);
            ShowWindow(GetDlgItem(page, IDC_TASK_LINE_FIRST + 1), SW_SHOW);
            SendDlgItemMessageW(page, IDC_PROGRESS_OVERALL, PBM_SETPOS, 40, 0);
            break;
        case IDD_CONFIRM:
            SendDlgItemMessageW(page, IDC_CONFIRM_TITLE, WM_SETFONT, reinterpret_cast<WPARAM>(g_titleFont), TRUE);
            SetText(page, IDC_CONFIRM_TITLE, LoadText(IDS_CONFIRM_TITLE));
            SetText(page, IDC_CONFIRM_TEXT, LoadText(IDS_CONFIRM_TEXT));
            break;
        case IDD_FINAL:
            SendDlgItemMessageW(page, IDC_FINAL_TITLE, WM_SETFONT, reinterpret_cast<WPARAM>(g_titleFont), TRUE);
            // The preview shows the failure texts alone; the other outcomes of this page do not
            // appear.
            SetText(page, IDC_FINAL_TITLE, LoadText(IDS_FINAL_TITLE_FAILED));
            SetText(page, IDC_FINAL_TEXT, LoadText(IDS_FINAL_TEXT_FAILED));
            break;
        }
        return TRUE;
    }
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lparam)->code == PSN_SETACTIVE) {
        LONG_PTR id = GetWindowLongPtrW(page, DWLP_USER);
        HWND sheet = GetParent(page);
        PropSheet_SetWizButtons(sheet, id == IDD_FINAL ? PSWIZB_FINISH : PSWIZB_BACK | PSWIZB_NEXT);
        // The message is sent, not posted, so the temporary string lives until the sheet has taken
        // it. It also hides Back and Next and leaves one button with this caption.
        if (id == IDD_FINAL)
            PropSheet_SetFinishText(sheet, LoadText(IDS_FINAL_CLOSE).c_str());
        // A dialog procedure passes its answer through this slot, and TRUE tells the sheet to read
        // it. Zero accepts the activation.
        SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // Base 0 accepts decimal and hexadecimal, so 1031 and 0x407 choose the same language. Without
    // an argument it is 1033, US English.
    g_language = argc > 1 ? static_cast<LANGID>(wcstoul(argv[1], nullptr, 0)) : 1033;
    int first = argc > 2 ? _wtoi(argv[2]) : 0;
    int seconds = argc > 3 ? _wtoi(argv[3]) : 10;
    // The sheet looks up the page templates by the thread's language, so both calls must come
    // before any page is created.
    SetThreadLocale(MAKELCID(g_language, SORT_DEFAULT));
    SetThreadUILanguage(g_language);

    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&icc);

    g_titleFont = CreateTitleFont();

    // The position here is the page number of the second argument, so 3 opens the progress page.
    // Exterior pages have no header, and their zero string IDs are never loaded.
    static const struct {
        WORD dialog;
        bool exterior;
        WORD title, subtitle;
    } kPages[] = {{IDD_WELCOME, true, 0, 0},
                  {IDD_PORT_SELECT, false, IDS_PORT_HEADER_TITLE, IDS_PORT_HEADER_SUBTITLE},
                  {IDD_PASSWORD, false, IDS_PASSWORD_HEADER_TITLE, IDS_PASSWORD_HEADER_SUBTITLE},
                  {IDD_PROGRESS, false, IDS_PROGRESS_HEADER_TITLE, IDS_PROGRESS_HEADER_SUBTITLE},
                  {IDD_CONFIRM, true, 0, 0},
                  {IDD_FINAL, true, 0, 0}};
    std::wstring caption = LoadText(IDS_WIZARD_TITLE);
    // The page structures point into these strings, so they are kept in wmain for as long as the
    // sheet lives, not inside the loop.
    std::wstring titles[6], subtitles[6];
    HPROPSHEETPAGE pages[6];
    for (int i = 0; i < 6; ++i) {
        PROPSHEETPAGEW psp{};
        psp.dwSize = sizeof(psp);
        psp.hInstance = GetModuleHandleW(nullptr);
        psp.pszTemplate = MAKEINTRESOURCEW(kPages[i].dialog);
        psp.pfnDlgProc = PageProc;
        psp.lParam = kPages[i].dialog;
        psp.dwFlags = PSP_USETITLE;
        psp.pszTitle = caption.c_str();
        if (kPages[i].exterior) {
            psp.dwFlags |= PSP_HIDEHEADER;
        } else {
            titles[i] = LoadText(kPages[i].title);
            subtitles[i] = LoadText(kPages[i].subtitle);
            psp.dwFlags |= PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE;
            psp.pszHeaderTitle = titles[i].c_str();
            psp.pszHeaderSubTitle = subtitles[i].c_str();
        }
        pages[i] = CreatePropertySheetPageW(&psp);
    }

    HBITMAP header = static_cast<HBITMAP>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_WIZARD_HEADER), IMAGE_BITMAP, 0, 0, 0));
    PROPSHEETHEADERW psh{};
    psh.dwSize = sizeof(psh);
    // PSH_MODELESS makes PropertySheetW return the window at once, so the loop below can end on
    // time. The header is passed as a bitmap handle, which stays ours to delete, and the watermark
    // as a resource ID.
    psh.dwFlags = PSH_WIZARD97 | PSH_WATERMARK | PSH_HEADER | PSH_USEHBMHEADER | PSH_MODELESS;
    psh.hInstance = GetModuleHandleW(nullptr);
    psh.pszbmWatermark = MAKEINTRESOURCEW(IDB_WIZARD_WATERMARK);
    psh.hbmHeader = header;
    psh.nPages = 6;
    // A number outside 0 to 5 opens the first page.
    psh.nStartPage = first >= 0 && first < 6 ? first : 0;
    psh.phpage = pages;
    HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&psh));
    if (!sheet || reinterpret_cast<INT_PTR>(sheet) == -1)
        return 1;
    SetWindowPos(sheet, HWND_TOP, 10, 10, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_WIZARD), IMAGE_ICON, 16, 16, 0));
    SendMessageW(sheet, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));

    DWORD end = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
    MSG msg;
    // The signed difference survives the wrap of the tick counter: with end at 100 and the counter
    // at 4294967290 it gives 106. The current page becomes null once the user closes the sheet,
    // which ends the loop early.
    while (static_cast<LONG>(end - GetTickCount()) > 0 && PropSheet_GetCurrentPageHwnd(sheet)) {
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // Handles Tab, Enter and the like for the sheet. A message it has processed must not
            // be dispatched a second time.
            if (!PropSheet_IsDialogMessage(sheet, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        } else {
            // Sleeps until input comes, but for 50 ms at most, so the deadline is also noticed on
            // an idle desktop.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
    }
    // A modeless sheet does not destroy itself when closed. It goes first because it still uses
    // the icon, bitmap and font deleted after it.
    DestroyWindow(sheet);
    DestroyIcon(icon);
    DeleteObject(header);
    DeleteObject(g_titleFont);
    return 0;
}
