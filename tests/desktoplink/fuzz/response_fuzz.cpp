// HandleSecureResponse over outside packets: the bytes are parsed as a tagged packet and
// handed to an initiator's handling; it must return, never throw or crash, and leave the
// output alone when it refuses. The engine's random bytes are the golden model's, so a
// response packet of the model (one of the seeds) is accepted by a fresh initiator, and
// mutations of it reach the payload's checks past the key agreement.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "FuzzChannels.h"
#include "desktoplink/QjEngineApi.h"
#include "desktoplink/SecureMessages.h"
#include "desktoplink/StringTagPacket.h"
#include "tests/desktoplink/channel_golden.h"

extern "C" int QJ_CALL QjTest_QueueRandom(const unsigned char* bytes, unsigned int count);

namespace {

std::string FromHex(const char* hex)
{
    std::string out;
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (; hex[0] && hex[1]; hex += 2)
        out.push_back(static_cast<char>(digit(hex[0]) * 16 + digit(hex[1])));
    return out;
}

// The model's initiator, new for each response so that its sequence number starts at 0.
SecureChannelImpl* GoldenInitiator()
{
    static const std::string secret = FromHex(kGoldenSecretHex);
    static const std::string random = FromHex(kGoldenInitiatorRandomHex);
    QjTest_QueueRandom(reinterpret_cast<const unsigned char*>(random.data()), static_cast<unsigned>(random.size()));
    return new SecureChannelImpl(true, reinterpret_cast<const unsigned char*>(secret.data()),
                                 static_cast<unsigned>(secret.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    stringtagpacket packet;
    if (!packet.Parse(data, size))
        return 0;
    // Making a channel costs curve operations: only packets that could be a response get one.
    std::u16string type;
    const bool response = packet.GetString("type", type) && type == u"sc_resp_1";
    SecureChannelImpl* initiator = response ? GoldenInitiator() : &FuzzChannels::Get().initiator;
    SecretText out;
    out.Assign("unchanged", 9);
    const bool accepted = HandleSecureResponse(initiator, packet, out);
    if (!accepted && strcmp(out.CStr(), "unchanged") != 0)
        abort();
    // The model's own response must pass, or the harness reaches nothing past the keys.
    static const std::string golden = FromHex(kGoldenResponsePacketHex);
    if (size == golden.size() && memcmp(data, golden.data(), size) == 0 &&
        (!accepted || strcmp(out.CStr(), kGoldenPayload) != 0))
        abort();
    if (response)
        delete initiator;
    return 0;
}
