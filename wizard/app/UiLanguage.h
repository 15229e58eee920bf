// The wizard's user-interface language: which languages the program's strings exist in,
// the choice between the command line and the installation's setting, and applying one
// to the thread, the C runtime, the common controls and the application module.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <string>

// Whether the first string-table resource of the program exists in the language.
bool isUiLanguageAvailable(uint32_t language);

// English language name, "_" and English country name, "." and the default ANSI (else
// OEM) code page; each part only when not empty.
std::wstring buildCrtLocaleName(LCID locale);
bool setCrtLocale(LCID locale);

// The language to apply, 0 for none: a non-zero command-line id decides alone (when
// available); otherwise the installation's "PrimaryLangID", which readPrimary gives.
uint32_t chooseUiLanguage(uint32_t commandLineLanguage, uint32_t (*readPrimary)());

// "PrimaryLangID" of the installation (HKEY_LOCAL_MACHINE); 0 when it cannot be read.
uint32_t readPrimaryLanguageId();

// Thread locale and UI language, the C runtime's locale, the common controls' language
// and the module's chosen language.
void applyUiLanguage(uint32_t language);
