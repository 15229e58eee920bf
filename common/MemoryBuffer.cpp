/*
 * Keeps a byte sequence in one allocated block and tracks its size and a shared read and write
 * position. Reads and writes meet in Peek and Write, which move or use the position; growth goes
 * through EnsureCapacity to Reallocate. Throughout, 0 <= position <= size <= capacity, and the
 * bytes between size and capacity are zero. A separate flag tells a buffer that was given
 * contents, even empty ones, from one that never was. Failed allocations show as return values,
 * not exceptions, and after a constructor or an assignment only as a size of 0.
 */
#include "common/MemoryBuffer.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

void* CrtAllocate(size_t bytes)
{
    return std::malloc(bytes);
}

void CrtRelease(void* block, size_t)
{
    std::free(block);
}

// Both functions travel together, so a replacement supplies its own matching release.
const MemoryBufferAllocator kCrtAllocator = {&CrtAllocate, &CrtRelease};
const MemoryBufferAllocator* g_allocator = &kCrtAllocator;

// Every growth asks for this much beyond the need, so small writes do not reallocate.
const int kGrowthSlack = 1024;
// From this capacity on, growth at least doubles, so large writes stay linear.
const int kDoublingFrom = 64 * 1024;
// CopyTo moves this much at a time.
const int kCopyPiece = 500;

}  // namespace

void WipeBytes(void* bytes, size_t count)
{
    if (!bytes || count == 0)
        return;
    std::memset(bytes, 0, count);
#if defined(__GNUC__) || defined(__clang__)
    // Tells the optimiser the zeroes are read, so the memset before a free stays.
    __asm__ __volatile__("" : : "r"(bytes) : "memory");
#else
    // Without the barrier the compiler may drop the memset as a dead store; writes through a
    // volatile pointer have to be carried out.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i)
        p[i] = 0;
#endif
}

const MemoryBufferAllocator* SetMemoryBufferAllocator(const MemoryBufferAllocator* allocator)
{
    const MemoryBufferAllocator* previous = g_allocator;
    // Only the pointer is kept, so the caller's struct must outlive its use. Blocks are released
    // through whichever allocator is current then, not the one that made them.
    g_allocator = allocator ? allocator : &kCrtAllocator;
    return previous;
}

MemoryBuffer::MemoryBuffer() : m_data(nullptr), m_capacity(0), m_size(0), m_position(0), m_hasData(false) {}

// The data flag is set even for a null or empty source, so the result differs from a
// default-constructed buffer.
MemoryBuffer::MemoryBuffer(const void* bytes, int count)
    : m_data(nullptr), m_capacity(0), m_size(0), m_position(0), m_hasData(true)
{
    if (count > 0 && bytes && Reallocate(count, 0)) {
        std::memcpy(m_data, bytes, static_cast<size_t>(count));
        m_size = count;
    }
}

// The copy's capacity is the source's size, without its slack, and its position starts at 0.
MemoryBuffer::MemoryBuffer(const MemoryBuffer& other)
    : m_data(nullptr), m_capacity(0), m_size(0), m_position(0), m_hasData(other.m_hasData)
{
    if (other.m_size > 0 && Reallocate(other.m_size, 0)) {
        std::memcpy(m_data, other.m_data, static_cast<size_t>(other.m_size));
        m_size = other.m_size;
    }
}

MemoryBuffer& MemoryBuffer::operator=(const MemoryBuffer& other)
{
    if (this == &other)
        return *this;
    // The old contents go first, so a failed allocation below leaves this buffer empty rather than
    // unchanged.
    Release();
    m_hasData = other.m_hasData;
    if (other.m_size > 0 && Reallocate(other.m_size, 0)) {
        std::memcpy(m_data, other.m_data, static_cast<size_t>(other.m_size));
        m_size = other.m_size;
    }
    return *this;
}

MemoryBuffer::~MemoryBuffer()
{
    Release();
}

