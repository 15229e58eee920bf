/*
 * Cuts, joins and checks '/'-separated device paths, and converts them to and from the
 * percent-escaped bytes of the device protocol. The path functions copy their argument into a
 * std::wstring through wide_of, work on the copy and wrap the answer with from_wide. Splitting a
 * path and taking its name both rely on last_part_slash, so they agree on where the last part
 * begins. Escaping converts to code page bytes first and escapes those; unescaping gathers all
 * bytes before it converts them back. No state is kept between calls, but the results depend on
 * the process's code page.
 */
#include "device/DevicePath.h"

#include <windows.h>

#include <ctype.h>
#include <string.h>

#include <vector>

#include "device/DeviceFileAccess.h"

namespace {

vmo::VMOString from_wide(const std::wstring& text)
{
    vmo::VMOString result;
    result.SetWide(text.c_str(), static_cast<int>(text.size()));
    return result;
}

// Works for narrow and wide strings alike, since ' ' has the same value in both. Tabs and line
// ends stay; a text of blanks only comes out empty, as begin runs up to end.
template <class S>
S trim_spaces(const S& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && text[begin] == ' ')
        ++begin;
    while (end > begin && text[end - 1] == ' ')
        --end;
    return text.substr(begin, end - begin);
}

// Position of the '/' that starts the last part: the last character is passed over when it
// is a '/'. npos when there is none.
size_t last_part_slash(const std::wstring& path)
{
    if (path.empty())
        return std::wstring::npos;
    // For "/SDCard/DCIM/" end steps from 12 to 11 and the search backwards finds the '/' at 7.
    // Only one final '/' is passed over, so "/a//" yields the one at 2 and an empty last part.
    size_t end = path.size() - 1;
    if (path[end] == L'/') {
        // The root "/" has no last part, and stepping back from 0 would wrap the unsigned index.
        if (end == 0)
            return std::wstring::npos;
        --end;
    }
    return path.rfind(L'/', end);
}

// Callers pass a part cut from its leading '/' onwards, possibly with a final one, so this removes
// both ends in one go.
std::wstring remove_slashes(const std::wstring& text)
{
    std::wstring result;
    result.reserve(text.size());
    for (wchar_t c : text)
        if (c != L'/')
            result += c;
    return result;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Wide text to the ANSI code page without best-fit mapping; exact is false when some
// character had no byte form of its own.
std::string to_ansi(const std::wstring& text, bool* exact)
{
    *exact = true;
    if (text.empty())
        return std::string();
    const UINT cp = GetACP();
    // For UTF-7 and UTF-8 the Windows call fails when it is given a used-default pointer or the
    // best-fit flag, so both are left out.
    const bool utf = cp == CP_UTF8 || cp == CP_UTF7;
    // With best fit allowed, Windows may replace a character by a similar-looking one without
    // reporting it, and the bytes would name another item.
    const DWORD flags = utf ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* used = utf ? nullptr : &usedDefault;
    const int count = static_cast<int>(text.size());
    // The first call only measures. As the length is passed explicitly, no terminator is counted
    // or written.
    const int needed = WideCharToMultiByte(CP_ACP, flags, text.c_str(), count, nullptr, 0, nullptr, used);
    if (needed <= 0) {
        *exact = false;
        return std::string();
    }
    std::string result(static_cast<size_t>(needed), '\0');
    usedDefault = FALSE;
    const int written = WideCharToMultiByte(CP_ACP, flags, text.c_str(), count, &result[0], needed, nullptr, used);
    if (written <= 0) {
        *exact = false;
        return std::string();
    }
    result.resize(static_cast<size_t>(written));
    if (usedDefault)
        *exact = false;
    return result;
}

} // namespace

std::wstring wide_of(const vmo::VMOString& text)
{
    const wchar_t* wide = text.GetWide();
    if (!wide)
        return std::wstring();
    return std::wstring(wide, static_cast<size_t>(text.GetLength()));
}

vmo::VMOString trim_blanks(const vmo::VMOString& text)
{
    return from_wide(trim_spaces(wide_of(text)));
}

std::string trim_blanks(const std::string& text)
{
    return trim_spaces(text);
}

bool is_valid_device_path(const vmo::VMOString& path)
{
    const std::wstring trimmed = trim_spaces(wide_of(path));
    if (trimmed.empty())
        return false;
    return trimmed.find_first_of(L"<>:\"\\|*?") == std::wstring::npos;
}

std::string escape_path(const vmo::VMOString& path, bool* exact)
{
    bool lossless = true;
    const std::wstring trimmed = trim_spaces(wide_of(path));
    std::string result;
    // A path that is empty or all blanks stands for the root and counts as exact; it returns
    // before the check for blanks at the end.
    if (trimmed.empty()) {
        if (exact)
            *exact = true;
        return "/";
    }
    const std::string bytes = to_ansi(trimmed, &lossless);
    // Blanks at the start stand before the first '/'; blanks at the end belong to the last
    // name, and the trimmed line would name another item.
    const std::wstring whole = wide_of(path);
    // For "/a " the last non-blank is at 1, and 1 + 1 differs from the size 3, so the path is not
    // exact.
    if (whole.find_last_not_of(L' ') + 1 != whole.size())
        lossless = false;
    if (exact)
        *exact = lossless;
    if (bytes.empty() || bytes[0] != '/')
        result += '/';
    static const char kPlain[] = "-_.!~*'()\\/";
    static const char kHex[] = "0123456789ABCDEF";
    // '%' is not among the plain characters, so it is escaped too and the text can be reversed:
    // "/My File%1" becomes "/My%20File%251".
    for (char c : bytes) {
        // isalnum is undefined for negative values, which bytes from 0x80 up would have as a
        // signed char.
        const unsigned char b = static_cast<unsigned char>(c);
        // strchr also finds the terminator of kPlain, so a zero byte has to be excluded by hand.
        if (isalnum(b) || (b != 0 && strchr(kPlain, b) != nullptr)) {
            result += c;
        } else {
            result += '%';
            result += kHex[b >> 4];
            result += kHex[b & 0x0F];
        }
    }
    return result;
}

