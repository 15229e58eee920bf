/*
 * Keeps text and integer values in two sorted maps and converts them to and from one flat run of
 * bytes. Serialize works out the exact size first, grows the sink once and then writes without
 * further checks, texts before integers and each map in key order, so equal packets give equal
 * bytes. Parse goes the other way through Reader, which checks the bytes left before it moves on.
 * The two maps are independent, so one key may hold a text and an integer at once.
 */
#include "desktoplink/StringTagPacket.h"

#include <cstring>
#include <utility>

namespace {

const uint8_t kMarker = 0x01;
const uint8_t kTextTag = 0x01;
const uint8_t kIntTag = 0x02;

// Least significant byte first, by shifts, so the result does not depend on the machine's byte
// order: 0x12345678 becomes 78 56 34 12. Returns the position after the four bytes, which lets
// calls be chained.
uint8_t* PutU32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
    return out + 4;
}

// Length word (key bytes plus its NUL), the key, the NUL.
uint8_t* PutKey(uint8_t* out, const std::string& key)
{
    // The key "ab" takes 7 bytes: the length 3 in four bytes, then a, b and the NUL.
    out = PutU32(out, static_cast<uint32_t>(key.size() + 1));
    std::memcpy(out, key.data(), key.size());
    out += key.size();
    *out++ = 0;
    return out;
}

// A value is cut here because Reader::Text stops at the first zero unit; units kept behind it
// would be sent but lost on the other side.
std::u16string UpToNul(const std::u16string& value)
{
    const size_t nul = value.find(u'\0');
    return nul == std::u16string::npos ? value : value.substr(0, nul);
}

// Bounds-checked reading of the binary form. Every length comes from the peer, so all
// arithmetic is unsigned and in size_t, against the bytes that are left.
class Reader
{
public:
    Reader(const uint8_t* bytes, size_t length) : m_bytes(bytes), m_length(length), m_pos(0) {}

    // m_pos moves only after a check against Left, so it stays at or below m_length and this
    // subtraction cannot wrap.
    size_t Left() const { return m_length - m_pos; }

    bool Byte(uint8_t& out)
    {
        if (Left() < 1)
            return false;
        out = m_bytes[m_pos++];
        return true;
    }

    bool U32(uint32_t& out)
    {
        if (Left() < 4)
            return false;
        const uint8_t* p = m_bytes + m_pos;
        out = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        m_pos += 4;
        return true;
    }

    // A key field: its length word, then that many bytes holding a NUL-terminated key.
    bool Key(std::string& out)
    {
        uint32_t fieldLength = 0;
        // At least 1, since even an empty key has its NUL. On failure the length word may already
        // be consumed, so a caller has to give up rather than try another field.
        if (!U32(fieldLength) || fieldLength < 1 || fieldLength > Left())
            return false;
        const char* field = reinterpret_cast<const char*>(m_bytes + m_pos);
        const void* nul = std::memchr(field, 0, fieldLength);
        if (!nul)
            return false;
        out.assign(field, static_cast<const char*>(nul) - field);
        // The position moves over the whole field, not just to the NUL: a length of 5 with a, b,
        // NUL, x, y gives the key "ab" and skips all 5 bytes.
        m_pos += fieldLength;
        return true;
    }

    // A text field: its length word (even), then UTF-16LE units ending in a 0x0000 unit.
    bool Text(std::u16string& out)
    {
        uint32_t fieldLength = 0;
        if (!U32(fieldLength) || fieldLength < 2 || fieldLength > Left() || (fieldLength & 1) != 0)
            return false;
        const uint8_t* field = m_bytes + m_pos;
        const size_t units = fieldLength / 2;
        size_t n = 0;
        // The OR is zero only when both bytes are, so a unit such as 0x0100, with one zero byte,
        // does not end the text.
        while (n < units && (field[2 * n] | field[2 * n + 1]) != 0)
            ++n;
        if (n == units)
            return false;
        out.resize(n);
        // Units are put together from single bytes, so the field may start at an odd address.
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<char16_t>(field[2 * i] | (field[2 * i + 1] << 8));
        m_pos += fieldLength;
        return true;
    }

private:
    const uint8_t* m_bytes;
    size_t m_length;
    size_t m_pos;
};

}  // namespace

stringtagpacket::stringtagpacket() {}

stringtagpacket::stringtagpacket(const uint8_t* bytes, size_t length)
{
    Parse(bytes, length);
}

stringtagpacket::stringtagpacket(const stringtagpacket& other)
    : m_ints(other.m_ints), m_texts(other.m_texts)
{
}

stringtagpacket& stringtagpacket::operator=(const stringtagpacket& other)
{
    if (this != &other) {
        m_ints = other.m_ints;
        m_texts = other.m_texts;
    }
    return *this;
}

stringtagpacket::stringtagpacket(stringtagpacket&& other) noexcept
    : m_ints(std::move(other.m_ints)), m_texts(std::move(other.m_texts))
{
}

stringtagpacket& stringtagpacket::operator=(stringtagpacket&& other) noexcept
{
    if (this != &other) {
        m_ints = std::move(other.m_ints);
        m_texts = std::move(other.m_texts);
    }
    return *this;
}

