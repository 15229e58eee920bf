// The device PIN as text: the target PIN of "/pin" read into a number, and a device's PIN
// written for the device shell folder. Pure functions (no windows.h), so they also build
// natively for a fuzzer.
#pragma once

#include <stdint.h>
#include <string>

namespace trovana {

// The target PIN of a PIN text: 0 (any device) for an empty text; "0x" or "0X" and
// hexadecimal digits, else decimal digits, the full 32 bits allowed. False for text that
// does not parse to its end or that overflows 32 bits: such a text matches no device.
bool ParseTargetPin(const char* text, uint32_t* pin);

// "0x" and the PIN in lower-case hexadecimal digits without leading zeros.
std::string DevicePinText(uint32_t pin);

}  // namespace trovana
