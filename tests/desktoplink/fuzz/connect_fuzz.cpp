// Any connect string: what the decoder accepts is three GUID texts, and they survive a
// round trip through the connect string again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "desktoplink/ConnectString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    HandshakeNames names;
    if (!DecodeConnectString(text.data(), text.size(), names))
        return 0;
    if (!IsGuidText(names.sendBuffer) || !IsGuidText(names.sendEvent) || !IsGuidText(names.sendCompleteEvent))
        abort();
    const std::string encoded = EncodeConnectString(names);
    HandshakeNames again;
    if (!DecodeConnectString(encoded.data(), encoded.size(), again) || again.sendBuffer != names.sendBuffer ||
        again.sendEvent != names.sendEvent || again.sendCompleteEvent != names.sendCompleteEvent)
        abort();
    return 0;
}
