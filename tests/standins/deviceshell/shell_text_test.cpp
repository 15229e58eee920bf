// The stand-in folder's pure checks: item ids round trip and broken ones fail; local
// names, typed paths and PIN texts.
#include <gtest/gtest.h>

#include "standins/deviceshell/ItemIds.h"
#include "standins/deviceshell/LocalNames.h"

namespace deviceshell {
namespace {

TEST(DeviceShellItemIds, RoundTripAndRefuseDamage)
{
    DeviceItem item;
    item.flags = ITEM_FOLDER | ITEM_HIDDEN;
    item.size = 0x123456789ull;
    item.modified = 0x01D0000000000001ull;
    item.name = u"Fotos \u00e9t\u00e9";
    std::vector<uint8_t> bytes = EncodeItem(item);
    ASSERT_EQ(ITEM_HEADER + 2 * (item.name.size() + 1), bytes.size());
    bytes.push_back(0);
    bytes.push_back(0);
    DeviceItem back;
    ASSERT_TRUE(DecodeItem(bytes.data(), &back));
    EXPECT_EQ(item.name, back.name);
    EXPECT_EQ(item.flags, back.flags);
    EXPECT_EQ(item.size, back.size);
    EXPECT_EQ(item.modified, back.modified);

    std::vector<DeviceItem> list;
    std::vector<uint8_t> two(bytes.begin(), bytes.end() - 2);
    two.insert(two.end(), bytes.begin(), bytes.end());
    ASSERT_TRUE(DecodeList(two.data(), &list));
    EXPECT_EQ(2u, list.size());
    const uint8_t empty[2] = {0, 0};
    EXPECT_TRUE(DecodeList(empty, &list));
    EXPECT_TRUE(list.empty());

    for (size_t offset : {size_t(0), size_t(2), size_t(6), size_t(26), bytes.size() - 4}) {
        std::vector<uint8_t> broken = bytes;
        broken[offset] ^= 0x21;
        EXPECT_FALSE(DecodeItem(broken.data(), nullptr)) << offset;
    }
    EXPECT_TRUE(EncodeItem(DeviceItem()).empty()) << "no empty names";
    DeviceItem zero;
    zero.name = std::u16string(u"a\0b", 3);
    EXPECT_TRUE(EncodeItem(zero).empty());

    // Deeper than any card: refused rather than walked.
    std::vector<uint8_t> deep;
    for (size_t i = 0; i <= ITEM_MAX_DEPTH; ++i)
        deep.insert(deep.end(), bytes.begin(), bytes.end() - 2);
    deep.push_back(0);
    deep.push_back(0);
    EXPECT_FALSE(DecodeList(deep.data(), nullptr));
}

TEST(DeviceShellNames, LocalNamesThatMeanOnlyThemselves)
{
    struct Case { const char16_t* name; bool safe; };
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
    EXPECT_EQ((std::vector<std::u16string>{u"SDCard", u"DCIM", u"a.jpg"}), parts);
    EXPECT_FALSE(SplitTypedPath(u"DCIM/../x", &parts, &absolute));
    EXPECT_FALSE(SplitTypedPath(u"", &parts, &absolute));
    EXPECT_TRUE(SplitTypedPath(u"/", &parts, &absolute));
    EXPECT_TRUE(parts.empty());
}

TEST(DeviceShellNames, PinTexts)
{
    struct Case { const char16_t* text; bool ok; uint32_t pin; };
    for (const Case& c : {Case{u"0x1234", true, 0x1234}, Case{u"0XCAFE0001", true, 0xCAFE0001},
                          Case{u"0xffffffff", true, 0xFFFFFFFF}, Case{u"4294967295", true, 0xFFFFFFFF},
                          Case{u"77", true, 77}, Case{u"0x", false, 0}, Case{u"0x0", false, 0},
                          Case{u"0x100000000", false, 0}, Case{u"4294967296", false, 0}, Case{u" 12", false, 0},
                          Case{u"12 ", false, 0}, Case{u"0x12g", false, 0}, Case{u"+5", false, 0},
                          Case{u"", false, 0}}) {
        uint32_t pin = 0;
        EXPECT_EQ(c.ok, ParsePinText(c.text, &pin)) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        if (c.ok) {
            EXPECT_EQ(c.pin, pin);
        }
    }
}

} // namespace
} // namespace deviceshell
