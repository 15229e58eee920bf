// The link's text conversions through the conversion code page, in wiped blocks.
#include "desktoplink/LinkText.h"

#include "common/CodePageConversion.h"
#include "common/StringBlock.h"

bool NarrowLinkText(const Utf16Unit* text, size_t count, SecretBytes& out)
{
    // Empty text succeeds and leaves out unchanged, so false means a failed conversion.
    if (count == 0)
        return true;
    char* narrow = vmo::WideToCodePageBlock(text, static_cast<int>(count), vmo::ConversionCodePage());
    if (!narrow)
        return false;
    // Measured afresh because one unit can become several bytes in a multi-byte code page.
    out.Append(narrow, strlen(narrow));
    vmo::FreeStringBlock(narrow);
    return true;
}

LinkWideText WidenLinkText(const char* text, size_t count)
{
    if (count == 0)
        return LinkWideText();
    wchar_t* wide = vmo::CodePageToWideBlock(text, static_cast<int>(count), vmo::ConversionCodePage());
    // A failed conversion looks the same to the caller as empty input.
    if (!wide)
        return LinkWideText();
    LinkWideText result(wide);
    vmo::FreeStringBlock(wide);
    return result;
}
