// DFTP/1.0 wire text: building requests, reading status lines, header lines and change
// notices, and reading lines from the device's byte stream. Bytes in, records out; the
// connection machinery lives in DeviceFileAccessImpl.
#pragma once

#include <stdint.h>
#include <string>

#include "device/DeviceFileAccess.h"

// The head of one response.
struct dftp_response
{
    uint32_t status = 0;
    std::string content_type;
    uint32_t content_length = 0;
    uint32_t error_details = 0;
    bool drm_forward_locked = false;
};

// Longest line accepted from the device, CR LF excluded: a device that never ends its
// line must not grow our memory without bound.
const size_t DFTP_MAX_LINE = 0x10000;

// Largest listing body accepted.
const uint32_t DFTP_MAX_LISTING = 0x80000;

// The acknowledgement of a change notice.
extern const char DFTP_ACKNOWLEDGEMENT[];  // "DFTP/1.0 200\r\n\r\n"

// verb with its blank ("LIST "), the escaped path, " DFTP/1.0\r\n" and the header lines
// (each ending in CR LF). The closing empty line is added when the request is sent.
std::string build_dftp_request(const char* verb, const std::string& escaped_path,
                               const std::string& header_lines);
// One header line: name, ": ", value, CR LF.
std::string dftp_header_line(const char* name, const std::string& value);

enum dftp_line_kind
{
    DFTP_LINE_RESPONSE,  // begins with "DFTP"
    DFTP_LINE_NOTICE,    // begins with "UPDATE"
    DFTP_LINE_OTHER      // dropped with the lines after it up to an empty one
};
dftp_line_kind classify_dftp_line(const std::string& line);

// A status line without its CR LF: DFA_OK with the status, DFA_BAD_VERSION or
// DFA_BAD_RESPONSE.
device_file_access_error parse_dftp_status_line(const std::string& line, uint32_t* status);
// One non-empty header line into the record: DFA_OK or DFA_BAD_RESPONSE.
device_file_access_error parse_dftp_header_line(const std::string& line, dftp_response* response);
// A notice line: DFA_OK with the escaped path, or DFA_BAD_RESPONSE. The path still has to
// be unescaped (and must not be empty then either).
device_file_access_error parse_dftp_notice_line(const std::string& line, std::string* escaped_path);

// Unsigned decimal digits at the start of text, in 64 bits (saturating); 0 without digits.
uint64_t read_decimal_u64(const std::string& text);

// Where the reader takes the device's bytes from: exactly count bytes or a failure.
class dftp_byte_source
{
public:
    virtual ~dftp_byte_source() {}
    virtual device_file_access_error read_bytes(void* destination, uint32_t count) = 0;
};

// One line without its CR LF. CR not followed by LF, or a line longer than DFTP_MAX_LINE:
// DFA_BAD_RESPONSE. Failures of the source are returned as they are.
device_file_access_error read_dftp_line(dftp_byte_source& source, std::string* line);
// The header lines after a status line, up to and including the empty line.
device_file_access_error read_dftp_headers(dftp_byte_source& source, dftp_response* response);
// Lines up to and including the next empty one, not read.
device_file_access_error skip_dftp_lines(dftp_byte_source& source);
