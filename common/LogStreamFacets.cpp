/*
 * Converts between the wide stream's 16-bit units and the log file's bytes in one of three
 * encodings. MakeLogFileFacet picks the facet; the stream then calls it to read, to write and to
 * measure positions. The conversion state argument stays unused, so a character cut off at the end
 * of a buffer is left unconsumed and has to be passed in again with the bytes that follow.
 * LogEncodedLength works apart from the facets and computes a size without producing output.
 */
#include "common/LogStreamFacets.h"

#include <windows.h>

#include "common/LogFileEncoding.h"
#include "common/TextConversion.h"

namespace vmo {

namespace {

// A cut source and a full target both become partial; the caller tells them apart by how far the
// next pointers moved.
std::codecvt_base::result FromConversion(TextConversionResult r)
{
    switch (r) {
    case TextConversionResult::Done:
        return std::codecvt_base::ok;
    case TextConversionResult::SourceCut:
    case TextConversionResult::TargetFull:
        return std::codecvt_base::partial;
    default:
        return std::codecvt_base::error;
    }
}

}  // namespace

// ---- UTF-16 little-endian -----------------------------------------------------------

std::codecvt_base::result UnicodeStreamCodeCvtFacet::do_in(
    state_type&, const extern_type* from, const extern_type* fromEnd, const extern_type*& fromNext,
    intern_type* to, intern_type* toEnd, intern_type*& toNext) const
{
    // Both bytes of a unit must be present. Three bytes give one unit and partial, with the third
    // byte left for the next call. The casts to unsigned char keep a byte such as 0xAC from
    // sign-extending over the high half.
    while (from + 1 < fromEnd && to < toEnd) {
        *to++ = static_cast<wchar_t>(static_cast<unsigned char>(from[0]) |
                                     (static_cast<unsigned char>(from[1]) << 8));
        from += 2;
    }
    fromNext = from;
    toNext = to;
    return from == fromEnd ? ok : partial;
}

std::codecvt_base::result UnicodeStreamCodeCvtFacet::do_out(
    state_type&, const intern_type* from, const intern_type* fromEnd, const intern_type*& fromNext,
    extern_type* to, extern_type* toEnd, extern_type*& toNext) const
{
    // Room for two bytes is required before a unit is taken, so none is ever split: 0x20AC goes
    // out as AC 20. Surrogates pass through as two separate units.
    while (from < fromEnd && to + 1 < toEnd) {
        unsigned unit = static_cast<unsigned>(*from++);
        *to++ = static_cast<char>(unit & 0xFF);
        *to++ = static_cast<char>((unit >> 8) & 0xFF);
    }
    fromNext = from;
    toNext = to;
    return from == fromEnd ? ok : partial;
}

int UnicodeStreamCodeCvtFacet::do_length(state_type&, const extern_type* from,
                                         const extern_type* end, size_t max) const
{
    // The division drops an odd last byte: 5 bytes hold 2 units, so at most 4 is returned.
    size_t units = static_cast<size_t>(end - from) / 2;
    if (units > max)
        units = max;
    return static_cast<int>(units * 2);
}

// ---- UTF-8 --------------------------------------------------------------------------

std::codecvt_base::result UTF8StreamCodeCvtFacet::do_in(
    state_type&, const extern_type* from, const extern_type* fromEnd, const extern_type*& fromNext,
    intern_type* to, intern_type* toEnd, intern_type*& toNext) const
{
    TextConversionResult r = Utf8ToUtf16(from, fromEnd, to, toEnd, TextConversionMode::Lenient);
    fromNext = from;
    toNext = to;
    return FromConversion(r);
}

std::codecvt_base::result UTF8StreamCodeCvtFacet::do_out(
    state_type&, const intern_type* from, const intern_type* fromEnd, const intern_type*& fromNext,
    extern_type* to, extern_type* toEnd, extern_type*& toNext) const
{
    TextConversionResult r = Utf16ToUtf8(from, fromEnd, to, toEnd, TextConversionMode::Lenient);
    fromNext = from;
    toNext = to;
    return FromConversion(r);
}

int UTF8StreamCodeCvtFacet::do_length(state_type&, const extern_type* from,
                                      const extern_type* end, size_t max) const
{
    // Converts into a scratch buffer, piece by piece, until max units are made.
    const extern_type* start = from;
    wchar_t scratch[256];
    while (max > 0 && from < end) {
        // Limiting the room to max keeps the conversion from running past the requested count; for
        // single-unit characters, a max of 600 takes rounds of 256, 256 and 88.
        size_t room = max < 256 ? max : 256;
        wchar_t* to = scratch;
        TextConversionResult r =
            Utf8ToUtf16(from, end, to, scratch + room, TextConversionMode::Lenient);
        max -= static_cast<size_t>(to - scratch);
        // Another round makes sense only after a full scratch buffer. If nothing was written,
        // neither max nor the source would move on and the loop would not end.
        if (r != TextConversionResult::TargetFull || to == scratch)
            break;
    }
    return static_cast<int>(from - start);
}

// ---- narrow text --------------------------------------------------------------------

AnsiStreamCodeCvtFacet::AnsiStreamCodeCvtFacet(unsigned int codePage, size_t refs)
    : LogCodeCvtBase(refs), codePage_(codePage), maxCharSize_(1)
{
    CPINFO info;
    // If the query fails, the size stays 1 and CharBytes takes each byte as a character.
    if (GetCPInfo(codePage, &info) && info.MaxCharSize > 1)
        maxCharSize_ = static_cast<int>(info.MaxCharSize);
}

size_t AnsiStreamCodeCvtFacet::CharBytes(const extern_type* from, const extern_type* end) const
{
    // Reads *from, so callers must make sure that from is before end.
    if (maxCharSize_ > 1 && IsDBCSLeadByteEx(codePage_, static_cast<BYTE>(*from)))
        return from + 1 < end ? 2 : 0;
    return 1;
}

std::codecvt_base::result AnsiStreamCodeCvtFacet::do_in(
    state_type&, const extern_type* from, const extern_type* fromEnd, const extern_type*& fromNext,
    intern_type* to, intern_type* toEnd, intern_type*& toNext) const
{
    result r = ok;
    while (from < fromEnd) {
        size_t bytes = CharBytes(from, fromEnd);
        wchar_t chars[2];
        int n = bytes == 0 ? 0
                           : MultiByteToWideChar(codePage_, 0, from, static_cast<int>(bytes), chars, 2);
        // The source moves only after the whole character is stored, so after partial the same
        // character is converted again. Only a failed conversion is an error.
        if (bytes == 0 || n <= 0 || to + n > toEnd) {
            r = (bytes == 0 || to + n > toEnd) ? partial : error;
            break;
        }
        for (int i = 0; i < n; ++i)
            *to++ = chars[i];
        from += bytes;
    }
    fromNext = from;
    toNext = to;
    return r;
}

std::codecvt_base::result AnsiStreamCodeCvtFacet::do_out(
    state_type&, const intern_type* from, const intern_type* fromEnd, const intern_type*& fromNext,
    extern_type* to, extern_type* toEnd, extern_type*& toNext) const
{
    // The whole run at once when it fits for certain, else character by character.
    size_t count = static_cast<size_t>(fromEnd - from);
    // Tests the worst case: with two-byte characters, 10 units need 20 bytes of room, and with 19
    // the loop below takes over even if the text would fit. An empty run skips the call, which
    // rejects a zero length.
    if (count > 0 && count * static_cast<size_t>(maxCharSize_) <= static_cast<size_t>(toEnd - to)) {
        int n = WideCharToMultiByte(codePage_, 0, from, static_cast<int>(count), to,
                                    static_cast<int>(toEnd - to), nullptr, nullptr);
        if (n > 0) {
            fromNext = fromEnd;
            toNext = to + n;
            return ok;
        }
    }
    result r = ok;
    while (from < fromEnd) {
        // A surrogate pair is converted in one call, because its halves mean nothing alone.
        int units = (from + 1 < fromEnd && *from >= 0xD800 && *from <= 0xDBFF &&
                     from[1] >= 0xDC00 && from[1] <= 0xDFFF) ? 2 : 1;
        char bytes[8];
        int n = WideCharToMultiByte(codePage_, 0, from, units, bytes, sizeof(bytes), nullptr, nullptr);
        // A failed conversion writes a question mark and goes on, so this method returns ok or
        // partial, never error.
        if (n <= 0) {
            bytes[0] = '?';
            n = 1;
        }
        // Converting into a local buffer first means a multi-byte character is written whole or
        // not at all.
        if (to + n > toEnd) {
            r = partial;
            break;
        }
        for (int i = 0; i < n; ++i)
            *to++ = bytes[i];
        from += units;
    }
    fromNext = from;
    toNext = to;
    return r;
}

int AnsiStreamCodeCvtFacet::do_length(state_type&, const extern_type* from,
                                      const extern_type* end, size_t max) const
{
    const extern_type* start = from;
    // Here max counts characters: a two-byte character followed by a single byte gives 3 for a max
    // of 2. A lead byte cut off by end is not counted.
    while (max > 0 && from < end) {
        size_t bytes = CharBytes(from, end);
        if (bytes == 0)
            break;
        from += bytes;
        --max;
    }
    return static_cast<int>(from - start);
}

size_t LogEncodedLength(int encoding, unsigned int codePage, const wchar_t* text, size_t count)
{
    if (encoding == kLogEncodingUtf16)
        return count * 2;
    if (encoding == kLogEncodingUtf8) {
        size_t bytes = 0;
        for (size_t i = 0; i < count; ++i) {
            unsigned unit = static_cast<unsigned>(text[i]);
            // A pair takes 4 bytes and uses up two units; an unpaired surrogate falls to the
            // 3-byte case below. U+00E9 followed by U+20AC gives 2 + 3 = 5.
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                bytes += 4;
                ++i;
            } else {
                bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
            }
        }
        return bytes;
    }
    if (count == 0)
        return 0;
    // With no buffer and size 0 the call only reports the bytes needed; if it fails, one byte per
    // unit is assumed.
    int n = WideCharToMultiByte(codePage, 0, text, static_cast<int>(count), nullptr, 0, nullptr, nullptr);
    return n > 0 ? static_cast<size_t>(n) : count;
}

LogCodeCvtBase* MakeLogFileFacet(int encoding, unsigned int codePage)
{
    // Unknown encodings fall back to narrow text. The facets are made with a reference count of 0,
    // so the locale that receives one deletes it; their protected destructors keep callers from
    // doing so.
    switch (encoding) {
    case kLogEncodingUtf8:
        return new UTF8StreamCodeCvtFacet();
    case kLogEncodingUtf16:
        return new UnicodeStreamCodeCvtFacet();
    default:
        return new AnsiStreamCodeCvtFacet(codePage);
    }
}

}  // namespace vmo
