/*
 * Builds one syslog line as wide text from values the caller supplies: SyslogPriority packs
 * facility and level into the number for the priority field, and FormatSyslogLine writes the
 * header and then the message.
 */
#include "common/SyslogLine.h"

#include <cstdio>

namespace vmo {

namespace {

void AppendAscii(std::wstring& out, const char* text)
{
    // Widened through unsigned char so that a byte of 0x80 or more is not sign-extended.
    for (; *text != 0; ++text)
        out += static_cast<wchar_t>(static_cast<unsigned char>(*text));
}

void AppendText(std::wstring& out, const wchar_t* text)
{
    if (text != nullptr)
        out += text;
}

}  // namespace

unsigned int SyslogPriority(unsigned long facility, int level)
{
    // Level 3 with facility 16 gives severity 5 and 16 * 8 + 5 = 133; a negative level gives
    // severity 0.
    unsigned int severity = level < 0 ? 0u : static_cast<unsigned int>(level) + 2u;
    if (severity > kSyslogSeverityMax)
        severity = kSyslogSeverityMax;
    return (static_cast<unsigned int>(facility) << 3) | severity;
}

std::wstring FormatSyslogLine(const SyslogLineFields& f)
{
    std::wstring line;
    line.reserve(kSyslogLineMax + 1);
    char number[64];
    std::snprintf(number, sizeof(number), "<%u>", f.priority);
    AppendAscii(line, number);
    if (f.stamp != nullptr) {
        AppendText(line, f.stamp);
        line += L' ';
        AppendText(line, f.host);
        line += L' ';
    } else {
        line += L' ';
    }
    AppendText(line, f.source);
    std::snprintf(number, sizeof(number), " {0x%lX} %04d: (#%05lu) ", f.threadId, f.sequence,
                  f.shownCode);
    AppendAscii(line, number);
    for (size_t i = 0; i < f.length && line.size() < kSyslogLineMax; ++i) {
        wchar_t c = f.text[i];
        line += (c == L'\r' || c == L'\n') ? L' ' : c;
    }
    // The header alone can pass the limit, because host and source are appended whole.
    if (line.size() > kSyslogLineMax)
        line.resize(kSyslogLineMax);
    line += L'\n';
    return line;
}

}  // namespace vmo
