// What the wizard program reads at start-up: registry numbers, its log folder, its own
// file version, and the common-control classes its pages use.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <string>

// The value read into four bytes whatever its stored type; 0 when the key or value
// cannot be read.
uint32_t readRegistryDword(HKEY root, const wchar_t* keyPath, const wchar_t* valueName);

// The user's temporary folder (with its trailing backslash) followed by "TarnwickWizard";
// empty when the folder cannot be read.
std::wstring wizardLogFolder();

// Registers the common-control classes the sheet and its pages use (the progress page's
// bars included); false when the platform refuses.
bool initWizardCommonControls();

// The file's version numbers and debug flag from its version resource; false when it
// has none or its fixed part is not the standard record. date (when given) receives the
// program's build date, cut to dateCapacity characters with the terminator.
bool getFileVersion(const wchar_t* path, int* major, int* minor, int* build, int* revision, bool* debug,
                    wchar_t* date, size_t dateCapacity);

// "<path> v<major>.<minor>.<build>.<revision>[debug] Date: <date>", the numbers 0 and the
// date empty when the version cannot be read.
std::wstring versionLine(const wchar_t* path);
