// Narrow text in Windows code pages: which code page the system converts with, and
// conversions through the platform into wiped string blocks (common/StringBlock.h).
#pragma once

namespace vmo {

// The conversion code page: the calling thread's ANSI code page (CP_THREAD_ACP) on
// Windows 2000 and later; on older systems the default ANSI code page of the thread's
// locale, or the process's when the locale gives none. The choice between the two rules
// is made once per process.
unsigned int ConversionCodePage();

// The Windows-1252 flag: true when the process's ANSI code page is 1252. Computed at
// each call.
bool IsAnsiCodePage1252();

// Narrow text of count bytes (-1: up to its terminator) to wide text through the
// platform with the given code page and no flags. The result is a new string block,
// always terminated, that the caller releases with FreeStringBlock; null when the
// platform refuses the conversion. Throws std::bad_alloc.
wchar_t* CodePageToWideBlock(const char* text, int count, unsigned int codePage);

// Wide text of count units (-1: up to its terminator) to narrow text with the given code
// page, no flags and no default character. The platform is asked for the size first, so
// characters of any width fit. Result and failure as above.
char* WideToCodePageBlock(const wchar_t* text, int count, unsigned int codePage);

} // namespace vmo
