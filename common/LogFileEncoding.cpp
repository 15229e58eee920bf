/*
 * Ties the text at the head of a log file to the bytes found there later. Detection compares a
 * file's first bytes with the mark and tag the header is made of, and the open decision sets the
 * result against the configured encoding. The scanner works apart from this: it carries its state
 * from one Feed to the next until the marker turns up.
 */
#include "common/LogFileEncoding.h"

#include <cstring>
#include <cwchar>

namespace vmo {

const wchar_t kLogEndMarker[] = L"====== END OF LOG ======";

namespace {

const char kUtf8Tag[] = "UTF-8";
const char kUtf16Tag[] = "UTF-16BE";

bool StartsWith(const unsigned char* bytes, size_t count, const std::string& start)
{
    return count >= start.size() && memcmp(bytes, start.data(), start.size()) == 0;
}

// bytes is a non-empty start of text: a cut header must not count as narrow text.
bool IsStartOf(const unsigned char* bytes, size_t count, const std::string& text)
{
    return count < text.size() && memcmp(bytes, text.data(), count) == 0;
}

// Each ASCII character becomes two bytes, low byte first: "UT" gives 55 00 54 00.
std::string Utf16Bytes(const char* ascii)
{
    std::string out;
    for (; *ascii; ++ascii) {
        out += *ascii;
        out += '\0';
    }
    return out;
}

}  // namespace

int NormaliseLogEncoding(unsigned long value)
{
    return value == kLogEncodingUtf8 || value == kLogEncodingUtf16 ? static_cast<int>(value)
                                                                   : kLogEncodingNarrow;
}

const wchar_t* LogFileHeader(int encoding)
{
    switch (encoding) {
    case kLogEncodingUtf8:
        return L"\xFEFF" L"UTF-8 encoded\r\n";
    case kLogEncodingUtf16:
        return L"\xFEFF" L"UTF-16BE encoded\r\n";
    default:
        return L"";
    }
}

std::string LogFileHeaderBytes(int encoding)
{
    switch (encoding) {
    case kLogEncodingUtf8:
        return std::string("\xEF\xBB\xBF") + kUtf8Tag + " encoded\r\n";
    case kLogEncodingUtf16:
        return std::string("\xFF\xFE", 2) + Utf16Bytes(kUtf16Tag) + Utf16Bytes(" encoded\r\n");
    default:
        return std::string();
    }
}

int DetectLogFileEncoding(const unsigned char* bytes, size_t count)
{
    if (count == 0)
        return kLogFileEmpty;
    // The tag counts as well as the mark. A file with the mark but another tag reaches the marks
    // below and is unknown, so changing a tag makes existing files of that encoding be left for a
    // new number.
    const std::string utf8 = std::string("\xEF\xBB\xBF") + kUtf8Tag;
    const std::string utf16 = std::string("\xFF\xFE", 2) + Utf16Bytes(kUtf16Tag);
    if (StartsWith(bytes, count, utf8))
        return kLogEncodingUtf8;
    if (StartsWith(bytes, count, utf16))
        return kLogEncodingUtf16;
    static const char* const marks[] = {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
    for (const char* mark : marks) {
        std::string m(mark);
        if (StartsWith(bytes, count, m) || IsStartOf(bytes, count, m))
            return kLogFileUnknown;
    }
    return kLogEncodingNarrow;
}

LogFileOpenAction DecideLogFileOpen(int configured, int detected)
{
    if (detected == kLogFileEmpty)
        return LogFileOpenAction::WriteHeader;
    if (detected == configured)
        return LogFileOpenAction::Continue;
    return LogFileOpenAction::NextNumber;
}

// UTF-8 is scanned by single bytes like narrow text: the marker is ASCII, and the bytes of longer
// characters are all 0x80 or above.
EndMarkerScanner::EndMarkerScanner(int encoding)
    : unitSize_(encoding == kLogEncodingUtf16 ? 2 : 1),
      offset_(0),
      found_(-1),
      candidate_(0),
      matched_(0),
      checking_(false),
      lineStart_(true),
      haveLowByte_(false),
      lowByte_(0)
{
}

// A UTF-16 unit may be split between two calls; its first half waits in lowByte_. offset_ moves on
// only after Unit has run, so Unit sees the offset of the unit's first byte.
void EndMarkerScanner::Feed(const unsigned char* bytes, size_t count)
{
    for (size_t i = 0; i < count && found_ < 0; ++i) {
        if (unitSize_ == 1) {
            Unit(bytes[i]);
            ++offset_;
        } else if (!haveLowByte_) {
            lowByte_ = bytes[i];
            haveLowByte_ = true;
        } else {
            haveLowByte_ = false;
            Unit(lowByte_ | (static_cast<unsigned>(bytes[i]) << 8));
            offset_ += 2;
        }
    }
}

// A line is compared from its first unit and given up at the first mismatch. After "ab\n" the
// marker is found at offset 3 in single bytes, at 6 in UTF-16.
void EndMarkerScanner::Unit(unsigned unit)
{
    static const size_t markerLength = wcslen(kLogEndMarker);
    if (lineStart_) {
        candidate_ = offset_;
        matched_ = 0;
        checking_ = true;
    }
    if (checking_) {
        if (unit == static_cast<unsigned>(kLogEndMarker[matched_])) {
            if (++matched_ == markerLength) {
                found_ = candidate_;
                checking_ = false;
            }
        } else {
            checking_ = false;
        }
    }
    lineStart_ = unit == L'\n';
}

}  // namespace vmo
