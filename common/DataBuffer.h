// A byte sink (CDataBuffer) with a growable implementation that owns its block
// (CBufferDynamic), and the byte-order and surrogate helpers of the string codecs. Free
// of windows.h, so the native fuzzer builds it too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/TextConversion.h"

namespace vmo {

class CDataBuffer
{
public:
    enum Options : uint32_t { kBigEndian = 1 };  // 16- and 32-bit puts stored byte-swapped

    virtual ~CDataBuffer() {}
    // Each put writes at the write count and returns the new write count.
    virtual uint32_t Append(const void* bytes, uint32_t count) = 0;
    virtual uint32_t PutUInt32(uint32_t value) = 0;
    virtual uint32_t PutUInt16(uint16_t value) = 0;
    virtual uint32_t PutUInt8(uint8_t value) = 0;

    uint32_t GetSize() const { return m_size; }
    const uint8_t* GetData() const { return m_data; }
    uint32_t GetCapacity() const { return m_capacity; }
    void Reset() { m_size = m_writeCount = 0; }

protected:
    explicit CDataBuffer(uint32_t options)
        : m_capacity(0), m_size(0), m_writeCount(0), m_options(options), m_data(nullptr)
    {
    }

    uint32_t m_capacity;
    uint32_t m_size;        // equal to the write count after every put
    uint32_t m_writeCount;
    uint32_t m_options;
    uint8_t* m_data;

private:
    CDataBuffer(const CDataBuffer&) = delete;
    CDataBuffer& operator=(const CDataBuffer&) = delete;
};

// Grows by the count and 1024 bytes (a put by 1024) when a value does not fit. A size
// that would pass 32 bits, or a block that cannot be had, throws std::bad_alloc and
// leaves the buffer as it was.
class CBufferDynamic : public CDataBuffer
{
public:
    explicit CBufferDynamic(uint32_t capacity = 0, uint32_t options = 0);
    // A buffer of the text encoder: a block of 128 bytes, options 0, flags clear. The tag
    // keeps it apart from the capacity form.
    struct EncoderForm
    {
    };
    CBufferDynamic(EncoderForm, int encodingKind, uint8_t prefixByte);
    ~CBufferDynamic() override;

    uint32_t Append(const void* bytes, uint32_t count) override;
    uint32_t PutUInt32(uint32_t value) override;
    uint32_t PutUInt16(uint16_t value) override;
    uint32_t PutUInt8(uint8_t value) override;

    // Used by the text encoder.
    uint8_t encodingKind;
    uint8_t prefixByte;
    bool secondFlag;
    bool made;

private:
    // Room for count more bytes; growth is the extra over the capacity when it is short.
    void Reserve(uint32_t count, uint32_t growth);
    uint32_t Put(const void* bytes, uint32_t count, uint32_t growth);
};

uint16_t SwapBytes16(uint16_t value);
uint32_t SwapBytes32(uint32_t value);
bool IsHighSurrogate(uint32_t value);  // D800-DBFF
bool IsLowSurrogate(uint32_t value);   // DC00-DFFF

// True when a surrogate (high or low) lies in text[start, end), end being count or, for
// -1, the terminator. index (when given) gets the last such position, or -1.
bool FindSurrogate(const Utf16Unit* text, int start, int count, int* index);

// Sets count bytes to zero; returns buffer.
void* ZeroBytes(void* buffer, size_t count);

}  // namespace vmo
