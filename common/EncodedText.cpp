/*
 * Locates the text inside the prefixed byte form and converts UTF-16 between big-endian and the
 * machine's order. ParseEncodedText converts nothing: it hands back the kind and the offset, from
 * which the caller picks the conversion. The functions share no state, and each conversion empties
 * its output before it checks the input.
 */
#include "common/EncodedText.h"

#include "common/DataBuffer.h"

namespace vmo {

namespace {

const unsigned char kChainBit = 0x80;
const unsigned char kBlockLengthMax = 0x7F;
const size_t kBlockHeader = 2;  // a length byte and one more byte

}  // namespace

bool ParseEncodedText(const unsigned char* bytes, size_t count, int& kind, size_t& textOffset)
{
    if (bytes == nullptr || count == 0)
        return false;
    const unsigned char prefix = bytes[0];
    size_t pos = 1;
    if (prefix & kChainBit) {
        // Every advance of pos follows a check against count, so the unsigned count - pos cannot
        // wrap. A length of 0 or above 0x7F ends the chain, with its two header bytes already
        // skipped. For 81 02 xx aa bb 00 00, pos goes 1, 3, 5, 7 and the text starts at 7.
        for (;;) {
            if (count - pos < kBlockHeader)
                return false;
            const unsigned char length = bytes[pos];
            pos += kBlockHeader;
            if (length == 0 || length > kBlockLengthMax)
                break;
            if (count - pos < length)
                return false;
            pos += length;
        }
    }
    switch (prefix & 0x0F) {
    case 0:
        kind = kEncodedUtf8;
        break;
    case 1:
        kind = kEncodedUtf16BE;
        if ((count - pos) % 2 != 0)
            return false;
        break;
    default:
        return false;
    }
    textOffset = pos;
    return true;
}

bool Utf16BEToWide(const Utf16Unit* units, int count, Utf16String& out)
{
    out.clear();
    if (units == nullptr)
        return true;
    // With a count given, zero units are copied like others; only a negative count stops at one.
    for (int i = 0; count < 0 ? units[i] != 0 : i < count; ++i)
        out += static_cast<Utf16Unit>(SwapBytes16(static_cast<uint16_t>(units[i])));
    return true;
}

bool WideToUtf16BE(const Utf16Unit* text, int count, Utf16String& out, bool& flag)
{
    out.clear();
    flag = false;
    if (text == nullptr)
        return true;
    const size_t length = count < 0 ? std::char_traits<Utf16Unit>::length(text) : static_cast<size_t>(count);
    bool pair = false;
    for (size_t i = 0; i < length; ++i) {
        const uint16_t unit = static_cast<uint16_t>(text[i]);
        if (IsHighSurrogate(unit)) {
            // Only looks ahead: the low half is appended by the next turn, so D83D DE00 becomes
            // 3DD8 00DE. On failure out keeps the units before the broken one.
            if (i + 1 >= length || !IsLowSurrogate(static_cast<uint16_t>(text[i + 1]))) {
                flag = true;
                return false;
            }
            pair = true;
        }
        out += static_cast<Utf16Unit>(SwapBytes16(unit));
    }
    flag = pair;
    return true;
}

bool Utf16BEBytesToWide(const unsigned char* bytes, size_t count, Utf16String& out)
{
    out.clear();
    if (count % 2 != 0)
        return false;
    out.reserve(count / 2);
    for (size_t i = 0; i + 1 < count; i += 2)
        out += static_cast<Utf16Unit>((bytes[i] << 8) | bytes[i + 1]);
    return true;
}

}  // namespace vmo
