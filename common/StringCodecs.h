// String codecs over the platform's code-page conversions: narrow text of any code page
// to and from wide text, re-encoding through wide text, and EncodeText / DecodeText,
// which store a wide text as Windows-1252, or as UTF-8 or big-endian UTF-16 behind a
// prefix byte (common/EncodedText.h).
#pragma once

#include <windows.h>

#include <string>

#include "common/DataBuffer.h"
#include "common/EncodedText.h"

namespace vmo {

// Narrow bytes (count negative: up to the terminator, which is not kept) to wide text; code
// page 0 is the process's ANSI code page. A count of 0 or null bytes: true, out empty.
bool MultiByteToWide(const char* bytes, int count, std::wstring& out, UINT codePage);

// Wide text (count negative: up to the terminator, which is not kept) to narrow text.
// Code pages that take no flags (UTF-8, UTF-7 and the stateful ones) convert with none
// and never report a default; every other converts without best-fit mapping and reports
// in usedDefault (may be null) whether a character had to be replaced.
bool WideToMultiByte(const wchar_t* text, int count, std::string& out, UINT codePage, bool* usedDefault);

bool NarrowToUtf8(const char* bytes, int count, UINT codePage, std::string& out);
bool NarrowRecode(const char* bytes, int count, std::string& out, UINT codePage, bool* usedDefault);
// On failure out is emptied; both return out's text.
const char* Windows1252ToUtf8(const std::string& text, std::string& out);
const char* Windows1252Recode(const std::string& text, std::string& out, bool* usedDefault);

// EncodeText flags: which forms may be written.
const unsigned int kEncodeWindows1252 = 1;
const unsigned int kEncodeUtf8 = 2;
const unsigned int kEncodeUtf16 = 4;

// Writes text (count negative: up to the terminator) into sink in the most compact form
// the flags allow: Windows-1252 when it holds the text, else the shorter of UTF-8 and
// UTF-16 behind their prefix byte. kind gets the form (1, 2 or 4) and secondFlag (may be
// null) whether Windows-1252 replaced a character or UTF-16 holds a surrogate pair.
bool EncodeText(const wchar_t* text, int count, CDataBuffer& sink, int* kind, bool* secondFlag,
                unsigned int flags);

// Reads what EncodeText wrote with a prefix byte (UTF-8 or UTF-16).
bool DecodeText(const unsigned char* bytes, size_t count, std::wstring& out, int* kind);

}  // namespace vmo
