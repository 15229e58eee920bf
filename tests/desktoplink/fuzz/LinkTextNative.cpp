// The link's text conversions for the native fuzz build: ASCII kept, anything else '?',
// as a code page without the character would give.
#include "desktoplink/LinkText.h"

bool NarrowLinkText(const Utf16Unit* text, size_t count, SecretBytes& out)
{
    for (size_t i = 0; i < count && text[i]; ++i)
    {
        const char c = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
        out.Append(&c, 1);
    }
    return true;
}

LinkWideText WidenLinkText(const char* text, size_t count)
{
    LinkWideText wide;
    for (size_t i = 0; i < count && text[i]; ++i)
        wide.push_back(static_cast<unsigned char>(text[i]) < 0x80 ? static_cast<Utf16Unit>(text[i]) : Utf16Unit('?'));
    return wide;
}
