// Item id lists as the shell hands them in, and the same bytes as names, paths and PINs.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "standins/deviceshell/ItemIds.h"
#include "standins/deviceshell/LocalNames.h"

using namespace deviceshell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A list must lie in memory its size fields cover: walk them first, as far as the bytes
    // go, and give the decoder only such lists (with the terminator behind them).
    std::vector<uint8_t> list(data, data + size);
    list.push_back(0);
    list.push_back(0);
    size_t at = 0;
    bool covered = true;
    while (at + 2 <= list.size()) {
        const size_t cb = list[at] | (list[at + 1] << 8);
        if (cb == 0)
            break;
        if (cb < 2 || at + cb + 2 > list.size()) {
            covered = false;
            break;
        }
        at += cb;
    }
    if (covered) {
        std::vector<DeviceItem> items;
        if (DecodeList(list.data(), &items)) {
            // What decodes encodes to the same bytes.
            size_t offset = 0;
            for (const DeviceItem& item : items) {
                const std::vector<uint8_t> again = EncodeItem(item);
                if (again.empty() || memcmp(again.data(), list.data() + offset, again.size()) != 0)
                    __builtin_trap();
                offset += again.size();
            }
        }
    }

    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    IsSafeLocalName(text);
    std::vector<std::u16string> parts;
    bool absolute = false;
    if (SplitTypedPath(text, &parts, &absolute)) {
        for (const std::u16string& part : parts) {
            if (!IsSafeLocalName(part))
                __builtin_trap();
        }
    }
    uint32_t pin = 0;
    ParsePinText(text, &pin);
    return 0;
}
