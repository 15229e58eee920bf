/*
 * Turns DFTP wire text into records and back, keeping no connection state of its own. A reply is
 * taken in steps: read_dftp_line fetches a line, classify_dftp_line tells its kind,
 * parse_dftp_status_line takes the status, and read_dftp_headers fills a dftp_response up to the
 * empty line. Failures of the byte source pass through unchanged. Numbers go through
 * read_decimal_u64, whose saturated result the callers check against 32 bits.
 */
#include "device/DftpMessages.h"

#include <string.h>

const char DFTP_ACKNOWLEDGEMENT[] = "DFTP/1.0 200\r\n\r\n";

namespace {

bool starts_with(const std::string& text, const char* prefix)
{
    // A text shorter than the prefix compares unequal, so no length check is needed.
    return text.compare(0, strlen(prefix), prefix) == 0;
}

bool equals_no_case(const std::string& a, const char* b)
{
    const size_t n = strlen(b);
    if (a.size() != n)
        return false;
    // Only A to Z is folded, so the result does not depend on the locale.
    for (size_t i = 0; i < n; ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

uint64_t read_decimal_u64(const std::string& text)
{
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, because the product could wrap: at 1844674407370955161 a
        // digit of 5 still fits exactly, while 6 gives UINT64_MAX.
        if (value > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

std::string build_dftp_request(const char* verb, const std::string& escaped_path,
                               const std::string& header_lines)
{
    std::string request(verb);
    request += escaped_path;
    request += " ";
    request += "DFTP/";
    request += "1.0";
    request += "\r\n";
    request += header_lines;
    return request;
}

std::string dftp_header_line(const char* name, const std::string& value)
{
    std::string line(name);
    line += ": ";
    line += value;
    line += "\r\n";
    return line;
}

dftp_line_kind classify_dftp_line(const std::string& line)
{
    if (starts_with(line, "DFTP"))
        return DFTP_LINE_RESPONSE;
    if (starts_with(line, "UPDATE"))
        return DFTP_LINE_NOTICE;
    return DFTP_LINE_OTHER;
}

device_file_access_error parse_dftp_status_line(const std::string& line, uint32_t* status)
{
    *status = 0;
    // The shortest form is "DFTP/1.0 200": 12 characters, the blank found at 8, "1.0" cut from 5
    // to 7, and 200 read from 9 on.
    if (line.size() < 12 || !starts_with(line, "DFTP/"))
        return DFA_BAD_RESPONSE;
    const size_t blank = line.find(' ', 5);
    if (blank == std::string::npos)
        return DFA_BAD_RESPONSE;
    if (!equals_no_case(line.substr(5, blank - 5), "1.0"))
        return DFA_BAD_VERSION;
    const uint64_t value = read_decimal_u64(line.substr(blank + 1));
    // Zero also stands for a status without digits; the upper bound catches the saturated value
    // and keeps the cast from losing bits.
    if (value == 0 || value >= 0xFFFFFFFFull)
        return DFA_BAD_RESPONSE;
    *status = static_cast<uint32_t>(value);
    return DFA_OK;
}

device_file_access_error parse_dftp_header_line(const std::string& line, dftp_response* response)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return DFA_BAD_RESPONSE;
    const std::string name = line.substr(0, colon);
    size_t start = colon + 1;
    while (start < line.size() && line[start] == ' ')
        ++start;
    const std::string value = line.substr(start);
    if (value.empty())
        return DFA_BAD_RESPONSE;

    if (equals_no_case(name, "Content-type")) {
        response->content_type = value;
    } else if (equals_no_case(name, "Content-length")) {
        // Bodies are counted in 32 bits: a larger length cannot be honoured.
        const uint64_t length = read_decimal_u64(value);
        if (length > 0xFFFFFFFFull)
            return DFA_BAD_RESPONSE;
        response->content_length = static_cast<uint32_t>(length);
    } else if (equals_no_case(name, "Error-details")) {
        const uint64_t details = read_decimal_u64(value);
        // Unlike a length, an oversized value is clamped here and does not fail the response.
        response->error_details = details > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(details);
    } else if (equals_no_case(name, "DRM-Forward-Locked")) {
        response->drm_forward_locked = equals_no_case(value, "true");
    } else {
        // An unknown name fails the line and with it read_dftp_headers, so a new header needs a
        // branch above.
        return DFA_BAD_RESPONSE;
    }
    return DFA_OK;
}

device_file_access_error parse_dftp_notice_line(const std::string& line, std::string* escaped_path)
{
    escaped_path->clear();
    if (!starts_with(line, "UPDATE "))
        return DFA_BAD_RESPONSE;
    const size_t blank = line.find(' ', 6);
    // Searched from the end, so a path that holds this text itself is cut at the last one. For
    // "UPDATE /a DFTP/1.0" blank is 6 and tail is 9, which gives the two characters "/a"; an empty
    // path leaves tail at blank + 1 or less.
    const size_t tail = line.rfind(" DFTP/1.0");
    if (blank == std::string::npos || tail == std::string::npos || tail <= blank + 1)
        return DFA_BAD_RESPONSE;
    *escaped_path = line.substr(blank + 1, tail - blank - 1);
    return DFA_OK;
}

device_file_access_error read_dftp_line(dftp_byte_source& source, std::string* line)
{
    line->clear();
    for (;;) {
        // One byte per read, so nothing behind the CR LF is taken from the source.
        char c = 0;
        device_file_access_error result = source.read_bytes(&c, 1);
        if (result != DFA_OK)
            return result;
        if (c == '\r') {
            result = source.read_bytes(&c, 1);
            if (result != DFA_OK)
                return result;
            return c == '\n' ? DFA_OK : DFA_BAD_RESPONSE;
        }
        // Checked only when a character is about to be added, so a line of exactly DFTP_MAX_LINE
        // characters still passes. A lone LF is kept as part of the line.
        if (line->size() >= DFTP_MAX_LINE)
            return DFA_BAD_RESPONSE;
        *line += c;
    }
}

// Fields without a header line keep the value they came with, and a repeated header overwrites the
// earlier one. After a failure the remaining lines are still unread.
device_file_access_error read_dftp_headers(dftp_byte_source& source, dftp_response* response)
{
    std::string line;
    for (;;) {
        device_file_access_error result = read_dftp_line(source, &line);
        if (result != DFA_OK)
            return result;
        if (line.empty())
            return DFA_OK;
        result = parse_dftp_header_line(line, response);
        if (result != DFA_OK)
            return result;
    }
}

device_file_access_error skip_dftp_lines(dftp_byte_source& source)
{
    std::string line;
    do {
        const device_file_access_error result = read_dftp_line(source, &line);
        if (result != DFA_OK)
            return result;
    } while (!line.empty());
    return DFA_OK;
}
