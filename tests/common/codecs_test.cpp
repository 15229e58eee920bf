// Byte buffers and string codecs: puts and growth, byte order and surrogates, the
// code-page conversions with their flag rules, and the encoder with its decoder.
#include <gtest/gtest.h>

#include <climits>
#include <new>

#include "common/DataBuffer.h"
#include "common/EncodedText.h"
#include "common/StringCodecs.h"

using namespace vmo;

namespace {

// Pins the exact output of CBufferDynamic, the code-page conversions and the EncodeText and
// DecodeText pair. Bytes copies a buffer by its size, so embedded zero bytes take part in the
// comparisons. The table tests preset their output with old text, which shows that a conversion
// replaces it, on failure too. The test of encoded forms reuses one sink, so it relies on
// EncodeText dropping the earlier contents. The last test joins both directions and compares text
// and kind after a round trip.
std::string Bytes(const CDataBuffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

TEST(DataBuffer, PutsFollowTheByteOrderOption)
{
    CBufferDynamic big(0u, CDataBuffer::kBigEndian), little(4u, 0u);
    big.PutUInt32(0x01020304);
    big.PutUInt16(0x0506);
    // A put returns the new total size, here 4 + 2 + 1, not the number of bytes just added.
    EXPECT_EQ(7u, big.PutUInt8(7));
    little.PutUInt32(0x01020304);
    little.PutUInt16(0x0506);
    EXPECT_EQ(std::string("\x01\x02\x03\x04\x05\x06\x07", 7), Bytes(big));
    EXPECT_EQ(std::string("\x04\x03\x02\x01\x06\x05", 6), Bytes(little));
    EXPECT_EQ(1028u, little.GetCapacity());  // 4 + 1024 when the 16-bit value did not fit
    little.Reset();
    EXPECT_EQ(0u, little.GetSize());
    little.PutUInt8(9);
    EXPECT_EQ(std::string("\x09", 1), Bytes(little));
}

TEST(DataBuffer, AppendGrowsByTheCountAndRefusesSizesPast32Bits)
{
    CBufferDynamic buffer(16u, 0u);
    std::string block(3000, 'z');
    EXPECT_EQ(3000u, buffer.Append(block.data(), 3000));
    // 3000 bytes do not fit into 16, so the capacity grows by the count plus 1024 to 4040, and the
    // single byte appended next needs no further growth.
    EXPECT_EQ(16u + 3000u + 1024u, buffer.GetCapacity());
    EXPECT_EQ(3001u, buffer.Append("!", 1));
    // A count whose growth would wrap in 32 bits is refused before any copy.
    EXPECT_THROW(buffer.Append(block.data(), UINT32_MAX - 100), std::bad_alloc);
    // The refused call must change nothing. 3001 + 4294967195 wraps to 2900 in 32 bits, which
    // would look like a size that fits, and a copy would run far past the 3000 bytes of block.
    EXPECT_EQ(3001u, buffer.GetSize());
    EXPECT_EQ(block + "!", Bytes(buffer));
    EXPECT_FALSE(std::is_copy_constructible<CBufferDynamic>::value);
    EXPECT_FALSE(std::is_copy_assignable<CBufferDynamic>::value);
}

TEST(DataBuffer, SwapsSurrogatesAndZeroing)
{
    EXPECT_EQ(0x3412, SwapBytes16(0x1234));
    EXPECT_EQ(0x78563412u, SwapBytes32(0x12345678));
    EXPECT_TRUE(IsHighSurrogate(0xD800));
    EXPECT_TRUE(IsHighSurrogate(0xDBFF));
    EXPECT_FALSE(IsHighSurrogate(0xDC00));
    EXPECT_TRUE(IsLowSurrogate(0xDFFF));
    EXPECT_FALSE(IsLowSurrogate(0xE000));
    // The low 16 bits alone would pass as a low surrogate, so this fails if the check cuts its
    // argument down to 16 bits.
    EXPECT_FALSE(IsLowSurrogate(0x1DC00));

    // The literal is split because b and c are hex digits and would otherwise extend the escape
    // before them. The units are a, D83D, DE00, b, DC01, c.
    const wchar_t text[] = L"a\xD83D\xDE00" L"b\xDC01" L"c";
    int index = 99;
    // The index reported is that of the last surrogate in the range: 4 for the whole text, 2 when
    // a limit of 3 cuts it after the pair. When none is found it is set to -1.
    EXPECT_TRUE(FindSurrogate(text, 0, -1, &index));
    EXPECT_EQ(4, index);
    EXPECT_TRUE(FindSurrogate(text, 0, 3, &index));
    EXPECT_EQ(2, index);
    EXPECT_FALSE(FindSurrogate(text, 5, -1, &index));
    EXPECT_EQ(-1, index);
    EXPECT_FALSE(FindSurrogate(L"plain", 0, -1, nullptr));

    char secret[8] = "secret";
    EXPECT_EQ(secret, ZeroBytes(secret, sizeof(secret)));
    EXPECT_EQ(std::string(8, '\0'), std::string(secret, 8));
}

TEST(CodePageConversion, MultiByteToWideTable)
{
    // A negative count, -5 as well as -1, reads up to the terminator. A zero count or a null
    // pointer succeeds with an empty text, whereas an unknown code page fails and still clears the
    // output.
    struct Case
    {
        const char* bytes;
        int count;
        UINT codePage;
        bool ok;
        const wchar_t* text;
    } cases[] = {
        {"abc", -1, 1252, true, L"abc"},  // the converted terminator is not kept
        {"abc", 2, 1252, true, L"ab"},
        {"abc", 0, 1252, true, L""},
        {nullptr, 5, 1252, true, L""},
        {"\xE9t\xE9", -1, 1252, true, L"\x00E9t\x00E9"},
        {"\xE4\xB8\xAD", 3, 65001, true, L"\x4E2D"},
        {"\xC0\xE9", 2, 1251, true, L"\x0410\x0439"},
        {"abc", 3, 12345, false, L""},  // no such code page
        {"abc", -5, 1252, true, L"abc"},
    };
    for (const Case& c : cases) {
        std::wstring out = L"old";
        EXPECT_EQ(c.ok, MultiByteToWide(c.bytes, c.count, out, c.codePage)) << c.codePage << " " << c.count;
        EXPECT_EQ(c.text, out) << c.codePage << " " << c.count;
    }
}

TEST(CodePageConversion, WideToMultiByteFlagRulesPerCodePage)
{
    // Windows rejects a used-default pointer for code page 65001, so that row shows that a caller
    // may ask for the flag there too and gets false.
    struct Case
    {
        const wchar_t* text;
        UINT codePage;
        bool ok;
        const char* bytes;
        bool usedDefault;
    } cases[] = {
        {L"caf\x00E9", 1252, true, "caf\xE9", false},
        {L"x\x4E2Dy", 1252, true, "x?y", true},
        {L"\x0141", 1252, true, "?", true},  // no best fit to "L"
        {L"\x4E2D", 65001, true, "\xE4\xB8\xAD", false},
        {L"\x4E2D", 936, true, "\xD6\xD0", false},
        {L"\x0416", 1251, true, "\xC6", false},
        {L"", 1252, true, "", false},
    };
    for (const Case& c : cases) {
        std::string out = "old";
        // The flag starts as the opposite of the expected value, so a call that never writes it
        // fails the check.
        bool used = !c.usedDefault;
        EXPECT_EQ(c.ok, WideToMultiByte(c.text, -1, out, c.codePage, &used)) << c.codePage;
        EXPECT_EQ(c.bytes, out) << c.codePage;
        EXPECT_EQ(c.usedDefault, used) << c.codePage;
    }
    std::string out;
    EXPECT_TRUE(WideToMultiByte(L"abc", 2, out, 1252, nullptr));
    EXPECT_EQ("ab", out);
    EXPECT_FALSE(WideToMultiByte(L"abc", 3, out, 12345, nullptr));
}

TEST(CodePageConversion, RecodeFunctions)
{
    std::string out;
    EXPECT_TRUE(NarrowToUtf8("\xE9t\xE9", -1, 1252, out));
    EXPECT_EQ("\xC3\xA9t\xC3\xA9", out);
    // Byte 80 is the euro sign in Windows-1252, U+20AC, which takes the three bytes E2 82 AC in
    // UTF-8.
    EXPECT_STREQ("\xE2\x82\xAC", Windows1252ToUtf8(std::string("\x80"), out));
    bool used = true;
    EXPECT_STREQ("caf\xE9", Windows1252Recode(std::string("caf\xE9"), out, &used));
    EXPECT_FALSE(used);
    EXPECT_TRUE(NarrowRecode("\xC6", 1, out, 1251, &used));
    EXPECT_EQ("\xC6", out);
    EXPECT_FALSE(NarrowRecode("abc", 3, out, 12345, &used));
    EXPECT_EQ("", out);
}

TEST(StringCodecs, EncodeTextPicksTheSmallestForm)
{
    CBufferDynamic sink;
    int kind = 0;
    bool second = true;
    // The last argument is a set of allowed forms: 1 for Windows-1252, 2 for UTF-8 and 4 for
    // big-endian UTF-16. Windows-1252 text is written bare, while the other two start with a
    // prefix byte of 0 or 1.
    EXPECT_TRUE(EncodeText(L"plain caf\x00E9", -1, sink, &kind, &second, 1));
    EXPECT_EQ(kEncodedWindows1252, kind);
    EXPECT_FALSE(second);
    EXPECT_EQ("plain caf\xE9", Bytes(sink));

    // Windows-1252 cannot hold this character, and of the remaining forms UTF-16 takes 1 + 2 bytes
    // against 1 + 3 for UTF-8.
    EXPECT_TRUE(EncodeText(L"\x4E2D", -1, sink, &kind, &second, 7));
    EXPECT_EQ(kEncodedUtf16BE, kind);
    EXPECT_EQ(std::string("\x01\x4E\x2D", 3), Bytes(sink));

    EXPECT_TRUE(EncodeText(L"\x4E2D", -1, sink, &kind, &second, 3));
    EXPECT_EQ(kEncodedUtf8, kind);
    EXPECT_EQ(std::string("\x00\xE4\xB8\xAD", 4), Bytes(sink));

    // Latin text under flags 6: UTF-8 is shorter than UTF-16.
    EXPECT_TRUE(EncodeText(L"ab", -1, sink, &kind, &second, 6));
    EXPECT_EQ(kEncodedUtf8, kind);
    EXPECT_EQ(std::string("\x00" "ab", 3), Bytes(sink));

    // A surrogate pair is reported; a lone high surrogate leaves the lossy 1252 form.
    EXPECT_TRUE(EncodeText(L"\xD83D\xDE00", -1, sink, &kind, &second, 4));
    EXPECT_EQ(kEncodedUtf16BE, kind);
    EXPECT_TRUE(second);
    EXPECT_EQ(std::string("\x01\xD8\x3D\xDE\x00", 5), Bytes(sink));
    // Here second reports a loss: only Windows-1252 is allowed, so the character becomes a
    // question mark and the call still succeeds.
    EXPECT_TRUE(EncodeText(L"x\x4E2D", -1, sink, &kind, &second, 1));
    EXPECT_EQ(kEncodedWindows1252, kind);
    EXPECT_TRUE(second);
    EXPECT_EQ("x?", Bytes(sink));

    // The kind pointer is required, whereas second may be null, as the round-trip test passes it.
    EXPECT_FALSE(EncodeText(L"a", -1, sink, nullptr, &second, 7));
    EXPECT_FALSE(EncodeText(L"\xD800", -1, sink, &kind, &second, 4));
}

TEST(StringCodecs, DecodeTextCases)
{
    // The low bits of the first byte pick UTF-8 (0) or UTF-16 (1), and 0x80 announces a block
    // chain before the text. A block is a two-byte little-endian length and that many bytes; a
    // zero length ends the chain. In 80 02 00 x y 00 00 o k the text therefore starts at offset 7.
    struct Case
    {
        std::string bytes;
        bool ok;
        const wchar_t* text;
        int kind;
    } cases[] = {
        {std::string("\x00" "ab", 3), true, L"ab", kEncodedUtf8},
        {std::string("\x01\x00" "a", 3), true, L"a", kEncodedUtf16BE},
        {std::string("\x01\x00", 2), false, L"", 0},  // odd length
        {std::string("\x00", 1), true, L"", kEncodedUtf8},
        {std::string("\x02" "ab", 3), false, L"", 0},  // unknown encoding
        // A chain: one block of two bytes, then an empty block, then the text.
        {std::string("\x80\x02\x00xy\x00\x00" "ok", 9), true, L"ok", kEncodedUtf8},
        {std::string("\x81\x00\x00\x00\x41", 5), true, L"A", kEncodedUtf16BE},
        {std::string("\x80\x00\x00", 3), true, L"", kEncodedUtf8},
        // Chains that run past the input.
        {std::string("\x80\x05\x00" "ab", 5), false, L"", 0},
        {std::string("\x80\x02\x00" "ab", 5), false, L"", 0},
        {std::string("\x80\x00", 2), false, L"", 0},
        {std::string("\x80", 1), false, L"", 0},
    };
    for (const Case& c : cases) {
        std::wstring out = L"old";
        int kind = 0;
        EXPECT_EQ(c.ok, DecodeText(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), out,
                                   &kind))
            << testing::PrintToString(c.bytes);
        EXPECT_EQ(c.text, out);
        // The kind is compared only after a success; the 0 in the failing rows is a filler.
        if (c.ok) {
            EXPECT_EQ(c.kind, kind);
        }
    }
    std::wstring out;
    const unsigned char zero[1] = {0};
    EXPECT_FALSE(DecodeText(zero, 0, out, nullptr));  // the prefix lies outside the count
    EXPECT_FALSE(DecodeText(nullptr, 3, out, nullptr));
}

TEST(StringCodecs, Utf16BigEndianAndRoundTrips)
{
    Utf16String out;
    bool flag = false;
    // A high surrogate must be followed by a low one, so this pair of units fails and sets the
    // flag.
    const wchar_t bad[] = {0xD800, 0x0041, 0};
    EXPECT_FALSE(WideToUtf16BE(bad, -1, out, flag));
    EXPECT_TRUE(flag);
    // A low surrogate on its own is accepted and swapped like any unit, DC00 to 00DC, and the call
    // resets the flag left by the failure above.
    const wchar_t lowAlone[] = {0xDC00, 0x0041, 0};
    EXPECT_TRUE(WideToUtf16BE(lowAlone, -1, out, flag));
    EXPECT_FALSE(flag);
    EXPECT_EQ(Utf16String({0x00DC, 0x4100}), out);
    Utf16String back;
    EXPECT_TRUE(Utf16BEToWide(out.c_str(), -1, back));
    EXPECT_EQ(Utf16String(lowAlone), back);

    const wchar_t* texts[] = {L"", L"ascii", L"caf\x00E9 \x4E2D\x6587 \xD83D\xDE00", L"\x0416\x0436"};
    for (const wchar_t* text : texts) {
        // Flags 1 is left out: Windows-1252 cannot hold the Chinese and Cyrillic texts, and its
        // form has no prefix byte for DecodeText to read.
        for (unsigned int flags : {2u, 4u, 6u}) {
            CBufferDynamic sink;
            int kind = 0;
            ASSERT_TRUE(EncodeText(text, -1, sink, &kind, nullptr, flags));
            std::wstring decoded;
            int decodedKind = 0;
            EXPECT_TRUE(DecodeText(sink.GetData(), sink.GetSize(), decoded, &decodedKind));
            EXPECT_EQ(text, decoded) << flags;
            EXPECT_EQ(kind, decodedKind);
        }
    }
}

}  // namespace
