/*
 * Streams data between two MemoryBuffers through fixed stack buffers, so the input may be larger
 * than they are. Encoding reads whole lines at a time, so no group of three bytes straddles two
 * reads; decoding accepts a break anywhere and carries the bits of an unfinished group into the
 * next block. Both try to reserve room for the whole result first, and wipe their stack copies of
 * the input before returning.
 */
#include "common/Base64.h"

#include "common/MemoryBuffer.h"

#include <climits>
#include <cstdint>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A multiple of 3, so "=" padding can occur in the last line only.
const int kLineBytes = 45;  // 60 characters
const int kLinesPerChunk = 64;

// 0..63 for the alphabet, kSkip for blanks, kStop for everything else.
const signed char kSkip = -1;
const signed char kStop = -2;

// The fill order matters: everything starts as kStop, then the alphabet and the blanks overwrite
// their own entries.
struct DecodeTable
{
    signed char value[256];
    DecodeTable()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = kStop;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
        value[' '] = value['\t'] = value['\r'] = value['\n'] = kSkip;
    }
};
// Filled by a constructor, so static initialisers in other files must not count on it being ready.
const DecodeTable kDecode;

// Takes 1 to 3 bytes, writes four characters and returns the position after them. For "Ma" (4D 61)
// the bits are 4D6100, the indexes 19, 22 and 4, and the text "TWE=".
char* EncodeGroup(char* out, const unsigned char* in, int n)
{
    const unsigned int bits = (static_cast<unsigned int>(in[0]) << 16) |
                              (n > 1 ? static_cast<unsigned int>(in[1]) << 8 : 0u) |
                              (n > 2 ? static_cast<unsigned int>(in[2]) : 0u);
    *out++ = kAlphabet[(bits >> 18) & 63];
    *out++ = kAlphabet[(bits >> 12) & 63];
    *out++ = n > 1 ? kAlphabet[(bits >> 6) & 63] : '=';
    *out++ = n > 2 ? kAlphabet[bits & 63] : '=';
    return out;
}

}  // namespace

bool Base64Encode(MemoryBuffer& source, MemoryBuffer& destination, int flags)
{
    // Whole lines are gathered into one write; the text is not secret, the bytes are.
    unsigned char in[kLineBytes * kLinesPerChunk];
    char out[(60 + 2) * kLinesPerChunk];
    bool ok = true;
    // One growth of the destination for the whole text, rather than one per doubling.
    const int64_t bytes = source.GetSize() - source.GetPosition();
    const int64_t lines = (bytes + kLineBytes - 1) / kLineBytes;
    // 100 bytes make 3 lines: 102 / 3 * 4 = 136 characters plus 6 for line ends, 142 in all. Flags
    // that drop breaks make this an upper bound.
    const int64_t end = destination.GetPosition() + (bytes + 2) / 3 * 4 + 2 * lines;
    if (end <= INT_MAX)
        destination.EnsureCapacity(static_cast<int>(end));
    for (;;) {
        const int got = source.Read(in, static_cast<int>(sizeof in));
        if (got == 0)
            break;
        char* p = out;
        int done = 0;
        while (done < got) {
            const int lineBytes = got - done < kLineBytes ? got - done : kLineBytes;
            for (int i = 0; i < lineBytes; i += 3)
                p = EncodeGroup(p, in + done + i, lineBytes - i < 3 ? lineBytes - i : 3);
            const bool full = lineBytes == kLineBytes;
            // Bit 1 concerns a short last line only: 90 bytes end in a full line, so there bit 0
            // decides about both breaks.
            if (full ? (flags & kBase64NoBreakAfterFullLines) == 0 : (flags & kBase64NoBreakAfterLastLine) == 0) {
                *p++ = '\r';
                *p++ = '\n';
            }
            done += lineBytes;
        }
        const int length = static_cast<int>(p - out);
        if (destination.Write(out, length) != length) {
            ok = false;
            break;
        }
        // A short read means the source is exhausted; a partial line is always last.
        if (got < static_cast<int>(sizeof in))
            break;
    }
    // Failure leaves the loop by break rather than return, so the wipe happens on that path too.
    WipeBytes(in, sizeof in);
    return ok;
}

bool Base64Decode(MemoryBuffer& source, MemoryBuffer& destination)
{
    unsigned char in[4096];
    unsigned char out[3 * sizeof in / 4 + 3];
    unsigned int bits = 0;
    int pending = 0;  // characters of the current group
    bool ok = true;
    // At most three bytes for every four characters left.
    const int64_t end = destination.GetPosition() + (static_cast<int64_t>(source.GetSize()) - source.GetPosition()) / 4 * 3 + 2;
    if (end <= INT_MAX)
        destination.EnsureCapacity(static_cast<int>(end));
    bool stopped = false;
    while (!stopped) {
        const int got = source.Peek(in, static_cast<int>(sizeof in));
        if (got == 0)
            break;
        int used = 0;
        int n = 0;
        while (used < got) {
            const signed char v = kDecode.value[in[used++]];
            if (v == kSkip)
                continue;
            if (v == kStop) {
                stopped = true;
                break;
            }
            bits = (bits << 6) | static_cast<unsigned int>(v);
            // A byte is ready from the second character on. "TWE=": 19 and 22 make 1238, and 1238
            // >> 4 is 77, "M"; adding 4 makes 79236, whose >> 2 has the low byte 97, "a"; "=" then
            // stops. A lone last character yields nothing.
            switch (++pending) {
            case 2: out[n++] = static_cast<unsigned char>(bits >> 4); break;
            case 3: out[n++] = static_cast<unsigned char>(bits >> 2); break;
            case 4: out[n++] = static_cast<unsigned char>(bits); pending = 0; bits = 0; break;
            default: break;
            }
        }
        // Steps over only what was examined, so after a stop the source stands just past the
        // stopping character, not at the end of the peeked block.
        source.Seek(1, used);
        if (n > 0 && destination.Write(out, n) != n)
            ok = false;
        WipeBytes(out, static_cast<size_t>(n));
    }
    WipeBytes(in, sizeof in);
    return ok;
}
