// Narrow and wide text of the desktop-link messages, with the conversion code page on
// Windows (a plain ASCII mapping in the native fuzz build). No windows.h.
#pragma once

#include <stddef.h>

#include <string>

#include "common/TextConversion.h"
#include "desktoplink/SecretBytes.h"

typedef std::basic_string<Utf16Unit> LinkWideText;

// Appends the narrow form of count units of text to out (no terminator); false when the
// platform refuses the conversion.
bool NarrowLinkText(const Utf16Unit* text, size_t count, SecretBytes& out);
// The wide form of count bytes of narrow text.
LinkWideText WidenLinkText(const char* text, size_t count);
