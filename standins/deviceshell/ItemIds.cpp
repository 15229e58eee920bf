/*
 * Turns a device entry into a flat byte record and reads such records back, refusing bytes whose
 * fields disagree. Encoding appends little-endian fields in sequence and decoding picks them up at
 * fixed offsets, so the order of the puts and those offsets must change together. The list walk
 * steps by each record's leading size, and only once that record has decoded.
 */
#include "standins/deviceshell/ItemIds.h"

#include <string.h>

namespace deviceshell {

namespace {

// Built byte by byte, so p needs no alignment: the bytes 34 12 give 0x1234 on any host.
uint16_t read16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t read32(const uint8_t* p)
{
    return static_cast<uint32_t>(read16(p)) | (static_cast<uint32_t>(read16(p + 2)) << 16);
}

uint64_t read64(const uint8_t* p)
{
    return static_cast<uint64_t>(read32(p)) | (static_cast<uint64_t>(read32(p + 4)) << 32);
}

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

void put64(std::vector<uint8_t>& out, uint64_t v)
{
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}

} // namespace

std::vector<uint8_t> EncodeItem(const DeviceItem& item)
{
    std::vector<uint8_t> out;
    if (item.name.empty() || item.name.size() > ITEM_MAX_NAME || item.name.find(u'\0') != std::u16string::npos)
        return out;
    // The added one is the terminator. A one-letter name gives 28 + 2 * 2 = 32 bytes; the longest
    // gives 2078, which fits the 16-bit size field.
    const size_t size = ITEM_HEADER + 2 * (item.name.size() + 1);
    out.reserve(size);
    put16(out, static_cast<uint16_t>(size));
    put32(out, ITEM_MAGIC);
    put16(out, ITEM_VERSION);
    put16(out, item.flags);
    put64(out, item.size);
    put64(out, item.modified);
    put16(out, static_cast<uint16_t>(item.name.size()));
    for (char16_t c : item.name)
        put16(out, static_cast<uint16_t>(c));
    put16(out, 0);
    return out;
}

bool DecodeItem(const uint8_t* p, DeviceItem* item)
{
    if (!p)
        return false;
    const size_t size = read16(p);
    if (size < ITEM_HEADER + 4)
        return false;
    if (read32(p + 2) != ITEM_MAGIC || read16(p + 6) != ITEM_VERSION)
        return false;
    const size_t length = read16(p + 26);
    if (length == 0 || length > ITEM_MAX_NAME || size != ITEM_HEADER + 2 * (length + 1))
        return false;
    const uint8_t* name = p + ITEM_HEADER;
    if (read16(name + 2 * length) != 0)
        return false;
    std::u16string text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const uint16_t c = read16(name + 2 * i);
        if (c == 0)
            return false;
        text.push_back(static_cast<char16_t>(c));
    }
    // Filled only after the last check, so a refused record leaves the caller's item untouched; a
    // null item just validates.
    if (item) {
        item->flags = read16(p + 8);
        item->size = read64(p + 10);
        item->modified = read64(p + 18);
        item->name.swap(text);
    }
    return true;
}

bool DecodeList(const uint8_t* p, std::vector<DeviceItem>* items)
{
    if (!p)
        return false;
    if (items)
        items->clear();
    for (size_t depth = 0;; ++depth) {
        if (read16(p) == 0)
            return true;
        // Tested after the terminator, so 64 items pass and a 65th is refused.
        if (depth == ITEM_MAX_DEPTH)
            return false;
        DeviceItem item;
        if (!DecodeItem(p, &item))
            return false;
        p += read16(p);
        if (items)
            items->push_back(item);
    }
}

} // namespace deviceshell
