// Narrow text through the process's ANSI code page. Registered under 1252, 932 and
// 1251 (LC_ALL under wine); a case written for one page skips under the others.
#include "common/CodePageConversion.h"
#include "common/StringBlock.h"
#include "common/VMOString.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

using vmo::VMOString;

#define REQUIRE_ANSI_CODE_PAGE(page)                                                      \
    do {                                                                                  \
        if (GetACP() != (page))                                                           \
            GTEST_SKIP() << "needs ANSI code page " << (page) << ", this is " << GetACP(); \
    } while (0)

namespace {

std::wstring Text(const VMOString& s)
{
    return s.GetWide() != nullptr ? std::wstring(s.GetWide()) : std::wstring(L"<null>");
}

// Releases a string block at the end of a scope.
struct Block
{
    explicit Block(void* p) : p(p) {}
    ~Block() { vmo::FreeStringBlock(p); }
    void* p;
};

} // namespace

TEST(ConversionCodePage, IsTheThreadsAnsiCodePage)
{
    EXPECT_EQ(static_cast<unsigned>(CP_THREAD_ACP), vmo::ConversionCodePage());
    EXPECT_EQ(GetACP() == 1252, vmo::IsAnsiCodePage1252());
}

TEST(ConversionCodePage, FollowsTheThreadLocale)
{
    const LCID old = GetThreadLocale();
    ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT)));
    Block cyrillic(vmo::CodePageToWideBlock("\xC0\xE1", -1, vmo::ConversionCodePage()));
    ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_GREEK, SUBLANG_DEFAULT), SORT_DEFAULT)));
    Block greek(vmo::CodePageToWideBlock("\xC1", -1, vmo::ConversionCodePage()));
    SetThreadLocale(old);
    ASSERT_NE(nullptr, cyrillic.p);
    ASSERT_NE(nullptr, greek.p);
    EXPECT_EQ(L"\u0410\u0431", std::wstring(static_cast<wchar_t*>(cyrillic.p)));
    EXPECT_EQ(L"\u0391", std::wstring(static_cast<wchar_t*>(greek.p)));
}

// A character may need more than two bytes (a UTF-8 page): the output is sized by the
// platform, not guessed.
TEST(CodePageBlocks, WideToMultiByteFitsWideCharacters)
{
    Block all(vmo::WideToCodePageBlock(L"\u65E5\u672C\u8A9E", -1, CP_UTF8));
    ASSERT_NE(nullptr, all.p);
    EXPECT_STREQ("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", static_cast<char*>(all.p));
    EXPECT_EQ(10u, vmo::StringBlockSize(all.p)); // exactly the text and its terminator

    Block counted(vmo::WideToCodePageBlock(L"\u65E5\u672C\u8A9E", 2, CP_UTF8));
    ASSERT_NE(nullptr, counted.p);
    EXPECT_STREQ("\xE6\x97\xA5\xE6\x9C\xAC", static_cast<char*>(counted.p));

    Block back(vmo::CodePageToWideBlock("\xE6\x97\xA5\xF0\x9F\x98\x80", -1, CP_UTF8));
    ASSERT_NE(nullptr, back.p);
    EXPECT_EQ(L"\u65E5\U0001F600", std::wstring(static_cast<wchar_t*>(back.p)));
}

TEST(CodePageBlocks, EmptyNullAndRefused)
{
    Block empty(vmo::WideToCodePageBlock(L"abc", 0, 1252));
    ASSERT_NE(nullptr, empty.p);
    EXPECT_STREQ("", static_cast<char*>(empty.p));
    Block emptyWide(vmo::CodePageToWideBlock("", -1, 1252));
    ASSERT_NE(nullptr, emptyWide.p);
    EXPECT_EQ(0, static_cast<wchar_t*>(emptyWide.p)[0]);
    EXPECT_EQ(nullptr, vmo::CodePageToWideBlock(nullptr, -1, 1252));
    EXPECT_EQ(nullptr, vmo::WideToCodePageBlock(nullptr, -1, 1252));
    EXPECT_EQ(nullptr, vmo::CodePageToWideBlock("abc", -1, 12345)); // no such code page
    EXPECT_EQ(nullptr, vmo::WideToCodePageBlock(L"abc", -1, 12345));
}

