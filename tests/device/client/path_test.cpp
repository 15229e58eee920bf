// Device paths and their wire forms.
#include <gtest/gtest.h>

#include <locale.h>
#include <windows.h>

#include <string>

#include "device/DeviceFileAccess.h"
#include "device/DevicePath.h"

namespace {

std::wstring W(const vmo::VMOString& s)
{
    return wide_of(s);
}

// Restores the C runtime locale when the test ends.
class LocaleScope
{
public:
    // Calling setlocale with a null name only asks for the current locale. The text it returns may
    // be overwritten by the next call, so it is copied before the locale is changed.
    explicit LocaleScope(const char* name)
    {
        const char* old = setlocale(LC_ALL, nullptr);
        m_old = old ? old : "C";
        // An unknown name gives null and leaves the locale as it was; the tests check ok() so that
        // they do not run under the wrong one.
        m_ok = setlocale(LC_ALL, name) != nullptr;
    }
    // The locale belongs to the whole process, so without this the tests that run later would
    // inherit it.
    ~LocaleScope() { setlocale(LC_ALL, m_old.c_str()); }
    bool ok() const { return m_ok; }

private:
    std::string m_old;
    bool m_ok;
};

// One input with its wire form under two locales. The results differ only for letters outside
// ASCII.
struct EscapeCase
{
    const wchar_t* input;
    const char* c_locale;      // expected under the "C" locale
    const char* western;       // expected under a Windows-1252 locale
};

// The rows show trimming of outer blanks, the leading slash that is added when missing, and which
// marks pass unescaped. An empty or blank input becomes "/".
const EscapeCase kEscapes[] = {
    {L"", "/", "/"},
    {L"   ", "/", "/"},
    {L"SDCard", "/SDCard", "/SDCard"},
    {L"/SDCard/My Pictures", "/SDCard/My%20Pictures", "/SDCard/My%20Pictures"},
    {L"  /SDCard/x  ", "/SDCard/x", "/SDCard/x"},
    {L"/a~b'c", "/a~b'c", "/a~b'c"},
    {L"/a#b%c", "/a%23b%25c", "/a%23b%25c"},
    {L"/-_.!~*'()\\/", "/-_.!~*'()\\/", "/-_.!~*'()\\/"},
    {L"/a\nb", "/a%0Ab", "/a%0Ab"},
    {L"/a+b&c=d", "/a%2Bb%26c%3Dd", "/a%2Bb%26c%3Dd"},
    // Letters beyond ASCII count as letters only in a locale that says so.
    {L"/b\u00E4r", "/b%E4r", "/b\xE4r"},
};

TEST(DevicePathEscape, TableUnderTheCLocale)
{
    // The expected byte E4 for the last row is that of code page 1252. With another system code
    // page the table would not apply, so the test stops here.
    ASSERT_EQ(1252u, GetACP());
    LocaleScope scope("C");
    ASSERT_TRUE(scope.ok());
    for (const EscapeCase& c : kEscapes) {
        bool exact = false;
        EXPECT_EQ(c.c_locale, escape_path(c.input, &exact)) << "input: " << testing::PrintToString(std::wstring(c.input));
        // Blanks trimmed after the last name would make the line name another item.
        const std::wstring input(c.input);
        // Only blanks after a name count. "  /SDCard/x  " is reported as inexact, while "   " has
        // no name to lose, becomes "/" and stays exact.
        const bool trailing = input.find_last_not_of(L' ') != std::wstring::npos && input.back() == L' ';
        EXPECT_EQ(!trailing, exact) << "input: " << testing::PrintToString(input);
    }
}

TEST(DevicePathEscape, TableUnderAWindows1252Locale)
{
    ASSERT_EQ(1252u, GetACP());
    // In this locale the byte E4 is a letter, so it is sent as it is instead of as %E4.
    LocaleScope scope("English_United States.1252");
    ASSERT_TRUE(scope.ok());
    for (const EscapeCase& c : kEscapes)
        EXPECT_EQ(c.western, escape_path(c.input)) << "input: " << testing::PrintToString(std::wstring(c.input));
}

TEST(DevicePathEscape, CharactersWithoutAnExactByteAreReported)
{
    // Best-fit mapping would turn these into '/' or '?', naming another item.
    const wchar_t* const lossy[] = {L"/SDCard/a\uFF0Fb", L"/SDCard/a\u2215b", L"/SDCard/\u4E2D",
                                    L"/SDCard/trail.txt "};
    for (const wchar_t* path : lossy) {
        // Starts as true, so the check below passes only if the function itself reports the loss.
        bool exact = true;
        escape_path(path, &exact);
        EXPECT_FALSE(exact) << testing::PrintToString(std::wstring(path));
    }
}

// Damaged escapes are read leniently rather than refused. A stray percent sign vanishes, as in
// "%%41", which gives "A"; an escape cut short at the end is dropped; and a bad second digit ends
// the number, so "%4G" is the character 4.
TEST(DevicePathUnescape, Table)
{
    const struct
    {
        const char* input;
        const wchar_t* expected;
    } cases[] = {
        {"/a%20b", L"/a b"},
        {"/a%2", L"/a"},
        {"%%41", L"A"},
        {"", L""},
        {"   ", L""},
        {"  /x  ", L"/x"},
        {"/a%4G", L"/a\x04"},
        {"/a%E4", L"/a\u00E4"},
        {"/a%G1b", L"/a"},      // reads as 0: the zero byte ends the text
        {"/a%2f%2F", L"/a//"},
        {"/a%%%41", L"/aA"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::wstring(c.expected), W(unescape_path(c.input))) << "input: " << c.input;
}

// Splitting ignores a closing slash and needs a leading one once outer blanks are gone, so "abc/"
// fails. The parent of a top-level item is empty, not "/".
TEST(DevicePathParts, SplitNameAndTopLevel)
{
    const struct
    {
        const wchar_t* path;
        bool ok;
        const wchar_t* parent;
        const wchar_t* name;
    } splits[] = {
        {L"/SDCard/DCIM/a.jpg", true, L"/SDCard/DCIM", L"a.jpg"},
        {L"/SDCard/DCIM/", true, L"/SDCard", L"DCIM"},
        {L"/a", true, L"", L"a"},
        {L"/", false, L"", L""},
        {L"", false, L"", L""},
        {L"abc", false, L"", L""},
        {L"abc/", false, L"", L""},
        {L" /x /y", true, L"/x", L"y"},
    };
    for (const auto& c : splits) {
        // Both outputs start as junk: on failure they must be emptied, not left as they were.
        vmo::VMOString parent(L"junk");
        vmo::VMOString name(L"junk");
        EXPECT_EQ(c.ok, split_device_path(c.path, &parent, &name)) << testing::PrintToString(std::wstring(c.path));
        EXPECT_EQ(std::wstring(c.parent), W(parent)) << testing::PrintToString(std::wstring(c.path));
        EXPECT_EQ(std::wstring(c.name), W(name)) << testing::PrintToString(std::wstring(c.path));
    }

    // The top level always gets a leading slash unless the input is empty. For the name, a longer
    // text without a slash gives nothing, as with "DCIM", while a text of one character comes back
    // as it is, be it "x" or "/".
    const struct
    {
        const wchar_t* path;
        const wchar_t* name;
        const wchar_t* top;
    } parts[] = {
        {L"/SDCard/DCIM/", L"DCIM", L"/SDCard"},
        {L"DCIM", L"", L"/DCIM"},
        {L"/SDCard/DCIM/a.jpg", L"a.jpg", L"/SDCard"},
        {L"/", L"/", L"/"},
        {L"x", L"x", L"/x"},
        {L"", L"", L""},
        {L"/SDCard", L"SDCard", L"/SDCard"},
    };
    for (const auto& c : parts) {
        EXPECT_EQ(std::wstring(c.name), W(device_name_of(c.path))) << testing::PrintToString(std::wstring(c.path));
        EXPECT_EQ(std::wstring(c.top), W(top_level_of(c.path))) << testing::PrintToString(std::wstring(c.path));
    }
    // Every slash goes, the inner ones included, and not just those at the ends.
    EXPECT_EQ(L"abc", W(strip_slashes(L"/a/b/c/")));
}

TEST(DevicePathParts, JoinTrimValidity)
{
    // Exactly one slash ends up between the parts, whichever side brought it. If one part is null
    // or empty the other is returned unchanged, so "DCIM" alone gains no leading slash.
    const struct
    {
        const wchar_t* first;
        const wchar_t* second;
        const wchar_t* joined;
    } joins[] = {
        {L"/SDCard/", L"/DCIM", L"/SDCard/DCIM"},
        {L"/SDCard", L"DCIM", L"/SDCard/DCIM"},
        {L"", L"DCIM", L"DCIM"},
        {nullptr, L"DCIM", L"DCIM"},
        {L"/SDCard", nullptr, L"/SDCard"},
        {L"/SDCard/", L"DCIM", L"/SDCard/DCIM"},
        {L"/SDCard", L"/DCIM", L"/SDCard/DCIM"},
        {L"/", L"SDCard", L"/SDCard"},
    };
    for (const auto& c : joins)
        EXPECT_EQ(std::wstring(c.joined), W(join_device_path(c.first, c.second)));

    EXPECT_EQ(L"a b", W(trim_blanks(vmo::VMOString(L"  a b  "))));
    // A tab is not a blank here: trimming stops at it and keeps it.
    EXPECT_EQ(L"\ta\t", W(trim_blanks(vmo::VMOString(L" \ta\t "))));  // blanks only
    EXPECT_EQ(L"", W(trim_blanks(vmo::VMOString(L"   "))));
    EXPECT_EQ("x", trim_blanks(std::string("  x ")));

    // Slashes may be missing or present, but a path of nothing but blanks is as invalid as an
    // empty one.
    const struct
    {
        const wchar_t* path;
        bool valid;
    } validity[] = {
        {L"   ", false}, {L"", false},           {L"/SDCard/a:b", false}, {L"SDCard", true},
        {L"/a<b", false}, {L"/a>b", false},      {L"/a\"b", false},       {L"/a\\b", false},
        {L"/a|b", false}, {L"/a*b", false},      {L"/a?b", false},        {L"/SDCard/My Pictures", true},
    };
    for (const auto& c : validity)
        EXPECT_EQ(c.valid, is_valid_device_path(c.path)) << testing::PrintToString(std::wstring(c.path));
}

// Only capital R and H count, wherever they stand in the text; other letters are ignored.
// DFO_NORMAL stands for neither and is not combined with the other two.
TEST(DevicePathParts, AttributeFlagsAndEntryNames)
{
    EXPECT_EQ(DFO_NORMAL, attribute_flags(L"rh"));
    EXPECT_EQ(DFO_READONLY | DFO_HIDDEN, attribute_flags(L"RH"));
    EXPECT_EQ(DFO_READONLY, attribute_flags(L"AR"));
    EXPECT_EQ(DFO_HIDDEN, attribute_flags(L"xHx"));
    EXPECT_EQ(DFO_NORMAL, attribute_flags(L""));

    // An entry name is a single part of a path, so a slash is refused here although paths may hold
    // it. Control characters are refused too.
    const wchar_t* const unsafe[] = {L"", L".", L"..", L"a\\b", L"c:", L"a\x01", L"a\x1F", L"a<", L"a>",
                                     L"a\"", L"a|", L"a?", L"a*", L"a/b"};
    for (const wchar_t* name : unsafe)
        EXPECT_FALSE(is_safe_entry_name(name)) << testing::PrintToString(std::wstring(name));
    // Only names of exactly one or two dots are special; three dots, or a dot in front of a name,
    // are ordinary.
    const wchar_t* const safe[] = {L"a.jpg", L"...", L".hidden", L"My Pictures", L"b\u00E4r"};
    for (const wchar_t* name : safe)
        EXPECT_TRUE(is_safe_entry_name(name)) << testing::PrintToString(std::wstring(name));
}

} // namespace
