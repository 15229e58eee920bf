/*
 * Splits a comma-separated target list into host, port and transport records. ParseSyslogHostList
 * finds the bounds of each entry and ParseEntry reads it in place, so the text needs no
 * terminator; a zero byte before length ends the list early.
 */
#include "common/SyslogHostList.h"

namespace vmo {

namespace {

// word must be in lower case, as only text is folded.
bool EqualsNoCase(const char* text, size_t length, const char* word)
{
    size_t i = 0;
    for (; i < length && word[i] != 0; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    // Both must end together: "/tc" and "/tcpx" do not match "/tcp".
    return i == length && word[i] == 0;
}

SyslogHostEntry ParseEntry(const char* text, size_t length)
{
    SyslogHostEntry entry;
    entry.port = kSyslogDefaultPort;
    entry.tcp = false;
    size_t colon = 0;
    while (colon < length && text[colon] != ':')
        ++colon;
    entry.host.assign(text, colon);
    if (colon == length)
        return entry;
    size_t pos = colon + 1;
    size_t digitsStart = pos;
    // Kept modulo 2^16 as it is read: the port is the number cut to 16 bits, and no
    // length of digits can overflow.
    unsigned int port = 0;
    while (pos < length && text[pos] >= '0' && text[pos] <= '9') {
        // "65537" runs through 6, 65, 655 and 6553 to 65537, which the mask cuts to 1.
        port = (port * 10u + static_cast<unsigned int>(text[pos] - '0')) & 0xFFFFu;
        ++pos;
    }
    if (pos == digitsStart)
        return entry;  // "host:" alone keeps the default port, UDP
    entry.port = static_cast<unsigned short>(port);
    // Any other text after the digits leaves the entry on UDP.
    entry.tcp = EqualsNoCase(text + pos, length - pos, "/tcp");
    return entry;
}

}  // namespace

std::vector<SyslogHostEntry> ParseSyslogHostList(const char* text, size_t length)
{
    std::vector<SyslogHostEntry> entries;
    if (text == nullptr)
        return entries;
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && text[end] != ',' && text[end] != 0)
            ++end;
        SyslogHostEntry entry = ParseEntry(text + start, end - start);
        if (!entry.host.empty())
            entries.push_back(entry);
        if (end >= length || text[end] == 0)
            break;
        start = end + 1;
    }
    return entries;
}

}  // namespace vmo
