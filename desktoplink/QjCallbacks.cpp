// The reader and writer callbacks that the program hands to the engine.
#include "desktoplink/QjFunctions.h"

#include <string.h>

namespace Qj {

// Hands out the block piece by piece and moves offset along: 20 bytes read in requests of 16 give
// 16, 4 and then 0 for the end. Offset must not exceed length, or the unsigned subtraction wraps.
unsigned int QJ_CALL PlainReader(unsigned char* destination, unsigned int count, void* context)
{
    ReadBlock* block = static_cast<ReadBlock*>(context);
    const size_t left = block->length - block->offset;
    const size_t take = count < left ? count : left;
    if (take)
        memcpy(destination, block->bytes + block->offset, take);
    block->offset += take;
    return static_cast<unsigned int>(take);
}

// Ends the input with PKCS#7 padding. With requests of 16, 20 bytes give one full block, then 4
// bytes and twelve of value 12, then 0. An input of exactly 16 bytes is followed by a whole block
// of sixteens, so padding is present in either case.
unsigned int QJ_CALL PaddingReader(unsigned char* destination, unsigned int count, void* context)
{
    PaddingBlock* source = static_cast<PaddingBlock*>(context);
    ReadBlock& block = source->block;
    if (source->padded || count == 0)
        return 0;
    const size_t left = block.length - block.offset;
    if (left >= count)
    {
        memcpy(destination, block.bytes + block.offset, count);
        block.offset += count;
        return count;
    }
    // Padding values fit a byte only for requests up to 255, and PKCS#7 asks 16.
    if (count > 255)
        return 0;
    if (left)
        memcpy(destination, block.bytes + block.offset, left);
    block.offset += left;
    const unsigned char value = static_cast<unsigned char>(count - left);
    memset(destination + left, value, count - left);
    source->padded = true;
    return count;
}

int QJ_CALL BlockWriter(const unsigned char* source, unsigned int count, void* context)
{
    // The context must be a SecretBytes; the 1 tells the engine that the bytes were kept.
    static_cast<SecretBytes*>(context)->Append(source, count);
    return 1;
}

} // namespace Qj
