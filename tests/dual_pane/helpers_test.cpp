// The shared helpers: trace lines, system-error texts and strings from the resource instance.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "dual_pane/TrovanaHelpers.h"
#include "trovana_resource_catalog.h"

namespace {

using trovana::FormatTraceLine;
using trovana::TRACE_LINE_MAX;

// Calls the shared helper functions with fixed inputs and compares whole results. The formatting
// and error-text cases carry nothing from one to the next. The resource case swaps the module that
// strings are loaded from and puts the old one back, and the allocator case fetches the shell's
// allocator and releases it, so later cases start as these did. The two library cases load one
// resource file, whose name comes from the environment.
TEST(TraceLine, PrefixTextAndLineEnd)
{
    EXPECT_EQ(FormatTraceLine(0x1A2B, L"Cache: %s %d %d", L"key", 3, 7), L"[0x1A2B]Cache: key 3 7\n");
    EXPECT_EQ(FormatTraceLine(0, L""), L"[0x0]\n");
    EXPECT_EQ(FormatTraceLine(5, L"narrow %hs", "text"), L"[0x5]narrow text\n");
}

TEST(TraceLine, LongTextIsCutAndStillEndsTheLine)
{
    // The prefix [0xABCDEF01] takes 12 characters, and the line feed and the terminating null take
    // two more, so text of up to TRACE_LINE_MAX - 14 characters fits. The four lengths here are
    // over that and must be cut.
    for (size_t length : {TRACE_LINE_MAX - 12, TRACE_LINE_MAX - 11, TRACE_LINE_MAX, 3 * TRACE_LINE_MAX}) {
        std::wstring text(length, L'x');
        std::wstring line = FormatTraceLine(0xABCDEF01, L"%s", text.c_str());
        SCOPED_TRACE(length);
        EXPECT_LE(line.size() + 1, TRACE_LINE_MAX);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), L'\n');
        EXPECT_EQ(line.compare(0, 12, L"[0xABCDEF01]"), 0);
        // The first line feed is also the last character, so the cut leaves exactly one.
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
    // Bit 29 is set, which Windows keeps for application-defined codes, so the system has no text
    // for this one.
    EXPECT_EQ(trovana::SystemErrorText(0x2000BEEF), L"Unknown Error");
}

// The resource library of this build, named by the test's environment.
std::wstring ProductLibrary()
{
    wchar_t path[MAX_PATH] = {};
    // The call gives 0 when the variable is not set; the plain file name is then left to the
    // loader's search path.
    if (!::GetEnvironmentVariableW(L"VMO_PRODUCT_DLL", path, MAX_PATH))
        return L"Product.dll";
    return path;
}

TEST(ResourceString, ComesFromTheResourceLibraryOnceLoaded)
{
    EXPECT_EQ(trovana::LoadResString(10003), L"Program's own title");
    EXPECT_EQ(trovana::LoadResString(4321), L"");

    HMODULE product = ::LoadLibraryW(ProductLibrary().c_str());
    ASSERT_NE(product, nullptr);
    // The previous instance is kept because it must be back in place before FreeLibrary, or later
    // lookups would use an unloaded module.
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

TEST(ResourceLibrary, HoldsEveryStringAndDialogInEveryLanguage)
{
    HMODULE product = ::LoadLibraryW(ProductLibrary().c_str());
    ASSERT_NE(product, nullptr);
    for (unsigned short language : trovana_resources::kLanguages) {
        SCOPED_TRACE(language);
        // For id 10003 the block is 10003 / 16 + 1 = 626, which holds ids 10000 to 10015.
        for (unsigned short id : trovana_resources::kStringIds) {
            // Strings live in blocks of 16, block n holding ids 16(n-1) to 16n-1.
            HRSRC block = ::FindResourceExW(product, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
            EXPECT_NE(block, nullptr) << id;
        }
        for (unsigned short id : trovana_resources::kDialogIds)
            EXPECT_NE(::FindResourceExW(product, RT_DIALOG, MAKEINTRESOURCEW(id), language), nullptr) << id;
    }
    // The library has no code to run.
    IMAGE_DOS_HEADER* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(product);
    // The module handle is the address the image is mapped at, and e_lfanew is an offset from it.
    IMAGE_NT_HEADERS* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(reinterpret_cast<BYTE*>(product) + dos->e_lfanew);
    EXPECT_EQ(nt->OptionalHeader.AddressOfEntryPoint, 0u);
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
