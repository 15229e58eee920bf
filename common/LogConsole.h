// The logger's console line and the narrow text that the console and syslog outputs
// write. The programs have no console: the lines show only when standard output is
// redirected.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace vmo {

// Wide text as narrow text in the runtime library's current locale, character by
// character: a character the locale cannot hold becomes "?" instead of ending the text.
std::string NarrowForOutput(const wchar_t* text, size_t length);

// "[CODE] (hh:mm:ss.mmm):{0xTID} text\n" with the code already cut to 16 bits (or
// level x 10000) and the thread id in at least four upper-case hexadecimal digits.
std::wstring FormatConsoleLine(unsigned long shownCode, const SYSTEMTIME& time, DWORD threadId,
                               const wchar_t* text, size_t length);

// Writes one console line to out and flushes it, so that a reader of a pipe sees each
// message when it is logged.
void WriteConsoleLine(FILE* out, unsigned long shownCode, const SYSTEMTIME& time, DWORD threadId,
                      const wchar_t* text, size_t length);

}  // namespace vmo