// Works as a small state machine: pending is empty outside an escape and collects three characters
// inside one. An escape cut short by the end of the text is dropped.
vmo::VMOString unescape_path(const std::string& escaped)
{
    const std::string trimmed = trim_spaces(escaped);
    std::string bytes;
    std::string pending;  // '%' and up to two bytes
    for (char c : trimmed) {
        // A new '%' discards an unfinished escape: "%4%41" gives just "A".
        if (c == '%') {
            pending = "%";
            continue;
        }
        if (pending.empty()) {
            bytes += c;
            continue;
        }
        pending += c;
        if (pending.size() == 3) {
            int value = 0;
            // "%41" gives 4 * 16 + 1 = 65, an "A". When only the first character is a hex digit
            // its value stands alone, so "%4G" gives the byte 4; the pair is used up either way.
            const int high = hex_value(pending[1]);
            if (high >= 0) {
                value = high;
                const int low = hex_value(pending[2]);
                if (low >= 0)
                    value = value * 16 + low;
            }
            bytes += static_cast<char>(value & 0xFF);
            pending.clear();
        }
    }
    const size_t zero = bytes.find('\0');
    if (zero != std::string::npos)
        bytes.resize(zero);
    // Starts as an empty text, which is also the answer when the conversion fails.
    vmo::VMOString result(L"");
    if (bytes.empty())
        return result;
    const int count = static_cast<int>(bytes.size());
    const int needed = MultiByteToWideChar(CP_ACP, 0, bytes.data(), count, nullptr, 0);
    if (needed <= 0)
        return result;
    std::vector<wchar_t> wide(static_cast<size_t>(needed));
    const int written = MultiByteToWideChar(CP_ACP, 0, bytes.data(), count, wide.data(), needed);
    if (written > 0)
        result.SetWide(wide.data(), written);
    return result;
}

// "/SDCard/DCIM/" splits into "/SDCard" and "DCIM". For "/SDCard" the parent is empty, not "/",
// and the result is still true. Either output may be null.
bool split_device_path(const vmo::VMOString& path, vmo::VMOString* parent, vmo::VMOString* name)
{
    // The path is copied before an output is written, so parent or name may be the same object as
    // path.
    const std::wstring text = wide_of(path);
    const size_t slash = last_part_slash(text);
    if (slash == std::wstring::npos) {
        if (parent)
            *parent = L"";
        if (name)
            *name = L"";
        return false;
    }
    if (name)
        *name = from_wide(remove_slashes(text.substr(slash)));
    if (parent)
        *parent = from_wide(trim_spaces(text.substr(0, slash)));
    return true;
}

vmo::VMOString device_name_of(const vmo::VMOString& path)
{
    const std::wstring text = wide_of(path);
    // Texts of one character come back as they are, so the root keeps "/" as its name; a longer
    // text without a '/' gives an empty one.
    if (text.size() < 2)
        return from_wide(text);
    const size_t slash = last_part_slash(text);
    if (slash == std::wstring::npos)
        return vmo::VMOString(L"");
    return from_wide(remove_slashes(text.substr(slash)));
}

vmo::VMOString strip_slashes(const vmo::VMOString& text)
{
    return from_wide(remove_slashes(wide_of(text)));
}

vmo::VMOString top_level_of(const vmo::VMOString& path)
{
    const std::wstring text = wide_of(path);
    if (text.empty())
        return vmo::VMOString(L"");
    // The leading '/' is optional: "DCIM/a" and "/DCIM/a" both give "/DCIM", and "/" stays "/".
    const size_t begin = text[0] == L'/' ? 1 : 0;
    size_t end = text.find(L'/', begin);
    if (end == std::wstring::npos)
        end = text.size();
    return from_wide(L"/" + text.substr(begin, end - begin));
}

vmo::VMOString join_device_path(const vmo::VMOString& first, const vmo::VMOString& second)
{
    const std::wstring a = wide_of(first);
    const std::wstring b = wide_of(second);
    // With one side empty there is no seam, so the other side is returned without adding or
    // removing a '/'.
    if (a.empty())
        return from_wide(b);
    if (b.empty())
        return from_wide(a);
    const bool slashA = a[a.size() - 1] == L'/';
    const bool slashB = b[0] == L'/';
    if (slashA && slashB)
        return from_wide(a + b.substr(1));
    if (!slashA && !slashB)
        return from_wide(a + L"/" + b);
    return from_wide(a + b);
}

// Letters may stand anywhere in the text, so "RH" sets both flags. DFO_NORMAL appears only when
// neither is found.
uint32_t attribute_flags(const vmo::VMOString& attributes)
{
    const std::wstring text = wide_of(attributes);
    uint32_t flags = 0;
    if (text.find(L'R') != std::wstring::npos)
        flags |= DFO_READONLY;
    if (text.find(L'H') != std::wstring::npos)
        flags |= DFO_HIDDEN;
    return flags ? flags : DFO_NORMAL;
}

bool is_safe_entry_name(const vmo::VMOString& name)
{
    const std::wstring text = wide_of(name);
    if (text.empty() || text == L"." || text == L"..")
        return false;
    for (wchar_t c : text) {
        // This also catches the zero character, which wcschr below would otherwise find as the end
        // of its list.
        if (c < 0x20 || c == 0x7F)
            return false;
        if (wcschr(L"/\\:<>\"|?*", c) != nullptr)
            return false;
    }
    return true;
}
