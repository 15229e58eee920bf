// Tests of text that comes from the device before it names anything on the PC or on the
// device: a device entry's name as a local file name, a typed path, a PIN text. Pure
// functions (no windows.h), so they also build natively for a fuzzer.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

namespace deviceshell {

// The longest name one part of a local path may have.
const size_t LOCAL_NAME_MAX = 255;

// Why a name cannot be one part of a local path, for the message that refuses it.
enum LocalNameFault
{
    NAME_OK,
    NAME_EMPTY,
    NAME_TOO_LONG,
    NAME_DOTS,              // "." or ".."
    NAME_CONTROL_CHARACTER,
    NAME_BAD_CHARACTER,     // one of \ / : * ? " < > |
    NAME_BAD_END,           // a final '.' or blank
    NAME_RESERVED           // a reserved device name
};

// True when name can be one part of a local path and mean only itself: not empty, at most
// LOCAL_NAME_MAX characters, no control character and none of \ / : * ? " < > |, not "."
// or "..", no final '.' or blank, and not a reserved device name (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, COM and LPT with a superscript digit, CONIN$, CONOUT$) with or without an
// extension.
bool IsSafeLocalName(const std::u16string& name);
// The first of those rules that name breaks, in that order; NAME_OK when it keeps them all.
LocalNameFault LocalNameFaultOf(const std::u16string& name);

// A typed path cut at '/' and '\' into names, each of which must pass IsSafeLocalName;
// empty parts (doubled or outer separators) are skipped. absolute is set when the text
// began with a separator. False for text that names nothing or holds a bad part.
bool SplitTypedPath(const std::u16string& text, std::vector<std::u16string>* parts, bool* absolute);

// A PIN text read strictly: "0x" or "0X" and 1 to 8 hexadecimal digits, or 1 to 10 decimal
// digits of a 32-bit value; nothing before or after. False for anything else and for 0.
bool ParsePinText(const std::u16string& text, uint32_t* pin);

} // namespace deviceshell
