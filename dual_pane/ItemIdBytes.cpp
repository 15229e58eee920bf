/*
 * Steps from id to id by their size fields, checking the remaining range before each read.
 */
#include "dual_pane/ItemIdBytes.h"

namespace trovana {

ItemIdListShape MeasureItemIdList(const unsigned char* data, size_t limit)
{
    ItemIdListShape shape = {false, 0, 0};
    if (!data)
        return shape;
    size_t at = 0;
    for (;;) {
        // at never passes limit, so the subtraction cannot wrap.
        if (limit - at < 2)
            return shape;
        uint16_t cb = ItemIdSizeAt(data + at);
        if (cb < ITEM_ID_MIN_SIZE)
            break;
        if (limit - at < cb)
            return shape;
        at += cb;
        ++shape.count;
    }
    shape.wellFormed = true;
    // One id of 5 bytes gives count 1 and bytes 7.
    shape.bytes = at + 2;
    return shape;
}

}  // namespace trovana
