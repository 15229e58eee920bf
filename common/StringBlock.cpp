#include "common/StringBlock.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace vmo {
namespace {

// In front of each block: its size and how much of it to wipe. The header keeps the
// text maximally aligned.
struct BlockHeader
{
    size_t size;
    size_t written;
};
const size_t kHeaderSize = alignof(std::max_align_t) > sizeof(BlockHeader) ? alignof(std::max_align_t)
                                                                         : sizeof(BlockHeader);

// Called through a volatile pointer, so the compiler cannot prove the stores dead and
// drop them before the block is freed; memset stays as fast as the library makes it.
void* (*const volatile g_wipe)(void*, int, size_t) = std::memset;

inline unsigned char* StorageOf(const void* block)
{
    return static_cast<unsigned char*>(const_cast<void*>(block)) - kHeaderSize;
}

} // namespace

inline BlockHeader ReadHeader(const void* block)
{
    BlockHeader header;
    std::memcpy(&header, StorageOf(block), sizeof header);
    return header;
}

void* AllocateStringBlock(size_t count, size_t elementSize)
{
    if (elementSize != 0 && count > (SIZE_MAX - kHeaderSize) / elementSize)
        throw std::bad_alloc();
    const BlockHeader header = {count * elementSize, count * elementSize};
    unsigned char* storage = static_cast<unsigned char*>(detail::AcquireStringStorage(kHeaderSize + header.size));
    std::memcpy(storage, &header, sizeof header);
    return storage + kHeaderSize;
}

size_t StringBlockSize(const void* block)
{
    return ReadHeader(block).size;
}

void SetStringBlockWritten(void* block, size_t bytes)
{
    BlockHeader header = ReadHeader(block);
    if (bytes < header.size)
        header.written = bytes;
    std::memcpy(StorageOf(block), &header, sizeof header);
}

void FreeStringBlock(void* block)
{
    if (block == nullptr)
        return;
    const BlockHeader header = ReadHeader(block);
    unsigned char* storage = StorageOf(block);
    WipeMemory(storage, kHeaderSize + header.written);
    detail::ReleaseStringStorage(storage, kHeaderSize + header.size);
}

void WipeMemory(void* memory, size_t bytes)
{
    if (memory != nullptr && bytes != 0)
        g_wipe(memory, 0, bytes);
}

} // namespace vmo
