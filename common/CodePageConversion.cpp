/*
 * Chooses a code page and converts text both ways by the same steps: measure, allocate, convert,
 * terminate. The two conversions mirror each other, so a change to one usually belongs in the
 * other. Null text gives null, whereas empty text gives a block holding just a terminator.
 */
#include "common/CodePageConversion.h"

#include "common/StringBlock.h"

#include <windows.h>

namespace vmo {

unsigned int ConversionCodePage()
{
    // Windows 2000 (5.0) introduced CP_THREAD_ACP; decided once.
    static const bool hasThreadAcp = LOBYTE(LOWORD(GetVersion())) >= 5;
    if (hasThreadAcp)
        return CP_THREAD_ACP;
    wchar_t digits[8] = {};
    // The locale reports its code page as decimal text: "1252" builds up as 1, 12, 125, 1252. A
    // value of 0 falls through to the process's code page.
    if (GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, digits, 8) > 0) {
        unsigned int codePage = 0;
        for (const wchar_t* p = digits; *p >= L'0' && *p <= L'9'; ++p)
            codePage = codePage * 10 + static_cast<unsigned int>(*p - L'0');
        if (codePage != 0)
            return codePage;
    }
    return GetACP();
}

bool IsAnsiCodePage1252()
{
    return GetACP() == 1252;
}

wchar_t* CodePageToWideBlock(const char* text, int count, unsigned int codePage)
{
    if (text == nullptr)
        return nullptr;
    // Handled apart because the platform call treats a length of 0 as an error.
    if (count == 0) {
        wchar_t* empty = AllocateWideBlock(1);
        empty[0] = 0;
        return empty;
    }
    // With count -1 the platform counts and converts the terminator as well.
    const int needed = MultiByteToWideChar(codePage, 0, text, count, nullptr, 0);
    if (needed <= 0)
        return nullptr;
    // "abc" needs 4 units either way: with count -1 the platform reports 4, with count 3 it
    // reports 3 and one is added.
    const size_t units = static_cast<size_t>(needed) + (count < 0 ? 0 : 1);
    wchar_t* block = AllocateWideBlock(units);
    if (MultiByteToWideChar(codePage, 0, text, count, block, needed) != needed) {
        FreeStringBlock(block);
        return nullptr;
    }
    block[units - 1] = 0;
    return block;
}

char* WideToCodePageBlock(const wchar_t* text, int count, unsigned int codePage)
{
    if (text == nullptr)
        return nullptr;
    if (count == 0) {
        char* empty = AllocateNarrowBlock(1);
        empty[0] = 0;
        return empty;
    }
    const int needed = WideCharToMultiByte(codePage, 0, text, count, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return nullptr;
    const size_t bytes = static_cast<size_t>(needed) + (count < 0 ? 0 : 1);
    char* block = AllocateNarrowBlock(bytes);
    // The last two arguments must be null for UTF-8, where the platform rejects a default
    // character.
    if (WideCharToMultiByte(codePage, 0, text, count, block, needed, nullptr, nullptr) != needed) {
        FreeStringBlock(block);
        return nullptr;
    }
    block[bytes - 1] = 0;
    return block;
}

} // namespace vmo
