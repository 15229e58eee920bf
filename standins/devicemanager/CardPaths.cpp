/*
 * Request paths are turned into PC paths in stages, and each stage refuses what the next could
 * misread. UnescapeRequestPath yields raw bytes, ResolveCardPath converts them to wide text,
 * checks every segment and matches the first one to the card's name, and LocalPathOf joins the
 * rest to the card folder and checks the result once more. Decoding has to come first, so that an
 * escaped slash or dot is judged like a plain one. EscapePath and WideToAnsi work in the opposite
 * direction.
 */
#include "standins/devicemanager/CardPaths.h"

#include <vector>

#include "standins/devicemanager/DftpDetails.h"

namespace sim {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only the part before the first dot counts, without its trailing blanks: "nul .tar.gz" is cut to
// "nul" and refused, while "COM10" has five characters and passes.
bool IsReservedName(const std::wstring& segment)
{
    // Windows maps these names to devices in every folder, with any extension.
    std::wstring base = segment.substr(0, segment.find(L'.'));
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    static const wchar_t* const fixed[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* name : fixed)
        if (_wcsicmp(base.c_str(), name) == 0)
            return true;
    // Windows counts the superscript digits one to three as port numbers too.
    if (base.size() == 4 && (_wcsnicmp(base.c_str(), L"COM", 3) == 0 || _wcsnicmp(base.c_str(), L"LPT", 3) == 0) &&
        ((base[3] >= L'1' && base[3] <= L'9') || base[3] == 0x00B9 || base[3] == 0x00B2 || base[3] == 0x00B3))
        return true;
    return false;
}

bool IsAcceptableSegment(const std::wstring& segment)
{
    if (segment.empty() || segment == L"." || segment == L".." || segment.size() > 255)
        return false;
    for (wchar_t c : segment) {
        if (c < 0x20 || c == 0x7F)
            return false;
        // A zero character would match the string's terminator here, but the control character
        // test above has already refused it. '/' is not listed because segments are split at it.
        if (wcschr(L"\\:*?\"<>|", c))
            return false;
    }
    // Windows drops trailing dots and blanks, which would let two names reach one file.
    if (segment.back() == L'.' || segment.back() == L' ')
        return false;
    return !IsReservedName(segment);
}

std::wstring FullPath(const std::wstring& path)
{
    // The first call answers the size with the terminator, the second the length without it. A
    // second answer that does not fit the buffer means the result grew in between, and gives an
    // empty string.
    DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return std::wstring();
    std::vector<wchar_t> buffer(needed + 1);
    DWORD got = GetFullPathNameW(path.c_str(), (DWORD)buffer.size(), buffer.data(), nullptr);
    if (got == 0 || got >= buffer.size())
        return std::wstring();
    return std::wstring(buffer.data(), got);
}

} // namespace

bool UnescapeRequestPath(const std::string& escaped, std::string* bytes)
{
    bytes->clear();
    for (size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c == '%') {
            // Both digits must exist: "%4" at the end is refused, while "%41" gives 4 * 16 + 1 =
            // 65, the letter A.
            if (i + 2 >= escaped.size())
                return false;
            int high = HexValue(escaped[i + 1]);
            int low = HexValue(escaped[i + 2]);
            if (high < 0 || low < 0)
                return false;
            c = (char)(high * 16 + low);
            i += 2;
        }
        // This catches a plain zero byte as well as "%00"; either would cut the path short in
        // calls that take C strings.
        if (c == 0)
            return false;
        bytes->push_back(c);
    }
    return true;
}

std::string EscapePath(const std::string& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        // strchr also finds the terminator, so zero is excluded first and comes out as "%00". The
        // loop variable is unsigned so that a byte such as 0xE4 indexes the hex table with 14 and
        // 4.
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     (c != 0 && strchr("-_.!~*'()/", c) != nullptr);
        if (plain) {
            out.push_back((char)c);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

bool AnsiToWide(const std::string& bytes, std::wstring* text)
{
    text->clear();
    if (bytes.empty())
        return true;
    // The first call only measures; with this flag an invalid byte sequence fails instead of
    // turning into a substitute character.
    int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), (int)bytes.size(), nullptr, 0);
    if (n <= 0)
        return false;
    text->resize(n);
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), (int)bytes.size(), &(*text)[0], n) == n;
}

