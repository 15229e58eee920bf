// vmo::VMOString with explicit Windows-1252 flags and wide or UTF-8 text: nothing here
// depends on the process's code page (see text_codepage_test.cpp for what does).
#include "common/VMOString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using vmo::VMOString;

namespace {

// Building a std::wstring from a null pointer is undefined, so null gets a visible marker that
// also keeps it apart from the empty string in comparisons. The copy ends at the first zero
// character.
std::wstring Text(const VMOString& s)
{
    return s.GetWide() != nullptr ? std::wstring(s.GetWide()) : std::wstring(L"<null>");
}

// The state a row expects: Null means that GetWide returns a null pointer, Empty that it points to
// text of length zero.
enum class State { Null, Empty };

} // namespace

// Every operation that can leave a string null or empty, and every reader that tells the
// two apart.
TEST(VMOStringNullAndEmpty, OperationsAndReaders)
{
    // Each row starts from a default string, which is null already. Rows that expect null from an
    // assignment or a setter therefore store "x" first, so that the result must come from the
    // operation. SetUTF8 differs from the other setters: an empty input or a count of 0 gives
    // null, while input that is nothing but a cut sequence gives an empty string.
    const struct { const char* name; std::function<void(VMOString&)> make; State state; } cases[] = {
        {"default", [](VMOString&) {}, State::Null},
        {"wide null", [](VMOString& s) { s = VMOString(static_cast<const wchar_t*>(nullptr)); }, State::Null},
        {"wide empty", [](VMOString& s) { s = VMOString(L""); }, State::Empty},
        {"narrow null", [](VMOString& s) { s = VMOString(static_cast<const char*>(nullptr), true); }, State::Null},
        {"narrow empty 1252", [](VMOString& s) { s = VMOString("", true); }, State::Empty},
        {"narrow empty code page", [](VMOString& s) { s = VMOString("", false); }, State::Empty},
        {"copy of null", [](VMOString& s) { VMOString n; VMOString c(n); s = c; }, State::Null},
        {"copy of empty", [](VMOString& s) { VMOString e(L""); VMOString c(e); s = c; }, State::Empty},
        {"assign narrow empty", [](VMOString& s) { s = L"x"; s = ""; }, State::Empty},
        {"assign narrow null", [](VMOString& s) { s = L"x"; s = static_cast<const char*>(nullptr); }, State::Null},
        {"assign wide null", [](VMOString& s) { s = L"x"; s = static_cast<const wchar_t*>(nullptr); }, State::Null},
        {"append empty to null", [](VMOString& s) { s += L""; }, State::Empty},
        {"append null wide", [](VMOString& s) { s += static_cast<const wchar_t*>(nullptr); }, State::Null},
        {"append null string", [](VMOString& s) { s += VMOString(); }, State::Null},
        {"append narrow empty", [](VMOString& s) { s.Append("", true); }, State::Empty},
        {"append narrow null", [](VMOString& s) { s.Append(nullptr, true); }, State::Null},
        {"trim null", [](VMOString& s) { s.Trim(3); }, State::Null},
        {"trim blanks", [](VMOString& s) { s = L" \t "; s.Trim(3); }, State::Empty},
        {"format empty", [](VMOString& s) { s.Format(L"%s", L""); }, State::Empty},
        {"format narrow empty", [](VMOString& s) { s.Format("%s", ""); }, State::Empty},
        {"set wide null", [](VMOString& s) { s = L"x"; s.SetWide(nullptr, 0); }, State::Null},
        {"set wide zero", [](VMOString& s) { s.SetWide(L"x", 0); }, State::Empty},
        {"set bytes null", [](VMOString& s) { s = L"x"; s.SetBytes(nullptr, 3, true); }, State::Null},
        {"set bytes zero", [](VMOString& s) { s.SetBytes("x", 0, true); }, State::Empty},
        {"set 1252 null", [](VMOString& s) { s = L"x"; s.SetWindows1252(nullptr); }, State::Null},
        {"set 1252 empty", [](VMOString& s) { s.SetWindows1252(""); }, State::Empty},
        {"set 1252 count 0", [](VMOString& s) { s.SetWindows1252("abc", 0); }, State::Empty},
        {"set utf8 null", [](VMOString& s) { s = L"x"; s.SetUTF8(nullptr); }, State::Null},
        {"set utf8 empty", [](VMOString& s) { s = L"x"; s.SetUTF8(""); }, State::Null},
        {"set utf8 count 0", [](VMOString& s) { s.SetUTF8("abc", 0); }, State::Null},
        {"set utf8 ill-formed", [](VMOString& s) { s = L"x"; s.SetUTF8("\xC3\x28"); }, State::Null},
        {"set utf8 only a cut sequence", [](VMOString& s) { s.SetUTF8("\xE2\x82"); }, State::Empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VMOString s;
        c.make(s);
        const bool isNull = c.state == State::Null;
        // Lengths, HasText and NeedsUnicode answer alike for both states. Code that must tell them
        // apart has to look at the pointers or use Compare.
        EXPECT_EQ(isNull, s.GetWide() == nullptr);
        EXPECT_EQ(0, s.GetLength());
        EXPECT_FALSE(s.HasText());
        EXPECT_FALSE(s.NeedsUnicode());
        EXPECT_EQ(isNull, s.GetUTF8() == nullptr);
        EXPECT_EQ(isNull, s.GetWindows1252() == nullptr);
        EXPECT_EQ(isNull, s.GetAnsi() == nullptr);
        EXPECT_EQ(isNull, s.GetAnsiChecked() == nullptr);
        EXPECT_EQ(0, s.GetAnsiLength());
        EXPECT_EQ(0, s.GetUTF8Length());
        EXPECT_EQ(0, s.GetWindows1252Length());
        // Null sorts before the empty string and equals null: null against L"" gives -1, empty
        // against null gives 1. The cast selects the wide overload, and the flag in the calls
        // below selects the narrow one.
        EXPECT_EQ(isNull ? 0 : 1, s.Compare(static_cast<const wchar_t*>(nullptr)));
        EXPECT_EQ(isNull ? -1 : 0, s.Compare(L""));
        EXPECT_EQ(isNull ? 0 : 1, s.Compare(nullptr, true));
        EXPECT_EQ(isNull ? -1 : 0, s.Compare("", true));
        EXPECT_EQ(isNull, s == VMOString());
        EXPECT_EQ(!isNull, s == VMOString(L""));
        // Index 0 is already past the text in both states and reads as zero, so a caller can look
        // at the first character without a null check.
        EXPECT_EQ(0, s[0]);
    }
}

TEST(VMOStringCompare, Ordinal)
{
    // Results are exactly -1, 0 or 1, and the order is that of the unit values: L"B" (0x42) comes
    // before L"a" (0x61). The surrogate pair starts with 0xD83D, which is below 0xFFFD, although
    // the character it encodes has the higher code point.
    const struct { const wchar_t* left; const wchar_t* right; int result; } cases[] = {
        {nullptr, nullptr, 0}, {nullptr, L"", -1}, {L"", nullptr, 1}, {L"", L"", 0},
        {L"a", L"b", -1}, {L"B", L"a", -1}, {L"b", L"a", 1}, {L"ab", L"abc", -1},
        {L"abc", L"ab", 1}, {L"abc", L"abc", 0},
        {L"\uFFFF", L"a", 1},        // unsigned units
        {L"\xD83D\xDE00", L"\uFFFD", -1}, // by units, not by code points
    };
    for (const auto& c : cases) {
        const VMOString left(c.left);
        EXPECT_EQ(c.result, left.Compare(c.right)) << Text(left);
        // The overload for strings and the one for pointers must agree, null included, and the
        // operators must follow the sign of Compare.
        const VMOString right(c.right);
        EXPECT_EQ(c.result, left.Compare(right));
        EXPECT_EQ(c.result == 0, left == right);
        EXPECT_EQ(c.result != 0, left != right);
        EXPECT_EQ(c.result < 0, left < right);
        EXPECT_EQ(c.result > 0, left > right);
    }
}

TEST(VMOStringCompare, NarrowArgumentByFlag)
{
    const VMOString euro(L"\u20AC");
    // With the flag set, byte 0x80 is read as the euro sign before comparing, so it equals U+20AC.
    // Byte 0x7F stays U+007F, which is lower, and the result is 1.
    EXPECT_EQ(0, euro.Compare("\x80", true));
    EXPECT_EQ(1, euro.Compare("\x7F", true));
    EXPECT_EQ(-1, VMOString(L"a").Compare("b", true));
}

TEST(VMOStringCopy, IsIndependent)
{
    VMOString first(L"abc");
    VMOString copy(first);
    // Both an append and a write through the index are tried on the copy, because the write
    // changes a character in place and would show up in the first string if the two shared a
    // buffer.
    copy += L"d";
    copy[0] = L'X';
    EXPECT_EQ(L"abc", Text(first));
    EXPECT_EQ(L"Xbcd", Text(copy));
    VMOString assigned;
    assigned = first;
    assigned.Trim(3);
    assigned = L"zz";
    EXPECT_EQ(L"abc", Text(first));
    // Even an unchanged copy has a buffer of its own.
    EXPECT_NE(first.GetWide(), VMOString(first).GetWide());
}

TEST(VMOStringWindows1252, ByFlag)
{
    // The literal is in two parts because a hex escape takes every hex digit that follows, and "a"
    // is one. Byte 0x81 has no character in Windows-1252 and becomes U+FFFD.
    VMOString s("\x80" "a\x81", true);
    EXPECT_EQ(L"\u20AC" L"a\uFFFD", Text(s));
    // The byte 0x81 must come back although the wide text holds U+FFFD. As 0x8D turns into U+FFFD
    // too, the wide text alone cannot tell which byte was given.
    EXPECT_STREQ("\x80" "a\x81", s.GetWindows1252());
    EXPECT_EQ(3, s.GetWindows1252Length());

    VMOString chinese(L"x\u4E2D");
    // U+4E2D has no Windows-1252 byte, so it is written as a question mark and NeedsUnicode is
    // true. The euro sign lies above U+00FF but has a byte, so it does not need Unicode.
    EXPECT_STREQ("x?", chinese.GetWindows1252());
    EXPECT_TRUE(chinese.NeedsUnicode());
    EXPECT_FALSE(VMOString(L"\u20AC\u00E9").NeedsUnicode());

    // U+0080-U+009F pass as their low byte, which reads back through the table.
    VMOString control(L"\u0080");
    EXPECT_STREQ("\x80", control.GetWindows1252());
    VMOString back(control.GetWindows1252(), true);
    EXPECT_EQ(L"\u20AC", Text(back));

    VMOString appended(L"a");
    appended.Append("\x9F", true);
    EXPECT_EQ(L"a\u0178", Text(appended));
    VMOString set;
    set.SetWindows1252("\x99\x8D");
    EXPECT_EQ(L"\u2122\uFFFD", Text(set));
}

TEST(VMOStringUtf8, SetAndGet)
{
    // A count of -1 reads up to the terminator, and any other count here limits the bytes read. A
    // sequence cut off at the end is dropped: 2 bytes of "a\xC3\xA9" leave "a". A sequence that is
    // wrong in itself, such as C3 followed by 28, rejects the whole input and makes the string
    // null.
    const struct { const char* name; std::string in; int count; const wchar_t* out; } cases[] = {
        {"two bytes", "\xC3\xA9", -1, L"\u00E9"},
        {"pair", "\xF0\x9F\x98\x80", -1, L"\U0001F600"},
        {"ill-formed", "\xC3\x28", -1, nullptr},
        {"illegal in the middle", "ab\xC0\x80" "cd", -1, nullptr},
        {"cut end dropped", "ab\xE2\x82", -1, L"ab"},
        {"count limits", "abc", 2, L"ab"},
        {"count cuts a sequence", "a\xC3\xA9", 2, L"a"},
        {"lenient surrogate", "\xED\xA0\x80", -1, L"\xD800"},
        {"empty", "", -1, nullptr},
    };
    for (const auto& c : cases) {
        // Starting with text shows that a rejected input clears the string and does not keep the
        // old value.
        VMOString s(L"old");
        const wchar_t* result = s.SetUTF8(c.in.c_str(), c.count);
        // SetUTF8 returns the string's own new wide text, so a null result tells the caller that
        // the string is now null.
        EXPECT_EQ(result, s.GetWide()) << c.name;
        if (c.out == nullptr)
            EXPECT_EQ(nullptr, s.GetWide()) << c.name;
        else
            EXPECT_EQ(std::wstring(c.out), Text(s)) << c.name;
    }
    VMOString mixed(L"a\u00E9\u20AC\U0001F600\xDC00");
    // The surrogate pair is joined into one sequence of four bytes, while the lone low surrogate
    // is written as three bytes of its own. The length is 1 + 2 + 3 + 4 + 3 = 13.
    EXPECT_STREQ("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\xB0\x80", mixed.GetUTF8());
    EXPECT_EQ(13, mixed.GetUTF8Length());
    EXPECT_EQ(mixed.GetUTF8(), mixed.GetUTF8()); // made once, then kept
}

// After any change of the text the narrow forms are those of the new text.
TEST(VMOStringForms, FollowEveryChange)
{
    const struct { const char* name; std::function<void(VMOString&)> change; const char* utf8; } cases[] = {
        {"assign string", [](VMOString& s) { s = VMOString(L"n\u00E9w"); }, "n\xC3\xA9w"},
        {"assign wide", [](VMOString& s) { s = L"new"; }, "new"},
        {"append string", [](VMOString& s) { s += VMOString(L"+"); }, " old +"},
        {"append wide", [](VMOString& s) { s += L"+"; }, " old +"},
        {"append narrow", [](VMOString& s) { s.Append("\x80", true); }, " old \xE2\x82\xAC"},
        {"trim", [](VMOString& s) { s.Trim(3); }, "old"},
        {"trim start", [](VMOString& s) { s.Trim(1); }, "old "},
        {"format", [](VMOString& s) { s.Format(L"%d", 42); }, "42"},
        {"format narrow", [](VMOString& s) { s.Format("%d", 43); }, "43"},
        {"set wide", [](VMOString& s) { s.SetWide(L"xyz", 2); }, "xy"},
        {"set bytes", [](VMOString& s) { s.SetBytes("\xE9", 1, true); }, "\xC3\xA9"},
        {"set 1252", [](VMOString& s) { s.SetWindows1252("q"); }, "q"},
        {"set utf8", [](VMOString& s) { s.SetUTF8("\xC3\xA9"); }, "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        VMOString s(L" old ");
        // Asking for both forms before the change makes them exist, so an operation that did not
        // drop them would return " old " again below.
        ASSERT_STREQ(" old ", s.GetUTF8());
        ASSERT_STREQ(" old ", s.GetWindows1252());
        c.change(s);
        EXPECT_STREQ(c.utf8, s.GetUTF8()) << c.name;
        // The Windows-1252 form is checked by converting it back to wide text. This works for each
        // row because its characters all have a byte in that table.
        EXPECT_EQ(0, VMOString(s.GetWindows1252(), true).Compare(s.GetWide())) << c.name;
    }
}

TEST(VMOStringIndex, WritesChangeTheWideTextOnly)
{
    VMOString s(L"abc");
    ASSERT_STREQ("abc", s.GetUTF8());
    // The character is written through what the index operator returned, after the call has ended,
    // so the string does not learn of the change and keeps its narrow forms.
    s[1] = L'X';
    EXPECT_EQ(L"aXc", Text(s));
    EXPECT_STREQ("abc", s.GetUTF8()); // forms made before stay as they were
}

TEST(VMOStringIndex, OutOfRangeGivesAFreshZeroEachTime)
{
    VMOString s(L"abc");
    VMOString null;
    // Index 3 equals the length, where the terminator stands. It counts as out of range, so that a
    // write there cannot remove the end of the text.
    const struct { VMOString* s; int index; } cases[] = {{&s, 3}, {&s, 100}, {&s, -1}, {&null, 0}};
    for (const auto& c : cases) {
        // The write must land outside every string. Each out-of-range position is then read again,
        // on both strings, to show that the Z left behind is not returned by a later call.
        c.s->operator[](c.index) = L'Z';
        for (const auto& d : cases)
            EXPECT_EQ(0, d.s->operator[](d.index)) << c.index << " then " << d.index;
    }
    EXPECT_EQ(L"abc", Text(s));
    EXPECT_EQ(nullptr, null.GetWide());
    EXPECT_EQ(L'c', s[2]);
    const VMOString& constant = s;
    EXPECT_EQ(0, constant[3]);
}

TEST(VMOStringTrim, Flags)
{
    // Bit 1 trims the start and bit 2 the end, so 3 trims both and 0 changes nothing. Carriage
    // returns and line feeds are trimmed here as well as spaces and tabs.
    const struct { const wchar_t* in; int flags; const wchar_t* out; } cases[] = {
        {L"  ab", 1, L"ab"}, {L"  ab  ", 1, L"ab  "}, {L"ab \t\r\n", 2, L"ab"},
        {L" \tab\n", 2, L" \tab"}, {L" a b ", 3, L"a b"}, {L"   ", 3, L""}, {L"   ", 2, L""},
        {L"   ", 1, L""}, {L"ab", 3, L"ab"}, {L"", 3, L""}, {L" ab ", 0, L" ab "},
    };
    for (const auto& c : cases) {
        VMOString s(c.in);
        // Trim returns the string itself, so calls can be chained.
        EXPECT_EQ(&s, &s.Trim(c.flags));
        EXPECT_EQ(std::wstring(c.out), Text(s)) << "'" << VMOString(c.in).GetUTF8() << "' flags " << c.flags;
    }
}

TEST(VMOStringFormat, KeepsWindowsMeaningsAndCutsAt1023)
{
    VMOString s;
    // In a wide format %s takes wide text and %S narrow text; in the narrow format below %s takes
    // narrow text. Passing the other kind would misread the argument. The result is the number of
    // characters: 4 + 1 + 6 + 1 + 11 + 1 + 3 = 27.
    EXPECT_EQ(27, s.Format(L"%s|%S|%I64d|%03d", L"wide", "narrow", -5000000000LL, 7));
    EXPECT_EQ(L"wide|narrow|-5000000000|007", Text(s));
    EXPECT_EQ(20, s.Format("%s|%I64d", "narrow", 1234567890123LL));
    EXPECT_EQ(L"narrow|1234567890123", Text(s));

    const std::wstring longWide(2000, L'w');
    // Output that is too long gives a negative result, yet the string keeps the first 1023
    // characters. A caller has to look at the result to learn that text was cut. Exactly 1023
    // characters still fit and are reported as 1023.
    EXPECT_LT(s.Format(L"%s", longWide.c_str()), 0);
    EXPECT_EQ(longWide.substr(0, 1023), Text(s));
    const std::string longNarrow(2000, 'n');
    EXPECT_LT(s.Format("%s", longNarrow.c_str()), 0);
    EXPECT_EQ(std::wstring(1023, L'n'), Text(s));
    EXPECT_EQ(1023, s.Format(L"%s", longWide.substr(0, 1023).c_str()));
}

// Operations whose argument points into the string's own text or forms read it before
// the old text is released.
TEST(VMOStringSelfAliasing, ArgumentsFromTheStringItself)
{
    const struct { const char* name; std::function<void(VMOString&)> op; const wchar_t* out; } cases[] = {
        {"assign self", [](VMOString& s) { VMOString& same = s; s = same; }, L"sel\u00E9f"},
        {"assign own wide", [](VMOString& s) { s = s.GetWide(); }, L"sel\u00E9f"},
        {"format own wide", [](VMOString& s) { s.Format(L"%s!", s.GetWide()); }, L"sel\u00E9f!"},
        {"format own format", [](VMOString& s) { s = L"%d"; s.Format(s.GetWide(), 5); }, L"5"},
        {"format narrow own 1252", [](VMOString& s) { s.Format("%s", s.GetWindows1252()); }, nullptr},
        {"set wide own tail", [](VMOString& s) { s.SetWide(s.GetWide() + 1, 3); }, L"el\u00E9"},
        {"set bytes own 1252", [](VMOString& s) { s.SetBytes(s.GetWindows1252(), 4, true); }, L"sel\u00E9"},
        {"set 1252 own", [](VMOString& s) { s.SetWindows1252(s.GetWindows1252()); }, L"sel\u00E9f"},
        {"set utf8 own", [](VMOString& s) { s.SetUTF8(s.GetUTF8()); }, L"sel\u00E9f"},
        {"append self", [](VMOString& s) { s += s; }, L"sel\u00E9fsel\u00E9f"},
        {"append own wide", [](VMOString& s) { s += s.GetWide(); }, L"sel\u00E9fsel\u00E9f"},
        {"append own 1252", [](VMOString& s) { s.Append(s.GetWindows1252(), true); }, L"sel\u00E9fsel\u00E9f"},
    };
    for (const auto& c : cases) {
        VMOString s(L"sel\u00E9f");
        c.op(s);
        if (c.out != nullptr)
            EXPECT_EQ(std::wstring(c.out), Text(s)) << c.name;
        else // narrow formatting converts with the code page: only the ASCII part is fixed
            EXPECT_EQ(L"sel", Text(s).substr(0, 3)) << c.name;
    }
}

TEST(VMOStringSetters, CountsAndResults)
{
    VMOString s;
    // SetWide returns the count it was given, 3, while GetLength stops at the first zero and gives
    // 1. The two agree when the text holds no zero.
    EXPECT_EQ(3, s.SetWide(L"a\0b", 3));
    EXPECT_EQ(1, s.GetLength()); // the zero stays among the characters
    EXPECT_EQ(L'b', s.GetWide()[2]);

    // SetBytes reads exactly count bytes of the caller's buffer and writes none of it.
    char buffer[4] = {'a', 'b', 'c', 'Z'};
    EXPECT_EQ(3, s.SetBytes(buffer, 3, true));
    EXPECT_EQ(L"abc", Text(s));
    EXPECT_EQ('Z', buffer[3]);
    const char withZero[] = {'a', 0, 'b'};
    // SetBytes differs from SetWide here: its result is 1 and not the count of 3, because the zero
    // byte ends the text.
    EXPECT_EQ(1, s.SetBytes(withZero, 3, true));
    EXPECT_EQ(L"a", Text(s));

    // Unlike SetWide and SetBytes, this setter returns the wide text and not a number. The count
    // of 2 takes 0x80 and "b" and leaves out "c".
    EXPECT_EQ(s.GetWide(), s.SetWindows1252("\x80" "bc", 2));
    EXPECT_EQ(L"\u20ACb", Text(s));
}

TEST(VMOStringAppend, GrowsTheText)
{
    // The string starts as null, and the first append makes it text. Wide, string and narrow
    // appends add 2 + 2 + 1 = 5 characters, and appending a null string changes nothing.
    VMOString s;
    s += L"ab";
    s += VMOString(L"cd");
    s.Append("e", true);
    s += VMOString();
    EXPECT_EQ(L"abcde", Text(s));
    EXPECT_EQ(5, s.GetLength());
    EXPECT_TRUE(s.HasText());
}
