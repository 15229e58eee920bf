// The stand-in folder's item ids as bytes: one item is a size, a magic, a version, the
// entry's kind, size and time, and its UTF-16 name with a terminator. Pure functions over
// byte buffers (no windows.h), so the checks also build natively for a fuzzer.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace deviceshell {

const uint32_t ITEM_MAGIC = 0x49445156u;  // "VQDI"
const uint16_t ITEM_VERSION = 1;
// A name longer than any card file system allows is not an item of ours.
const size_t ITEM_MAX_NAME = 1024;
const size_t ITEM_HEADER = 28;  // bytes before the name
// Nested deeper than any card folder tree; a longer list is refused rather than walked.
const size_t ITEM_MAX_DEPTH = 64;

const uint16_t ITEM_FOLDER = 0x01;
const uint16_t ITEM_CARD = 0x02;      // a top-level item of the device
const uint16_t ITEM_READONLY = 0x04;
const uint16_t ITEM_HIDDEN = 0x08;

struct DeviceItem
{
    uint16_t flags = 0;
    uint64_t size = 0;
    uint64_t modified = 0;  // FILETIME as 64 bits; 0 when unknown
    std::u16string name;
};

// The bytes of one item, its 16-bit size first, without the list's terminator. Empty when
// the name is empty, too long or holds a zero.
std::vector<uint8_t> EncodeItem(const DeviceItem& item);

// Reads the item at p. The first two bytes give its size; nothing beyond that size is read.
// False unless the size, magic, version, name length and terminator agree and the name is
// not empty and holds no zero.
bool DecodeItem(const uint8_t* p, DeviceItem* item);

// Walks a list of items that ends with a zero size: false when any item fails DecodeItem or
// the list is deeper than ITEM_MAX_DEPTH. An empty list (the folder itself) is valid.
bool DecodeList(const uint8_t* p, std::vector<DeviceItem>* items);

} // namespace deviceshell
