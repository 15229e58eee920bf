// Scratch folders for the tests: a new, empty folder under the temporary folder, named so
// that parallel test programs and repeated fixtures never meet.
#pragma once

#include <string>

namespace testsupport {

// Creates "<temp>\<prefix>-<process id>-<serial>-<tag>" and returns its path.
std::wstring NewTempFolder(const wchar_t* prefix, const wchar_t* tag);

} // namespace testsupport
