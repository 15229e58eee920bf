// HandleSecureResponse over outside packets: the bytes are parsed as a tagged packet and
// handed to a fresh initiator's handling; it must return, never throw or crash, and leave
// the output alone when it refuses.
#include <stdint.h>
#include <stdlib.h>

#include "FuzzChannels.h"
#include "desktoplink/SecureMessages.h"
#include "desktoplink/StringTagPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    stringtagpacket packet;
    if (!packet.Parse(data, size))
        return 0;
    SecureChannelImpl& initiator = FuzzChannels::Get().initiator;
    SecretText out;
    out.Assign("unchanged", 9);
    const bool accepted = HandleSecureResponse(&initiator, packet, out);
    if (!accepted && strcmp(out.CStr(), "unchanged") != 0)
        abort();
    return 0;
}
