// The connect string: a peer's handshake as hex, whose names we open and signal, so
// everything but three GUID texts is refused before anything is opened.
#include <gtest/gtest.h>

#include <string>

#include "desktoplink/ConnectString.h"
#include "desktoplink/StringTagPacket.h"
#include "tests/desktoplink/packet_bytes.h"

namespace {

HandshakeNames SampleNames()
{
    HandshakeNames names;
    names.sendBuffer = "0f8fad5b-d9cb-469f-a165-70867728950e";
    names.sendEvent = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    names.sendCompleteEvent = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    return names;
}

bool Decode(const std::string& text, HandshakeNames& names)
{
    return DecodeConnectString(text.data(), text.size(), names);
}

// Turns a packet into hex directly, so a test can build handshakes that EncodeConnectString, which
// takes three names, cannot express.
std::string ConnectStringOf(const stringtagpacket& packet)
{
    packetbytes::Bytes bytes;
    packet.Serialize(bytes);
    std::string text;
    HexEncode(text, bytes.data(), bytes.size());
    return text;
}

}  // namespace

TEST(ConnectString, EncodesTheHandshakeAsLowercaseHex)
{
    const std::string text = EncodeConnectString(SampleNames());
    // 309 bytes at two digits each. The first ten digits are the byte 01 and a little-endian
    // length: 30 01 00 00 is 0x130 = 304, and 5 + 304 = 309.
    ASSERT_EQ(text.size(), 618u);
    EXPECT_EQ(text.substr(0, 10), "0130010000");
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);

    HandshakeNames names;
    ASSERT_TRUE(Decode(text, names));
    EXPECT_EQ(names.sendBuffer, SampleNames().sendBuffer);
    EXPECT_EQ(names.sendEvent, SampleNames().sendEvent);
    EXPECT_EQ(names.sendCompleteEvent, SampleNames().sendCompleteEvent);
}

TEST(ConnectString, AcceptedVariants)
{
    const std::string text = EncodeConnectString(SampleNames());
    std::string upper = text;
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    HandshakeNames upperNames = SampleNames();
    upperNames.sendEvent = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

    struct Case {
        const char* name;
        std::string text;
    };
    // Hex digits count in either case, in the outer text and in the GUIDs inside. An odd last
    // character has no partner and is dropped, even a z, and bytes past the packet's end do not
    // matter.
    const Case cases[] = {
        {"upper-case digits", upper},
        {"an odd extra character is ignored", text + "z"},
        {"upper-case GUID text", EncodeConnectString(upperNames)},
        {"bytes after the packet", text + "00ff"},
    };
    for (const Case& c : cases) {
        HandshakeNames names;
        EXPECT_TRUE(Decode(c.text, names)) << c.name;
    }
}

TEST(ConnectString, RefusedVariants)
{
    const std::string text = EncodeConnectString(SampleNames());
    std::string badSecond = text;
    badSecond[1] = 'g';
    std::string badLate = text;
    // Index 500 lies in byte 250, so a long valid start does not save the text.
    badLate[500] = ' ';

    stringtagpacket onlyTwo;
    onlyTwo.SetString(kSendBufferGuidKey, u"0f8fad5b-d9cb-469f-a165-70867728950e");
    onlyTwo.SetString(kEventSendGuidKey, u"7c9e6679-7425-40de-944b-e07fc1f90ae7");

    // A prefix, braces, 35 and 37 characters; then three texts of the right 36 characters with a
    // dash one place late, a g, and a closing backslash. A check of the length alone would let
    // those three through.
    const char* const badNames[] = {
        "Global\\0f8fad5b-d9cb-469f-a165-70867728950e",
        "{0f8fad5b-d9cb-469f-a165-70867728950e}",
        "0f8fad5b-d9cb-469f-a165-70867728950",
        "0f8fad5b-d9cb-469f-a165-70867728950e0",
        "0f8fad5bd-9cb-469f-a165-70867728950e",
        "0f8fad5b-d9cb-469f-a165-70867728950g",
        "05609B51-E92F-4dfe-B3BF-7EA6130B1D2\\",
        "",
    };

    struct Case {
        std::string name;
        std::string text;
    };
    // The last text is 309 + 10240 = 10549 bytes with a valid packet at the front, so its size is
    // what gets it refused.
    std::vector<Case> cases = {
        {"second character not a digit", badSecond},
        {"a blank inside", badLate},
        {"empty", ""},
        {"not a packet", "02" + text.substr(2)},
        {"a handshake with two names", ConnectStringOf(onlyTwo)},
        {"more than 10240 bytes", text + std::string(2 * 10240, '0')},
    };
    for (const char* bad : badNames) {
        for (int which = 0; which < 3; ++which) {
            HandshakeNames names = SampleNames();
            // One name goes bad while the other two stay valid: 8 x 3 = 24 cases, enough to expose
            // a decoder that skips one of the names.
            std::string& target = which == 0 ? names.sendBuffer : which == 1 ? names.sendEvent : names.sendCompleteEvent;
            target = bad;
            cases.push_back({std::string("name ") + std::to_string(which) + " '" + bad + "'", EncodeConnectString(names)});
        }
    }
    // A non-GUID name stored as an integer entry does not stand in for the text entry.
    stringtagpacket intName;
    BuildHandshakePacket(SampleNames(), intName);
    stringtagpacket partial;
    partial.SetString(kSendBufferGuidKey, u"0f8fad5b-d9cb-469f-a165-70867728950e");
    partial.SetString(kEventSendGuidKey, u"7c9e6679-7425-40de-944b-e07fc1f90ae7");
    partial.SetInt(kEventSendCompleteGuidKey, 1);
    cases.push_back({"a name as an integer", ConnectStringOf(partial)});

    for (const Case& c : cases) {
        HandshakeNames names;
        // A marker: a refused text must leave the caller's name as it was, so nothing may be
        // stored there before the checks have passed.
        names.sendBuffer = "untouched";
        EXPECT_FALSE(Decode(c.text, names)) << c.name;
        EXPECT_EQ(names.sendBuffer, "untouched") << c.name;
    }
}

TEST(ConnectString, ExactlyTheLargestDecodedLength)
{
    // 10240 bytes decode; 10241 do not, even though the packet inside is the same.
    const std::string text = EncodeConnectString(SampleNames());
    // The packet takes 618 digits, so 20480 - 618 = 19862 zeros fill it up to 10240 bytes.
    const std::string fits = text + std::string(2 * 10240 - text.size(), '0');
    HandshakeNames names;
    EXPECT_TRUE(Decode(fits, names));
    EXPECT_FALSE(Decode(fits + "00", names));
    EXPECT_TRUE(Decode(fits + "0", names));  // the odd character is ignored
}

TEST(HexCodec, DigitsAndPartialFailure)
{
    std::string text;
    const uint8_t bytes[] = {0x00, 0x01, 0xAB, 0xFF};
    HexEncode(text, bytes, sizeof bytes);
    EXPECT_EQ(text, "0001abff");

    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_TRUE(HexDecode(out, 4, "0001ABfF"));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(bytes, bytes + 4));
    // The slash comes just before 0 in ASCII, at the edge of the digit range. Decoding writes as
    // it goes: after a failure the bytes ahead of the bad pair are already changed and the last
    // still holds 9, so the buffer means nothing when false comes back.
    uint8_t partial[3] = {9, 9, 9};
    EXPECT_FALSE(HexDecode(partial, 3, "a1b2/0"));
    EXPECT_EQ(partial[0], 0xA1);
    EXPECT_EQ(partial[1], 0xB2);
    EXPECT_EQ(partial[2], 9);
}
