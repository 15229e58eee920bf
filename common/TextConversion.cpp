/*
 * Converts text between Windows-1252 and UTF-16, and among UTF-8, UTF-16 and UTF-32, working only
 * in buffers the caller supplies. The range converters move their cursors past whole characters,
 * so after TargetFull a caller can go on from the same source cursor with a new target. The UTF-8
 * readers share ReadSequence, which checks length and form before anything is decoded; two of the
 * writers share EncodedLength and EncodeSequence. The Windows-1252 text wrappers sit on top of the
 * range converters and turn a failed conversion into an empty string.
 */
#include "common/TextConversion.h"

namespace {

// Bytes 0x80-0x9F. The positions the published mapping leaves undefined hold U+FFFD.
const Utf16Unit kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

const char32_t kReplacementCharacter = 0xFFFD;
const char32_t kMaxCodePoint = 0x10FFFF;

inline unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

inline bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool IsSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// Both arguments must already be known as a high and a low surrogate, or the subtractions wrap.
// D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
inline char32_t CombinePair(char32_t high, char32_t low)
{
    return ((high - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
}

// Length of the sequence that a lead byte announces (continuation bytes count as 1 and
// are refused by the well-formedness check).
inline int SequenceLength(unsigned char lead)
{
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    // Leads that announce 5 or 6 bytes are never accepted, but their length still matters:
    // ReadSequence reports SourceCut when fewer bytes than that are left, and IllegalSource
    // otherwise.
    if (lead < 0xFC) return 5;
    return 6;
}

// Expects a sequence that has passed IsWellFormedUtf8, so length is 1 to 4 and no byte is checked
// again. E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
inline char32_t DecodeSequence(const char* s, int length)
{
    const unsigned char lead = Byte(s[0]);
    char32_t value;
    switch (length) {
    case 1: return lead;
    case 2: value = lead & 0x1F; break;
    case 3: value = lead & 0x0F; break;
    default: value = lead & 0x07; break;
    }
    for (int i = 1; i < length; ++i)
        value = (value << 6) | (Byte(s[i]) & 0x3F);
    return value;
}

// A lone surrogate falls in the three-byte range, which is how it is written when the caller lets
// it through.
inline int EncodedLength(char32_t value)
{
    if (value < 0x80) return 1;
    if (value < 0x800) return 2;
    if (value < 0x10000) return 3;
    return 4;
}

// Writes value (below 0x200000) as length bytes; the caller has checked the room.
inline void EncodeSequence(char32_t value, int length, char*& target)
{
    // Indexed by sequence length; entry 0 only fills the place, as EncodedLength returns 1 to 4.
    static const unsigned char kLeadMarks[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
    // Filled from the last byte back, each step taking the low six bits, so what is left of value
    // at the end belongs in the lead byte. U+20AC writes AC, then 82, then E2.
    for (int i = length - 1; i > 0; --i) {
        target[i] = static_cast<char>(0x80 | (value & 0x3F));
        value >>= 6;
    }
    target[0] = static_cast<char>(kLeadMarks[length] | value);
    target += length;
}

// Reads one UTF-8 sequence at source: steps shared by the UTF-16 and UTF-32 readers.
inline TextConversionResult ReadSequence(const char* source, const char* sourceEnd,
                                         int& length, char32_t& value)
{
    length = SequenceLength(Byte(*source));
    // This must come before the form check, which reads all length bytes without knowing where the
    // source ends.
    if (length > sourceEnd - source)
        return TextConversionResult::SourceCut;
    if (!IsWellFormedUtf8(source, length))
        return TextConversionResult::IllegalSource;
    value = DecodeSequence(source, length);
    return TextConversionResult::Done;
}

} // namespace

// ---- Windows-1252 -------------------------------------------------------------------

Utf16Unit Cp1252ByteToWide(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return kCp1252High[byte - 0x80];
    return static_cast<Utf16Unit>(byte);
}

unsigned char Cp1252ReverseLookup(Utf16Unit ch)
{
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == ch)
            return static_cast<unsigned char>(0x80 + i);
    }
    // 0 can stand for "not found" because the smallest byte the table yields is 0x80.
    return 0;
}

unsigned char WideToCp1252Byte(Utf16Unit ch, unsigned char replacement)
{
    if (static_cast<char32_t>(ch) <= 0xFF)
        return static_cast<unsigned char>(ch);
    const unsigned char byte = Cp1252ReverseLookup(ch);
    // A zero here can only mean that the lookup failed, since U+0000 was returned above.
    return byte != 0 ? byte : replacement;
}

bool TextNeedsUnicode(const Utf16Unit* text, size_t count)
{
    if (text == nullptr)
        return false;
    // With a count given, embedded zeros are examined like other characters and do not end the
    // scan.
    for (size_t i = 0; count == 0 ? text[i] != 0 : i < count; ++i) {
        if (static_cast<char32_t>(text[i]) > 0xFF && Cp1252ReverseLookup(text[i]) == 0)
            return true;
    }
    return false;
}

TextConversionResult Cp1252RangeToWide(const char*& source, const char* sourceEnd,
                                       Utf16Unit*& target, Utf16Unit* targetEnd)
{
    const size_t sourceLeft = static_cast<size_t>(sourceEnd - source);
    const size_t targetLeft = static_cast<size_t>(targetEnd - target);
    // One byte becomes exactly one unit, so the shorter side sets how much is converted and both
    // cursors move by the same count.
    const size_t count = sourceLeft < targetLeft ? sourceLeft : targetLeft;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(source);
    Utf16Unit* t = target;
    size_t i = 0;
    // Only 0x80-0x9F need the table: blocks without such a byte are widened as they are.
    const size_t kBlock = 16;
    while (i + kBlock <= count) {
        unsigned char special = 0;
        // The mask test is true exactly for 0x80 to 0x9F: 0x9F & 0xE0 is 0x80, while 0xA0 & 0xE0
        // is 0xA0. Gathering the sixteen answers leaves one branch for each block.
        for (size_t k = 0; k < kBlock; ++k)
            special |= static_cast<unsigned char>((s[i + k] & 0xE0) == 0x80);
        if (special != 0) {
            for (size_t k = 0; k < kBlock; ++k)
                t[i + k] = Cp1252ByteToWide(s[i + k]);
        } else {
            for (size_t k = 0; k < kBlock; ++k)
                t[i + k] = static_cast<Utf16Unit>(s[i + k]);
        }
        i += kBlock;
    }
    // The last 0 to 15 bytes, too few for a block, go through the table function one at a time.
    for (; i < count; ++i)
        t[i] = Cp1252ByteToWide(s[i]);
    source += count;
    target += count;
    // A target filled exactly by the last source byte still counts as Done.
    return count < sourceLeft ? TextConversionResult::TargetFull : TextConversionResult::Done;
}

TextConversionResult WideRangeToCp1252(const Utf16Unit*& source, const Utf16Unit* sourceEnd,
                                       char*& target, char* targetEnd, char replacement)
{
    bool replaced = false;
    while (source < sourceEnd) {
        // Tested before the source is read, so on TargetFull the cursor still points at the
        // character that did not fit.
        if (target >= targetEnd)
            return TextConversionResult::TargetFull;
        const unsigned char byte = WideToCp1252Byte(*source++, Byte(replacement));
        if (byte == Byte(replacement))
            replaced = true;
        *target++ = static_cast<char>(byte);
    }
    return replaced ? TextConversionResult::Replaced : TextConversionResult::Done;
}

namespace {

template <typename Char>
size_t WrapperCount(const Char* text, int count)
{
    // Zero is an exact count too: nothing is converted and the output stays as it was. Any
    // negative count, not just -1, measures the text.
    if (count >= 0)
        return static_cast<size_t>(count);
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    // The terminator is counted so that it is converted along with the text and ends the output.
    return length + 1;
}

} // namespace

Utf16Unit* Cp1252TextToWide(const char* text, int count, Utf16Unit* output, const int* capacity)
{
    // Room is 0 without a usable output or capacity. The target range is then empty, so a text
    // with something to convert ends in TargetFull with nothing written.
    const int room = (capacity != nullptr && *capacity > 0 && output != nullptr) ? *capacity : 0;
    if (text == nullptr) {
        if (room > 0)
            output[0] = 0;
        return output;
    }
    const char* source = text;
    Utf16Unit* target = output;
    const TextConversionResult result =
        Cp1252RangeToWide(source, text + WrapperCount(text, count), target, output + room);
    // A partial result is not kept: "abc" with count -1 needs 4 elements, and a capacity of 3
    // yields an empty string.
    if (result != TextConversionResult::Done && room > 0)
        output[0] = 0;
    return output;
}

char* WideTextToCp1252(const Utf16Unit* text, int count, char* output, const int* capacity)
{
    const int room = (capacity != nullptr && *capacity > 0 && output != nullptr) ? *capacity : 0;
    if (text == nullptr) {
        if (room > 0)
            output[0] = 0;
        return output;
    }
    const Utf16Unit* source = text;
    char* target = output;
    const TextConversionResult result =
        WideRangeToCp1252(source, text + WrapperCount(text, count), target, output + room, '?');
    // Replaced is a complete conversion, so the text with its '?' characters is kept.
    if (result != TextConversionResult::Done && result != TextConversionResult::Replaced && room > 0)
        output[0] = 0;
    return output;
}

// ---- Unicode ------------------------------------------------------------------------

bool IsWellFormedUtf8(const char* sequence, int length)
{
    // length is taken as given and not compared with the lead byte. Callers here get it from
    // SequenceLength, so a lead that announces 5 or 6 bytes is refused at this point.
    if (length < 1 || length > 4)
        return false;
    const unsigned char lead = Byte(sequence[0]);
    // Entry is at the case for the length, and falling through checks the trailing bytes from the
    // last back to the second. A single byte goes straight to the lead checks below.
    switch (length) {
    case 4:
        if (Byte(sequence[3]) < 0x80 || Byte(sequence[3]) > 0xBF) return false;
        // fall through
    case 3:
        if (Byte(sequence[2]) < 0x80 || Byte(sequence[2]) > 0xBF) return false;
        // fall through
    case 2: {
        const unsigned char second = Byte(sequence[1]);
        if (second > 0xBF) return false;
        // Some leads narrow the range of the second byte. After E0 and F0 the low values would
        // spell a character that fits a shorter form, such as E0 80 80 for U+0000; after F4
        // anything above 8F would pass U+10FFFF, which is F4 8F BF BF.
        switch (lead) {
        case 0xE0: if (second < 0xA0) return false; break;
        case 0xF0: if (second < 0x90) return false; break;
        case 0xF4: if (second > 0x8F) return false; break;
        default: if (second < 0x80) return false; break;
        }
    }
        // fall through
    default:
        break;
    }
    // 0x80 to 0xBF are continuation bytes, and C0 and C1 could only start two-byte forms of values
    // below 0x80. Leads above F4 would pass the last code point.
    if (lead >= 0x80 && lead < 0xC2)
        return false;
    return lead <= 0xF4;
}

bool IsWellFormedUtf8Run(const char* position, const char* sourceEnd)
{
    // An empty range counts as not well formed, and the lead byte is not read.
    if (position >= sourceEnd)
        return false;
    const int length = SequenceLength(Byte(*position));
    if (length > sourceEnd - position)
        return false;
    return IsWellFormedUtf8(position, length);
}

TextConversionResult Utf16ToUtf8(const Utf16Unit*& source, const Utf16Unit* sourceEnd,
                                 char*& target, char* targetEnd, TextConversionMode mode)
{
    const bool strict = mode == TextConversionMode::Strict;
    // The loop works on local copies that are stored back after it, so every stop must break out
    // with result set; returning from inside would leave the caller's cursors unmoved.
    const Utf16Unit* s = source;
    char* t = target;
    TextConversionResult result = TextConversionResult::Done;
    while (s < sourceEnd) {
        char32_t value = static_cast<char32_t>(*s);
        if (value < 0x80) {
            // A run of ASCII with one bounds check for the whole run.
            const size_t sourceLeft = static_cast<size_t>(sourceEnd - s);
            const size_t targetLeft = static_cast<size_t>(targetEnd - t);
            if (targetLeft == 0) {
                result = TextConversionResult::TargetFull;
                break;
            }
            // Each ASCII unit takes one byte, so the nearer of the two ends bounds the whole run.
            // If the target ends first, the next pass of the outer loop reports TargetFull.
            const Utf16Unit* runEnd = s + (sourceLeft < targetLeft ? sourceLeft : targetLeft);
            // The first unit is known to be ASCII and to have room, so it is written before any
            // test.
            do {
                *t++ = static_cast<char>(*s++);
            } while (s < runEnd && static_cast<char32_t>(*s) < 0x80);
            continue;
        }
        if (value < 0x800) {
            if (targetEnd - t < 2) {
                result = TextConversionResult::TargetFull;
                break;
            }
            // U+00E9 splits into 3 and 0x29, giving C3 A9.
            t[0] = static_cast<char>(0xC0 | (value >> 6));
            t[1] = static_cast<char>(0x80 | (value & 0x3F));
            t += 2;
            ++s;
            continue;
        }
        if (!IsSurrogate(value)) {
            if (targetEnd - t < 3) {
                result = TextConversionResult::TargetFull;
                break;
            }
            t[0] = static_cast<char>(0xE0 | (value >> 12));
            t[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            t[2] = static_cast<char>(0x80 | (value & 0x3F));
            t += 3;
            ++s;
            continue;
        }
        // Only surrogates get this far. units records how many source units the character uses,
        // and s moves only after the bytes are written, so a pair that does not fit is left whole.
        int units = 1;
        if (IsHighSurrogate(value)) {
            // A pair is recognised only inside one call. A caller that converts in pieces must not
            // end a piece between its halves, or the high half is written as a separate three-byte
            // sequence.
            if (s + 1 < sourceEnd) {
                const char32_t next = static_cast<char32_t>(s[1]);
                if (IsLowSurrogate(next)) {
                    value = CombinePair(value, next);
                    units = 2;
                } else if (strict) {
                    result = TextConversionResult::IllegalSource;
                    break;
                }
            }
            // A high surrogate that ends the source is written alone in both modes.
        } else if (strict) {
            result = TextConversionResult::IllegalSource; // a lone low surrogate
            break;
        }
        // A combined pair takes four bytes, a surrogate on its own three.
        const int length = EncodedLength(value);
        if (length > targetEnd - t) {
            result = TextConversionResult::TargetFull;
            break;
        }
        EncodeSequence(value, length, t);
        s += units;
    }
    source = s;
    target = t;
    return result;
}

TextConversionResult Utf8ToUtf16(const char*& source, const char* sourceEnd,
                                 Utf16Unit*& target, Utf16Unit* targetEnd, TextConversionMode mode)
{
    while (source < sourceEnd) {
        // A run of ASCII with one bounds check for the whole run.
        {
            const size_t sourceLeft = static_cast<size_t>(sourceEnd - source);
            const size_t targetLeft = static_cast<size_t>(targetEnd - target);
            const char* runEnd = source + (sourceLeft < targetLeft ? sourceLeft : targetLeft);
            const char* s = source;
            Utf16Unit* t = target;
            while (s < runEnd && Byte(*s) < 0x80)
                *t++ = static_cast<Utf16Unit>(*s++);
            target = t;
            source = s;
            // Leaves the outer loop: the source ended within the ASCII run, and there is no byte
            // for ReadSequence to look at.
            if (source == sourceEnd)
                break;
            // The run stopped at an ASCII byte with source left over, so it was the target that
            // ran out.
            if (Byte(*source) < 0x80)
                return TextConversionResult::TargetFull;
        }
        int length;
        char32_t value;
        const TextConversionResult read = ReadSequence(source, sourceEnd, length, value);
        // The source cursor has not moved past the sequence, so the caller finds it at the start
        // of the cut or ill-formed bytes.
        if (read != TextConversionResult::Done)
            return read;
        if (value <= 0xFFFF) {
            if (IsSurrogate(value) && mode == TextConversionMode::Strict)
                return TextConversionResult::IllegalSource;
            if (target >= targetEnd)
                return TextConversionResult::TargetFull;
            *target++ = static_cast<Utf16Unit>(value);
        } else {
            // Both halves of the pair must fit, or neither is written.
            if (targetEnd - target < 2)
                return TextConversionResult::TargetFull;
            // The inverse of CombinePair: 0x1F600 becomes 0xF600, whose upper part 0x3D gives D83D
            // and whose low ten bits 0x200 give DE00.
            value -= 0x10000;
            *target++ = static_cast<Utf16Unit>(0xD800 + (value >> 10));
            *target++ = static_cast<Utf16Unit>(0xDC00 + (value & 0x3FF));
        }
        source += length;
    }
    return TextConversionResult::Done;
}

TextConversionResult Utf32ToUtf16(const Utf32Unit*& source, const Utf32Unit* sourceEnd,
                                  Utf16Unit*& target, Utf16Unit* targetEnd, TextConversionMode mode)
{
    const bool strict = mode == TextConversionMode::Strict;
    // Remembers, in strict mode, that a value above the last code point was passed over. The loop
    // goes on, and IllegalSource is reported once the source is used up, whereas a surrogate stops
    // the conversion at once.
    bool skipped = false;
    while (source < sourceEnd) {
        const char32_t value = *source;
        if (value <= 0xFFFF) {
            if (IsSurrogate(value) && strict)
                return TextConversionResult::IllegalSource;
            if (target >= targetEnd)
                return TextConversionResult::TargetFull;
            *target++ = static_cast<Utf16Unit>(value);
        } else if (value <= kMaxCodePoint) {
            if (targetEnd - target < 2)
                return TextConversionResult::TargetFull;
            const char32_t offset = value - 0x10000;
            *target++ = static_cast<Utf16Unit>(0xD800 + (offset >> 10));
            *target++ = static_cast<Utf16Unit>(0xDC00 + (offset & 0x3FF));
        } else if (strict) {
            skipped = true;
        } else {
            if (target >= targetEnd)
                return TextConversionResult::TargetFull;
            *target++ = static_cast<Utf16Unit>(kReplacementCharacter);
        }
        ++source;
    }
    return skipped ? TextConversionResult::IllegalSource : TextConversionResult::Done;
}

TextConversionResult Utf16ToUtf32(const Utf16Unit*& source, const Utf16Unit* sourceEnd,
                                  Utf32Unit*& target, Utf32Unit* targetEnd, TextConversionMode mode)
{
    while (source < sourceEnd) {
        char32_t value = static_cast<char32_t>(*source);
        int units = 1;
        // Pairs are tried first, so the branch below sees only lone surrogates. In strict mode
        // this includes a high surrogate that ends the source, which Utf16ToUtf8 lets through.
        if (IsHighSurrogate(value) && source + 1 < sourceEnd &&
            IsLowSurrogate(static_cast<char32_t>(source[1]))) {
            value = CombinePair(value, static_cast<char32_t>(source[1]));
            units = 2;
        } else if (IsSurrogate(value) && mode == TextConversionMode::Strict) {
            return TextConversionResult::IllegalSource;
        }
        if (target >= targetEnd)
            return TextConversionResult::TargetFull;
        *target++ = value;
        source += units;
    }
    return TextConversionResult::Done;
}

TextConversionResult Utf32ToUtf8(const Utf32Unit*& source, const Utf32Unit* sourceEnd,
                                 char*& target, char* targetEnd, TextConversionMode mode)
{
    const bool strict = mode == TextConversionMode::Strict;
    bool skipped = false;
    while (source < sourceEnd) {
        char32_t value = *source;
        // Stops with the cursor on the surrogate; in lenient mode it goes on to be written as
        // three bytes.
        if (IsSurrogate(value) && strict)
            return TextConversionResult::IllegalSource;
        // Beyond the last code point the readers refuse four-byte forms, so such values
        // are handled as the UTF-16 writer handles them: skipped or replaced.
        if (value > kMaxCodePoint) {
            if (strict) {
                skipped = true;
                ++source;
                continue;
            }
            // In lenient mode the substitute U+FFFD is encoded like any other value and needs
            // three bytes of room.
            value = kReplacementCharacter;
        }
        const int length = EncodedLength(value);
        if (length > targetEnd - target)
            return TextConversionResult::TargetFull;
        EncodeSequence(value, length, target);
        ++source;
    }
    return skipped ? TextConversionResult::IllegalSource : TextConversionResult::Done;
}

// There is no mode because surrogates are not refused here: ED A0 80 passes the form check and is
// stored as 0xD800.
TextConversionResult Utf8ToUtf32(const char*& source, const char* sourceEnd,
                                 Utf32Unit*& target, Utf32Unit* targetEnd)
{
    while (source < sourceEnd) {
        int length;
        char32_t value;
        const TextConversionResult read = ReadSequence(source, sourceEnd, length, value);
        if (read != TextConversionResult::Done)
            return read;
        if (target >= targetEnd)
            return TextConversionResult::TargetFull;
        *target++ = value;
        // Moved only after the value is stored, so on TargetFull the same sequence is read again
        // by the next call.
        source += length;
    }
    return TextConversionResult::Done;
}
