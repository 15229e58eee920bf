// Text conversion that needs no platform support: the Windows-1252 table and the
// converters between UTF-8, UTF-16 and UTF-32.
//
// Kept free of windows.h on purpose, so these functions also build natively (fuzzing
// with sanitizers). On Windows a UTF-16 unit is wchar_t; elsewhere char16_t.
//
// The range converters take a source cursor and a target cursor by reference and leave
// both where conversion stopped; they report by their result and never throw.
#pragma once

#include <cstddef>

#if defined(_WIN32)
typedef wchar_t Utf16Unit;
#else
typedef char16_t Utf16Unit;
#endif
typedef char32_t Utf32Unit;

enum class TextConversionResult : int
{
    Done = 0,          // the whole source was converted
    SourceCut = 1,     // the source ends inside a multi-byte sequence; cursors stop before it
    TargetFull = 2,    // the next character does not fit; cursors stop before it
    IllegalSource = 3, // ill-formed or forbidden unit; cursors stop at it
    Replaced = 5       // Windows-1252 output only: all converted, at least one replaced
};

enum class TextConversionMode : int
{
    Strict = 0,
    Lenient = 1 // lone surrogates pass through as their own values
};

// ---- Windows-1252 -------------------------------------------------------------------
// Our own table: 0x80-0x9F as published, the five undefined bytes (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) as U+FFFD; every other byte maps to the character of the same value.

Utf16Unit Cp1252ByteToWide(unsigned char byte);

// 0x80 + i for the first table position i holding ch, else 0 (U+FFFD gives 0x81).
unsigned char Cp1252ReverseLookup(Utf16Unit ch);

// 0 for U+0000; the low byte for U+0001-U+00FF; else the reverse lookup, and the
// replacement byte when that finds nothing.
unsigned char WideToCp1252Byte(Utf16Unit ch, unsigned char replacement);

// True when some character above U+00FF has no Windows-1252 byte. count 0: up to the
// terminator. False for a null text.
bool TextNeedsUnicode(const Utf16Unit* text, size_t count);

// Byte by byte. Done or TargetFull.
TextConversionResult Cp1252RangeToWide(const char*& source, const char* sourceEnd,
                                       Utf16Unit*& target, Utf16Unit* targetEnd);

// Character by character with WideToCp1252Byte. A character that became the replacement
// byte (a source character equal to it too) makes the result Replaced; conversion goes on.
// Done, Replaced or TargetFull.
TextConversionResult WideRangeToCp1252(const Utf16Unit*& source, const Utf16Unit* sourceEnd,
                                       char*& target, char* targetEnd, char replacement);

// Text wrappers. count -1: up to and including the terminator; otherwise exactly count
// units (pass the length plus one to convert the terminator: no terminator is added).
// *capacity is the output's size in elements. When the text does not fit, the output
// becomes empty (first element 0, when there is room for it). Return the output.
Utf16Unit* Cp1252TextToWide(const char* text, int count, Utf16Unit* output, const int* capacity);
char* WideTextToCp1252(const Utf16Unit* text, int count, char* output, const int* capacity);

// ---- Unicode ------------------------------------------------------------------------

TextConversionResult Utf16ToUtf8(const Utf16Unit*& source, const Utf16Unit* sourceEnd,
                                 char*& target, char* targetEnd, TextConversionMode mode);
TextConversionResult Utf8ToUtf16(const char*& source, const char* sourceEnd,
                                 Utf16Unit*& target, Utf16Unit* targetEnd, TextConversionMode mode);
TextConversionResult Utf32ToUtf16(const Utf32Unit*& source, const Utf32Unit* sourceEnd,
                                  Utf16Unit*& target, Utf16Unit* targetEnd, TextConversionMode mode);
TextConversionResult Utf16ToUtf32(const Utf16Unit*& source, const Utf16Unit* sourceEnd,
                                  Utf32Unit*& target, Utf32Unit* targetEnd, TextConversionMode mode);
TextConversionResult Utf32ToUtf8(const Utf32Unit*& source, const Utf32Unit* sourceEnd,
                                 char*& target, char* targetEnd, TextConversionMode mode);
TextConversionResult Utf8ToUtf32(const char*& source, const char* sourceEnd,
                                 Utf32Unit*& target, Utf32Unit* targetEnd);

// The sequence of length bytes that starts at sequence is well formed (length 1 to 4).
// Encoded surrogates (ED A0-BF xx) pass: the readers decide on those by their mode.
bool IsWellFormedUtf8(const char* sequence, int length);

// False when the sequence that begins at position runs past sourceEnd, else
// IsWellFormedUtf8 of it.
bool IsWellFormedUtf8Run(const char* position, const char* sourceEnd);
