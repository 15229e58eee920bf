// Small helpers the wizard's pages share: the sheet's buttons, texts of the string table
// in the module's language, message formatting of inserts, and the repaint an exterior
// page needs after an interior one.
#pragma once

#include <windows.h>

#include <string>

namespace wizardpages {

// PSWIZB_* flags for the sheet that holds page.
void SetWizardButtons(HWND page, DWORD buttons);

// The string in the module's chosen language (empty when missing).
std::wstring LoadText(UINT id);

// The platform's message formatting of text with up to two integer inserts (%1!d!, %2!d!);
// the text itself when it cannot be formatted.
std::wstring FormatInserts(const std::wstring& text, int first, int second);

// Repaints the sheet and every child: some platforms' sheets leave part of an interior
// page painted when an exterior page is selected by id.
void RepaintSheet(HWND page);

// Shows or hides a control of the page.
void ShowControl(HWND page, int id, bool show);

}  // namespace wizardpages
