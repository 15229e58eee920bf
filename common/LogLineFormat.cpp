/*
 * Turns printf-style messages into finished log file lines, in buffers the caller supplies.
 * FormatLogText formats, cuts and trims a message, SplitLogText divides such a text into pieces,
 * and FormatLogFileLine lays out one piece per call through LineBuilder. Nothing is kept between
 * calls. The pieces are views, so the message buffer has to outlive them.
 */
#include "common/LogLineFormat.h"

#include <cstdio>
#include <cwchar>
#include <cwctype>

#include "common/CodePageConversion.h"

namespace vmo {

unsigned long LogShownCode(int level, unsigned long code)
{
    // The whole code is tested but only its low half is shown: 0x80070005 shows as 5, and 0x10000
    // as 0 rather than as a level. Code 0 at level 2 shows as 20000.
    return code != 0 ? (code & 0xFFFFUL) : static_cast<unsigned long>(level) * 10000UL;
}

size_t LogTrimmedLength(const wchar_t* text, size_t length)
{
    while (length > 0 && iswspace(text[length - 1]))
        --length;
    return length;
}

namespace {

// The runtime's counted formatters return -1 (or the full count) when the text is cut
// and may leave no terminator: terminate at the returned length, or at the limit.
size_t TerminateCounted(wchar_t* out, int written, size_t limit)
{
    // The negative result has to be caught before the cast, which would turn it into a huge
    // length. A text of 2000 characters returns -1, so the length becomes 1023 and the terminator
    // goes into out[1023], the last element of a kLogTextBuffer array.
    size_t length = (written < 0 || static_cast<size_t>(written) > limit) ? limit
                                                                          : static_cast<size_t>(written);
    out[length] = 0;
    return length;
}

}  // namespace

size_t FormatLogText(wchar_t* out, const wchar_t* format, va_list args)
{
    if (format == nullptr) {
        out[0] = 0;
        return 0;
    }
    int written = _vsnwprintf(out, kLogTextMax, format, args);
    size_t length = LogTrimmedLength(out, TerminateCounted(out, written, kLogTextMax));
    out[length] = 0;
    return length;
}

size_t FormatLogText(wchar_t* out, const char* format, va_list args)
{
    out[0] = 0;
    if (format == nullptr)
        return 0;
    char narrow[kLogTextBuffer];
    int written = _vsnprintf(narrow, kLogTextMax, format, args);
    size_t bytes = (written < 0 || static_cast<size_t>(written) > kLogTextMax) ? kLogTextMax
                                                                               : static_cast<size_t>(written);
    size_t length = 0;
    if (bytes > 0) {
        // The byte count is passed explicitly, so narrow needs no terminator, but out gets none
        // either and is terminated after the trim. A failed conversion returns 0 and gives an
        // empty text.
        int n = MultiByteToWideChar(ConversionCodePage(), 0, narrow, static_cast<int>(bytes), out,
                                    static_cast<int>(kLogTextMax));
        length = n > 0 ? static_cast<size_t>(n) : 0;
    }
    // The stack copy of the message is wiped with SecureZeroMemory because a plain memset of a
    // buffer that is not read again may be optimised away.
    SecureZeroMemory(narrow, sizeof(narrow));
    length = LogTrimmedLength(out, length);
    out[length] = 0;
    return length;
}

std::vector<LogTextPiece> SplitLogText(const wchar_t* text, size_t length, bool splitLines)
{
    std::vector<LogTextPiece> pieces;
    // Unsplit text stays as it is, with its line breaks and trailing white space.
    if (!splitLines) {
        pieces.push_back(LogTextPiece{text, length});
        return pieces;
    }
    size_t pos = 0;
    // A run of break characters counts as one separator: "a\r\n\r\nb" gives "a" and "b". A break
    // at the start gives an empty first piece, one at the end gives no extra piece, and an empty
    // text gives one empty piece, so the result always has at least one.
    for (;;) {
        size_t end = pos;
        while (end < length && text[end] != L'\r' && text[end] != L'\n')
            ++end;
        pieces.push_back(LogTextPiece{text + pos, LogTrimmedLength(text + pos, end - pos)});
        while (end < length && (text[end] == L'\r' || text[end] == L'\n'))
            ++end;
        if (end >= length)
            break;
        pos = end;
    }
    return pieces;
}

namespace {

// Appends to a line, keeping at most kLogTextMax characters. The header fields are laid
// out here rather than by the runtime's formatter: a file line is the logger's most
// frequent piece of work.
class LineBuilder
{
public:
    explicit LineBuilder(wchar_t* out) : m_out(out), m_length(0) {}
    void Char(wchar_t c)
    {
        if (m_length < kLogTextMax)
            m_out[m_length++] = c;
    }
    void Text(const wchar_t* text, size_t length)
    {
        // m_length never passes kLogTextMax, so this unsigned subtraction cannot wrap.
        size_t room = kLogTextMax - m_length;
        if (length > room)
            length = room;
        wmemcpy(m_out + m_length, text, length);
        m_length += length;
    }
    // Decimal digits, zero-padded to width, as "%0<width>lu" writes them.
    void Decimal(unsigned long value, int width)
    {
        // Digits come out lowest first, so they are stored and then emitted backwards. Windows'
        // 32-bit unsigned long needs at most 10. Value 7 with width 5 gives four zeros and then
        // the digit; a longer value is not cut to the width.
        wchar_t digits[12];
        int n = 0;
        do {
            digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int i = n; i < width; ++i)
            Char(L'0');
        while (n > 0)
            Char(digits[--n]);
    }
    // Upper-case hexadecimal digits, as "%X" writes them.
    void Hex(unsigned long value)
    {
        static const wchar_t hex[] = L"0123456789ABCDEF";
        // Eight digits hold any 32-bit value; the do loop makes 0 print as one digit.
        wchar_t digits[8];
        int n = 0;
        do {
            digits[n++] = hex[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (n > 0)
            Char(digits[--n]);
    }
    size_t Length() const { return m_length; }

private:
    wchar_t* m_out;
    size_t m_length;
};

}  // namespace

size_t FormatLogFileLine(wchar_t* out, unsigned long shownCode, const SYSTEMTIME& time,
                         DWORD threadId, const wchar_t* prefix, const LogTextPiece& text)
{
    // "[%05lu] (%02d/%02d %02d:%02d:%02d.%03d):{0x%X} {%s} %s", the prefix part only with
    // a prefix.
    LineBuilder line(out);
    // Code 5 on thread 6700 without a prefix begins like "[00005] (03/09 14:05:07.042):{0x1A2C} ".
    line.Char(L'[');
    line.Decimal(shownCode, 5);
    line.Text(L"] (", 3);
    line.Decimal(time.wMonth, 2);
    line.Char(L'/');
    line.Decimal(time.wDay, 2);
    line.Char(L' ');
    line.Decimal(time.wHour, 2);
    line.Char(L':');
    line.Decimal(time.wMinute, 2);
    line.Char(L':');
    line.Decimal(time.wSecond, 2);
    line.Char(L'.');
    line.Decimal(time.wMilliseconds, 3);
    line.Text(L"):{0x", 5);
    line.Hex(threadId);
    line.Text(L"} ", 2);
    if (prefix != nullptr && prefix[0] != 0) {
        line.Char(L'{');
        line.Text(prefix, wcslen(prefix));
        line.Text(L"} ", 2);
    }
    if (text.text != nullptr)
        line.Text(text.text, text.length);
    size_t length = line.Length();
    // The break bypasses the builder, which stops at 1023 characters, so even a cut line ends in
    // "\r\n". The longest result is 1025, with the terminator in the last element of a
    // kLogLineBuffer array.
    out[length++] = L'\r';
    out[length++] = L'\n';
    out[length] = 0;
    return length;
}

}  // namespace vmo
