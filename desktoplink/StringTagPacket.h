// The desktop link's unit of exchange: text and 32-bit integer values keyed by narrow
// text, with the one binary form that both ends of the link read and write. Plain C++
// (no windows.h) so the parser also builds natively for its fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class stringtagpacket
{
public:
    // Keys compare byte by byte as unsigned bytes (std::char_traits<char> does so).
    typedef std::map<std::string, std::u16string> TextMap;
    typedef std::map<std::string, int32_t> IntMap;

    stringtagpacket();
    // Parses bytes; a failed parse is not reported (the maps hold what was read).
    stringtagpacket(const uint8_t* bytes, size_t length);
    stringtagpacket(const stringtagpacket& other);
    stringtagpacket& operator=(const stringtagpacket& other);
    // The moved-from packet is left empty.
    stringtagpacket(stringtagpacket&& other) noexcept;
    stringtagpacket& operator=(stringtagpacket&& other) noexcept;
    virtual ~stringtagpacket();

    // Keys and values end at their first NUL, as the binary form stores them.
    void SetString(const char* key, const char16_t* value);
    void SetString(const char* key, const std::u16string& value);
    void SetInt(const char* key, int32_t value);
    // False, with out unchanged, when the key is absent from that map.
    bool GetString(const char* key, std::u16string& out) const;
    bool GetInt(const char* key, int32_t& out) const;

#if defined(_WIN32)
    // wchar_t is 16 bits on Windows: the same units.
    void SetString(const char* key, const wchar_t* value);
    bool GetString(const char* key, std::wstring& out) const;
#endif

    // Appends the binary form to sink.
    void Serialize(std::vector<uint8_t>& sink) const;
    // Clears both maps, then reads the binary form. Entries read before a failure stay.
    bool Parse(const uint8_t* bytes, size_t length);

    const TextMap& Texts() const { return m_texts; }
    const IntMap& Ints() const { return m_ints; }

private:
    IntMap m_ints;
    TextMap m_texts;
};

// Size of the binary form of an empty packet: marker, body length, entry count.
const size_t kPacketHeaderBytes = 9;
