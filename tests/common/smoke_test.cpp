// The toolchain and the wine harness: programs run, and the C runtime's wide printf
// keeps the Windows meanings that every format text of the system relies on.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include <cwchar>

TEST(Platform, WideFormatKeepsWindowsMeanings)
{
    wchar_t buf[64];
    int n = _snwprintf(buf, 64, L"%s|%S|%I64d", L"abc", "def", (long long)-5000000000LL);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(L"abc|def|-5000000000", buf);
}
