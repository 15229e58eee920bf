/*
 * Searches, trims, splits, rewrites and formats strings, with no state of its own between calls.
 * Trimming and splitting by a delimiter string go through one template each, so narrow and wide
 * text follow the same rules, and the integer formatters share one bounded print routine. The
 * functions that insert into a string in place walk it by index and step past what they have just
 * written, which keeps them from finding their own output again and never ending.
 */
#include "common/StringUtilities.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwctype>

namespace {

// Through the runtime's counted formatter so the Windows meanings (%I64d) hold.
std::string FormatNumber(const char* format, ...)
{
    // The longest number printed here, the lowest 64-bit value, takes 20 characters. A longer
    // result would be cut: the formatter then returns a negative count and may leave no
    // terminator, hence the zero written by hand below.
    char buffer[32];
    va_list args;
    va_start(args, format);
    const int written = _vsnprintf(buffer, sizeof buffer - 1, format, args);
    va_end(args);
    buffer[sizeof buffer - 1] = 0;
    return written < 0 ? std::string(buffer) : std::string(buffer, static_cast<size_t>(written));
}

template <typename String>
void TrimBlanksOf(String& text)
{
    typedef typename String::value_type Char;
    // The closing zero only ends the set for the searches below; it is not itself trimmed.
    const Char blanks[] = {Char(' '), Char('\t'), Char(0)};
    if (text.empty())
        return;
    const Char first = text[0];
    const Char last = text[text.size() - 1];
    // Text with no blank at either end is left untouched, without a search or a copy.
    if (first != Char(' ') && first != Char('\t') && last != Char(' ') && last != Char('\t'))
        return;
    const typename String::size_type begin = text.find_first_not_of(blanks);
    // Nothing but blanks and tabs: there is no last character to look for, so the text becomes
    // empty.
    if (begin == String::npos) {
        text.clear();
        return;
    }
    const typename String::size_type end = text.find_last_not_of(blanks);
    // end is the index of the last character kept, hence the + 1: " ab " gives begin 1, end 2 and
    // a length of 2.
    text = text.substr(begin, end - begin + 1);
}

template <typename String>
int SplitOf(const String& text, const String& delimiter, std::list<String>& pieces)
{
    // An empty delimiter would be found at start again and again without moving on, and the loop
    // would not end.
    if (text.empty() || delimiter.empty())
        return 0;
    int count = 0;
    typename String::size_type start = 0;
    for (;;) {
        const typename String::size_type found = text.find(delimiter, start);
        if (found == String::npos)
            break;
        pieces.push_back(text.substr(start, found - start));
        ++count;
        start = found + delimiter.size();
    }
    // The rest after the last delimiter is a piece even when empty: "a,,b" gives "a", "" and "b"
    // and returns 3, "a," gives "a" and "" and returns 2.
    pieces.push_back(text.substr(start));
    return count + 1;
}

} // namespace

void ReplaceAll(std::string& text, const std::string& find, const std::string& replacement)
{
    if (text.empty() || find.empty() || find == replacement)
        return;
    std::string::size_type position = 0;
    while ((position = text.find(find, position)) != std::string::npos) {
        text.replace(position, find.size(), replacement);
        // Skips the inserted text, so that replacing "a" by "aa" turns "ab" into "aab" and stops.
        position += replacement.size();
    }
}

std::wstring ToLowerWide(const std::wstring& text)
{
    std::wstring lowered(text);
    // Works on one wchar_t at a time, so the length never changes; the mapping follows the
    // runtime's current locale.
    for (wchar_t& c : lowered)
        c = static_cast<wchar_t>(std::towlower(c));
    return lowered;
}

void TrimBlanks(std::string& text)
{
    TrimBlanksOf(text);
}

void TrimBlanks(std::wstring& text)
{
    TrimBlanksOf(text);
}

std::string StripAffix(const std::string& text, const std::string& affix, bool atStart, bool atEnd)
{
    std::string result(text);
    // An empty affix would match forever in the loops below.
    if (affix.empty() || affix.size() > result.size())
        return result;
    if (atStart) {
        while (result.size() >= affix.size() && result.compare(0, affix.size(), affix) == 0)
            result.erase(0, affix.size());
    }
    if (atEnd) {
        // The size test comes first because the start loop may have used up the text, and the
        // subtraction would then wrap around. "aaa" without "aa" at both ends leaves "a".
        while (result.size() >= affix.size() &&
               result.compare(result.size() - affix.size(), affix.size(), affix) == 0)
            result.erase(result.size() - affix.size());
    }
    return result;
}

std::string Int64ToText(std::int64_t value)
{
    return FormatNumber("%I64d", static_cast<long long>(value));
}

std::string ULongToText(unsigned long value)
{
    return FormatNumber("%lu", value);
}

std::string IntToText(int value)
{
    return FormatNumber("%d", value);
}

std::string LongToText(long value)
{
    return FormatNumber("%ld", value);
}

std::wstring IntToWideText(int value)
{
    const std::string narrow = IntToText(value);
    // Digits and the minus sign have the same codes in both widths, so copying character by
    // character is enough.
    return std::wstring(narrow.begin(), narrow.end());
}

std::string DoubleToText(double value)
{
    char buffer[64] = {};
    // Digits past the fifth are lost, so a value such as 123456 cannot be read back exactly.
    _gcvt(value, 5, buffer);
    return buffer;
}

std::string CharToText(char value)
{
    return std::string(1, value);
}

void DoubleApostrophes(std::wstring& text)
{
    std::wstring::size_type position = 0;
    while ((position = text.find(L'\'', position)) != std::wstring::npos) {
        text.insert(position, 1, L'\'');
        // The new apostrophe goes in front of the one found, so 2 steps over both; a step of 1
        // would find the old one again.
        position += 2;
    }
}

void LfToCrLf(std::wstring& text)
{
    std::wstring::size_type position = 0;
    while ((position = text.find(L'\n', position)) != std::wstring::npos) {
        // The test for position 0 guards the look at the character before. Line ends that are
        // already CR LF are left alone, so a second run changes nothing.
        if (position == 0 || text[position - 1] != L'\r') {
            text.insert(position, 1, L'\r');
            // The insertion moved the LF one place on; this follows it, and the step below then
            // passes it.
            ++position;
        }
        ++position;
    }
}

bool ContainsNoCase(const std::wstring& text, const std::wstring& part)
{
    return ToLowerWide(text).find(ToLowerWide(part)) != std::wstring::npos;
}

int Split(const std::string& text, const std::string& delimiter, std::list<std::string>& pieces)
{
    return SplitOf(text, delimiter, pieces);
}

int Split(const std::wstring& text, const std::wstring& delimiter, std::list<std::wstring>& pieces)
{
    return SplitOf(text, delimiter, pieces);
}

void SplitSemicolons(const std::wstring& text, std::list<std::wstring>& pieces)
{
    pieces.clear();
    std::wstring::size_type start = 0;
    // When no ';' is left, end is the text's size and start becomes one more, which ends the loop.
    // ";a;;b" gives "a" and "b".
    while (start <= text.size()) {
        std::wstring::size_type end = text.find(L';', start);
        if (end == std::wstring::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::vector<std::string> SplitByChar(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    // Same walk as SplitSemicolons, so an empty text, or one of delimiters alone, gives an empty
    // vector.
    while (start <= text.size()) {
        std::string::size_type end = text.find(delimiter, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}
