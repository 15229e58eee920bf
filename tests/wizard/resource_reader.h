// Reads the program's own resources in exactly one language, without the platform's
// fallback to other languages, so that a check sees what each language really holds.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace wizard_test {

// The data of one resource in exactly this language; null when it is absent.
const BYTE* ResourceData(HMODULE module, LPCWSTR type, LPCWSTR name, LANGID language, DWORD* size);

// The languages in which a resource exists.
std::set<LANGID> ResourceLanguages(HMODULE module, LPCWSTR type, LPCWSTR name);

// The string-table entries of one language: false when the string's block is missing in that
// language; an absent string inside a present block reads as empty text.
bool ReadString(HMODULE module, UINT id, LANGID language, std::wstring& text);

// The ids of the non-empty strings of one block (16 ids) in one language.
std::set<UINT> StringsOfBlock(HMODULE module, UINT block, LANGID language);

struct DialogControl {
    WORD id = 0;  // IDC_STATIC reads as 0xFFFF
    DWORD style = 0;
    std::wstring className;  // "Button", "Edit", "Static", "ComboBox" or the class name given
    std::wstring text;
    short x = 0, y = 0, cx = 0, cy = 0;
};

struct DialogTemplate {
    DWORD style = 0;
    short cx = 0, cy = 0;
    WORD pointSize = 0;
    std::wstring typeface;
    std::wstring caption;
    std::vector<DialogControl> controls;
};

// Parses the extended dialog template id in exactly this language; false when the
// resource is absent, not an extended template, or cut short.
bool ReadDialog(HMODULE module, WORD id, LANGID language, DialogTemplate& dialog);

// The inserts of a message text ("%1!d!", "%2" ...), sorted.
std::multiset<std::wstring> InsertsOf(const std::wstring& text);

// A language id as text for failure messages, e.g. "1031".
std::string LanguageName(LANGID language);

// Wide text as UTF-8, for failure messages.
std::string Narrow(const std::wstring& text);

// The lines, each on a line of its own and indented, for a failure message.
std::string Join(const std::vector<std::string>& lines);

}  // namespace wizard_test
