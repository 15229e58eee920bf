// The log file's encodings as bytes: headers, detection, the open decision, the end
// marker search, and the stream facets.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "common/LogFileEncoding.h"
#include "common/LogStreamFacets.h"
#include "logger_support.h"

using namespace vmo;

namespace {

// Checks the three log encodings byte by byte: 0 for code-page text, 1 for UTF-8 and 2 for
// little-endian UTF-16. The first tests go from the header bytes through detection to the decision
// on opening a file, then feed the end-marker scanner in pieces of several sizes. The facet tests
// query the length function directly, then write files in a scratch folder and read them back.
// Offsets and lengths are expected in bytes, not characters, throughout.
int Detect(const std::string& bytes)
{
    return DetectLogFileEncoding(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Widens ASCII to UTF-16 by adding a zero byte after each character, low byte first; text beyond
// ASCII would come out wrong.
std::string U16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Cuts the input into pieces, so the scanner must carry a half-read line or marker from one Feed
// to the next. The result is the marker's byte offset, or -1 when there is none.
long long Scan(int encoding, const std::string& bytes, size_t piece)
{
    EndMarkerScanner scanner(encoding);
    for (size_t pos = 0; pos < bytes.size(); pos += piece)
        scanner.Feed(reinterpret_cast<const unsigned char*>(bytes.data()) + pos,
                     std::min(piece, bytes.size() - pos));
    return scanner.Found();
}

}  // namespace

TEST(LogFileEncoding, HeadersAreByteExact)
{
    EXPECT_EQ("", LogFileHeaderBytes(0));
    EXPECT_EQ(std::string("\xEF\xBB\xBFUTF-8 encoded\r\n"), LogFileHeaderBytes(1));
    // Units are stored low byte first after FF FE; the words UTF-16BE are fixed header text that
    // detection compares.
    EXPECT_EQ(std::string("\xFF\xFE", 2) + U16("UTF-16BE encoded\r\n"), LogFileHeaderBytes(2));
}

TEST(LogFileEncoding, DetectionReadsTheFirstBytes)
{
    // A header counts only when its mark and its words belong together and are complete; otherwise
    // the file is unknown. Text without a mark is taken as encoding 0.
    struct Case { std::string bytes; int encoding; } cases[] = {
        {"", kLogFileEmpty},
        {"[30000] (12/16 10:00:00.000):{0x1} text\r\n", 0},
        {LogFileHeaderBytes(1) + "[30000] x\r\n", 1},
        {LogFileHeaderBytes(2), 2},
        {"\xEF\xBB\xBF" "UTF-16BE encoded\r\n", kLogFileUnknown},
        {std::string("\xFF\xFE", 2) + U16("UTF-8 encoded\r\n"), kLogFileUnknown},
        {"\xFE\xFF", kLogFileUnknown},
        {"\xEF\xBB", kLogFileUnknown},  // a header cut short
        {"\xEF", kLogFileUnknown},
        {"\xEF\xBB\xBFUTF", kLogFileUnknown},
        {"plain", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.encoding, Detect(c.bytes)) << c.bytes;
}

TEST(LogFileEncoding, OnlyAnEmptyFileIsNewAndAnotherEncodingTakesTheNextNumber)
{
    // A file is continued only when the detected encoding equals the configured one. For encoding
    // 0 the header is empty, so a new file of that kind starts directly with text.
    struct Case { int configured, detected; LogFileOpenAction action; } cases[] = {
        {0, kLogFileEmpty, LogFileOpenAction::WriteHeader},
        {2, kLogFileEmpty, LogFileOpenAction::WriteHeader},
        {0, 0, LogFileOpenAction::Continue},
        {1, 1, LogFileOpenAction::Continue},
        {2, 2, LogFileOpenAction::Continue},
        {0, 1, LogFileOpenAction::NextNumber},
        {0, 2, LogFileOpenAction::NextNumber},
        {2, 1, LogFileOpenAction::NextNumber},
        {1, 0, LogFileOpenAction::NextNumber},
        {1, kLogFileUnknown, LogFileOpenAction::NextNumber},
        {0, kLogFileUnknown, LogFileOpenAction::NextNumber},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.action, DecideLogFileOpen(c.configured, c.detected)) << c.configured << " " << c.detected;
    // A setting outside the known encodings, such as 7, falls back to 0.
    EXPECT_EQ(0, NormaliseLogEncoding(7));
    EXPECT_EQ(2, NormaliseLogEncoding(2));
}

TEST(LogFileEncoding, MarkerIsFoundAtLineStartsWithoutALengthLimit)
{
    const std::string marker = "====== END OF LOG ======\r\n";
    const std::string longLine = std::string(1025, 'x') + "\r\n";
    const std::string body = "first\r\n" + longLine + longLine + marker + "stale\r\n" + marker;
    const long long at = 7 + 2 * static_cast<long long>(longLine.size());
    // Pieces of 1 and 3 bytes split the marker and also single UTF-16 units, while 100000 delivers
    // the whole text in one call.
    for (size_t piece : {1, 3, 511, 100000}) {
        EXPECT_EQ(at, Scan(0, body, piece)) << piece;
        EXPECT_EQ(3 + at, Scan(1, "\xEF\xBB\xBF" + body, piece)) << piece;
        EXPECT_EQ(2 + 2 * at, Scan(2, "\xFF\xFE" + U16(body), piece)) << piece;
    }
    EXPECT_EQ(0, Scan(0, marker, 4));
    EXPECT_EQ(-1, Scan(0, "text ====== END OF LOG ======\r\n", 4));    // not at a line start
    EXPECT_EQ(-1, Scan(0, "====== END OF LO\r\n", 4));
    EXPECT_EQ(-1, Scan(2, "\xFF\xFE" + U16("a\r\n") + "====== END OF LOG ======", 5));  // bytes, not units
}

TEST(LogStreamFacets, LengthCountsBytesSoTheReadPositionIsRight)
{
    std::mbstate_t state{};
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a e-acute euro U+1F600 z
    const std::locale utf8Locale(std::locale::classic(), new UTF8StreamCodeCvtFacet());
    const auto& u8 = std::use_facet<LogCodeCvtBase>(utf8Locale);
    const char* b = utf8.data();
    const char* e = b + utf8.size();
    // The limit counts 16-bit units and the result counts bytes. U+1F600 needs two units, so a
    // limit of 4 has room for only half of it and stays at 6 bytes, while 5 gives 10. A limit of
    // 99 ends with the data at 11.
    struct Case { size_t units; int bytes; } cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, 6}, {5, 10}, {6, 11}, {99, 11}};
    for (const Case& c : cases)
        EXPECT_EQ(c.bytes, u8.length(state, b, e, c.units)) << c.units;

    const std::locale utf16Locale(std::locale::classic(), new UnicodeStreamCodeCvtFacet());
    const auto& u16 = std::use_facet<LogCodeCvtBase>(utf16Locale);
    const std::string units = "a\0b\0c\0d"; // three and a half units
    EXPECT_EQ(4, u16.length(state, units.data(), units.data() + 7, 2));
    // The odd seventh byte is no whole unit, so even a generous limit stops at 6.
    EXPECT_EQ(6, u16.length(state, units.data(), units.data() + 7, 10));
    // A codecvt facet returns its fixed number of bytes per character here, or 0 when the width
    // varies, as in UTF-8.
    EXPECT_EQ(2, u16.encoding());
    EXPECT_EQ(0, u8.encoding());
    EXPECT_FALSE(u8.always_noconv());
}

TEST(LogStreamFacets, WideStreamsWriteAndReadBackEachEncoding)
{
    loggertest::ScratchFolder folder(L"facet");
    const std::wstring text = L"a\u00E9\u20AC\U0001F600\u65E5z\r\n";
    // The explicit length of 18 covers nine units of two bytes and keeps the zero bytes, at which
    // a plain literal would end.
    struct Case { int encoding; std::string bytes; } cases[] = {
        {1, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE6\x97\xA5z\r\n"},
        {2, std::string("a\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE\xE5\x65z\0\r\0\n\0", 18)},
    };
    for (const Case& c : cases) {
        std::wstring path = folder / (L"f" + std::to_wstring(c.encoding) + L".txt");
        {
            std::wfstream out;
            // The facet goes in before the file is opened, so that it applies from the first byte.
            // Binary mode keeps the stream from translating the line ends.
            out.imbue(std::locale(std::locale::classic(), MakeLogFileFacet(c.encoding, 1252)));
            out.open(path.c_str(), std::ios::out | std::ios::binary);
            out << text << text;
        }
        EXPECT_EQ(c.bytes + c.bytes, loggertest::ReadBytes(path));
        EXPECT_EQ(c.bytes.size(), LogEncodedLength(c.encoding, 1252, text.c_str(), text.size()));

        // The position after reading the first line is its byte length.
        std::wfstream in;
        in.imbue(std::locale(std::locale::classic(), MakeLogFileFacet(c.encoding, 1252)));
        in.open(path.c_str(), std::ios::in | std::ios::binary);
        std::wstring line;
        std::getline(in, line);
        // getline removes the LF only, so the line still ends with the CR.
        EXPECT_EQ(text.substr(0, text.size() - 1), line);
        // The position must be 16 for UTF-8 and 18 for UTF-16, however far the stream has read
        // ahead into the second line.
        EXPECT_EQ(static_cast<std::streamoff>(c.bytes.size()), static_cast<std::streamoff>(in.tellg()));
        std::getline(in, line);
        EXPECT_EQ(text.substr(0, text.size() - 1), line);
    }
}

TEST(LogStreamFacets, NarrowTextUsesTheCodePageAndReplacesWhatItCannotShow)
{
    loggertest::ScratchFolder folder(L"facet0");
    std::wstring path = folder / L"n.txt";
    {
        std::wfstream out;
        out.imbue(std::locale(std::locale::classic(), MakeLogFileFacet(0, 1252)));
        out.open(path.c_str(), std::ios::out | std::ios::binary);
        out << L"caf\u00E9 \u20AC \u65E5\r\n";
        // The character missing from code page 1252 must become a question mark; a conversion
        // error would put the stream into a failed state and stop later output.
        EXPECT_TRUE(out.good());
    }
    const std::string expected = "caf\xE9 \x80 ?\r\n";
    EXPECT_EQ(expected, loggertest::ReadBytes(path));
    const std::wstring text = L"caf\u00E9 \u20AC \u65E5\r\n";
    EXPECT_EQ(expected.size(), LogEncodedLength(0, 1252, text.c_str(), text.size()));
    // It counts as three bytes, the UTF-8 width of a unit from U+0800 to U+FFFF.
    EXPECT_EQ(3u, LogEncodedLength(1, 1252, L"\xD800", 1));  // a lone surrogate alone
}
