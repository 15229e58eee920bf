// The text of the logger's lines: code shown, message text, file line layout, splitting.
// Pure functions over caller buffers; the print entry points and the file output share them.
#pragma once

#include <windows.h>
#include <cstdarg>
#include <cstddef>
#include <vector>

namespace vmo {

// Longest message text and longest formatted line, in characters, before the line break.
const size_t kLogTextMax = 1023;
// Buffer sizes: a text with its terminator, a line with "\r\n" and its terminator.
const size_t kLogTextBuffer = kLogTextMax + 1;
const size_t kLogLineBuffer = kLogTextMax + 3;

// The code a line shows: a given code cut to its low 16 bits, else level x 10000.
unsigned long LogShownCode(int level, unsigned long code);

// Length of text[0..length) without its trailing white space.
size_t LogTrimmedLength(const wchar_t* text, size_t length);

// printf-style formatting with the Windows runtime's rules into out (kLogTextBuffer
// characters), cut at kLogTextMax characters, trailing white space removed. The narrow
// form converts its result with the conversion code page. Returns the length.
size_t FormatLogText(wchar_t* out, const wchar_t* format, va_list args);
size_t FormatLogText(wchar_t* out, const char* format, va_list args);

// One piece of a message text, as a view into it.
struct LogTextPiece
{
    const wchar_t* text;
    size_t length;
};

// The pieces that become lines: the whole text as one piece, or, with splitLines, every
// run between carriage returns and line feeds, each without its trailing white space.
std::vector<LogTextPiece> SplitLogText(const wchar_t* text, size_t length, bool splitLines);

// Formats one file line into out (kLogLineBuffer characters):
// "[code] (MM/DD hh:mm:ss.mmm):{0xTID} {prefix} text", the prefix part only when prefix
// is not empty, cut at kLogTextMax characters, then "\r\n". Returns the length.
// Prefix and text are arguments of the format, never the format itself.
size_t FormatLogFileLine(wchar_t* out, unsigned long shownCode, const SYSTEMTIME& time,
                         DWORD threadId, const wchar_t* prefix, const LogTextPiece& text);

}  // namespace vmo
