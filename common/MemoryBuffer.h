// Growable byte buffer with a read and write position, like a file in memory. It holds
// keys and plaintext, so no copy of its bytes is ever freed unwiped: growth allocates a
// new block and wipes the old one, and every block is wiped before it is freed.
// Plain C++ (no windows.h) so Base64 and its users also build natively.
#pragma once

#include <cstddef>
#include <cstdint>

class MemoryBuffer
{
public:
    MemoryBuffer();
    // A block of exactly count bytes holding a copy; position 0.
    MemoryBuffer(const void* bytes, int count);
    MemoryBuffer(const MemoryBuffer& other);
    MemoryBuffer& operator=(const MemoryBuffer& other);
    ~MemoryBuffer();

    // True when the capacity already suffices; else grows (see MemoryBuffer.cpp).
    bool EnsureCapacity(int needed);
    // Returns count, or 0 when the buffer cannot grow (it is then unchanged).
    int Write(const void* bytes, int count);
    // Copies what is available from the position on; returns the number copied.
    int Read(void* bytes, int count);
    int Peek(void* bytes, int count) const;
    // origin: 0 start, 1 position, 2 end. False, position unchanged, outside 0..size.
    bool Seek(int origin, int offset);
    int GetPosition() const { return m_position; }
    int GetSize() const { return m_size; }
    int GetCapacity() const { return m_capacity; }
    // Removes count bytes at the position; the freed tail is zeroed.
    bool Erase(int count);
    // Moves up to count bytes from the position into other, 500 at a time.
    bool CopyTo(MemoryBuffer& other, int count);
    // A new[] block of count bytes from the start of the buffer (count below 1 or above
    // the size: the size), owned by the caller (delete[]).
    bool CopyOut(unsigned char*& out, int& count) const;

    bool WriteByte(char byte);
    bool WriteByte(unsigned char byte);
    bool WriteByte(bool byte);
    bool WriteText(const char* text);
    bool ReadByte(char& byte);
    bool ReadByte(unsigned char& byte);
    // 0..255, or -1 at the end.
    int ReadByte();

    // Zeroes the whole capacity; size and position stay.
    void Wipe();
    // 0 wipes and frees the block; else a block of exactly newSize bytes.
    bool SetSize(int newSize);

    bool HasData() const { return m_hasData; }

    friend bool operator==(const MemoryBuffer& a, const MemoryBuffer& b);
    friend bool operator!=(const MemoryBuffer& a, const MemoryBuffer& b) { return !(a == b); }

private:
    bool Reallocate(int newCapacity, int keepBytes);
    void Release();

    unsigned char* m_data;  // null while empty
    int m_capacity;
    int m_size;
    int m_position;
    bool m_hasData;
};

// Where MemoryBuffer blocks come from; tests put their own here to inspect freed blocks.
// allocate returns null on failure; release is given the block's size.
struct MemoryBufferAllocator
{
    void* (*allocate)(size_t bytes);
    void (*release)(void* block, size_t bytes);
};
// Null restores the C run-time allocator. Returns the previous one. Not thread-safe:
// set it while no buffer is in use.
const MemoryBufferAllocator* SetMemoryBufferAllocator(const MemoryBufferAllocator* allocator);

// Zeroes bytes in a way the optimiser keeps.
void WipeBytes(void* bytes, size_t count);
