// Request paths of the simulated device's file service: percent-decoding, and the
// confinement of every path to the card folder.
#pragma once

#include <windows.h>
#include <string>

namespace sim {

// Decodes '%' and exactly two hexadecimal digits; false for a broken escape or a zero byte.
bool UnescapeRequestPath(const std::string& escaped, std::string* bytes);
// Escapes every byte but letters, digits and "-_.!~*'()/" as '%' and two upper-case digits.
std::string EscapePath(const std::string& bytes);

enum PathKind { PATH_DEVICE_ROOT, PATH_CARD_ROOT, PATH_IN_CARD };

struct CardPath
{
    PathKind kind;
    std::wstring relative;    // segments below the card joined by '\', empty for the card root
    std::wstring devicePath;  // "/", "/<card>" or "/<card>/a/b" without a final '/'
};

// Reads a decoded path (8-bit text of the PC's ANSI code page). 0 when it names the
// device root, the card or an item below it; else the refusal's status (400 for a path
// that is not acceptable, 404 for a top-level name that is not the card's) and details.
ULONG ResolveCardPath(const std::string& bytes, const std::wstring& cardName, CardPath* path,
                      ULONG* details);

// The PC path of an item of the card; false when it would not lie inside the folder.
bool LocalPathOf(const std::wstring& cardFolder, const CardPath& path, std::wstring* local);

// Wide text from 8-bit text of the ANSI code page and back; false when a character does
// not convert exactly.
bool AnsiToWide(const std::string& bytes, std::wstring* text);
bool WideToAnsi(const std::wstring& text, std::string* bytes);

} // namespace sim
