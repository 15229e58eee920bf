// The folder's own boxes behind the Prompts seam: message boxes for the delete question
// and the closing messages, a dialog for an item in the way, and a modeless progress
// window that appears only when the work lasts, so a short copy does not flash one.
#include <windows.h>
#include <commctrl.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "standins/deviceshell/DeviceShellPrompts.h"
#include "standins/deviceshell/DeviceShellUi.h"
#include "standins/deviceshell/FolderTexts.h"
#include "standins/deviceshell/Module.h"
#include "standins/deviceshell/Transfer.h"

namespace deviceshell {

namespace {

// The progress window shows once the work has run this long.
const DWORD PROGRESS_SHOW_DELAY_MS = 500;
const int PROGRESS_STEPS = 1000;

// One box of the folder's own while it is up, so that EndBoxes can end it: its window is
// the first dialog made on the thread once it is registered (a message box's is made
// inside MessageBoxW, out of reach otherwise).
class OpenBox
{
public:
    // answer: what EndBoxes ends it with (its No or Cancel).
    explicit OpenBox(INT_PTR answer) : m_answer(answer)
    {
        if (t_open.empty())
            t_hook = SetWindowsHookExW(WH_CBT, Made, nullptr, GetCurrentThreadId());
        t_open.push_back(this);
    }
    ~OpenBox()
    {
        t_open.erase(std::remove(t_open.begin(), t_open.end(), this), t_open.end());
        if (t_open.empty() && t_hook) {
            UnhookWindowsHookEx(t_hook);
            t_hook = nullptr;
        }
    }
    OpenBox(const OpenBox&) = delete;
    OpenBox& operator=(const OpenBox&) = delete;

    bool ended() const { return m_ended; }

