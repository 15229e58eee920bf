/*
 * Converts a PIN between text and a 32-bit number, so that "0x1F" and "31" both give 31.
 */
#include "dual_pane/DevicePinText.h"

#include <errno.h>
#include <stdlib.h>

namespace trovana {

bool ParseTargetPin(const char* text, uint32_t* pin)
{
    *pin = 0;
    if (!text || !*text)
        return true;
    int base = 10;
    const char* digits = text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text + 2;
    }
    // strtoul would also take blanks, a sign or a second "0x": only digits may stand here.
    if (!*digits)
        return false;
    for (const char* p = digits; *p; ++p) {
        const char c = *p;
        const bool isDigit = (c >= '0' && c <= '9') ||
                             (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!isDigit)
            return false;
    }
    // strtoull reports overflow through errno but never clears it, so a leftover ERANGE would
    // reject a valid PIN.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = strtoull(digits, &end, base);
    if (errno == ERANGE || !end || *end != '\0' || value > 0xFFFFFFFFull)
        return false;
    *pin = static_cast<uint32_t>(value);
    return true;
}

std::string DevicePinText(uint32_t pin)
{
    static const char hex[] = "0123456789abcdef";
    std::string digits;
    // The body runs once even for 0, giving "0x0". For 0x2A it inserts "a", then "2" before it,
    // giving "0x2a".
    do {
        digits.insert(digits.begin(), hex[pin & 0xF]);
        pin >>= 4;
    } while (pin);
    return "0x" + digits;
}

}  // namespace trovana
