/*
 * Turns the three handshake names into a packet and its hex text, and turns such text back into
 * names. Encoding widens the names, serializes the packet and writes two digits per byte. Decoding
 * runs the same steps backwards and can stop at each one: size, digits, packet, then the form of
 * each name. The key constants are shared by both directions, so the two stay in step.
 */
#include "desktoplink/ConnectString.h"

#include <vector>

#include "desktoplink/StringTagPacket.h"

const char kSendBufferGuidKey[] = "sendBufferGuid";
const char kEventSendGuidKey[] = "eventSendGuid";
const char kEventSendCompleteGuidKey[] = "eventSendCompleteGuid";

namespace {

int HexValue(unsigned int c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// One body serves narrow and UTF-16 text, so both overloads of IsGuidText and the packet reader
// apply the same rule.
template <typename Text>
bool IsGuidUnits(const Text& text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < 36; ++i) {
        // The unit is tested at its full width: a UTF-16 unit such as 0x0141 is refused instead of
        // being cut to 0x41, 'A', and a negative char becomes a huge number that matches no digit.
        const unsigned int c = static_cast<unsigned int>(text[i]);
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace ? c != '-' : HexValue(c) < 0)
            return false;
    }
    return true;
}

bool GuidName(const stringtagpacket& packet, const char* key, std::string& out)
{
    // A missing key and a malformed value give the same result, and out is written only after both
    // tests pass.
    std::u16string value;
    if (!packet.GetString(key, value) || !IsGuidUnits(value))
        return false;
    out.assign(value.begin(), value.end());  // ASCII only, checked above
    return true;
}

std::u16string Widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

}  // namespace

void HexEncode(std::string& out, const uint8_t* bytes, size_t count)
{
    static const char kDigits[] = "0123456789abcdef";
    out.reserve(out.size() + 2 * count);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
}

bool HexDecode(uint8_t* out, size_t count, const char* text)
{
    for (size_t i = 0; i < count; ++i) {
        // The cast keeps bytes above 127 from turning negative before they are compared.
        const int high = HexValue(static_cast<unsigned char>(text[2 * i]));
        if (high < 0)
            return false;
        const int low = HexValue(static_cast<unsigned char>(text[2 * i + 1]));
        if (low < 0)
            return false;
        // For "a7" this is 10 << 4 | 7, which is 167.
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

bool IsGuidText(const std::string& text)
{
    return IsGuidUnits(text);
}

bool IsGuidText(const std::u16string& text)
{
    return IsGuidUnits(text);
}

void BuildHandshakePacket(const HandshakeNames& names, stringtagpacket& packet)
{
    packet.SetString(kSendBufferGuidKey, Widen(names.sendBuffer));
    packet.SetString(kEventSendGuidKey, Widen(names.sendEvent));
    packet.SetString(kEventSendCompleteGuidKey, Widen(names.sendCompleteEvent));
}

bool HandshakeNamesFromPacket(const stringtagpacket& packet, HandshakeNames& names)
{
    // The names are collected in a local so that the caller's struct keeps its old contents when
    // the second or third one fails.
    HandshakeNames found;
    if (!GuidName(packet, kSendBufferGuidKey, found.sendBuffer) ||
        !GuidName(packet, kEventSendGuidKey, found.sendEvent) ||
        !GuidName(packet, kEventSendCompleteGuidKey, found.sendCompleteEvent))
        return false;
    names = found;
    return true;
}

std::string EncodeConnectString(const HandshakeNames& names)
{
    stringtagpacket packet;
    BuildHandshakePacket(names, packet);
    std::vector<uint8_t> bytes;
    packet.Serialize(bytes);
    std::string text;
    HexEncode(text, bytes.data(), bytes.size());
    return text;
}

bool DecodeConnectString(const char* text, size_t length, HandshakeNames& names)
{
    if (!text)
        return false;
    // Seven characters give three bytes, and the seventh is never read.
    const size_t count = length / 2;
    // Tested before the buffer is allocated, so a huge length costs no memory.
    if (count > kConnectStringMaxBytes)
        return false;
    std::vector<uint8_t> bytes(count);
    if (!HexDecode(bytes.data(), count, text))
        return false;
    stringtagpacket packet;
    if (!packet.Parse(bytes.data(), bytes.size()))
        return false;
    return HandshakeNamesFromPacket(packet, names);
}