bool WideToAnsi(const std::wstring& text, std::string* bytes)
{
    bytes->clear();
    if (text.empty())
        return true;
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy)
        return false;
    bytes->resize(n);
    WideCharToMultiByte(CP_ACP, 0, text.data(), (int)text.size(), &(*bytes)[0], n, nullptr, &lossy);
    // A round trip catches best-fit mappings that report no loss.
    std::wstring back;
    return !lossy && AnsiToWide(*bytes, &back) && back == text;
}

// With the card "Card", "/card/a/b/" gives the relative path "a\b" and the device path
// "/Card/a/b". The path's fields are complete only when 0 is returned.
ULONG ResolveCardPath(const std::string& bytes, const std::wstring& cardName, CardPath* path, ULONG* details)
{
    *details = DFTP_DETAIL_BAD_PATH;
    std::wstring text;
    if (bytes.empty() || bytes[0] != '/' || !AnsiToWide(bytes, &text))
        return 400;
    if (text == L"/") {
        path->kind = PATH_DEVICE_ROOT;
        path->relative.clear();
        path->devicePath = L"/";
        return 0;
    }
    // One final '/' is allowed (folders are often written so); every other segment counts.
    std::wstring body = text.substr(1);
    // Just one slash is dropped, so "//" leaves a single empty segment, which is refused below.
    if (!body.empty() && body.back() == L'/')
        body.pop_back();
    std::vector<std::wstring> segments;
    size_t start = 0;
    for (;;) {
        size_t slash = body.find(L'/', start);
        segments.push_back(body.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start));
        if (slash == std::wstring::npos)
            break;
        start = slash + 1;
    }
    for (const std::wstring& segment : segments)
        if (!IsAcceptableSegment(segment))
            return 400;
    // The split above always yields at least one segment, so the first exists. An empty card name
    // matches nothing.
    if (cardName.empty() || _wcsicmp(segments[0].c_str(), cardName.c_str()) != 0) {
        *details = DFTP_DETAIL_NOT_FOUND;
        return 404;
    }
    // The card's own spelling is used, not the request's, so the device path does not vary with
    // the case the PC sent.
    path->devicePath = L"/" + cardName;
    path->relative.clear();
    for (size_t i = 1; i < segments.size(); ++i) {
        if (i > 1)
            path->relative += L'\\';
        path->relative += segments[i];
        path->devicePath += L'/';
        path->devicePath += segments[i];
    }
    path->kind = segments.size() == 1 ? PATH_CARD_ROOT : PATH_IN_CARD;
    *details = 0;
    return 0;
}

bool LocalPathOf(const std::wstring& cardFolder, const CardPath& path, std::wstring* local)
{
    if (cardFolder.empty() || path.kind == PATH_DEVICE_ROOT)
        return false;
    std::wstring root = FullPath(cardFolder);
    if (root.empty())
        return false;
    // Three characters are kept so that a drive root such as "C:\" does not become "C:", which
    // means the current folder of that drive.
    while (root.size() > 3 && (root.back() == L'\\' || root.back() == L'/'))
        root.pop_back();
    if (path.kind == PATH_CARD_ROOT) {
        *local = root;
        return true;
    }
    std::wstring full = FullPath(root + L"\\" + path.relative);
    // The prefix ends in a backslash, so for the folder "C:\card" a result such as "C:\card2\x"
    // does not count as inside.
    std::wstring prefix = root.back() == L'\\' ? root : root + L"\\";
    if (full.size() <= prefix.size() || _wcsnicmp(full.c_str(), prefix.c_str(), prefix.size()) != 0)
        return false;
    *local = full;
    return true;
}

} // namespace sim
