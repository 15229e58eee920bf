// The syslog wire line: its priority value and its two forms (with and without the
// time-and-host header). Pure (no windows.h); the output in LogSyslog sends it.
#pragma once

#include <cstddef>
#include <string>

namespace vmo {

// Longest line before its "\n", in characters: what the classic syslog datagram holds
// (1024 bytes) with room for a narrow conversion of up to two bytes a character.
const size_t kSyslogLineMax = 509;
// Sequence numbers run from 0 to 9999, then start again.
const int kSyslogSequenceLimit = 10000;
// The largest severity the format has (debug).
const unsigned int kSyslogSeverityMax = 7;

// facility * 8 | severity, the severity level + 2 held at 7 so that levels 6 to 15 keep
// the facility bits intact.
unsigned int SyslogPriority(unsigned long facility, int level);

struct SyslogLineFields
{
    unsigned int priority = 0;
    const wchar_t* stamp = nullptr;  // "Mmm dd hh:mm:ss"; null for the form without header
    const wchar_t* host = nullptr;   // local host name, header form only
    const wchar_t* source = nullptr;
    unsigned long threadId = 0;
    int sequence = 0;
    unsigned long shownCode = 0;
    const wchar_t* text = nullptr;
    size_t length = 0;
};

// "<PRI>stamp host source {0xTID} SEQ: (#CODE) text" or "<PRI> source {0xTID} SEQ: (#CODE)
// text", cut at kSyslogLineMax characters, then "\n". Carriage returns and line feeds in
// the text become blanks: a receiver of a stream would take them for line ends.
std::wstring FormatSyslogLine(const SyslogLineFields& fields);

}  // namespace vmo
