// Pure text work of the trace library (see TraceText.h).
#include "zqutil/TraceText.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace zq {

// Builds and reads the trace library's texts in buffers the caller supplies, keeping no state
// between calls. The path functions work out how much of the path to keep and leave the bounds
// check and the join to Concat, which gives an empty result and false rather than a cut name. Line
// shaping instead works in place around a message already in the buffer, and does cut it.
const char* ShapeSourceLine(char* buffer, const char* source)
{
    if (source == nullptr)
        source = "";
    memset(buffer, ' ', TRACE_MESSAGE_AT);
    size_t n = strnlen(source, TRACE_SOURCE_CHARS);
    memcpy(buffer + TRACE_SOURCE_AT, source, n);
    // The whole text from byte 0 loses one trailing line feed, if it has one.
    size_t len = strnlen(buffer, TRACE_LINE_BUFFER - 1);
    if (len > 0 && buffer[len - 1] == '\n')
        buffer[len - 1] = '\0';
    // Cut after the line feed check, so a feed is dropped only where the whole text ends: "hi\n"
    // at byte 20 loses byte 22.
    buffer[TRACE_CUT_AT] = '\0';
    return buffer + TRACE_SOURCE_AT;
}

int ParseConfigInt(const char* text)
{
    if (text == nullptr)
        return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    long long value = 0;
    bool any = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        any = true;
        // Further digits are consumed but no longer added once value passes 2147483648, so it
        // stays below 21474836490 and cannot overflow before the clamp.
        if (value <= static_cast<long long>(INT_MAX) + 1)
            value = value * 10 + (*p - '0');
    }
    if (!any)
        return 0;
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

bool CopyBounded(char* out, size_t outSize, const char* text)
{
    if (outSize == 0)
        return false;
    size_t n = strlen(text);
    if (n >= outSize) {
        out[0] = '\0';
        return false;
    }
    memmove(out, text, n + 1);
    return true;
}

static bool IsSeparator(char c)
{
    return c == '\\' || c == '/' || c == ':';
}

// Length of the drive and folder part of path, its last separator included.
static size_t FolderLength(const char* path)
{
    size_t len = strlen(path);
    // Stops just past the last separator: "C:\logs\run.txt" gives 8, a bare file name 0.
    while (len > 0 && !IsSeparator(path[len - 1]))
        --len;
    return len;
}

static bool Concat(char* out, size_t outSize, const char* a, size_t aLen, const char* b)
{
    size_t bLen = strlen(b);
    // Equality fails too, since the terminator needs a byte: 260 bytes hold 259 characters.
    if (outSize == 0 || aLen + bLen >= outSize) {
        if (outSize > 0)
            out[0] = '\0';
        return false;
    }
    // a may be out itself: move it first, then append.
    memmove(out, a, aLen);
    // b must not overlap out, as the move above may already have overwritten it.
    memcpy(out + aLen, b, bLen);
    out[aLen + bLen] = '\0';
    return true;
}

bool FolderOf(char* out, size_t outSize, const char* path)
{
    return Concat(out, outSize, path, FolderLength(path), "");
}

bool BesideFile(char* out, size_t outSize, const char* path, const char* name)
{
    // name may point into out; keep a copy before out is overwritten.
    char nameCopy[ZQ_NAME_SIZE];
    if (!CopyBounded(nameCopy, sizeof nameCopy, name)) {
        if (outSize > 0)
            out[0] = '\0';
        return false;
    }
    return Concat(out, outSize, path, FolderLength(path), nameCopy);
}

bool BackupName(char* out, size_t outSize, const char* path, int index)
{
    size_t len = strlen(path);
    size_t folder = FolderLength(path);
    size_t stem = len;
    // Stops at the folder, so a dot there is not taken for an extension: with index 10,
    // "C:\v1.2\run" becomes "C:\v1.2\run.bka" and "run.log" becomes "run.bka".
    for (size_t i = len; i > folder; --i) {
        if (path[i - 1] == '.') {
            stem = i - 1;
            break;
        }
    }
    char ext[16];
    snprintf(ext, sizeof ext, ".bk%x", static_cast<unsigned>(index));
    return Concat(out, outSize, path, stem, ext);
}

void FormatTimeStamp(char* out, size_t outSize, int hour, int minute, int second, int millis)
{
    snprintf(out, outSize, "%02d:%02d:%02d.%03d", hour, minute, second, millis);
}

void FormatClockText(char* out, size_t outSize, int year, int month, int dayOfWeek, int day,
                     int hour, int minute, int second)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* d = (dayOfWeek >= 0 && dayOfWeek < 7) ? days[dayOfWeek] : "???";
    const char* m = (month >= 1 && month <= 12) ? months[month - 1] : "???";
    snprintf(out, outSize, "%s %s %2d %02d:%02d:%02d %d", d, m, day, hour, minute, second, year);
}

} // namespace zq
