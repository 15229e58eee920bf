// The shared helpers: trace lines, system-error texts and strings from the resource instance.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "dual_pane/TrovanaHelpers.h"

namespace {

using trovana::FormatTraceLine;
using trovana::TRACE_LINE_MAX;

TEST(TraceLine, PrefixTextAndLineEnd)
{
    EXPECT_EQ(FormatTraceLine(0x1A2B, L"Cache: %s %d %d", L"key", 3, 7), L"[0x1A2B]Cache: key 3 7\n");
    EXPECT_EQ(FormatTraceLine(0, L""), L"[0x0]\n");
    EXPECT_EQ(FormatTraceLine(5, L"narrow %hs", "text"), L"[0x5]narrow text\n");
}

TEST(TraceLine, LongTextIsCutAndStillEndsTheLine)
{
    for (size_t length : {TRACE_LINE_MAX - 12, TRACE_LINE_MAX - 11, TRACE_LINE_MAX, 3 * TRACE_LINE_MAX}) {
        std::wstring text(length, L'x');
        std::wstring line = FormatTraceLine(0xABCDEF01, L"%s", text.c_str());
        SCOPED_TRACE(length);
        EXPECT_LE(line.size() + 1, TRACE_LINE_MAX);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), L'\n');
        EXPECT_EQ(line.compare(0, 12, L"[0xABCDEF01]"), 0);
        EXPECT_EQ(line.find(L'\n'), line.size() - 1);
    }
    // A text that fits exactly is not cut.
    std::wstring fits(TRACE_LINE_MAX - 5 - 2, L'y');
    EXPECT_EQ(FormatTraceLine(1, L"%s", fits.c_str()), L"[0x1]" + fits + L"\n");
}

TEST(SystemError, KnownCodeHasTextUnknownCodeHasFallback)
{
    std::wstring known = trovana::SystemErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(known.empty());
    EXPECT_NE(known, L"Unknown Error");
    EXPECT_EQ(trovana::SystemErrorText(0x2000BEEF), L"Unknown Error");
}

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

TEST(ResourceString, ComesFromTheResourceLibraryOnceLoaded)
{
    EXPECT_EQ(trovana::LoadResString(10003), L"Program's own title");
    EXPECT_EQ(trovana::LoadResString(4321), L"");

    HMODULE product = ::LoadLibraryW((ProgramFolder() + L"Product.dll").c_str());
    ASSERT_NE(product, nullptr);
    HINSTANCE old = trovana::SetResourceInstance(product);
    EXPECT_EQ(trovana::ResourceInstance(), product);
    EXPECT_EQ(trovana::LoadResString(10003), L"Quillon Trovana");
    EXPECT_EQ(trovana::LoadResString(9002), L"Error");
    // The library's own absences are not filled from the program file.
    EXPECT_EQ(trovana::LoadResString(4321), L"");
    trovana::SetResourceInstance(old);
    EXPECT_EQ(trovana::LoadResString(10003), L"Program's own title");
    ::FreeLibrary(product);
}

TEST(ShellAllocator, FetchedOnceAndReleased)
{
    EXPECT_EQ(trovana::FetchShellAllocator(), S_OK);
    IMalloc* first = trovana::ShellAllocator();
    ASSERT_NE(first, nullptr);
    void* p = first->Alloc(16);
    EXPECT_NE(p, nullptr);
    first->Free(p);
    trovana::ReleaseShellAllocator();
    EXPECT_EQ(trovana::ShellAllocator(), nullptr);
}

}  // namespace
