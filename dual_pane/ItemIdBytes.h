// The shell's item id list format as bytes: ids that each start with their own size (a
// little-endian 16-bit count that includes those two bytes), ended by a 16-bit 0. Pure
// walks over a byte range, so they also build natively for the fuzzer; a list whose end
// does not lie within the range is reported as malformed rather than read past.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trovana {

// Smallest id that can hold its own size field; a size below it ends the walk like a
// terminator, so a corrupt id cannot make the walk step by less than its header.
const uint16_t ITEM_ID_MIN_SIZE = 2;

// The size field of the id at p (p must have 2 readable bytes).
inline uint16_t ItemIdSizeAt(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

struct ItemIdListShape {
    bool wellFormed;   // the terminator lies within the range
    size_t count;      // ids before the terminator
    size_t bytes;      // the ids' sizes plus the 2-byte terminator
};

// Walks the list at data within limit bytes.
ItemIdListShape MeasureItemIdList(const unsigned char* data, size_t limit);

}  // namespace trovana
