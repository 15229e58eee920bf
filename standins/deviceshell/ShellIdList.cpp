#include "standins/deviceshell/ShellIdList.h"

#include <string.h>

namespace deviceshell {

namespace {

const size_t COUNT_BYTES = 4;   // the count, then the offsets, 32 bits each
const size_t OFFSET_BYTES = 4;
const size_t SIZE_BYTES = 2;    // each id starts with its 16-bit size

// The number of ids of the list at 'at', or -1 when it does not end inside the block.
long IdsAt(const uint8_t* block, size_t size, size_t at)
{
    long levels = 0;
    for (;;) {
        if (at > size || size - at < SIZE_BYTES)
            return -1;
        uint16_t cb = 0;
        memcpy(&cb, block + at, sizeof(cb));
        if (cb == 0)
            return levels;
        if (cb < SIZE_BYTES)
            return -1;
        at += cb;
        ++levels;
    }
}

} // namespace

bool ShellIdListOffsets(const uint8_t* block, size_t size, std::vector<size_t>* offsets)
{
    offsets->clear();
    if (size < COUNT_BYTES + OFFSET_BYTES)
        return false;
    uint32_t count = 0;
    memcpy(&count, block, sizeof(count));
    // Compared before adding the folder's own offset, which would wrap a count of 2^32 - 1
    // where size_t has 32 bits.
    const size_t room = (size - COUNT_BYTES) / OFFSET_BYTES;
    if (count == 0 || count >= room)
        return false;
    for (size_t i = 0; i <= count; ++i) {
        uint32_t at = 0;
        memcpy(&at, block + COUNT_BYTES + i * OFFSET_BYTES, sizeof(at));
        const long levels = IdsAt(block, size, at);
        if (levels < 0 || (i > 0 && levels != 1)) {
            offsets->clear();
            return false;
        }
        offsets->push_back(at);
    }
    return true;
}

} // namespace deviceshell
