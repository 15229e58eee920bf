// The syslog target list as written in "SysLogHost": "host[:port[/tcp]]" entries separated
// by commas. Pure text in, records out (no windows.h), so the native fuzzer runs it too.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vmo {

// The port of an entry that names none.
const unsigned short kSyslogDefaultPort = 514;
// The longest host list kept from the registry, in bytes.
const size_t kSyslogHostListMax = 2047;

struct SyslogHostEntry
{
    std::string host;       // as written
    unsigned short port;    // the number written, cut to 16 bits; 514 when none
    bool tcp;               // "/tcp" (any case) after the port
};

// Entries in list order. An entry with an empty host (",," or a leading ",") names no
// receiver and is left out; nothing after the last "," ends the list.
std::vector<SyslogHostEntry> ParseSyslogHostList(const char* text, size_t length);

}  // namespace vmo