stringtagpacket::~stringtagpacket() {}

void stringtagpacket::SetString(const char* key, const char16_t* value)
{
    // A null key stands for the empty key, here and in the other accessors. A null value stores an
    // empty text; it does not remove the entry.
    m_texts[key ? key : ""] = value ? std::u16string(value) : std::u16string();
}

void stringtagpacket::SetString(const char* key, const std::u16string& value)
{
    m_texts[key ? key : ""] = UpToNul(value);
}

void stringtagpacket::SetInt(const char* key, int32_t value)
{
    m_ints[key ? key : ""] = value;
}

bool stringtagpacket::GetString(const char* key, std::u16string& out) const
{
    TextMap::const_iterator it = m_texts.find(key ? key : "");
    if (it == m_texts.end())
        return false;
    out = it->second;
    return true;
}

bool stringtagpacket::GetInt(const char* key, int32_t& out) const
{
    IntMap::const_iterator it = m_ints.find(key ? key : "");
    if (it == m_ints.end())
        return false;
    out = it->second;
    return true;
}

#if defined(_WIN32)
void stringtagpacket::SetString(const char* key, const wchar_t* value)
{
    std::u16string units;
    for (const wchar_t* p = value; p && *p; ++p)
        units.push_back(static_cast<char16_t>(*p));
    m_texts[key ? key : ""] = units;
}

bool stringtagpacket::GetString(const char* key, std::wstring& out) const
{
    std::u16string units;
    // Reading into a local first leaves out untouched when the key is absent.
    if (!GetString(key, units))
        return false;
    out.assign(units.begin(), units.end());
    return true;
}
#endif

void stringtagpacket::Serialize(std::vector<uint8_t>& sink) const
{
    // The first 4 bytes are the entry count. A text entry adds 12 to its key and units: tag 1, key
    // length 4, key NUL 1, text length 4, final zero unit 2. An integer entry adds 10: 1, 4, 1 and
    // the value's 4. A single text "a" = "hi" gives 4 + 1 + 4 + 12 = 21.
    size_t body = 4;
    for (TextMap::const_iterator it = m_texts.begin(); it != m_texts.end(); ++it)
        body += it->first.size() + 2 * it->second.size() + 12;
    for (IntMap::const_iterator it = m_ints.begin(); it != m_ints.end(); ++it)
        body += it->first.size() + 10;

    const size_t start = sink.size();
    // The 5 extra bytes are the marker and the body length, which the body length itself does not
    // count. The pointer is taken after the resize, which may move the buffer. The sums above must
    // match the writes below byte for byte, since nothing checks them again.
    sink.resize(start + 5 + body);
    uint8_t* out = sink.data() + start;
    *out++ = kMarker;
    out = PutU32(out, static_cast<uint32_t>(body));
    out = PutU32(out, static_cast<uint32_t>(m_texts.size() + m_ints.size()));
    for (TextMap::const_iterator it = m_texts.begin(); it != m_texts.end(); ++it) {
        *out++ = kTextTag;
        out = PutKey(out, it->first);
        out = PutU32(out, static_cast<uint32_t>(2 * (it->second.size() + 1)));
        for (char16_t unit : it->second) {
            *out++ = static_cast<uint8_t>(unit);
            *out++ = static_cast<uint8_t>(unit >> 8);
        }
        *out++ = 0;
        *out++ = 0;
    }
    for (IntMap::const_iterator it = m_ints.begin(); it != m_ints.end(); ++it) {
        *out++ = kIntTag;
        out = PutKey(out, it->first);
        out = PutU32(out, static_cast<uint32_t>(it->second));
    }
}

bool stringtagpacket::Parse(const uint8_t* bytes, size_t length)
{
    m_ints.clear();
    m_texts.clear();
    if (!bytes)
        length = 0;
    Reader in(bytes, length);

    uint8_t marker = 0;
    // Markers 0 and 1 are both accepted, though Serialize writes 1.
    if (!in.Byte(marker) || marker > kMarker)
        return false;
    uint32_t bodyLength = 0;
    if (!in.U32(bodyLength) || bodyLength > in.Left())
        return false;
    uint32_t countWord = 0;
    if (!in.U32(countWord))
        return false;
    // Taken as signed, so a count word of 0xFFFFFFFF is -1: the loop does not run and the parse
    // succeeds with an empty packet.
    const int32_t count = static_cast<int32_t>(countWord);
    // Every entry takes at least 10 bytes, so a huge count ends at the buffer's end.
    for (int32_t i = 0; i < count; ++i) {
        uint8_t tag = 0;
        std::string key;
        if (!in.Byte(tag) || (tag != kTextTag && tag != kIntTag) || !in.Key(key))
            return false;
        if (tag == kTextTag) {
            std::u16string value;
            if (!in.Text(value))
                return false;
            // A key that occurs twice keeps its later value.
            m_texts[key] = value;
        } else {
            uint32_t value = 0;
            if (!in.U32(value))
                return false;
            m_ints[key] = static_cast<int32_t>(value);
        }
    }
    return true;
}
