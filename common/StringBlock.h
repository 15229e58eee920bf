// Heap blocks that hold text. A block remembers its own size, so that it is wiped over
// all of it before it goes back to the heap, whatever its text holds (a zero written
// into the middle, text moved forward by a trim).
#pragma once

#include <cstddef>

namespace vmo {

// A block of count elements of elementSize bytes. Throws std::bad_alloc, also when the
// size does not fit in size_t.
void* AllocateStringBlock(size_t count, size_t elementSize);

inline wchar_t* AllocateWideBlock(size_t count)
{
    return static_cast<wchar_t*>(AllocateStringBlock(count, sizeof(wchar_t)));
}

inline char* AllocateNarrowBlock(size_t count)
{
    return static_cast<char*>(AllocateStringBlock(count, 1));
}

// Size in bytes that the block was allocated with.
size_t StringBlockSize(const void* block);

// Only the first bytes of the block were ever written (a UTF-8 form in its block of four
// bytes per character): FreeStringBlock wipes those and leaves the untouched rest alone.
void SetStringBlockWritten(void* block, size_t bytes);

// Wipes the block (all of it, or what SetStringBlockWritten says was written) and
// releases it. Null does nothing.
void FreeStringBlock(void* block);

// Zero bytes that the optimiser cannot remove.
void WipeMemory(void* memory, size_t bytes);

namespace detail {

// Raw storage under every string block. Defined alone in StringBlockStorage.cpp: a test
// program may link its own definitions in their place (then the library's are never
// pulled in), to see every block that is released. Storage arrives at
// ReleaseStringStorage wiped over every byte that was written.
void* AcquireStringStorage(size_t bytes);
void ReleaseStringStorage(void* storage, size_t bytes);

} // namespace detail
} // namespace vmo
