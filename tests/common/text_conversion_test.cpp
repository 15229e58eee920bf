// The platform-independent converters: the Windows-1252 table and UTF-8/16/32.
#include "common/TextConversion.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

typedef std::basic_string<Utf16Unit> U16;
typedef std::basic_string<Utf32Unit> U32;
typedef TextConversionResult R;
// The two modes part over surrogates that have no partner and, in the UTF-32 writers, over values
// above 0x10FFFF. Malformed UTF-8 is refused in both, as the rows for overlong and cut sequences
// below show.
const TextConversionMode kStrict = TextConversionMode::Strict;
const TextConversionMode kLenient = TextConversionMode::Lenient;

// Takes ints so that values from 0x80 up can stand in braces without a narrowing error, and
// appends them one by one so that a zero byte is kept as data instead of ending the text.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Builds UTF-16 text from plain numbers, which allows lone surrogates and zero units that a string
// literal could not express reliably.
U16 Units(std::initializer_list<int> values)
{
    U16 s;
    for (int v : values)
        s.push_back(static_cast<Utf16Unit>(v));
    return s;
}

// Makes unprintable bytes readable in failure messages: the bytes C3 A9 become "C3 A9 ", with a
// space after each.
std::string Hex(const std::string& bytes)
{
    std::string out;
    // Two digits, the space and the terminator fill the buffer exactly.
    char buf[4];
    // The loop variable must be unsigned: a negative char would be widened with its sign, print as
    // eight digits and be cut off by the buffer size.
    for (unsigned char c : bytes) {
        snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// Runs one UTF-16 to UTF-8 conversion into a target of the given room.
struct ToUtf8
{
    R result;
    std::string bytes;
    // Counts source units, not bytes written. After a stop it is the index of the unit that the
    // converter did not take.
    size_t consumed;
};

// The converter moves both cursors, so the result is read from where they end. For 'a', 0xD800,
// 'b' in strict mode the target cursor has moved by one byte and the source cursor by one unit,
// giving "a" and consumed 1.
ToUtf8 RunUtf16ToUtf8(const U16& in, TextConversionMode mode, size_t room = 64)
{
    // The extra element keeps the buffer non-empty when room is 0; it lies beyond the limit handed
    // to the converter.
    std::vector<char> out(room + 1);
    const Utf16Unit* s = in.data();
    char* t = out.data();
    const R r = Utf16ToUtf8(s, in.data() + in.size(), t, out.data() + room, mode);
    // Built from a pointer range, so zero bytes in the output count towards the text.
    return {r, std::string(out.data(), t), static_cast<size_t>(s - in.data())};
}

struct ToUtf16
{
    R result;
    U16 units;
    size_t consumed;
};

// The mirror of RunUtf16ToUtf8: here consumed counts bytes and room counts UTF-16 units, so a
// character outside the BMP takes four of the one and two of the other.
ToUtf16 RunUtf8ToUtf16(const std::string& in, TextConversionMode mode, size_t room = 64)
{
    std::vector<Utf16Unit> out(room + 1);
    const char* s = in.data();
    Utf16Unit* t = out.data();
    const R r = Utf8ToUtf16(s, in.data() + in.size(), t, out.data() + room, mode);
    return {r, U16(out.data(), t), static_cast<size_t>(s - in.data())};
}

} // namespace

// ---- Windows-1252 -------------------------------------------------------------------

TEST(Cp1252, TableMapsBytes)
{
    // Only 0x80 to 0x9F differ from their own value. The rows take both sides of that block (0x7F
    // and 0xA0) and all five undefined bytes, which read as U+FFFD.
    const struct { int byte; int wide; } cases[] = {
        {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0xFFFD},
        {0x8A, 0x0160}, {0x8D, 0xFFFD}, {0x8F, 0xFFFD}, {0x90, 0xFFFD}, {0x99, 0x2122},
        {0x9D, 0xFFFD}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.wide, Cp1252ByteToWide(static_cast<unsigned char>(c.byte))) << std::hex << c.byte;
}

TEST(Cp1252, CharactersToBytes)
{
    // Units below 0x100 keep their value as a byte, even 0x0080, although byte 0x80 reads back as
    // the euro sign. U+FFFD gives 0x81, the first table position that holds it. The '#' proves
    // that the fallback comes from the argument.
    const struct { int wide; int byte; } cases[] = {
        {0x0000, 0x00}, {0x0041, 0x41}, {0x0080, 0x80}, {0x0081, 0x81}, {0x009F, 0x9F},
        {0x00E9, 0xE9}, {0x20AC, 0x80}, {0x0178, 0x9F}, {0xFFFD, 0x81}, {0x0100, '#'},
        {0x4E2D, '#'},  {0xD800, '#'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.byte, WideToCp1252Byte(static_cast<Utf16Unit>(c.wide), '#')) << std::hex << c.wide;
}

TEST(Cp1252, EveryByteSurvivesTheRoundTripExceptTheUndefinedOnes)
{
    // The counter is an int because an unsigned char could not reach 256 and the loop would not
    // end.
    for (int b = 0; b < 256; ++b) {
        const bool undefined = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
        const unsigned char back = WideToCp1252Byte(Cp1252ByteToWide(static_cast<unsigned char>(b)), '?');
        // All five undefined bytes read as U+FFFD, which writes back as 0x81: 0x8D becomes 0xFFFD
        // and then 0x81. Of the five, only 0x81 itself therefore returns unchanged.
        EXPECT_EQ(undefined ? 0x81 : b, back) << std::hex << b;
    }
}

// A result of 0 means "not in the table". U+00E9 gives 0 although it has a byte in Windows-1252,
// because the search covers only the positions from 0x80 to 0x9F; a caller has to handle the other
// characters itself.
TEST(Cp1252, ReverseLookupFindsOnlyTablePositions)
{
    EXPECT_EQ(0x80, Cp1252ReverseLookup(0x20AC));
    EXPECT_EQ(0x81, Cp1252ReverseLookup(0xFFFD));
    EXPECT_EQ(0, Cp1252ReverseLookup(0x00E9));
    EXPECT_EQ(0, Cp1252ReverseLookup(0x0100));
}

TEST(Cp1252, TextNeedsUnicode)
{
    // A count of 0 means "up to the terminator", not "no characters": the same text with U+4E2D in
    // second place needs Unicode with count 0 and does not with count 1, which looks at the 'a'
    // alone. Null text needs nothing.
    const struct { const wchar_t* text; size_t count; bool needs; } cases[] = {
        {L"\u20AC", 0, false}, {L"\u00E9", 0, false}, {L"\u0100", 0, true},
        {L"abc\u0153", 0, false}, {L"a\u4E2D", 0, true}, {L"a\u4E2D", 1, false},
        {L"", 0, false}, {nullptr, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.needs, TextNeedsUnicode(c.text, c.count)) << (c.text ? "text" : "null");
}

TEST(Cp1252, WideRangeReportsReplacementAndFullTarget)
{
    // A replacement does not stop the conversion: 'b' is still written after the '?', and the
    // result only reports that it happened. A full target does stop it, with the third unit left
    // unread.
    const struct { U16 in; size_t room; R result; std::string out; } cases[] = {
        {Units({'a', 0x20AC, 0}), 8, R::Done, Bytes({'a', 0x80, 0})},
        {Units({'a', 0x4E2D, 'b'}), 8, R::Replaced, "a?b"},
        {Units({'?'}), 8, R::Replaced, "?"}, // a source character equal to the replacement
        {Units({'a', 'b', 'c'}), 2, R::TargetFull, "ab"},
    };
    for (const auto& c : cases) {
        // Holds the largest room among the rows; a new row with more room needs a larger buffer.
        char out[8];
        const Utf16Unit* s = c.in.data();
        char* t = out;
        EXPECT_EQ(c.result, WideRangeToCp1252(s, c.in.data() + c.in.size(), t, out + c.room, '?'));
        EXPECT_EQ(c.out, std::string(out, t));
        // One unit makes one byte, so the source cursor must have moved exactly as far as the
        // target cursor.
        EXPECT_EQ(c.out.size(), static_cast<size_t>(s - c.in.data())); // cursors agree
    }
}

TEST(Cp1252, RangeToWideStopsWhenFull)
{
    // The source end is in + 4, which leaves the terminator out. Two units of room take 0x80 and
    // 'x', and both cursors then stand at their third position.
    const char in[] = "\x80xyz";
    Utf16Unit out[2];
    const char* s = in;
    Utf16Unit* t = out;
    EXPECT_EQ(R::TargetFull, Cp1252RangeToWide(s, in + 4, t, out + 2));
    EXPECT_EQ(in + 2, s);
    EXPECT_EQ(out + 2, t);
    EXPECT_EQ(0x20AC, out[0]);
}

TEST(Cp1252, TextWrappers)
{
    // count -1 converts up to and including the terminator.
    Utf16Unit wide[8];
    // The capacity goes in by pointer and counts elements, the terminator included.
    int cap = 8;
    // The literal is split because 'a' is a hex digit and would otherwise be read as part of the
    // \x80 escape.
    EXPECT_EQ(wide, Cp1252TextToWide("\x80" "a", -1, wide, &cap));
    // U16(wide) reads up to the first zero, so equality also proves that the terminator was
    // written.
    EXPECT_EQ(Units({0x20AC, 'a'}), U16(wide));

    char narrow[8];
    const Utf16Unit euro[] = {0x20AC, 0x4E2D, 0};
    EXPECT_EQ(narrow, WideTextToCp1252(euro, -1, narrow, &cap));
    EXPECT_EQ(Bytes({0x80, '?'}), std::string(narrow)); // replaced is still a result

    // Too small: empty output.
    cap = 2;
    // The marker shows that the wrapper itself wrote the zero. Four characters do not fit into
    // two, and the target is emptied instead of keeping "ab" or an unterminated piece.
    wide[0] = 'X';
    Cp1252TextToWide("abc", 4, wide, &cap);
    EXPECT_EQ(0, wide[0]);
    narrow[0] = 'X';
    const Utf16Unit abc[] = {'a', 'b', 'c', 0};
    WideTextToCp1252(abc, 4, narrow, &cap);
    EXPECT_EQ(0, narrow[0]);
}

TEST(Cp1252, TextWrappersLeaveAZeroCapacityTargetAlone)
{
    Utf16Unit wide[1] = {'X'};
    char narrow[1] = {'X'};
    // With no capacity there is no room even for the terminator that marks an empty result, so the
    // 'X' in both targets has to survive.
    const int zero = 0;
    const Utf16Unit abc[] = {'a', 'b', 'c', 0};
    Cp1252TextToWide("abc", -1, wide, &zero);
    WideTextToCp1252(abc, -1, narrow, &zero);
    EXPECT_EQ('X', wide[0]);
    EXPECT_EQ('X', narrow[0]);
}

// ---- UTF-16 to UTF-8 ----------------------------------------------------------------

TEST(Utf16ToUtf8, Cases)
{
    // The pair row traces as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80. A
    // high surrogate at the very end is encoded on its own even in strict mode; followed by a unit
    // that is no low surrogate, it is illegal there. An illegal unit is not consumed, so "high
    // then other strict" stops at 1 with "a" already written.
    const struct { const char* name; U16 in; TextConversionMode mode; R result; std::string out; size_t consumed; } cases[] = {
        {"ascii", Units({'A', 'z'}), kStrict, R::Done, "Az", 2},
        {"two bytes", Units({0xE9}), kStrict, R::Done, Bytes({0xC3, 0xA9}), 1},
        {"three bytes", Units({0x20AC}), kStrict, R::Done, Bytes({0xE2, 0x82, 0xAC}), 1},
        {"edges", Units({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}), kStrict, R::Done,
         Bytes({0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}), 5},
        {"pair", Units({0xD83D, 0xDE00}), kStrict, R::Done, Bytes({0xF0, 0x9F, 0x98, 0x80}), 2},
        {"last pair", Units({0xDBFF, 0xDFFF}), kStrict, R::Done, Bytes({0xF4, 0x8F, 0xBF, 0xBF}), 2},
        {"high at end strict", Units({'a', 0xD800}), kStrict, R::Done, Bytes({'a', 0xED, 0xA0, 0x80}), 2},
        {"high at end lenient", Units({0xD800}), kLenient, R::Done, Bytes({0xED, 0xA0, 0x80}), 1},
        {"high then other strict", Units({'a', 0xD800, 'b'}), kStrict, R::IllegalSource, "a", 1},
        {"high then other lenient", Units({0xD800, 'b'}), kLenient, R::Done, Bytes({0xED, 0xA0, 0x80, 'b'}), 2},
        {"high high lenient", Units({0xDBFF, 0xD800}), kLenient, R::Done,
         Bytes({0xED, 0xAF, 0xBF, 0xED, 0xA0, 0x80}), 2},
        {"lone low strict", Units({0xDC00}), kStrict, R::IllegalSource, "", 0},
        {"lone low lenient", Units({0xDC00}), kLenient, R::Done, Bytes({0xED, 0xB0, 0x80}), 1},
        {"zero unit", Units({0}), kStrict, R::Done, Bytes({0}), 1},
    };
    for (const auto& c : cases) {
        const ToUtf8 got = RunUtf16ToUtf8(c.in, c.mode);
        EXPECT_EQ(c.result, got.result) << c.name;
        // Compared as hex so that a failure prints the bytes and not broken text.
        EXPECT_EQ(Hex(c.out), Hex(got.bytes)) << c.name;
        EXPECT_EQ(c.consumed, got.consumed) << c.name;
    }
}

TEST(Utf16ToUtf8, FullTargetStopsBeforeTheUnit)
{
    // A character is written whole or not at all. In the third row 'a' uses one of four bytes and
    // the pair needs four, so three bytes stay unused and consumed is 1, before the high
    // surrogate. A caller can go on from there with a new target.
    const struct { U16 in; size_t room; std::string out; size_t consumed; } cases[] = {
        {Units({'a', 0xE9}), 2, "a", 1},
        {Units({0x20AC}), 2, "", 0},
        {Units({'a', 0xD83D, 0xDE00}), 4, "a", 1},
        {Units({'a'}), 0, "", 0},
    };
    for (const auto& c : cases) {
        const ToUtf8 got = RunUtf16ToUtf8(c.in, kLenient, c.room);
        EXPECT_EQ(R::TargetFull, got.result);
        EXPECT_EQ(c.out, got.bytes);
        EXPECT_EQ(c.consumed, got.consumed);
    }
}

// ---- UTF-8 to UTF-16 ----------------------------------------------------------------

TEST(Utf8ToUtf16, Cases)
{
    // Lenient mode relaxes nothing but encoded surrogates; overlong forms, values above 0x10FFFF
    // (F4 90 80 80 would be 0x110000) and bad continuation bytes fail in it too. SourceCut means
    // that the lead byte asks for more bytes than are left, so a caller reading in pieces can tell
    // it from bad data. That holds even for the lead FC, whereas a complete five-byte F8 sequence
    // is illegal.
    const struct { const char* name; std::string in; TextConversionMode mode; R result; U16 out; size_t consumed; } cases[] = {
        {"ascii", "Az", kStrict, R::Done, Units({'A', 'z'}), 2},
        {"two bytes", Bytes({0xC3, 0xA9}), kStrict, R::Done, Units({0xE9}), 2},
        {"pair", Bytes({0xF0, 0x9F, 0x98, 0x80}), kStrict, R::Done, Units({0xD83D, 0xDE00}), 4},
        {"last code point", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), kStrict, R::Done, Units({0xDBFF, 0xDFFF}), 4},
        {"overlong C0 80", Bytes({'a', 0xC0, 0x80}), kLenient, R::IllegalSource, Units({'a'}), 1},
        {"overlong C1", Bytes({0xC1, 0xBF}), kLenient, R::IllegalSource, Units({}), 0},
        {"overlong E0 80 80", Bytes({0xE0, 0x80, 0x80}), kLenient, R::IllegalSource, Units({}), 0},
        {"overlong F0 80", Bytes({0xF0, 0x80, 0x80, 0x80}), kLenient, R::IllegalSource, Units({}), 0},
        {"above 10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80}), kLenient, R::IllegalSource, Units({}), 0},
        {"lead F5", Bytes({0xF5, 0x80, 0x80, 0x80}), kLenient, R::IllegalSource, Units({}), 0},
        {"five bytes", Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), kLenient, R::IllegalSource, Units({}), 0},
        {"lone continuation", Bytes({'x', 0x80, 'y'}), kLenient, R::IllegalSource, Units({'x'}), 1},
        {"bad continuation", Bytes({'x', 0xC3, 0x28}), kLenient, R::IllegalSource, Units({'x'}), 1},
        {"bad third byte", Bytes({0xE2, 0x82, 0x28}), kLenient, R::IllegalSource, Units({}), 0},
        {"surrogate lenient", Bytes({0xED, 0xA0, 0x80}), kLenient, R::Done, Units({0xD800}), 3},
        {"surrogate strict", Bytes({'a', 0xED, 0xA0, 0x80}), kStrict, R::IllegalSource, Units({'a'}), 1},
        {"cut three", Bytes({'a', 0xE2, 0x82}), kLenient, R::SourceCut, Units({'a'}), 1},
        {"cut four", Bytes({0xF0, 0x9F, 0x98}), kStrict, R::SourceCut, Units({}), 0},
        {"cut six-byte lead", Bytes({'a', 0xFC}), kStrict, R::SourceCut, Units({'a'}), 1},
        {"zero byte", Bytes({0, 'a'}), kStrict, R::Done, Units({0, 'a'}), 2},
    };
    for (const auto& c : cases) {
        const ToUtf16 got = RunUtf8ToUtf16(c.in, c.mode);
        EXPECT_EQ(c.result, got.result) << c.name;
        EXPECT_EQ(c.out, got.units) << c.name;
        // On a stop this is the offset of the lead byte, even if a later byte was the bad one: E2
        // 82 28 gives 0.
        EXPECT_EQ(c.consumed, got.consumed) << c.name;
    }
}

TEST(Utf8ToUtf16, FullTargetStopsBeforeTheSequence)
{
    // In the first row one unit is left after 'a', so no half of the pair is written and the
    // source cursor stays on the F0 lead.
    const struct { std::string in; size_t room; U16 out; size_t consumed; } cases[] = {
        {Bytes({'a', 0xF0, 0x9F, 0x98, 0x80}), 2, Units({'a'}), 1}, // a pair needs two units
        {Bytes({'a', 0xC3, 0xA9}), 1, Units({'a'}), 1},
        {"ab", 0, Units({}), 0},
    };
    for (const auto& c : cases) {
        const ToUtf16 got = RunUtf8ToUtf16(c.in, kLenient, c.room);
        EXPECT_EQ(R::TargetFull, got.result);
        EXPECT_EQ(c.out, got.units);
        EXPECT_EQ(c.consumed, got.consumed);
    }
}

TEST(Utf8WellFormedness, Sequences)
{
    // The limits of the second byte depend on the lead, and the rows sit on both sides of them: E0
    // needs at least A0, F0 at least 90, and F4 at most 8F. Lower values would be overlong, higher
    // ones above 0x10FFFF.
    const struct { std::string seq; bool ok; } cases[] = {
        {Bytes({'a'}), true}, {Bytes({0x80}), false}, {Bytes({0xC1, 0x80}), false},
        {Bytes({0xC2, 0x80}), true}, {Bytes({0xC2, 0xC0}), false}, {Bytes({0xC2, 0x7F}), false},
        {Bytes({0xE0, 0x9F, 0x80}), false}, {Bytes({0xE0, 0xA0, 0x80}), true},
        {Bytes({0xED, 0xA0, 0x80}), true}, // encoded surrogate: left to the reader's mode
        {Bytes({0xEF, 0xBF, 0xC0}), false}, {Bytes({0xF0, 0x8F, 0x80, 0x80}), false},
        {Bytes({0xF0, 0x90, 0x80, 0x80}), true}, {Bytes({0xF4, 0x8F, 0xBF, 0xBF}), true},
        {Bytes({0xF4, 0x90, 0x80, 0x80}), false}, {Bytes({0xF1, 0x80, 0x80, 0x7F}), false},
        {Bytes({0xF5, 0x80, 0x80, 0x80}), false},
    };
    for (const auto& c : cases) {
        // Here the caller states the sequence length; the run form below is given the end of the
        // text instead. Both must agree on each row.
        EXPECT_EQ(c.ok, IsWellFormedUtf8(c.seq.data(), static_cast<int>(c.seq.size()))) << Hex(c.seq);
        EXPECT_EQ(c.ok, IsWellFormedUtf8Run(c.seq.data(), c.seq.data() + c.seq.size())) << Hex(c.seq);
    }
    // A length of five is refused, and so is a length of zero, which has no lead byte to judge.
    const std::string five = Bytes({0xF8, 0x88, 0x80, 0x80, 0x80});
    EXPECT_FALSE(IsWellFormedUtf8(five.data(), 5));
    EXPECT_FALSE(IsWellFormedUtf8(five.data(), 0));
    // A run that would go past the end is refused without reading there.
    const std::string cut = Bytes({0xE2, 0x82});
    EXPECT_FALSE(IsWellFormedUtf8Run(cut.data(), cut.data() + cut.size()));
    // An empty range is refused as well, so a loop over text must test for the end before it calls
    // this.
    EXPECT_FALSE(IsWellFormedUtf8Run(cut.data(), cut.data()));
}

// Lenient UTF-16 -> UTF-8 -> UTF-16 gives back any unit sequence, lone surrogates
// included; every sequence written is one the reader accepts.
TEST(Utf16Utf8RoundTrip, LenientIsTheIdentityForAnyUnits)
{
    // Every single unit, then random sequences weighted towards surrogates.
    std::vector<U16> inputs;
    // An int counter is needed: a 16-bit one would wrap from 0xFFFF to 0 and loop forever.
    for (int u = 0; u <= 0xFFFF; ++u)
        inputs.push_back(Units({u}));
    // The fixed seed repeats the same sequences on each run with the same library, so a failure
    // can be reproduced.
    std::mt19937 random(20261216);
    // Of the five kinds, one each goes to high surrogates, low surrogates and ASCII, and two to
    // arbitrary units. Chance thus forms valid pairs, reversed pairs and lone halves. Length 0
    // adds empty texts.
    std::uniform_int_distribution<int> length(0, 12), kind(0, 4), any(0, 0xFFFF),
        high(0xD800, 0xDBFF), low(0xDC00, 0xDFFF), ascii(0, 0x7F);
    for (int n = 0; n < 20000; ++n) {
        U16 s;
        for (int i = length(random); i > 0; --i) {
            switch (kind(random)) {
            case 0: s.push_back(static_cast<Utf16Unit>(high(random))); break;
            case 1: s.push_back(static_cast<Utf16Unit>(low(random))); break;
            case 2: s.push_back(static_cast<Utf16Unit>(ascii(random))); break;
            default: s.push_back(static_cast<Utf16Unit>(any(random))); break;
            }
        }
        inputs.push_back(s);
    }
    int failures = 0;
    for (const U16& in : inputs) {
        // Three bytes per unit is the worst case: a BMP unit or lone surrogate takes at most
        // three, and a pair takes four for its two units.
        const ToUtf8 encoded = RunUtf16ToUtf8(in, kLenient, in.size() * 3);
        // The room is exactly the original length, so decoding must end with Done in a target that
        // has just become full. For an empty text both source and room are zero.
        const ToUtf16 decoded = RunUtf8ToUtf16(encoded.bytes, kLenient, in.size());
        bool ok = encoded.result == R::Done && decoded.result == R::Done && decoded.units == in;
        // Walks the output from lead to lead and stops at the first sequence that is refused. The
        // check comes before the step, because the step trusts the lead byte: E2 moves on by
        // three, F0 by four.
        for (size_t i = 0; ok && i < encoded.bytes.size();) {
            const char* p = encoded.bytes.data() + i;
            ok = IsWellFormedUtf8Run(p, encoded.bytes.data() + encoded.bytes.size());
            const unsigned char lead = static_cast<unsigned char>(*p);
            i += lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        }
        // The increment sits behind the test of ok, so each failure is counted but only the first
        // five are printed.
        if (!ok && ++failures <= 5) {
            std::string units;
            for (Utf16Unit u : in)
                units += std::to_string(static_cast<unsigned>(u)) + " ";
            ADD_FAILURE() << "units " << units << "-> " << Hex(encoded.bytes);
        }
    }
    EXPECT_EQ(0, failures);
}

// ---- UTF-32 -------------------------------------------------------------------------

TEST(Utf32ToUtf16, Cases)
{
    // The two kinds of bad value behave differently in strict mode. A surrogate stops the
    // conversion in front of it (consumed 1), while a value above 0x10FFFF is left out and the
    // rest still converted: 'a', 0x110000, 'b' gives 'a', 'b', consumed 3 and IllegalSource.
    // Lenient mode writes U+FFFD in its place.
    const struct { const char* name; U32 in; TextConversionMode mode; R result; U16 out; size_t consumed; } cases[] = {
        {"bmp", U32{0x41, 0xFFFF}, kStrict, R::Done, Units({0x41, 0xFFFF}), 2},
        {"pair", U32{0x1F600}, kStrict, R::Done, Units({0xD83D, 0xDE00}), 1},
        {"surrogate strict", U32{'a', 0xD800}, kStrict, R::IllegalSource, Units({'a'}), 1},
        {"surrogate lenient", U32{0xDFFF}, kLenient, R::Done, Units({0xDFFF}), 1},
        {"too large lenient", U32{'a', 0x110000, 'b'}, kLenient, R::Done, Units({'a', 0xFFFD, 'b'}), 3},
        {"too large strict skips", U32{'a', 0x110000, 'b'}, kStrict, R::IllegalSource, Units({'a', 'b'}), 3},
    };
    for (const auto& c : cases) {
        Utf16Unit out[8];
        const Utf32Unit* s = c.in.data();
        Utf16Unit* t = out;
        EXPECT_EQ(c.result, Utf32ToUtf16(s, c.in.data() + c.in.size(), t, out + 8, c.mode)) << c.name;
        EXPECT_EQ(c.out, U16(out, t)) << c.name;
        EXPECT_EQ(c.consumed, static_cast<size_t>(s - c.in.data())) << c.name;
    }
    // A pair needs two units and there is one, so the source cursor must not move.
    const U32 pair{0x1F600};
    Utf16Unit one[1];
    const Utf32Unit* s = pair.data();
    Utf16Unit* t = one;
    EXPECT_EQ(R::TargetFull, Utf32ToUtf16(s, s + 1, t, one + 1, kStrict));
    EXPECT_EQ(pair.data(), s);
}

TEST(Utf16ToUtf32, Cases)
{
    // A high surrogate at the end is illegal here in strict mode, unlike in Utf16ToUtf8, which
    // encodes it. Lenient mode passes a lone half through as a UTF-32 value of its own.
    const struct { const char* name; U16 in; TextConversionMode mode; R result; U32 out; size_t consumed; } cases[] = {
        {"pair", Units({'a', 0xD83D, 0xDE00}), kStrict, R::Done, U32{'a', 0x1F600}, 3},
        {"lone low strict", Units({'a', 0xDC00}), kStrict, R::IllegalSource, U32{'a'}, 1},
        {"lone low lenient", Units({0xDC00, 'b'}), kLenient, R::Done, U32{0xDC00, 'b'}, 2},
        {"high at end strict", Units({0xD800}), kStrict, R::IllegalSource, U32{}, 0},
        {"high at end lenient", Units({0xD800}), kLenient, R::Done, U32{0xD800}, 1},
    };
    for (const auto& c : cases) {
        Utf32Unit out[8];
        const Utf16Unit* s = c.in.data();
        Utf32Unit* t = out;
        EXPECT_EQ(c.result, Utf16ToUtf32(s, c.in.data() + c.in.size(), t, out + 8, c.mode)) << c.name;
        EXPECT_EQ(c.out, U32(out, t)) << c.name;
        EXPECT_EQ(c.consumed, static_cast<size_t>(s - c.in.data())) << c.name;
    }
}

TEST(Utf32ToUtf8, Cases)
{
    // The same split as in Utf32ToUtf16: strict mode stops at a surrogate but skips a value above
    // 0x10FFFF and carries on. In lenient mode each such value becomes EF BF BD, the encoding of
    // U+FFFD.
    const struct { const char* name; U32 in; TextConversionMode mode; R result; std::string out; size_t consumed; } cases[] = {
        {"ranges", U32{0x41, 0x7FF, 0xFFFF, 0x1F600}, kStrict, R::Done,
         Bytes({0x41, 0xDF, 0xBF, 0xEF, 0xBF, 0xBF, 0xF0, 0x9F, 0x98, 0x80}), 4},
        {"surrogate strict", U32{'a', 0xD800}, kStrict, R::IllegalSource, "a", 1},
        {"surrogate lenient", U32{0xD800}, kLenient, R::Done, Bytes({0xED, 0xA0, 0x80}), 1},
        {"above 10FFFF lenient", U32{0x110000, 0x1FFFFF, 0x7FFFFFFF}, kLenient, R::Done,
         Bytes({0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}), 3},
        {"above 10FFFF strict skips", U32{'a', 0x110000, 'b'}, kStrict, R::IllegalSource, "ab", 3},
    };
    for (const auto& c : cases) {
        // The longest row, "ranges", needs 1 + 2 + 3 + 4 = 10 bytes.
        char out[16];
        const Utf32Unit* s = c.in.data();
        char* t = out;
        EXPECT_EQ(c.result, Utf32ToUtf8(s, c.in.data() + c.in.size(), t, out + 16, c.mode)) << c.name;
        EXPECT_EQ(Hex(c.out), Hex(std::string(out, t))) << c.name;
        EXPECT_EQ(c.consumed, static_cast<size_t>(s - c.in.data())) << c.name;
    }
}

// What the UTF-32 writer produces, its reader takes back: no value becomes a sequence
// that the reader refuses.
TEST(Utf32ToUtf8, OutputIsAlwaysReadable)
{
    // Holds the edges of each length and values past the last code point. Encoded as it stands,
    // 0x13FFFF would be F4 BF BF BF, which the reader refuses, so it has to come back as U+FFFD.
    const U32 in{0x0, 0x7F, 0x80, 0xFFFD, 0x10000, 0x10FFFF, 0x110000, 0x13FFFF, 0x1FFFFF,
                 0x200000, 0xFFFFFFFF};
    char bytes[64];
    const Utf32Unit* s = in.data();
    char* t = bytes;
    // An assertion, because the reading below relies on t marking the end of what was written.
    ASSERT_EQ(R::Done, Utf32ToUtf8(s, in.data() + in.size(), t, bytes + 64, kLenient));
    Utf32Unit back[16];
    const char* r = bytes;
    Utf32Unit* w = back;
    EXPECT_EQ(R::Done, Utf8ToUtf32(r, t, w, back + 16));
    const U32 expected{0x0, 0x7F, 0x80, 0xFFFD, 0x10000, 0x10FFFF, 0xFFFD, 0xFFFD, 0xFFFD,
                       0xFFFD, 0xFFFD};
    EXPECT_EQ(expected, U32(back, w));
}

TEST(Utf8ToUtf32, Cases)
{
    // This reader takes no mode: it keeps an encoded surrogate as a value and refuses overlong
    // forms.
    const struct { const char* name; std::string in; size_t room; R result; U32 out; size_t consumed; } cases[] = {
        {"values", Bytes({'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}), 8, R::Done, U32{'a', 0xE9, 0x1F600}, 7},
        {"surrogate kept", Bytes({0xED, 0xA0, 0x80}), 8, R::Done, U32{0xD800}, 3},
        {"cut", Bytes({'a', 0xF0, 0x9F}), 8, R::SourceCut, U32{'a'}, 1},
        {"illegal", Bytes({'a', 0xC0, 0x80}), 8, R::IllegalSource, U32{'a'}, 1},
        {"full", Bytes({'a', 'b'}), 1, R::TargetFull, U32{'a'}, 1},
    };
    for (const auto& c : cases) {
        Utf32Unit out[8];
        const char* s = c.in.data();
        Utf32Unit* t = out;
        EXPECT_EQ(c.result, Utf8ToUtf32(s, c.in.data() + c.in.size(), t, out + c.room)) << c.name;
        EXPECT_EQ(c.out, U32(out, t)) << c.name;
        EXPECT_EQ(c.consumed, static_cast<size_t>(s - c.in.data())) << c.name;
    }
}

// A long mixed text into every target size from 0 up: each stop is a clean prefix, the
// cursors agree with what was written, and only a target with room for all says Done.
TEST(ConvertersIntoSmallTargets, StopAtEveryCutCleanly)
{
    // Each of the three rounds has 17 ASCII units and then characters of two, three, four and one
    // bytes: 24 units and 31 bytes a round, so 72 units and 93 bytes in all.
    U16 wide;
    for (int i = 0; i < 3; ++i) {
        wide += Units({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q'});
        wide += Units({0xE9, 0x20AC, 0xD83D, 0xDE00, 'x', 0x153, 0x178});
    }
    const ToUtf8 full8 = RunUtf16ToUtf8(wide, kStrict, 256);
    ASSERT_EQ(R::Done, full8.result);
    // The bound is inclusive, so that the last round has exactly enough room and must report Done.
    for (size_t room = 0; room <= full8.bytes.size(); ++room) {
        const ToUtf8 part = RunUtf16ToUtf8(wide, kStrict, room);
        EXPECT_EQ(room == full8.bytes.size() ? R::Done : R::TargetFull, part.result) << room;
        EXPECT_EQ(full8.bytes.substr(0, part.bytes.size()), part.bytes) << room;
        // Converting just the consumed part again must give the same bytes, which catches a source
        // cursor out of step with the output. With room 22, the 17 letters, U+00E9 and U+20AC fit
        // exactly, and consumed is 19, in front of the pair.
        EXPECT_EQ(RunUtf16ToUtf8(wide.substr(0, part.consumed), kStrict, 256).bytes, part.bytes) << room;
    }
    for (size_t room = 0; room <= wide.size(); ++room) {
        const ToUtf16 part = RunUtf8ToUtf16(full8.bytes, kStrict, room);
        EXPECT_EQ(room == wide.size() ? R::Done : R::TargetFull, part.result) << room;
        EXPECT_EQ(wide.substr(0, part.units.size()), part.units) << room;
        // The same check backwards: the units written, encoded again, must equal the bytes
        // consumed. With room 20 the pair does not fit after 19 units, so 22 bytes are consumed.
        EXPECT_EQ(RunUtf16ToUtf8(part.units, kStrict, 256).bytes, full8.bytes.substr(0, part.consumed)) << room;
    }

    std::string narrow;
    for (int b = 0; b < 256; ++b)
        narrow.push_back(static_cast<char>(b));
    // Repeats the bytes 0x7A to 0xA1, so the text crosses into and out of the table block a second
    // time; the length becomes 296.
    narrow += narrow.substr(0x7A, 40);
    for (size_t room = 0; room <= narrow.size(); room += (room < 40 ? 1 : 7)) {
        // The last element is a guard beyond the target end; its fill value is checked after each
        // conversion.
        std::vector<Utf16Unit> out(room + 1, 0x5A5A);
        const char* s = narrow.data();
        Utf16Unit* t = out.data();
        const R r = Cp1252RangeToWide(s, narrow.data() + narrow.size(), t, out.data() + room);
        const size_t n = static_cast<size_t>(t - out.data());
        EXPECT_EQ(room < narrow.size() ? R::TargetFull : R::Done, r) << room;
        EXPECT_EQ(std::min(room, narrow.size()), n);
        EXPECT_EQ(n, static_cast<size_t>(s - narrow.data()));
        // Compares with the single-byte function, so the range converter and the table lookup
        // cannot drift apart. The assertion leaves the test at the first mismatch.
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(Cp1252ByteToWide(static_cast<unsigned char>(narrow[i])), out[i]) << room << " at " << i;
        EXPECT_EQ(0x5A5A, out[room]); // nothing written past the target end
    }
}