// Leaves the data flag alone; callers that go on using the object set it themselves.
void MemoryBuffer::Release()
{
    if (m_data) {
        WipeBytes(m_data, static_cast<size_t>(m_capacity));
        g_allocator->release(m_data, static_cast<size_t>(m_capacity));
    }
    m_data = nullptr;
    m_capacity = 0;
    m_size = 0;
    m_position = 0;
}

// A new block of newCapacity bytes holding the first keepBytes of the old one, the rest
// zero; the old block is wiped and freed. Unchanged on failure.
bool MemoryBuffer::Reallocate(int newCapacity, int keepBytes)
{
    unsigned char* block = static_cast<unsigned char*>(g_allocator->allocate(static_cast<size_t>(newCapacity)));
    if (!block)
        return false;
    if (keepBytes > 0)
        std::memcpy(block, m_data, static_cast<size_t>(keepBytes));
    // Keeps the bytes past the size zero, which lets SetSize enlarge the buffer without clearing
    // anything.
    std::memset(block + keepBytes, 0, static_cast<size_t>(newCapacity - keepBytes));
    if (m_data) {
        WipeBytes(m_data, static_cast<size_t>(m_capacity));
        g_allocator->release(m_data, static_cast<size_t>(m_capacity));
    }
    m_data = block;
    m_capacity = newCapacity;
    return true;
}

bool MemoryBuffer::EnsureCapacity(int needed)
{
    if (needed <= m_capacity)
        return true;
    // Computed in 64 bits so the slack cannot overflow. From capacity 0, a need of 100 gives 1124;
    // from 65536, a need of 65537 gives 66561, which is raised to 131072. Near the top the result
    // is held at INT_MAX.
    int64_t wanted = static_cast<int64_t>(needed) + kGrowthSlack;
    if (m_capacity >= kDoublingFrom && wanted < 2 * static_cast<int64_t>(m_capacity))
        wanted = 2 * static_cast<int64_t>(m_capacity);
    if (wanted > INT_MAX)
        wanted = INT_MAX;
    return Reallocate(static_cast<int>(wanted), m_size);
}

int MemoryBuffer::Write(const void* bytes, int count)
{
    if (count < 0 || (count > 0 && !bytes))
        return 0;
    // The position never exceeds the size, so a write overwrites or extends but leaves no gap.
    const int64_t end = static_cast<int64_t>(m_position) + count;
    if (end > INT_MAX || !EnsureCapacity(static_cast<int>(end)))
        return 0;
    if (count > 0)
        std::memcpy(m_data + m_position, bytes, static_cast<size_t>(count));
    m_position = static_cast<int>(end);
    if (m_position > m_size)
        m_size = m_position;
    // A write of zero bytes also gets here: it returns 0 yet marks the buffer as having data.
    m_hasData = true;
    return count;
}

int MemoryBuffer::Peek(void* bytes, int count) const
{
    if (count <= 0 || !bytes)
        return 0;
    const int available = m_size - m_position;
    const int n = count < available ? count : available;
    if (n > 0)
        std::memcpy(bytes, m_data + m_position, static_cast<size_t>(n));
    return n > 0 ? n : 0;
}

int MemoryBuffer::Read(void* bytes, int count)
{
    const int n = Peek(bytes, count);
    m_position += n;
    return n;
}

bool MemoryBuffer::Seek(int origin, int offset)
{
    // 64-bit, so adding the offset cannot overflow. With size 10, origin 2 and offset -4 the
    // target is 6; the end itself, 10, is allowed.
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = m_position; break;
    case 2: base = m_size; break;
    default: return false;
    }
    const int64_t target = base + offset;
    if (target < 0 || target > m_size)
        return false;
    m_position = static_cast<int>(target);
    return true;
}

