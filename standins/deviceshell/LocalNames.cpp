/*
 * Decides whether text may name something, and reads typed paths and PINs strictly. One function
 * ranks the faults of a name; the yes-or-no test and the path splitter both rest on it, so a rule
 * added there reaches typed paths too. Results are handed out through the pointers only on
 * success, and a null pointer skips that result.
 */
#include "standins/deviceshell/LocalNames.h"

namespace deviceshell {

namespace {

char16_t upper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// word must already be in capitals, since only text is raised, and only its ASCII letters. The
// final length test keeps "CONSOLE" from matching "CON".
bool equalsUpper(const std::u16string& text, const char* word)
{
    size_t i = 0;
    for (; word[i]; ++i) {
        if (i >= text.size() || upper(text[i]) != static_cast<char16_t>(word[i]))
            return false;
    }
    return i == text.size();
}

// "nul .txt" is cut to "nul " and then to "nul", so it counts as reserved; "COM10" has five
// characters and does not.
bool isReserved(const std::u16string& name)
{
    // The base name counts, before the first '.' and without blanks at its end.
    std::u16string base = name.substr(0, name.find(u'.'));
    while (!base.empty() && base.back() == u' ')
        base.pop_back();
    static const char* const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* word : plain) {
        if (equalsUpper(base, word))
            return true;
    }
    if (base.size() == 4 && (equalsUpper(base.substr(0, 3), "COM") || equalsUpper(base.substr(0, 3), "LPT"))) {
        const char16_t d = base[3];
        // Digits 1-9 and the superscripts one, two and three.
        if ((d >= u'1' && d <= u'9') || d == u'\u00B9' || d == u'\u00B2' || d == u'\u00B3')
            return true;
    }
    return false;
}

} // namespace

LocalNameFault LocalNameFaultOf(const std::u16string& name)
{
    if (name.empty())
        return NAME_EMPTY;
    if (name.size() > LOCAL_NAME_MAX)
        return NAME_TOO_LONG;
    // Must come before the test of the last character, which would otherwise report both names as
    // a bad end.
    if (name == u"." || name == u"..")
        return NAME_DOTS;
    for (char16_t c : name) {
        if (c < 0x20 || c == 0x7F)
            return NAME_CONTROL_CHARACTER;
        switch (c) {
        case u'\\': case u'/': case u':': case u'*': case u'?': case u'"': case u'<': case u'>': case u'|':
            return NAME_BAD_CHARACTER;
        default:
            break;
        }
    }
    if (name.back() == u'.' || name.back() == u' ')
        return NAME_BAD_END;
    return isReserved(name) ? NAME_RESERVED : NAME_OK;
}

bool IsSafeLocalName(const std::u16string& name)
{
    return LocalNameFaultOf(name) == NAME_OK;
}

bool SplitTypedPath(const std::u16string& text, std::vector<std::u16string>* parts, bool* absolute)
{
    std::vector<std::u16string> out;
    const bool rooted = !text.empty() && (text[0] == u'/' || text[0] == u'\\');
    std::u16string part;
    // Runs one step past the end so that the last part is closed by the same branch as the others;
    // the size test comes first, so text[i] is not read there. "/a//b" gives a and b.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u'/' || text[i] == u'\\') {
            if (!part.empty()) {
                if (!IsSafeLocalName(part))
                    return false;
                out.push_back(part);
                part.clear();
            }
            continue;
        }
        part.push_back(text[i]);
    }
    // A lone "/" passes with no parts, as the root; empty text does not.
    if (out.empty() && !rooted)
        return false;
    if (parts)
        parts->swap(out);
    if (absolute)
        *absolute = rooted;
    return true;
}

bool ParsePinText(const std::u16string& text, uint32_t* pin)
{
    uint64_t value = 0;
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        if (text.size() > 10)
            return false;
        for (size_t i = 2; i < text.size(); ++i) {
            const char16_t c = text[i];
            int digit;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else
                return false;
            value = value * 16 + static_cast<uint64_t>(digit);
        }
    } else {
        // A bare "0x" lands here too and fails at the x. Ten digits cannot overflow the 64-bit
        // value, so the range test can wait until after the loop: 4294967295 passes, 4294967296
        // does not.
        if (text.empty() || text.size() > 10)
            return false;
        for (char16_t c : text) {
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + static_cast<uint64_t>(c - u'0');
        }
        if (value > 0xFFFFFFFFull)
            return false;
    }
    if (value == 0)
        return false;
    if (pin)
        *pin = static_cast<uint32_t>(value);
    return true;
}

} // namespace deviceshell
