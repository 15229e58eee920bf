// A target PIN text: whatever parses writes back to the same number.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "dual_pane/DevicePinText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos)
        return 0;
    uint32_t pin = 0;
    if (trovana::ParseTargetPin(text.c_str(), &pin) && !text.empty()) {
        uint32_t again = 1;
        if (!trovana::ParseTargetPin(trovana::DevicePinText(pin).c_str(), &again) || again != pin)
            __builtin_trap();
    }
    return 0;
}
