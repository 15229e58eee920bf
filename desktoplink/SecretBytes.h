// Owners of secret bytes and text (keys, plaintext, the device password): every buffer
// they give up, on growth or at the end, is overwritten first. No windows.h, so the
// channel's code also builds natively for the fuzzers.
#pragma once

#include <stddef.h>
#include <string.h>

#include <new>

// Overwrites memory with zeros in a way the optimiser keeps.
inline void WipeMemory(void* buffer, size_t count)
{
    volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
    while (count--)
        *p++ = 0;
}

class SecretBytes
{
public:
    SecretBytes() = default;
    SecretBytes(const void* bytes, size_t count) { Append(bytes, count); }
    SecretBytes(SecretBytes&& other) noexcept : m_data(other.m_data), m_size(other.m_size), m_capacity(other.m_capacity)
    {
        other.m_data = nullptr;
        other.m_size = other.m_capacity = 0;
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept
    {
        if (this != &other)
        {
            Release();
            m_data = other.m_data;
            m_size = other.m_size;
            m_capacity = other.m_capacity;
            other.m_data = nullptr;
            other.m_size = other.m_capacity = 0;
        }
        return *this;
    }
    ~SecretBytes() { Release(); }

    unsigned char* Data() { return m_data; }
    const unsigned char* Data() const { return m_data; }
    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }

    void Append(const void* bytes, size_t count)
    {
        if (count == 0)
            return;
        Reserve(m_size + count);
        memcpy(m_data + m_size, bytes, count);
        m_size += count;
    }
    // Keeps the first count bytes and wipes the rest.
    void Truncate(size_t count)
    {
        if (count < m_size)
        {
            WipeMemory(m_data + count, m_size - count);
            m_size = count;
        }
    }
    void Clear() { Truncate(0); }
    void Reserve(size_t capacity)
    {
        if (capacity <= m_capacity)
            return;
        size_t grown = m_capacity ? m_capacity * 2 : 64;
        if (grown < capacity)
            grown = capacity;
        unsigned char* bigger = new unsigned char[grown];
        if (m_size)
            memcpy(bigger, m_data, m_size);
        Release();
        m_data = bigger;
        m_capacity = grown;
    }

private:
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    void Release()
    {
        if (m_data)
        {
            WipeMemory(m_data, m_capacity);
            delete[] m_data;
            m_data = nullptr;
        }
        m_capacity = 0;
    }

    unsigned char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Narrow secret text, always NUL-terminated.
class SecretText
{
public:
    SecretText() = default;
    SecretText(SecretText&&) = default;
    SecretText& operator=(SecretText&&) = default;

    void Assign(const char* text, size_t count)
    {
        m_bytes.Clear();
        m_bytes.Reserve(count + 1);
        m_bytes.Append(text, count);
        m_bytes.Append("", 1);
    }
    const char* CStr() const { return m_bytes.Empty() ? "" : reinterpret_cast<const char*>(m_bytes.Data()); }
    size_t Length() const { return m_bytes.Empty() ? 0 : m_bytes.Size() - 1; }
    bool Empty() const { return Length() == 0; }
    void Clear() { m_bytes.Clear(); }

private:
    SecretBytes m_bytes;
};
