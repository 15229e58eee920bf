// Any bytes as an item id list: the bounded walk never reads past them, and what it reports
// adds up (the ids' sizes walk exactly to the terminator).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dual_pane/ItemIdBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's length, so the sanitizer sees any read past it.
    std::vector<unsigned char> bytes(data, data + size);
    const unsigned char* p = bytes.empty() ? nullptr : bytes.data();
    trovana::ItemIdListShape shape = trovana::MeasureItemIdList(p, bytes.size());
    if (!shape.wellFormed)
        return 0;
    if (shape.bytes > bytes.size())
        std::abort();
    size_t at = 0;
    for (size_t i = 0; i < shape.count; ++i) {
        uint16_t cb = trovana::ItemIdSizeAt(p + at);
        if (cb < trovana::ITEM_ID_MIN_SIZE)
            std::abort();
        at += cb;
    }
    if (at + 2 != shape.bytes || trovana::ItemIdSizeAt(p + at) >= trovana::ITEM_ID_MIN_SIZE)
        std::abort();
    // Every prefix that cuts the terminator is malformed.
    if (trovana::MeasureItemIdList(p, shape.bytes - 1).wellFormed)
        std::abort();
    return 0;
}
