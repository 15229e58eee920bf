// The tagged packet's binary form: fixed bytes that the desktop application reads and
// writes too, and a parser of bytes from another process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "desktoplink/StringTagPacket.h"
#include "tests/desktoplink/packet_bytes.h"

using packetbytes::Bytes;
using packetbytes::Hex;

namespace {

Bytes Serialized(const stringtagpacket& packet)
{
    Bytes bytes;
    packet.Serialize(bytes);
    return bytes;
}

// The keys are set in an order other than byte order, so KeysInByteOrder can tell sorting from
// insertion order. Each value is a 36-character GUID, which takes 74 bytes as UTF-16 with its NUL.
stringtagpacket HandshakeLike()
{
    stringtagpacket packet;
    packet.SetString("sendBufferGuid", u"0f8fad5b-d9cb-469f-a165-70867728950e");
    packet.SetString("eventSendGuid", u"7c9e6679-7425-40de-944b-e07fc1f90ae7");
    packet.SetString("eventSendCompleteGuid", u"1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    return packet;
}

}  // namespace

// The bytes are a marker, a four-byte body length, a four-byte entry count and the entries, with
// numbers little-endian. An entry is a tag (1 text, 2 integer), the key's length and bytes with a
// NUL, then either a text's byte length and UTF-16 units with a NUL, or a four-byte integer. The
// body length includes the count field, so the empty packet announces 4.
TEST(PacketSerialize, FixedForms)
{
    struct Case {
        const char* name;
        stringtagpacket packet;
        const char* hex;
    };
    stringtagpacket request;
    request.SetString("type", u"sc_request_1");
    stringtagpacket mixed;  // the integer key sorts first, the text entry is still written first
    mixed.SetInt("a", 1);
    mixed.SetString("b", u"x");
    stringtagpacket negative;
    negative.SetInt("n", -2);
    const Case cases[] = {
        {"empty", stringtagpacket(), "010400000000000000"},
        {"request", request,
         "012c00000001000000"
         "010500000074797065001a000000730063005f0072006500710075006500730074005f0031000000"},
        {"text before integer", mixed,
         "011e000000020000000102000000620004000000780000000202000000610001000000"},
        {"negative integer", negative, "010f0000000100000002020000006e00feffffff"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(Serialized(c.packet)), c.hex) << c.name;
    }
    EXPECT_EQ(Serialized(request).size(), 49u);
}

TEST(PacketSerialize, KeysInByteOrder)
{
    const Bytes bytes = Serialized(HandshakeLike());
    // An entry with a 36-character value takes 84 bytes plus its key's letters: 98 + 97 + 105 =
    // 300, and the 9 bytes before them make 309. The body length is then 304, or 0x130, hence
    // 30010000 below.
    ASSERT_EQ(bytes.size(), 309u);
    EXPECT_EQ(Hex(Bytes(bytes.begin(), bytes.begin() + 5)), "0130010000");
    const std::string text(bytes.begin(), bytes.end());
    const size_t complete = text.find("eventSendCompleteGuid");
    // The length 14 takes the NUL into the searched text, so the match must end where the key
    // ends. 'C' sorts before 'G', which puts the Complete key first.
    const size_t send = text.find(std::string("eventSendGuid\0", 14));
    const size_t buffer = text.find("sendBufferGuid");
    EXPECT_LT(complete, send);
    EXPECT_LT(send, buffer);

    // Unsigned byte order: a key with a byte above 0x7F sorts after plain letters, and a
    // shorter key before a longer key it begins.
    stringtagpacket packet;
    packet.SetInt("\xC3\xA9", 1);
    packet.SetInt("z", 2);
    packet.SetInt("zz", 3);
    std::vector<std::string> order;
    for (const auto& entry : packet.Ints())
        order.push_back(entry.first);
    EXPECT_EQ(order, (std::vector<std::string>{"z", "zz", "\xC3\xA9"}));
}

// Parse tolerates marker 0 as well as 1, fields longer than their contents, and leftover bytes. A
// field's length, not its NUL, decides where the next one starts: in the key field of 8 bytes "ab"
// ends at the third byte, the other five are skipped, and 2a000000 is read as 42.
TEST(PacketParse, AcceptedForms)
{
    struct Case {
        const char* name;
        const char* hex;
        stringtagpacket::TextMap texts;
        stringtagpacket::IntMap ints;
    };
    const Case cases[] = {
        {"empty", "010400000000000000", {}, {}},
        {"marker 0", "000400000000000000", {}, {}},
        {"negative count stops at once", "0104000000ffffffff03", {}, {}},
        {"zero count ignores the rest", "01040000000000000099999999", {}, {}},
        {"bytes after the last entry", "010d0000000100000002020000006e0005000000ffff", {}, {{"n", 5}}},
        {"duplicate text key: last wins", "012200000002000000"
                                          "01020000006b000400000061000000"
                                          "01020000006b000400000062000000",
         {{"k", u"b"}}, {}},
        {"one key in both maps", "011e00000002000000"
                                 "01020000006b000400000061000000"
                                 "02020000006b0007000000",
         {{"k", u"a"}}, {{"k", 7}}},
        {"key field longer than its key", "011500000001000000"
                                          "0208000000616200aabbccddee2a000000",
         {}, {{"ab", 42}}},
        {"value field longer than its text", "011700000001000000"
                                             "01020000006b00080000006100000062006300",
         {{"k", u"a"}}, {}},
        {"empty key and text", "01100000000100000001010000000002000000000000", {{"", u""}}, {}},
        {"code units above 0x7F", "011300000001000000010200000074000400000048d8000000", {{"t", u"\xD848"}}, {}},
    };
    for (const Case& c : cases) {
        const Bytes bytes = packetbytes::FromHex(c.hex);
        stringtagpacket packet;
        EXPECT_TRUE(packet.Parse(bytes.data(), bytes.size())) << c.name;
        EXPECT_EQ(packet.Texts(), c.texts) << c.name;
        EXPECT_EQ(packet.Ints(), c.ints) << c.name;
    }
}

// In the straddling case the bytes 61 00 00 62 hold two adjacent zeros, but as units they are
// 0x0061 and 0x6200, so there is no terminator. The integer cut short has two bytes left where
// four are needed.
TEST(PacketParse, RefusedForms)
{
    struct Case {
        const char* name;
        const char* hex;
    };
    const Case cases[] = {
        {"nothing", ""},
        {"marker 2", "020400000000000000"},
        {"body length past the buffer", "010500000000000000"},
        {"tag 3", "010a00000001000000030200000061000100"},
        {"tag 0", "010a00000001000000000200000061000100"},
        {"key length 0", "010a000000010000000200000000000000000000"},
        {"key length -9", "010a000000ffffff7f02f7ffffff00000000"},
        {"key length past the end", "010a00000001000000020900000061000100"},
        {"key without its NUL in the field", "010a0000000100000002020000006162010000000000"},
        {"text length odd", "010f00000001000000010200000074000300000061000000"},
        {"text length negative", "010f00000001000000010200000074feffffff61000000"},
        {"text without its NUL in the field", "010f000000010000000102000000740002000000610000"},
        {"text NUL straddles units", "010f00000001000000010200000074000400000061000062"},
        {"integer cut short", "010a00000001000000020200000061000100"},
        {"count larger than the entries", "010e000000020000000202000000610001000000"},
    };
    for (const Case& c : cases) {
        const Bytes bytes = packetbytes::FromHex(c.hex);
        stringtagpacket packet;
        EXPECT_FALSE(packet.Parse(bytes.data(), bytes.size())) << c.name;
    }
}

TEST(PacketParse, EveryTruncationOfAValidPacketFails)
{
    stringtagpacket packet = HandshakeLike();
    packet.SetInt("count", 3);
    packet.SetInt("flags", -1);
    const Bytes bytes = Serialized(packet);
    // Any cut leaves fewer bytes than the body length announces, or not even a whole header, so
    // Parse has to refuse even where the cut falls between two entries. At length 0 the vector is
    // empty and data() may be null.
    for (size_t length = 0; length < bytes.size(); ++length) {
        // A copy of exactly length bytes, so a read past it is caught by the sanitizers too.
        const Bytes cut(bytes.begin(), bytes.begin() + length);
        stringtagpacket parsed;
        EXPECT_FALSE(parsed.Parse(cut.data(), cut.size())) << "length " << length;
    }
}

TEST(PacketParse, CraftedNegativeKeyLengthFailsAtOnce)
{
    // Count 0x7fffffff and an integer entry whose key length -9 would step back onto the
    // count: read as signed it re-reads itself about 2^31 times.
    const Bytes crafted = packetbytes::FromHex("010a000000ffffff7f02f7ffffff00000000");
    // The step back in numbers: the key field starts at offset 14, and 14 - 9 = 5 is the count's
    // offset. Taken as the integer, the count's four bytes lead to offset 9, the same entry's tag,
    // and the entry is read again.
    stringtagpacket packet;
    EXPECT_FALSE(packet.Parse(crafted.data(), crafted.size()));
    EXPECT_TRUE(packet.Ints().empty());

    // The same shape with lengths that fit: one entry read, the count then runs out of bytes.
    Bytes bytes = packetbytes::FromHex("01ffffff7fffffff7f02020000006b0001000000");
    // The 20 bytes less marker and length give 15, so the low byte alone holds the body length,
    // while the count keeps 0x7fffffff. Without this patch the length would be refused before any
    // entry is read.
    bytes[1] = static_cast<uint8_t>(bytes.size() - 5);
    bytes[2] = bytes[3] = bytes[4] = 0;
    EXPECT_FALSE(packet.Parse(bytes.data(), bytes.size()));
    EXPECT_EQ(packet.Ints(), (stringtagpacket::IntMap{{"k", 1}}));  // entries before the failure stay
}

TEST(PacketRoundTrip, ParseOfSerializeGivesTheSameMaps)
{
    stringtagpacket packet = HandshakeLike();
    packet.SetString("type", u"sc_resp_1");
    packet.SetString("parm1", std::u16string(3000, u'\xFFFF'));
    packet.SetInt("parm2", 0x7fffffff);
    // The smallest int32_t, written as a subtraction because 2147483648 does not fit an int. Its
    // key is also a text key, so both maps must keep their own entry.
    packet.SetInt("sendBufferGuid", -0x7fffffff - 1);
    packet.SetString("cut", std::u16string(u"ab\0cd", 5));  // ends at its first NUL
    const Bytes bytes = Serialized(packet);
    stringtagpacket parsed(bytes.data(), bytes.size());
    EXPECT_EQ(parsed.Texts(), packet.Texts());
    EXPECT_EQ(parsed.Ints(), packet.Ints());
    // The maps compared equal above, so packet itself already holds "ab": the text is cut when it
    // is set, not when it is parsed.
    EXPECT_EQ(parsed.Texts().at("cut"), u"ab");
    EXPECT_EQ(Serialized(parsed), bytes);
}

TEST(PacketAccess, GetSetAndCopies)
{
    stringtagpacket packet;
    packet.SetString("k", u"text");
    packet.SetString("k", u"again");
    int32_t value = 99;
    // The key exists only as text, and the integer lookup does not see it. A failed get leaves the
    // caller's variable as it was.
    EXPECT_FALSE(packet.GetInt("k", value));
    EXPECT_EQ(value, 99);
    std::u16string text = u"unchanged";
    EXPECT_FALSE(packet.GetString("missing", text));
    EXPECT_EQ(text, u"unchanged");
    ASSERT_TRUE(packet.GetString("k", text));
    EXPECT_EQ(text, u"again");

    stringtagpacket copy(packet);
    copy.SetInt("k", 5);
    packet = copy;
    // Self-assignment must leave the entries in place; the integer read next would be lost if the
    // maps were cleared before copying.
    packet = packet;
    ASSERT_TRUE(packet.GetInt("k", value));
    EXPECT_EQ(value, 5);

    std::wstring wide;
    packet.SetString("w", L"wide \x20AC");
    ASSERT_TRUE(packet.GetString("w", wide));
    EXPECT_EQ(wide, L"wide \x20AC");
}
