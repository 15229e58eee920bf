// "Shell IDList Array" blocks as another program hands them over.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "standins/deviceshell/ShellIdList.h"

using namespace deviceshell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A block of its own size, so that the sanitizer sees any read past it.
    std::vector<uint8_t> block(data, data + size);
    std::vector<size_t> offsets;
    if (!ShellIdListOffsets(block.data(), block.size(), &offsets))
        return 0;
    // What is accepted is a folder and at least one item, each item one id and its end.
    if (offsets.size() < 2)
        __builtin_trap();
    for (size_t i = 1; i < offsets.size(); ++i) {
        uint16_t cb = 0, next = 1;
        memcpy(&cb, block.data() + offsets[i], 2);
        if (cb < 2 || offsets[i] + cb + 2 > block.size())
            __builtin_trap();
        memcpy(&next, block.data() + offsets[i] + cb, 2);
        if (next != 0)
            __builtin_trap();
    }
    return 0;
}