    static void EndAll()
    {
        // Ending one runs no message, but the list is walked by a copy all the same.
        const std::vector<OpenBox*> open = t_open;
        for (OpenBox* box : open) {
            box->m_ended = true;
            // Hidden at once, and its loop returns as soon as this message's handler has.
            if (box->m_window && IsWindow(box->m_window))
                EndDialog(box->m_window, box->m_answer);
        }
    }

private:
    static LRESULT CALLBACK Made(int code, WPARAM wParam, LPARAM lParam)
    {
        if (code == HCBT_CREATEWND && !t_open.empty() && !t_open.back()->m_window) {
            HWND window = reinterpret_cast<HWND>(wParam);
            wchar_t kind[16] = L"";
            GetClassNameW(window, kind, 16);
            if (lstrcmpW(kind, L"#32770") == 0)
                t_open.back()->m_window = window;
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    const INT_PTR m_answer;
    HWND m_window = nullptr;
    bool m_ended = false;

    // The boxes up on this thread, innermost last, and the hook that finds their windows.
    static thread_local std::vector<OpenBox*> t_open;
    static thread_local HHOOK t_hook;
};

thread_local std::vector<OpenBox*> OpenBox::t_open;
thread_local HHOOK OpenBox::t_hook = nullptr;

struct ReplaceDialogState
{
    const wchar_t* question;
    bool offerForAll;
    bool forAll;
};

// The question's three buttons, moved together.
void MoveButtons(HWND dialog, int dx, int dy)
{
    for (int id : {IDYES, IDNO, IDCANCEL}) {
        HWND control = GetDlgItem(dialog, id);
        RECT r = {};
        GetWindowRect(control, &r);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        SetWindowPos(control, nullptr, r.left + dx, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Without "for all" its row goes: the buttons move up into it and the box shrinks.
void DropForAllRow(HWND dialog)
{
    HWND forAll = GetDlgItem(dialog, IDC_REPLACE_FOR_ALL);
    RECT row = {}, button = {};
    if (!GetWindowRect(forAll, &row) || !GetWindowRect(GetDlgItem(dialog, IDNO), &button))
        return;
    ShowWindow(forAll, SW_HIDE);
    const int shift = button.top - row.top;
    MoveButtons(dialog, 0, -shift);
    RECT frame = {};
    GetWindowRect(dialog, &frame);
    SetWindowPos(dialog, nullptr, frame.left, frame.top + shift / 2, frame.right - frame.left,
                 frame.bottom - frame.top - shift, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The question's longest word (a name, shortened in its middle) may be wider than its
// row, which would cut it at the edge: the box grows to hold it, as a message box does,
// within the screen, its buttons staying at its right.
void WidenForQuestion(HWND dialog)
{
    HWND text = GetDlgItem(dialog, IDC_REPLACE_TEXT);
    RECT row = {}, frame = {}, screen = {};
    if (!GetWindowRect(text, &row) || !GetWindowRect(dialog, &frame) ||
        !SystemParametersInfoW(SPI_GETWORKAREA, 0, &screen, 0))
        return;
    const int width = row.right - row.left;
    const int length = GetWindowTextLengthW(text);
    std::wstring question(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(text, &question[0], length + 1);
    RECT needed = {0, 0, width, 0};
    if (HDC dc = GetDC(text)) {
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(text, WM_GETFONT, 0, 0)));
        DrawTextW(dc, question.c_str(), length, &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        SelectObject(dc, old);
        ReleaseDC(text, dc);
    }
    int extra = needed.right - width;
    const int room = (screen.right - screen.left) - (frame.right - frame.left);
    if (extra > room)
        extra = room;
    if (extra <= 0)
        return;
    SetWindowPos(text, nullptr, 0, 0, width + extra, row.bottom - row.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    MoveButtons(dialog, extra, 0);
    int left = frame.left - extra / 2;
    if (left < screen.left)
        left = screen.left;
    if (left + (frame.right - frame.left) + extra > screen.right)
        left = screen.right - (frame.right - frame.left) - extra;
    SetWindowPos(dialog, nullptr, left, frame.top, frame.right - frame.left + extra, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK ReplaceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    ReplaceDialogState* state = reinterpret_cast<ReplaceDialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        state = reinterpret_cast<ReplaceDialogState*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        SetDlgItemTextW(dialog, IDC_REPLACE_TEXT, state->question);
        WidenForQuestion(dialog);
        SendDlgItemMessageW(dialog, IDC_REPLACE_ICON, STM_SETICON,
                            reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_WARNING)), 0);
        if (!state->offerForAll)
            DropForAllRow(dialog);
        // Enter and Space both give the default answer, Skip: the item in the way is kept.
        SetFocus(GetDlgItem(dialog, IDNO));
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDYES:
        case IDNO:
        case IDCANCEL:
            if (state)
                state->forAll = state->offerForAll && IsDlgButtonChecked(dialog, IDC_REPLACE_FOR_ALL) == BST_CHECKED;
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

class ProgressWindow final : public ProgressView
{
public:
    ProgressWindow(HWND owner, const wchar_t* caption) : m_owner(owner), m_caption(caption), m_start(GetTickCount()) {}

    void Update(const wchar_t* item, ULONGLONG done, ULONGLONG total) override
    {
        if (!m_window && GetTickCount() - m_start >= PROGRESS_SHOW_DELAY_MS)
            Open();
        if (!m_window)
            return;
        if (!m_cancelled && (!m_named || lstrcmpW(item, m_item.c_str()) != 0)) {
            m_item = item;
            m_named = true;
            // Before the first item the job is still finding out what it will do.
            if (*item)
                ShowItem(item);
            else
                SetDlgItemTextW(m_window, IDC_PROGRESS_ITEM, L"Preparing...");
        }
        const int position = total ? static_cast<int>(done * PROGRESS_STEPS / total) : 0;
        SendDlgItemMessageW(m_window, IDC_PROGRESS_BAR, PBM_SETPOS, static_cast<WPARAM>(position), 0);
        std::wstring bytes;
        if (total) {
            wchar_t a[64] = L"", b[64] = L"";
            StrFormatByteSizeW(static_cast<LONGLONG>(done), a, 64);
            StrFormatByteSizeW(static_cast<LONGLONG>(total), b, 64);
            bytes = std::wstring(a) + L" of " + b;
        }
        if (bytes != m_bytes) {
            m_bytes = bytes;
            SetDlgItemTextW(m_window, IDC_PROGRESS_BYTES, bytes.c_str());
        }
    }

    bool Cancelled() override { return m_cancelled; }
    HWND Window() override { return m_window; }
    void Show() override
    {
        if (!m_window)
            Open();
    }

    void Close() override
    {
        if (m_window)
            DestroyWindow(m_window);
        delete this;
    }

private:
    ~ProgressWindow() {}

    void Open()
    {
        INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&controls);
        m_window = CreateDialogParamW(ModuleInstance(), MAKEINTRESOURCEW(IDD_PROGRESS), m_owner, Proc,
                                      reinterpret_cast<LPARAM>(this));
        if (!m_window)
            return;
        SetWindowTextW(m_window, m_caption.c_str());
        SendDlgItemMessageW(m_window, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, PROGRESS_STEPS);
        // Over the owner's middle, as a modal box would be.
        RECT own = {}, mine = {};
        if (m_owner && GetWindowRect(m_owner, &own) && GetWindowRect(m_window, &mine)) {
            const int w = mine.right - mine.left, h = mine.bottom - mine.top;
            SetWindowPos(m_window, nullptr, own.left + (own.right - own.left - w) / 2,
                         own.top + (own.bottom - own.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        ShowWindow(m_window, SW_SHOW);
    }

    // The item's name in its row, shortened in its middle as the boxes shorten names, and
    // further until it fits the row.
    void ShowItem(const std::wstring& item)
    {
        HWND row = GetDlgItem(m_window, IDC_PROGRESS_ITEM);
        std::wstring shown = ShortName(item);
        RECT room = {};
        HDC dc = GetDC(row);
        if (dc && GetClientRect(row, &room)) {
            HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(row, WM_GETFONT, 0, 0)));
            SIZE size = {};
            for (size_t limit = shown.size(); limit > 8; limit -= 2) {
                shown = ShortInMiddle(shown, limit);
                if (GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size) &&
                    size.cx <= room.right)
                    break;
            }
            SelectObject(dc, old);
        }
        if (dc)
            ReleaseDC(row, dc);
        SetWindowTextW(row, shown.c_str());
    }

    void Cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        SetDlgItemTextW(m_window, IDC_PROGRESS_ITEM, L"Stopping after the current file...");
        EnableWindow(GetDlgItem(m_window, IDCANCEL), FALSE);
    }

    static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
    {
        ProgressWindow* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
        switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL && self) {
                self->Cancel();
                return TRUE;
            }
            return FALSE;
        case WM_CLOSE:
            if (self)
                self->Cancel();
            return TRUE;
        default:
            return FALSE;
        }
    }

    HWND m_owner;
    std::wstring m_caption;
    DWORD m_start;
    HWND m_window = nullptr;
    bool m_cancelled = false;
    bool m_named = false;
    std::wstring m_item, m_bytes;
};

class OwnBoxes final : public Prompts
{
public:
    bool ConfirmDelete(HWND owner, const wchar_t* question) override
    {
        // Nothing comes back from the card: Enter alone keeps the items.
        OpenBox box(IDNO);
        const int answer = MessageBoxW(owner, question, L"Delete from the device", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
        return answer == IDYES && !box.ended();
    }

    ReplaceChoice AskReplace(HWND owner, const wchar_t* question, bool offerForAll, bool* forAll) override
    {
        ReplaceDialogState state = {question, offerForAll, false};
        OpenBox box(IDCANCEL);
        const INT_PTR answer = DialogBoxParamW(ModuleInstance(), MAKEINTRESOURCEW(IDD_REPLACE), owner, ReplaceProc,
                                               reinterpret_cast<LPARAM>(&state));
        if (forAll)
            *forAll = state.forAll && !box.ended();
        if (box.ended())
            return CANCEL_COPY;
        switch (answer) {
        case IDYES: return REPLACE_ITEM;
        case IDNO: return SKIP_ITEM;
        default: return CANCEL_COPY;  // also a dialog that could not be made: nothing is replaced
        }
    }

    void ShowMessage(HWND owner, const wchar_t* caption, const wchar_t* text) override
    {
        FolderMessageBox(owner, text, caption, MB_OK | MB_ICONWARNING);
    }

    ProgressView* StartProgress(HWND owner, const wchar_t* caption) override
    {
        return new (std::nothrow) ProgressWindow(owner, caption);
    }
};

OwnBoxes g_ownBoxes;
std::atomic<Prompts*> g_prompts{nullptr};

} // namespace

void EndBoxes()
{
    OpenBox::EndAll();
}

int FolderMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type)
{
    OpenBox box(IDCANCEL);
    const int answer = MessageBoxW(owner, text, caption, type);
    return box.ended() ? IDCANCEL : answer;
}

Prompts* CurrentPrompts()
{
    Prompts* p = g_prompts.load();
    return p ? p : &g_ownBoxes;
}

} // namespace deviceshell

// Exported for tests (see DeviceShellPrompts.h).
extern "C" deviceshell::Prompts* WINAPI VmoDeviceShellSetPrompts(deviceshell::Prompts* prompts)
{
    return deviceshell::g_prompts.exchange(prompts);
}
