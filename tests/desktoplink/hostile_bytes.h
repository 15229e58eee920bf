// Bodies that a hostile peer writes into a receive buffer: a valid packet with bytes
// changed by a seed, so the test can tell in advance whether the receiver will parse it.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "desktoplink/StringTagPacket.h"

namespace hostile {

inline std::vector<uint8_t> Body(uint32_t seed, uint32_t length)
{
    stringtagpacket packet;
    packet.SetString("type", u"sc_request_1");
    packet.SetString("parameter1", u"AAAA");
    packet.SetInt("parameter2", 4);
    std::vector<uint8_t> bytes;
    packet.Serialize(bytes);
    std::mt19937 random(seed);
    bytes.resize(length, 0);
    for (uint8_t& b : bytes) {
        if (random() % 8 == 0)
            b = static_cast<uint8_t>(random());
    }
    if (length > 0 && seed % 2 == 0)
        bytes[0] = static_cast<uint8_t>(random() % 2);  // keep a valid marker half the time
    return bytes;
}

}  // namespace hostile
