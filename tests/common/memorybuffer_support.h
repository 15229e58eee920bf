// An allocator for MemoryBuffer that checks every block it is given back is all zeros.
#pragma once

#include <cstdlib>

#include "common/MemoryBuffer.h"

namespace membuf {

struct FreedBlocks
{
    int freed = 0;
    int dirty = 0;       // blocks freed with a non-zero byte
    int allocated = 0;
    bool failNext = false;
    bool failAlways = false;
};

inline FreedBlocks& Record()
{
    static FreedBlocks record;
    return record;
}

inline void* CheckedAllocate(size_t bytes)
{
    if (Record().failAlways)
        return nullptr;
    if (Record().failNext) {
        Record().failNext = false;
        return nullptr;
    }
    ++Record().allocated;
    void* block = std::malloc(bytes ? bytes : 1);
    // Garbage, so a block that is freed without being wiped is seen whatever it held.
    unsigned char* p = static_cast<unsigned char*>(block);
    for (size_t i = 0; i < bytes; ++i)
        p[i] = 0xA5;
    return block;
}

inline void CheckedRelease(void* block, size_t bytes)
{
    const unsigned char* p = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < bytes; ++i) {
        if (p[i] != 0) {
            ++Record().dirty;
            break;
        }
    }
    ++Record().freed;
    std::free(block);
}

// Installs the checking allocator for the fixture's lifetime.
class CheckedAllocatorScope
{
public:
    CheckedAllocatorScope()
    {
        Record() = FreedBlocks();
        static const MemoryBufferAllocator allocator = {&CheckedAllocate, &CheckedRelease};
        m_previous = SetMemoryBufferAllocator(&allocator);
    }
    ~CheckedAllocatorScope() { SetMemoryBufferAllocator(m_previous); }

private:
    const MemoryBufferAllocator* m_previous;
};

}  // namespace membuf
