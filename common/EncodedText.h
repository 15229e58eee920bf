// The byte form that EncodeText writes and DecodeText reads: a prefix byte naming the
// encoding (low four bits: 0 UTF-8, 1 big-endian UTF-16), when its bit 7 is set followed
// by a chain of blocks, then the text. Also big-endian UTF-16 to and from wide text.
// Free of windows.h, so the native fuzzer builds it too.
#pragma once

#include <cstddef>
#include <string>

#include "common/TextConversion.h"

namespace vmo {

typedef std::basic_string<Utf16Unit> Utf16String;

// Encoding kinds of EncodeText and DecodeText.
const int kEncodedWindows1252 = 1;
const int kEncodedUtf8 = 2;
const int kEncodedUtf16BE = 4;

// Where the text of bytes[0, count) starts and how it is encoded. False for null or
// empty input, a chain block that runs past count, an unknown encoding, or UTF-16 of an
// odd number of bytes. Reads nothing at or past count.
bool ParseEncodedText(const unsigned char* bytes, size_t count, int& kind, size_t& textOffset);

// Each unit byte-swapped into out; count -1: up to a zero unit. True.
bool Utf16BEToWide(const Utf16Unit* units, int count, Utf16String& out);

// Each unit byte-swapped into out (count -1: up to the terminator). A high surrogate
// that no low surrogate follows stops with false and flag set; on success flag tells
// whether a surrogate pair occurred. A lone low surrogate passes.
bool WideToUtf16BE(const Utf16Unit* text, int count, Utf16String& out, bool& flag);

// The text of bytes laid out as above when it is big-endian UTF-16 (read from the bytes
// themselves, so no alignment is needed).
bool Utf16BEBytesToWide(const unsigned char* bytes, size_t count, Utf16String& out);

}  // namespace vmo
