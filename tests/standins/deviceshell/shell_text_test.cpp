// The stand-in folder's pure checks: item ids round trip and broken ones fail; local
// names, typed paths and PIN texts; the shell's id-list blocks from other programs.
#include <gtest/gtest.h>

#include <string.h>

#include "standins/deviceshell/ItemIds.h"
#include "standins/deviceshell/LocalNames.h"
#include "standins/deviceshell/ShellIdList.h"

namespace deviceshell {
namespace {

TEST(DeviceShellItemIds, RoundTripAndRefuseDamage)
{
    DeviceItem item;
    item.flags = ITEM_FOLDER | ITEM_HIDDEN;
    // The value needs 33 bits, so a size cut to 32 anywhere on the way would come back as
    // 0x23456789 and fail the comparison.
    item.size = 0x123456789ull;
    item.modified = 0x01D0000000000001ull;
    item.name = u"Fotos \u00e9t\u00e9";
    std::vector<uint8_t> bytes = EncodeItem(item);
    // The name takes two bytes a character plus a closing zero: its 9 characters add 20 bytes to
    // the header.
    ASSERT_EQ(ITEM_HEADER + 2 * (item.name.size() + 1), bytes.size());
    // DecodeItem gets a pointer and no length, so the zero size that ends an id list has to follow
    // the item.
    bytes.push_back(0);
    bytes.push_back(0);
    DeviceItem back;
    ASSERT_TRUE(DecodeItem(bytes.data(), &back));
    EXPECT_EQ(item.name, back.name);
    EXPECT_EQ(item.flags, back.flags);
    EXPECT_EQ(item.size, back.size);
    EXPECT_EQ(item.modified, back.modified);

    std::vector<DeviceItem> list;
    // The first copy drops its closing zero size, or the list would end after one item.
    std::vector<uint8_t> two(bytes.begin(), bytes.end() - 2);
    two.insert(two.end(), bytes.begin(), bytes.end());
    ASSERT_TRUE(DecodeList(two.data(), &list));
    EXPECT_EQ(2u, list.size());
    const uint8_t empty[2] = {0, 0};
    // The list still holds two items here, so this also shows that decoding replaces the old
    // content.
    EXPECT_TRUE(DecodeList(empty, &list));
    EXPECT_TRUE(list.empty());

    // The last offset is the low byte of the item's final 16-bit unit, just before the two bytes
    // that end the list.
    for (size_t offset : {size_t(0), size_t(2), size_t(6), size_t(26), bytes.size() - 4}) {
        std::vector<uint8_t> broken = bytes;
        broken[offset] ^= 0x21;
        EXPECT_FALSE(DecodeItem(broken.data(), nullptr)) << offset;
    }
    EXPECT_TRUE(EncodeItem(DeviceItem()).empty()) << "no empty names";
    DeviceItem zero;
    // The explicit length keeps the zero inside the name; without it the string would be just "a",
    // a valid name.
    zero.name = std::u16string(u"a\0b", 3);
    EXPECT_TRUE(EncodeItem(zero).empty());

    // Deeper than any card: refused rather than walked.
    std::vector<uint8_t> deep;
    // The <= makes one item more than ITEM_MAX_DEPTH.
    for (size_t i = 0; i <= ITEM_MAX_DEPTH; ++i)
        deep.insert(deep.end(), bytes.begin(), bytes.end() - 2);
    deep.push_back(0);
    deep.push_back(0);
    EXPECT_FALSE(DecodeList(deep.data(), nullptr));
}

// A "Shell IDList Array" block: the count, the offsets, then the lists, each a run of
// ids (the 16-bit size covers the id's own bytes) and a zero size.
std::vector<uint8_t> IdBlock(uint32_t count, const std::vector<std::vector<uint16_t>>& lists)
{
    // The count is written as given and never compared with the lists, so a caller can build a
    // block whose count lies. The first list is the folder's, the others are the items'.
    std::vector<uint8_t> block(4 + 4 * lists.size());
    memcpy(&block[0], &count, 4);
    for (size_t i = 0; i < lists.size(); ++i) {
        const uint32_t at = static_cast<uint32_t>(block.size());
        memcpy(&block[4 + 4 * i], &at, 4);
        for (uint16_t cb : lists[i]) {
            const size_t start = block.size();
            // A size below 2 still takes the two bytes of the size field itself. The filler is not
            // zero, so it cannot pass for the end of a list.
            block.resize(start + (cb < 2 ? 2 : cb), 0x41);
            memcpy(&block[start], &cb, 2);
        }
        block.push_back(0);
        block.push_back(0);
    }
    return block;
}

TEST(DeviceShellIdLists, HostileBlocksAreRefusedBeforeAnyIdIsRead)
{
    std::vector<size_t> offsets;
    // Two items and their folder make three offsets, so the lists begin at 4 + 3 * 4 = 16. The
    // folder takes 20 + 12 + 2 bytes, which puts the items at 50 and 62 and the block's end at 78.
    const std::vector<uint8_t> good = IdBlock(2, {{20, 12}, {10}, {14}});
    ASSERT_TRUE(ShellIdListOffsets(good.data(), good.size(), &offsets));
    ASSERT_EQ(3u, offsets.size());
    EXPECT_EQ(16u, offsets[0]);
    // The desktop's own list is empty and may be the folder.
    const std::vector<uint8_t> desktop = IdBlock(1, {{}, {8}});
    EXPECT_TRUE(ShellIdListOffsets(desktop.data(), desktop.size(), &offsets));

    struct Case
    {
        const char* what;
        std::vector<uint8_t> block;
    } cases[] = {
        {"no item", IdBlock(0, {{20}})},
        // One past the largest count: with 32-bit sizes the folder's offset made it wrap to 0.
        {"a count of 2^32 - 1", IdBlock(0xFFFFFFFFu, {{20}, {10}})},
        {"more items than offsets", IdBlock(3, {{20}, {10}, {10}})},
        {"an item of two levels", IdBlock(2, {{20}, {10}, {10, 10}})},
        {"an empty item", IdBlock(1, {{20}, {}})},
        {"an id shorter than its size", IdBlock(1, {{20}, {1}})},
        {"the header alone", std::vector<uint8_t>(4, 0)},
    };
    for (const Case& c : cases) {
        // The stale entry shows that a refusal empties the output instead of leaving old offsets
        // to be used.
        offsets.assign(1, 99);
        EXPECT_FALSE(ShellIdListOffsets(c.block.data(), c.block.size(), &offsets)) << c.what;
        EXPECT_TRUE(offsets.empty()) << c.what;
    }
    // Lists that run past the block's end, and offsets outside it.
    for (size_t cut = 1; cut < 5; ++cut) {
        // Cuts of 1 and 2 bytes take the last list's closing zero, 3 and 4 reach into its only id.
        EXPECT_FALSE(ShellIdListOffsets(good.data(), good.size() - cut, &offsets)) << "cut by " << cut;
    }
    std::vector<uint8_t> outside = good;
    const uint32_t far = 0xFFFFFFF0u;
    // Byte 8 holds the second offset, the first item's. The new value lies 16 below 2^32, so
    // adding a small size to it in 32 bits would wrap round to the block's start.
    memcpy(&outside[8], &far, 4);
    EXPECT_FALSE(ShellIdListOffsets(outside.data(), outside.size(), &offsets));
}

TEST(DeviceShellNames, LocalNamesThatMeanOnlyThemselves)
{
    struct Case { const char16_t* name; bool safe; };
    // A reserved name counts only as the whole part before the dot, in either case and with
    // trailing spaces ignored: "CONSOLE.txt" and "COM10" pass, "con.txt" and "Nul .log" do not.
    for (const Case& c : {Case{u"photo.jpg", true}, Case{u"CONSOLE.txt", true}, Case{u"COM10", true},
                          Case{u"..x", true}, Case{u"", false}, Case{u".", false}, Case{u"..", false},
                          Case{u"..\\x", false}, Case{u"a/b", false}, Case{u"c:d", false}, Case{u"tab\there", false},
                          Case{u"q?", false}, Case{u"end.", false}, Case{u"end ", false}, Case{u"CON", false},
                          Case{u"con.txt", false}, Case{u"Nul .log", false}, Case{u"COM1", false},
                          Case{u"lpt9.x", false}, Case{u"COM\u00b9", false}, Case{u"CONOUT$", false}}) {
        EXPECT_EQ(c.safe, IsSafeLocalName(c.name)) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    }
    EXPECT_TRUE(IsSafeLocalName(std::u16string(255, u'a')));
    EXPECT_FALSE(IsSafeLocalName(std::u16string(256, u'a')));

    std::vector<std::u16string> parts;
    bool absolute = false;
    ASSERT_TRUE(SplitTypedPath(u"/SDCard//DCIM\\a.jpg", &parts, &absolute));
    EXPECT_TRUE(absolute);
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((std::vector<std::u16string>{u"SDCard", u"DCIM", u"a.jpg"}), parts);
    // A parent step is refused, not resolved to "x".
    EXPECT_FALSE(SplitTypedPath(u"DCIM/../x", &parts, &absolute));
    EXPECT_FALSE(SplitTypedPath(u"", &parts, &absolute));
    // The root alone is a valid path without parts, while an empty text is an error.
    EXPECT_TRUE(SplitTypedPath(u"/", &parts, &absolute));
    EXPECT_TRUE(parts.empty());
}

TEST(DeviceShellNames, PinTexts)
{
    struct Case { const char16_t* text; bool ok; uint32_t pin; };
    // Digits without 0x are decimal. 4294967295 is the largest value that fits; one more is
    // refused in both notations rather than wrapped to 0. Zero, signs and spaces are refused as
    // well.
    for (const Case& c : {Case{u"0x1234", true, 0x1234}, Case{u"0XCAFE0001", true, 0xCAFE0001},
                          Case{u"0xffffffff", true, 0xFFFFFFFF}, Case{u"4294967295", true, 0xFFFFFFFF},
                          Case{u"77", true, 77}, Case{u"0x", false, 0}, Case{u"0x0", false, 0},
                          Case{u"0x100000000", false, 0}, Case{u"4294967296", false, 0}, Case{u" 12", false, 0},
                          Case{u"12 ", false, 0}, Case{u"0x12g", false, 0}, Case{u"+5", false, 0},
                          Case{u"", false, 0}}) {
        uint32_t pin = 0;
        EXPECT_EQ(c.ok, ParsePinText(c.text, &pin)) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        // After a refusal the value of pin is left unchecked, so callers have to go by the result.
        if (c.ok) {
            EXPECT_EQ(c.pin, pin);
        }
    }
}

} // namespace
} // namespace deviceshell
