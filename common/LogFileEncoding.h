// The log file's encodings seen as bytes: the header of each encoding, the encoding of an
// existing file read from its first bytes, the open decision, and the search for the end
// marker. Pure functions over byte arrays.
#pragma once

#include <cstddef>
#include <string>

namespace vmo {

// Values of "DebugLogEncoding".
enum LogFileEncoding
{
    kLogEncodingNarrow = 0,
    kLogEncodingUtf8 = 1,
    kLogEncodingUtf16 = 2,
};

// What DetectLogFileEncoding found, besides the three encodings.
const int kLogFileEmpty = -1;    // nothing in the file
const int kLogFileUnknown = -2;  // a byte-order mark or header of no encoding of ours

// The configured value as one of the three encodings (others write narrow text).
int NormaliseLogEncoding(unsigned long value);

// The header line as characters ("" for narrow): U+FEFF, the tag, " encoded\r\n".
const wchar_t* LogFileHeader(int encoding);

// The header line as the bytes the encoding writes.
std::string LogFileHeaderBytes(int encoding);

// The encoding of a file from its first bytes (up to its first 400 suffice): -1 empty,
// 1 UTF-8 header, 2 UTF-16 header, -2 another mark or a cut header, else 0 (narrow).
int DetectLogFileEncoding(const unsigned char* bytes, size_t count);

enum class LogFileOpenAction
{
    WriteHeader,  // empty file: write the header and use it
    Continue,     // the file is in the configured encoding: continue it
    NextNumber,   // anything else: leave the file alone and open a newly numbered one
};
LogFileOpenAction DecideLogFileOpen(int configured, int detected);

// The marker written where the newest line ends.
extern const wchar_t kLogEndMarker[];  // "====== END OF LOG ======"

// Finds the first line that begins with the end marker, over the file's bytes fed in order
// in pieces of any size. Lines begin at the start and after every line feed; lines have no
// length limit.
class EndMarkerScanner
{
public:
    explicit EndMarkerScanner(int encoding);
    void Feed(const unsigned char* bytes, size_t count);
    // Byte offset of the marker line, -1 while none was found.
    long long Found() const { return found_; }

private:
    void Unit(unsigned unit);

    size_t unitSize_;
    long long offset_;  // bytes fed so far
    long long found_;
    long long candidate_;
    size_t matched_;
    bool checking_;
    bool lineStart_;
    bool haveLowByte_;
    unsigned char lowByte_;
};

}  // namespace vmo
