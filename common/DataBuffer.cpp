/*
 * Appends bytes and integers to a malloc block that grows on demand, and adds helpers for byte
 * order, surrogates and wiping. Every append ends in Put, which reserves room, copies, then
 * advances the write position and the size together. When growth fails, std::bad_alloc is thrown
 * before the contents or counts change.
 */
#include "common/DataBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace vmo {

namespace {

const uint32_t kGrowthStep = 1024;
const uint32_t kEncoderBlock = 128;

}  // namespace

CBufferDynamic::CBufferDynamic(uint32_t capacity, uint32_t options)
    : CDataBuffer(options), encodingKind(0), prefixByte(0), secondFlag(false), made(false)
{
    if (capacity != 0) {
        m_data = static_cast<uint8_t*>(std::malloc(capacity));
        if (m_data == nullptr)
            throw std::bad_alloc();
        m_capacity = capacity;
    }
}

// Starts with no options set, so integers are stored in the machine's own byte order.
CBufferDynamic::CBufferDynamic(EncoderForm, int encodingKind_, uint8_t prefixByte_) : CBufferDynamic(kEncoderBlock, 0)
{
    encodingKind = static_cast<uint8_t>(encodingKind_);
    prefixByte = prefixByte_;
}

CBufferDynamic::~CBufferDynamic()
{
    // A capacity of 0 means no block was allocated here, so there is nothing to free.
    if (m_capacity != 0)
        std::free(m_data);
}

// Growth is added to the capacity, not to the count, so the caller must pass at least what is
// missing. With capacity 128 and 120 bytes written, appending 50 passes 1074 and gives 1202. The
// subtraction relies on the write position never exceeding the capacity.
void CBufferDynamic::Reserve(uint32_t count, uint32_t growth)
{
    if (count <= m_capacity - m_writeCount)
        return;
    const uint64_t wanted = static_cast<uint64_t>(m_capacity) + growth;
    if (wanted > UINT32_MAX)
        throw std::bad_alloc();
    // On failure realloc leaves the old block intact, so m_data is replaced only after the check.
    void* block = std::realloc(m_data, static_cast<size_t>(wanted));
    if (block == nullptr)
        throw std::bad_alloc();
    m_data = static_cast<uint8_t*>(block);
    m_capacity = static_cast<uint32_t>(wanted);
}

uint32_t CBufferDynamic::Put(const void* bytes, uint32_t count, uint32_t growth)
{
    Reserve(count, growth);
    if (count != 0)
        std::memcpy(m_data + m_writeCount, bytes, count);
    m_writeCount += count;
    m_size = m_writeCount;
    return m_writeCount;
}

uint32_t CBufferDynamic::Append(const void* bytes, uint32_t count)
{
    if (count == 0)
        return m_writeCount;
    // capacity + count + 1024, checked in 64 bits.
    const uint64_t growth = static_cast<uint64_t>(count) + kGrowthStep;
    if (growth > UINT32_MAX)
        throw std::bad_alloc();
    return Put(bytes, count, static_cast<uint32_t>(growth));
}

uint32_t CBufferDynamic::PutUInt32(uint32_t value)
{
    // On a little-endian machine the swap makes 0x01020304 go out as 01 02 03 04.
    if (m_options & kBigEndian)
        value = SwapBytes32(value);
    return Put(&value, 4, kGrowthStep);
}

uint32_t CBufferDynamic::PutUInt16(uint16_t value)
{
    if (m_options & kBigEndian)
        value = SwapBytes16(value);
    return Put(&value, 2, kGrowthStep);
}

uint32_t CBufferDynamic::PutUInt8(uint8_t value)
{
    return Put(&value, 1, kGrowthStep);
}

uint16_t SwapBytes16(uint16_t value)
{
    // The shift is done in int, so the cast drops the excess: 0x1234 gives 0x12 | 0x123400, cut to
    // 0x3412.
    return static_cast<uint16_t>((value >> 8) | (value << 8));
}

uint32_t SwapBytes32(uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

bool IsHighSurrogate(uint32_t value)
{
    return value >= 0xD800 && value <= 0xDBFF;
}

bool IsLowSurrogate(uint32_t value)
{
    return value >= 0xDC00 && value <= 0xDFFF;
}

// Reports the last surrogate, not the first, as an index from the beginning of text, or -1 if
// none. A count of 0 or more is an end index, not a length from start; a negative one scans to the
// terminator, so start must not lie beyond it.
bool FindSurrogate(const Utf16Unit* text, int start, int count, int* index)
{
    int last = -1;
    if (text != nullptr && start >= 0) {
        for (int i = start; count < 0 ? text[i] != 0 : i < count; ++i) {
            const uint32_t unit = static_cast<uint16_t>(text[i]);
            if (IsHighSurrogate(unit) || IsLowSurrogate(unit))
                last = i;
        }
    }
    if (index != nullptr)
        *index = last;
    return last >= 0;
}

void* ZeroBytes(void* buffer, size_t count)
{
    // Through a volatile pointer, so the optimiser keeps the stores before a free.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
    for (size_t i = 0; i < count; ++i)
        p[i] = 0;
    return buffer;
}

}  // namespace vmo
