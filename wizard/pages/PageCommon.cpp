/*
 * Helpers for a wizard page's window and its texts. The sheet is reached as the page's parent, and
 * a missing window, control or module makes a call do nothing or return empty text.
 */
#include "wizard/pages/PageCommon.h"

#include <commctrl.h>
#include <prsht.h>

#include <vector>

#include "winui/AppModule.h"

namespace wizardpages {

void SetWizardButtons(HWND page, DWORD buttons)
{
    HWND sheet = page ? ::GetParent(page) : nullptr;
    // The macro posts its message, so the buttons change after this call has returned.
    if (sheet)
        PropSheet_SetWizButtons(sheet, buttons);
}

std::wstring LoadText(UINT id)
{
    winui::CAppModule* module = winui::CAppModule::Current();
    return module ? module->LoadString(id) : std::wstring();
}

std::wstring FormatInserts(const std::wstring& text, int first, int second)
{
    // Widened through INT_PTR so that a negative number keeps its sign in a pointer-sized slot.
    // The text may use two inserts, both with a number format: "%1!d! of %2!d!" with 3 and 10
    // gives "3 of 10", whereas a bare %1 would read the number as a string pointer.
    DWORD_PTR args[2] = {static_cast<DWORD_PTR>(static_cast<INT_PTR>(first)),
                         static_cast<DWORD_PTR>(static_cast<INT_PTR>(second))};
    wchar_t* formatted = nullptr;
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                                        FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                    text.c_str(), 0, 0, reinterpret_cast<LPWSTR>(&formatted), 0,
                                    reinterpret_cast<va_list*>(args));
    if (!length || !formatted) {
        if (formatted)
            ::LocalFree(formatted);
        return text;
    }
    std::wstring result(formatted, length);
    ::LocalFree(formatted);
    return result;
}

void RepaintSheet(HWND page)
{
    HWND sheet = page ? ::GetParent(page) : nullptr;
    // Only marks the sheet and its children for repainting; the drawing comes with their next
    // paint messages.
    if (sheet)
        ::RedrawWindow(sheet, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
}

void ShowControl(HWND page, int id, bool show)
{
    HWND control = ::GetDlgItem(page, id);
    if (control)
        ::ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}

}  // namespace wizardpages
