// DFTP/1.0 wire text: requests, status lines, headers, notices and line reading.
#include <gtest/gtest.h>

#include <string>

#include "device/DftpMessages.h"

namespace {

// The device's byte stream from a fixed text; running out is a channel failure.
class TextSource : public dftp_byte_source
{
public:
    // Keeps its own copy of the text, so a test may pass a temporary string.
    explicit TextSource(const std::string& text) : m_text(text) {}
    device_file_access_error read_bytes(void* destination, uint32_t count) override
    {
        // A read is all or nothing: if fewer bytes remain than asked for, none is taken and the
        // position stays. The position never passes the end, so the subtraction cannot wrap below
        // zero.
        if (m_text.size() - m_position < count)
            return DFA_CHANNEL_ERROR;
        m_text.copy(static_cast<char*>(destination), count, m_position);
        m_position += count;
        return DFA_OK;
    }
    size_t position() const { return m_position; }

private:
    std::string m_text;
    size_t m_position = 0;
};

// The verb is passed with its blank, and header lines arrive already closed by CR LF. The built
// text ends after the last header line; the empty line that closes a head is not part of it.
TEST(DftpRequest, LinesAndHeaders)
{
    EXPECT_EQ("LIST /SDCard DFTP/1.0\r\n", build_dftp_request("LIST ", "/SDCard", ""));
    EXPECT_EQ("PUT /SDCard/a DFTP/1.0\r\nContent-length: 100000\r\n",
              build_dftp_request("PUT ", "/SDCard/a", dftp_header_line("Content-length", "100000")));
    EXPECT_EQ("MOVE /SDCard/b DFTP/1.0\r\nOriginal-filename: /SDCard/a%20x\r\n",
              build_dftp_request("MOVE ", "/SDCard/b", dftp_header_line("Original-filename", "/SDCard/a%20x")));
    // Twelve characters of status line and two line ends of two characters each make 16.
    EXPECT_EQ(16u, std::string(DFTP_ACKNOWLEDGEMENT).size());
    EXPECT_EQ("DFTP/1.0 200\r\n\r\n", std::string(DFTP_ACKNOWLEDGEMENT));
}

// A line that starts with "DFTP/" but names another version gets its own error; other misshapen
// lines are bad responses. A status such as 404 is still DFA_OK, since the parser judges the form
// of the line and not what the device said. Digits are read up to the first other character, so
// "200x" gives 200, and 4294967294 is the largest number accepted.
TEST(DftpStatusLine, Table)
{
    const struct
    {
        const char* line;
        device_file_access_error result;
        uint32_t status;
    } cases[] = {
        {"DFTP/1.0 200", DFA_OK, 200},
        {"DFTP/1.0 404 Not Found", DFA_OK, 404},
        {"dftp/1.0 200 OK", DFA_BAD_RESPONSE, 0},
        {"DFTP/1.0 20", DFA_BAD_RESPONSE, 0},           // 11 characters
        {"DFTP/1.0 200x", DFA_OK, 200},
        {"DFTP/1.01 200", DFA_BAD_VERSION, 0},
        {"DFTP/2.0 200", DFA_BAD_VERSION, 0},
        {"DFTP/1.0-200", DFA_BAD_RESPONSE, 0},          // no blank after the version
        {"DFTP/1.0 000", DFA_BAD_RESPONSE, 0},
        {"DFTP/1.0 abc", DFA_BAD_RESPONSE, 0},
        {"DFTP/1.0 4294967294", DFA_OK, 4294967294u},
        {"DFTP/1.0 4294967295", DFA_BAD_RESPONSE, 0},
        {"DFTP/1.0 99999999999999999999999", DFA_BAD_RESPONSE, 0},
        {"DFTPX1.0 200 OK", DFA_BAD_RESPONSE, 0},
    };
    for (const auto& c : cases) {
        // Starts as junk so that the refused rows prove the parser sets the status to 0 rather
        // than leaving it alone.
        uint32_t status = 77;
        EXPECT_EQ(c.result, parse_dftp_status_line(c.line, &status)) << c.line;
        EXPECT_EQ(c.status, status) << c.line;
    }
}

// Names match in any letter case, but an unknown name is an error and not skipped. A value must
// have something besides blanks after the colon, and a length must fit in 32 bits.
TEST(DftpHeaderLine, Table)
{
    const struct
    {
        const char* line;
        device_file_access_error result;
    } cases[] = {
        {"Content-type: text/xml", DFA_OK},
        {"content-TYPE:text/xml", DFA_OK},
        {"Content-type :text/xml", DFA_BAD_RESPONSE},   // blank before the colon: unknown name
        {"Content-type:", DFA_BAD_RESPONSE},
        {"Content-type:    ", DFA_BAD_RESPONSE},
        {": x", DFA_BAD_RESPONSE},
        {"Content-type text/xml", DFA_BAD_RESPONSE},
        {"X-Other: 1", DFA_BAD_RESPONSE},
        {"Content-length: 4294967295", DFA_OK},
        {"Content-length: 4294967296", DFA_BAD_RESPONSE},  // would wrap to 0 in 32 bits
        {"Content-length: 99999999999999999999999", DFA_BAD_RESPONSE},
    };
    for (const auto& c : cases) {
        dftp_response response;
        EXPECT_EQ(c.result, parse_dftp_header_line(c.line, &response)) << c.line;
    }

    dftp_response r;
    // The number ends at the first character that is not a digit, so "12abc" reads as 12.
    ASSERT_EQ(DFA_OK, parse_dftp_header_line("Content-Length: 12abc", &r));
    EXPECT_EQ(12u, r.content_length);
    ASSERT_EQ(DFA_OK, parse_dftp_header_line("Content-type:   text/XML", &r));
    // The blanks before the value are removed, while its letter case is kept as sent.
    EXPECT_EQ("text/XML", r.content_type);
    ASSERT_EQ(DFA_OK, parse_dftp_header_line("Error-details: 3", &r));
    EXPECT_EQ(3u, r.error_details);
    ASSERT_EQ(DFA_OK, parse_dftp_header_line("DRM-Forward-Locked: TRUE", &r));
    EXPECT_TRUE(r.drm_forward_locked);
    ASSERT_EQ(DFA_OK, parse_dftp_header_line("drm-forward-locked: yes", &r));
    // The same response is reused, so this also shows that a later line replaces the flag: "yes"
    // is accepted as a line but turns the earlier TRUE back to false.
    EXPECT_FALSE(r.drm_forward_locked);
}

// The path is what lies between "UPDATE " and the last " DFTP/1.0", and it is handed on still
// escaped, with %20 left as it is. In "UPDATE DFTP/1.0" one blank cannot serve both as the end of
// the verb and as the start of the version, so the line is refused.
TEST(DftpNoticeLine, Table)
{
    const struct
    {
        const char* line;
        device_file_access_error result;
        const char* path;
    } cases[] = {
        {"UPDATE /SDCard/a.jpg DFTP/1.0", DFA_OK, "/SDCard/a.jpg"},
        {"UPDATE /SDCard/My%20Pictures DFTP/1.0", DFA_OK, "/SDCard/My%20Pictures"},
        {"UPDATE /a DFTP/1.0 DFTP/1.0", DFA_OK, "/a DFTP/1.0"},  // the last occurrence ends it
        {"UPDATE /a DFTP/1.0 trailing", DFA_OK, "/a"},
        {"UPDATE  DFTP/1.0", DFA_BAD_RESPONSE, ""},
        {"UPDATE DFTP/1.0", DFA_BAD_RESPONSE, ""},
        {"UPDATE /a", DFA_BAD_RESPONSE, ""},
        {"UPDATEX /a DFTP/1.0", DFA_BAD_RESPONSE, ""},
        {"update /a DFTP/1.0", DFA_BAD_RESPONSE, ""},
    };
    for (const auto& c : cases) {
        // Junk again: on a refused line the path must come back empty, not unchanged.
        std::string path = "junk";
        EXPECT_EQ(c.result, parse_dftp_notice_line(c.line, &path)) << c.line;
        EXPECT_EQ(c.path, path) << c.line;
    }
}

// Classifying looks only at how a line begins, with exact letter case. "DFTPjunk" therefore counts
// as a response, and it is left to the status line parser to refuse lines of that kind.
TEST(DftpLines, DispatchReadingAndLimits)
{
    EXPECT_EQ(DFTP_LINE_RESPONSE, classify_dftp_line("DFTP/1.0 200"));
    EXPECT_EQ(DFTP_LINE_RESPONSE, classify_dftp_line("DFTPjunk"));
    EXPECT_EQ(DFTP_LINE_NOTICE, classify_dftp_line("UPDATE /a DFTP/1.0"));
    EXPECT_EQ(DFTP_LINE_OTHER, classify_dftp_line("dftp/1.0 200"));
    EXPECT_EQ(DFTP_LINE_OTHER, classify_dftp_line(""));

    std::string line;
    {
        TextSource source("abc\r\n\r\nx");
        ASSERT_EQ(DFA_OK, read_dftp_line(source, &line));
        EXPECT_EQ("abc", line);
        ASSERT_EQ(DFA_OK, read_dftp_line(source, &line));
        EXPECT_EQ("", line);
        // Only "x" is left, with no line end after it. The source's own error is passed on instead
        // of being turned into a bad response.
        EXPECT_EQ(DFA_CHANNEL_ERROR, read_dftp_line(source, &line));
    }
    {
        // A CR must be followed at once by LF; here a letter follows.
        TextSource source("ab\rc\n");
        EXPECT_EQ(DFA_BAD_RESPONSE, read_dftp_line(source, &line));
    }
    {
        // A line may hold bare LFs; only CR ends it.
        TextSource source("a\nb\r\n");
        ASSERT_EQ(DFA_OK, read_dftp_line(source, &line));
        EXPECT_EQ("a\nb", line);
    }
    {
        // A device that never sends CR: refused at the cap instead of growing without end.
        TextSource longest(std::string(DFTP_MAX_LINE, 'x') + "\r\n");
        // A line of exactly the permitted length is still accepted, its line end not counted.
        ASSERT_EQ(DFA_OK, read_dftp_line(longest, &line));
        EXPECT_EQ(DFTP_MAX_LINE, line.size());
        TextSource endless(std::string(DFTP_MAX_LINE + 10, 'x'));
        EXPECT_EQ(DFA_BAD_RESPONSE, read_dftp_line(endless, &line));
        // The reader takes one character past the cap, finds that it is no CR and stops. Nine
        // characters are still unread, so the refusal comes from the cap and not from the source
        // running out.
        EXPECT_EQ(DFTP_MAX_LINE + 1, endless.position());
    }
}

TEST(DftpLines, HeaderBlocks)
{
    {
        TextSource source("Content-type: text/xml\r\nContent-length: 10\r\nError-details: 7\r\n\r\nBODY");
        dftp_response r;
        ASSERT_EQ(DFA_OK, read_dftp_headers(source, &r));
        EXPECT_EQ("text/xml", r.content_type);
        EXPECT_EQ(10u, r.content_length);
        EXPECT_EQ(7u, r.error_details);
        // The empty line that closes the head is consumed and nothing after it, so the next read
        // would start at the B of BODY.
        EXPECT_EQ(source.position(), std::string("Content-type: text/xml\r\nContent-length: 10\r\nError-details: 7\r\n\r\n").size());
    }
    {
        // The rest of a broken head is not read.
        TextSource source("Bogus: 1\r\nContent-length: 10\r\n\r\n");
        dftp_response r;
        EXPECT_EQ(DFA_BAD_RESPONSE, read_dftp_headers(source, &r));
        // "Bogus: 1" and its line end are 10 bytes: reading stops right after the first bad line.
        EXPECT_EQ(10u, source.position());
    }
    {
        // Skipping reads through the first empty line without parsing. The line "anything" has no
        // colon and would be refused as a header.
        TextSource source("anything\r\nat all: x\r\n\r\nDFTP/1.0 200\r\n");
        ASSERT_EQ(DFA_OK, skip_dftp_lines(source));
        std::string line;
        // The next line read is the following status line, which shows that skipping left the
        // stream at the right place.
        ASSERT_EQ(DFA_OK, read_dftp_line(source, &line));
        EXPECT_EQ("DFTP/1.0 200", line);
    }
}

} // namespace
