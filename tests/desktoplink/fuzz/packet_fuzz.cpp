// Any bytes a peer may write: a parse that succeeds must give a packet whose binary form
// parses back to the same maps and serialises to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "desktoplink/StringTagPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    stringtagpacket packet;
    if (!packet.Parse(data, size))
        return 0;
    std::vector<uint8_t> bytes;
    packet.Serialize(bytes);
    stringtagpacket again;
    if (!again.Parse(bytes.data(), bytes.size()) || again.Texts() != packet.Texts() || again.Ints() != packet.Ints())
        abort();
    std::vector<uint8_t> twice;
    again.Serialize(twice);
    if (twice != bytes)
        abort();
    return 0;
}
