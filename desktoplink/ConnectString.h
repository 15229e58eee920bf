// The desktop link's handshake: the three kernel-object names an end publishes, the
// packet that carries them, and the connect string (that packet as lowercase hex).
// Every name read from a peer must be a GUID text before anything is opened with it.
// Plain C++ (no windows.h) so the decoder also builds natively for its fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class stringtagpacket;

// Handshake keys.
extern const char kSendBufferGuidKey[];         // "sendBufferGuid"
extern const char kEventSendGuidKey[];          // "eventSendGuid"
extern const char kEventSendCompleteGuidKey[];  // "eventSendCompleteGuid"

// A connect string decodes into at most one receive buffer's worth of bytes.
const size_t kConnectStringMaxBytes = 10240;

struct HandshakeNames
{
    std::string sendBuffer;
    std::string sendEvent;
    std::string sendCompleteEvent;
};

// Two lowercase digits per byte, high digit first, appended to out.
void HexEncode(std::string& out, const uint8_t* bytes, size_t count);
// Reads count pairs from text (which holds at least 2 * count characters); digits of
// either case. False at the first other character; bytes before it stay written.
bool HexDecode(uint8_t* out, size_t count, const char* text);

// 8-4-4-4-12 hexadecimal digits of either case joined by hyphens, nothing else.
bool IsGuidText(const std::string& text);
bool IsGuidText(const std::u16string& text);

// The handshake packet of these names.
void BuildHandshakePacket(const HandshakeNames& names, stringtagpacket& packet);
// The names of a peer's handshake; false unless all three are present GUID texts.
bool HandshakeNamesFromPacket(const stringtagpacket& packet, HandshakeNames& names);

// The connect string of these names.
std::string EncodeConnectString(const HandshakeNames& names);
// Hex (an odd last character is ignored, at most kConnectStringMaxBytes bytes), then the
// packet, then the names as HandshakeNamesFromPacket reads them.
bool DecodeConnectString(const char* text, size_t length, HandshakeNames& names);
