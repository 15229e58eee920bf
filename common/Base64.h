// Base64 (RFC 4648 alphabet, "=" padding) between the bytes of one MemoryBuffer and the
// text in another. Both read the source from its position on and write the destination
// at its position. Plain C++ (no windows.h).
#pragma once

class MemoryBuffer;

// Lines of 60 characters (45 bytes), each followed by CR LF.
const int kBase64NoBreakAfterFullLines = 0x1;  // flag bit 0
const int kBase64NoBreakAfterLastLine = 0x2;   // flag bit 1

// False when the destination takes fewer bytes than a line holds.
bool Base64Encode(MemoryBuffer& source, MemoryBuffer& destination, int flags);
// Skips blanks, tabs, CR and LF; stops at the end or at the first other character outside
// the alphabet ("=" included). False only when the destination cannot take the bytes.
bool Base64Decode(MemoryBuffer& source, MemoryBuffer& destination);