// Under 1252 narrow text goes through our own table, which differs from the platform's
// at the five undefined bytes.
TEST(AnsiCodePage1252, NarrowTextUsesOurTable)
{
    REQUIRE_ANSI_CODE_PAGE(1252u);
    VMOString s;
    s = "\x80\x81\x8D\x9D";
    EXPECT_EQ(L"\u20AC\uFFFD\uFFFD\uFFFD", Text(s));
    s += "\x9F";
    EXPECT_EQ(L"\u20AC\uFFFD\uFFFD\uFFFD\u0178", Text(s));
    EXPECT_STREQ("\x80\x81\x81\x81\x9F", s.GetAnsi());
    EXPECT_EQ(s.GetWindows1252(), s.GetAnsi());

    VMOString chinese(L"a\u4E2D");
    EXPECT_STREQ("a?", chinese.GetAnsi());
    EXPECT_EQ(2, chinese.GetAnsiLength());
    EXPECT_EQ(L"\uFFFD", std::wstring(s.SetAnsi("\x90")));
    EXPECT_EQ(L"\u20AC", std::wstring(s.SetAnsi("\x80x", 1)));
}

TEST(AnsiCodePage932, NarrowTextUsesTheCodePage)
{
    REQUIRE_ANSI_CODE_PAGE(932u);
    const char nihon[] = "\x93\xFA\x96\x7B"; // two double-byte characters
    VMOString s;
    s = nihon;
    EXPECT_EQ(L"\u65E5\u672C", Text(s));
    EXPECT_STREQ(nihon, s.GetAnsi());
    EXPECT_EQ(4, s.GetAnsiLength());
    EXPECT_STREQ("??", s.GetWindows1252());
    EXPECT_EQ(0, s.Compare(nihon, false));

    // A trail byte equal to '\' belongs to its character.
    s = "\x95\x5C";
    EXPECT_EQ(L"\u8868", Text(s));
    EXPECT_EQ(1, s.SetBytes(nihon, 2, false));
    EXPECT_EQ(L"\u65E5", Text(s));
    EXPECT_EQ(L"\u65E5\u672C", std::wstring(s.SetAnsi(nihon)));
    EXPECT_EQ(L"\u65E5", std::wstring(s.SetAnsi(nihon, 2)));

    EXPECT_EQ(3, s.Format("%s!", nihon));
    EXPECT_EQ(L"\u65E5\u672C!", Text(s));
    s.Append(nihon, false);
    EXPECT_EQ(L"\u65E5\u672C!\u65E5\u672C", Text(s));
    VMOString fromAnsi(s.GetAnsi(), false);
    EXPECT_EQ(Text(s), Text(fromAnsi));
}

TEST(AnsiCodePage1251, NarrowTextUsesTheCodePage)
{
    REQUIRE_ANSI_CODE_PAGE(1251u);
    VMOString s;
    s = "\xC0\xE1\x80"; // not the euro sign: the Windows-1252 flag is clear
    EXPECT_EQ(L"\u0410\u0431\u0402", Text(s));
    EXPECT_STREQ("\xC0\xE1\x80", s.GetAnsi());
    EXPECT_STREQ("???", s.GetWindows1252());
    EXPECT_TRUE(s.NeedsUnicode());
    s += "\xFF";
    EXPECT_EQ(L"\u0410\u0431\u0402\u044F", Text(s));
    EXPECT_EQ(0, s.Compare("\xC0\xE1\x80\xFF", false));
    EXPECT_EQ(0, VMOString(L"\u20AC").Compare("\x88", false)); // 1251 has the euro at 0x88
    EXPECT_EQ(0, VMOString(L"\u20AC").Compare("\x80", true));
}
