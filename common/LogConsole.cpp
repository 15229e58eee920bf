/*
 * Builds a console line as wide text, narrows it and writes it in one piece, so the stream needs
 * no wide mode.
 */
#include "common/LogConsole.h"

#include <climits>
#include <cstdlib>

namespace vmo {

std::string NarrowForOutput(const wchar_t* text, size_t length)
{
    std::string out;
    out.reserve(length);
    char bytes[MB_LEN_MAX > 8 ? MB_LEN_MAX : 8];
    for (size_t i = 0; i < length; ++i) {
        int n = std::wctomb(bytes, text[i]);
        // wctomb gives -1 for a character the locale lacks; replacing just that one keeps the rest
        // of the line.
        if (n <= 0 || n > static_cast<int>(sizeof(bytes)))
            out += '?';
        else
            out.append(bytes, static_cast<size_t>(n));
    }
    return out;
}

std::wstring FormatConsoleLine(unsigned long shownCode, const SYSTEMTIME& time, DWORD threadId,
                               const wchar_t* text, size_t length)
{
    wchar_t head[64];
    // Code 42 on thread 420 at 09:05:07.003 gives "[00042] (09:05:07.003):{0x01A4} ". _snwprintf
    // adds no terminator when the text fills the 63 characters, hence the zero set below.
    int n = _snwprintf(head, 63, L"[%05lu] (%02d:%02d:%02d.%03d):{0x%04lX} ", shownCode,
                       time.wHour, time.wMinute, time.wSecond, time.wMilliseconds,
                       static_cast<unsigned long>(threadId));
    head[63] = 0;
    std::wstring line(head, n > 0 ? static_cast<size_t>(n) : 0);
    if (text != nullptr)
        line.append(text, length);
    line += L'\n';
    return line;
}

void WriteConsoleLine(FILE* out, unsigned long shownCode, const SYSTEMTIME& time, DWORD threadId,
                      const wchar_t* text, size_t length)
{
    std::wstring line = FormatConsoleLine(shownCode, time, threadId, text, length);
    std::string bytes = NarrowForOutput(line.data(), line.size());
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fflush(out);
}

}  // namespace vmo
