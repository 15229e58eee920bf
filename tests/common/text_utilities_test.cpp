// Free string helpers over std::string and std::wstring.
#include "common/StringUtilities.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

// ReplaceAll edits its argument in place, scanning from the left and going on behind the text it
// has just put in.
TEST(StringUtilities, ReplaceAll)
{
    // In "aaaa" the pair "aa" is matched at 0 and 2 but not at 1, so two replacements give "bb".
    // An empty search text leaves the string as it is, since it would otherwise match at every
    // position.
    const struct { std::string text, find, replacement, out; } cases[] = {
        {"aXa", "a", "aa", "aaXaa"}, // a replacement is never searched again
        {"abcabc", "bc", "", "aa"},
        {"aaaa", "aa", "b", "bb"},
        {"abc", "x", "y", "abc"},
        {"abc", "", "y", "abc"},
        {"", "a", "b", ""},
        {"abc", "b", "b", "abc"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        ReplaceAll(text, c.find, c.replacement);
        EXPECT_EQ(c.out, text) << c.text << " / " << c.find;
    }
}

TEST(StringUtilities, TrimBlanks)
{
    // Blanks here are the space and the tab. A newline ends the trimming, so " \nx" loses its
    // space and keeps "\nx", and blanks between other characters stay.
    const struct { std::string in, out; } cases[] = {
        {"\tx y ", "x y"}, {"   ", ""}, {"\nx\n", "\nx\n"}, {" \nx", "\nx"},
        {"x", "x"}, {"", ""}, {" x", "x"}, {"x\t", "x"},
    };
    for (const auto& c : cases) {
        std::string narrow = c.in;
        TrimBlanks(narrow);
        EXPECT_EQ(c.out, narrow) << "'" << c.in << "'";
        // Widening char by char is correct here because the table holds ASCII text.
        std::wstring wide(c.in.begin(), c.in.end());
        TrimBlanks(wide);
        EXPECT_EQ(std::wstring(c.out.begin(), c.out.end()), wide) << "'" << c.in << "'";
    }
}

TEST(StringUtilities, StripAffix)
{
    // Whole copies of the affix are taken off one after another: "ababa" loses "ab" twice and
    // leaves "a", where the end then has nothing more to match. An empty affix matches without
    // making the text shorter, so it must be handled apart from the repeated stripping.
    const struct { std::string text, affix; bool start, end; std::string out; } cases[] = {
        {"xxabcxx", "x", true, true, "abc"},
        {"xxabcxx", "x", true, false, "abcxx"},
        {"xxabcxx", "x", false, true, "xxabc"},
        {"xxx", "x", false, true, ""},
        {"ababa", "ab", true, false, "a"},
        {"ababa", "ab", true, true, "a"},
        {"abc", "", true, true, "abc"},
        {"ab", "abc", true, true, "ab"},
        {"abcd", "cd", false, false, "abcd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, StripAffix(c.text, c.affix, c.start, c.end)) << c.text << " / " << c.affix;
}

TEST(StringUtilities, NumbersAsText)
{
    EXPECT_EQ("-9223372036854775807", Int64ToText(-INT64_MAX));
    EXPECT_EQ("5000000000", Int64ToText(5000000000LL));
    EXPECT_EQ("4294967295", ULongToText(4294967295UL));
    // INT_MIN has no positive counterpart in an int, so a conversion that first negates its
    // argument would overflow.
    EXPECT_EQ("-2147483648", IntToText(INT_MIN));
    EXPECT_EQ("-12", LongToText(-12));
    EXPECT_EQ(IntToText(-12), LongToText(-12));
    EXPECT_EQ(L"-2147483648", IntToWideText(INT_MIN));
    // The value is rounded to 3.1416, while -2.5 is not padded with zeros.
    EXPECT_EQ("3.1416", DoubleToText(3.14159265));
    EXPECT_EQ("-2.5", DoubleToText(-2.5));
    EXPECT_EQ("a", CharToText('a'));
    // The expected string is built from a count, because a "\0" literal would be read as an empty
    // string. The result has to have length one.
    EXPECT_EQ(std::string(1, '\0'), CharToText('\0'));
}

TEST(StringUtilities, QuotingAndLineEnds)
{
    // Each apostrophe is doubled on its own, so a pair that already looks doubled becomes four.
    const struct { std::wstring in, out; } apostrophes[] = {
        {L"O'Neil", L"O''Neil"}, {L"''", L"''''"}, {L"none", L"none"},
    };
    for (const auto& c : apostrophes) {
        std::wstring text = c.in;
        DoubleApostrophes(text);
        EXPECT_EQ(c.out, text);
    }
    // A line feed gets a carriage return unless one stands right before it, so "\r\n" stays
    // unchanged. In "\n\n" the second one follows a line feed and gets its own. A carriage return
    // alone is left as it is.
    const struct { std::wstring in, out; } lines[] = {
        {L"a\nb\r\n", L"a\r\nb\r\n"}, {L"\n", L"\r\n"}, {L"\n\n", L"\r\n\r\n"},
        {L"\r\n", L"\r\n"}, {L"a\r", L"a\r"}, {L"", L""},
    };
    for (const auto& c : lines) {
        std::wstring text = c.in;
        LfToCrLf(text);
        EXPECT_EQ(c.out, text);
    }
}

TEST(StringUtilities, ContainsNoCase)
{
    EXPECT_TRUE(ContainsNoCase(L"Hello World", L"WORLD"));
    EXPECT_TRUE(ContainsNoCase(L"abc", L""));
    EXPECT_TRUE(ContainsNoCase(L"", L""));
    EXPECT_FALSE(ContainsNoCase(L"abc", L"abcd"));
    EXPECT_EQ(L"abc-1", ToLowerWide(L"AbC-1"));
}

TEST(StringUtilities, Split)
{
    // Text with n delimiters gives n + 1 pieces, empty ones included: "a,b," has two commas and
    // three pieces. An empty text or an empty delimiter gives no pieces and the count 0.
    const struct { std::string text, delimiter; std::list<std::string> pieces; int count; } cases[] = {
        {"a,b,", ",", {"a", "b", ""}, 3},
        {",", ",", {"", ""}, 2},
        {"", ",", {}, 0},
        {"abc", "", {}, 0},
        {"abc", ",", {"abc"}, 1},
        {"a::b:::c", "::", {"a", "b", ":c"}, 3}, // delimiters never overlap
    };
    for (const auto& c : cases) {
        std::list<std::string> pieces{"kept"};
        EXPECT_EQ(c.count, Split(c.text, c.delimiter, pieces)) << c.text;
        std::list<std::string> expected = c.pieces;
        expected.push_front("kept"); // appended to, not cleared
        EXPECT_EQ(expected, pieces) << c.text;

        std::list<std::wstring> wide;
        EXPECT_EQ(c.count, Split(std::wstring(c.text.begin(), c.text.end()),
                                 std::wstring(c.delimiter.begin(), c.delimiter.end()), wide));
        EXPECT_EQ(c.pieces.size(), wide.size());
    }
}

TEST(StringUtilities, SplitLeavingOutEmptyPieces)
{
    // Unlike Split, SplitSemicolons replaces what the list held: "old" is gone afterwards, and an
    // empty text leaves the list empty.
    std::list<std::wstring> pieces{L"old"};
    SplitSemicolons(L";a;;b;", pieces);
    EXPECT_EQ((std::list<std::wstring>{L"a", L"b"}), pieces);
    SplitSemicolons(L"", pieces);
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), SplitByChar("a,,b,", ','));
    EXPECT_EQ((std::vector<std::string>{"abc"}), SplitByChar("abc", ','));
    EXPECT_TRUE(SplitByChar(",,", ',').empty());
}