bool MemoryBuffer::Erase(int count)
{
    if (!m_hasData || count < 0 || count > m_size - m_position)
        return false;
    if (count == 0)
        return true;
    // With size 10, position 2 and count 3, the 5 bytes from 5 on move to 2, the size becomes 7
    // and bytes 7 to 9 are zeroed. The ranges may overlap, hence memmove.
    const int tail = m_size - m_position - count;
    std::memmove(m_data + m_position, m_data + m_position + count, static_cast<size_t>(tail));
    m_size -= count;
    std::memset(m_data + m_size, 0, static_cast<size_t>(count));
    return true;
}

bool MemoryBuffer::CopyTo(MemoryBuffer& other, int count)
{
    unsigned char piece[kCopyPiece];
    int left = count;
    while (left > 0) {
        const int got = Read(piece, left < kCopyPiece ? left : kCopyPiece);
        if (got == 0)
            break;
        // Bytes read for a piece that other cannot take stay consumed here: the position is not
        // moved back.
        const int written = other.Write(piece, got);
        if (written < got) {
            WipeBytes(piece, sizeof piece);
            return false;
        }
        left -= got;
    }
    // The stack copy may hold secret bytes, so it is wiped on both ways out.
    WipeBytes(piece, sizeof piece);
    m_hasData = true;
    return true;
}

bool MemoryBuffer::CopyOut(unsigned char*& out, int& count) const
{
    if (count < 1 || count > m_size)
        count = m_size;
    // An empty buffer still yields a one-byte block with count 0, so success always hands over
    // something to delete[].
    unsigned char* block = new (std::nothrow) unsigned char[count > 0 ? count : 1];
    if (!block)
        return false;
    if (count > 0)
        std::memcpy(block, m_data, static_cast<size_t>(count));
    out = block;
    return true;
}

bool MemoryBuffer::WriteByte(char byte)
{
    return Write(&byte, 1) == 1;
}

bool MemoryBuffer::WriteByte(unsigned char byte)
{
    return Write(&byte, 1) == 1;
}

bool MemoryBuffer::WriteByte(bool byte)
{
    const unsigned char value = byte ? 1 : 0;
    return Write(&value, 1) == 1;
}

bool MemoryBuffer::WriteText(const char* text)
{
    if (!text)
        return false;
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(INT_MAX))
        return false;
    return Write(text, static_cast<int>(length)) == static_cast<int>(length);
}

bool MemoryBuffer::ReadByte(char& byte)
{
    return Read(&byte, 1) == 1;
}

bool MemoryBuffer::ReadByte(unsigned char& byte)
{
    return Read(&byte, 1) == 1;
}

int MemoryBuffer::ReadByte()
{
    unsigned char byte = 0;
    // The unsigned byte keeps a stored 0xFF as 255, distinct from the -1 for the end.
    return Read(&byte, 1) == 1 ? byte : -1;
}

void MemoryBuffer::Wipe()
{
    WipeBytes(m_data, static_cast<size_t>(m_capacity));
}

bool MemoryBuffer::SetSize(int newSize)
{
    if (newSize < 0)
        return false;
    if (newSize == 0) {
        Release();
    } else {
        // Reallocates even when the size is unchanged or shrinks, so the cut bytes are wiped with
        // the old block. On failure nothing changes.
        if (!Reallocate(newSize, m_size < newSize ? m_size : newSize))
            return false;
        m_size = newSize;
        if (m_position > newSize)
            m_position = newSize;
    }
    m_hasData = true;
    return true;
}

bool operator==(const MemoryBuffer& a, const MemoryBuffer& b)
{
    if (&a == &b)
        return true;
    // A buffer never given data differs from one holding zero bytes. Position and capacity do not
    // count.
    if (a.m_hasData != b.m_hasData)
        return false;
    if (!a.m_hasData)
        return true;
    return a.m_size == b.m_size && (a.m_size == 0 || std::memcmp(a.m_data, b.m_data, static_cast<size_t>(a.m_size)) == 0);
}
