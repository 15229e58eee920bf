// Base64 over MemoryBuffer: the line form the desktop application reads (60 characters,
// CR LF), the flags that drop line breaks, and a lenient decoder.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/Base64.h"
#include "common/MemoryBuffer.h"
#include "tests/common/memorybuffer_support.h"

namespace {

// Checks Base64Encode and Base64Decode with helpers that turn strings into MemoryBuffers and back.
// Encode and Decode run the codec, then rewind the destination before reading it, because the
// codec writes from the current position onwards. The table tests go through these helpers, while
// the tests of positions and failed writes drive the buffers directly. The last test sends random
// bytes through both directions under the flag values 0 to 3.
std::string Encode(const std::string& bytes, int flags)
{
    MemoryBuffer source(bytes.data(), static_cast<int>(bytes.size()));
    MemoryBuffer text;
    EXPECT_TRUE(Base64Encode(source, text, flags));
    std::string out(static_cast<size_t>(text.GetSize()), '\0');
    text.Seek(0, 0);
    text.Read(&out[0], text.GetSize());
    return out;
}

std::string Decode(const std::string& text)
{
    MemoryBuffer source(text.data(), static_cast<int>(text.size()));
    MemoryBuffer bytes;
    EXPECT_TRUE(Base64Decode(source, bytes));
    std::string out(static_cast<size_t>(bytes.GetSize()), '\0');
    bytes.Seek(0, 0);
    bytes.Read(&out[0], bytes.GetSize());
    return out;
}

std::string Line(const std::string& bytes)
{
    return Encode(bytes, 3);
}

}  // namespace

TEST(Base64Encode, LinesAndFlags)
{
    // 45 bytes are 15 groups of three, and 15 × 4 = 60 characters fill exactly one line without
    // padding.
    const std::string b45(45, 'q');
    const std::string line45 = Line(b45);
    ASSERT_EQ(line45.size(), 60u);
    struct Case {
        const char* name;
        std::string bytes;
        int flags;
        std::string text;
    };
    // Bit 1 drops the break after a full line and bit 2 the one after a short last line. For 46
    // bytes, flags 1 therefore gives 60 characters, TQ== and CR LF, while flags 2 gives 60
    // characters, CR LF and TQ==.
    const Case cases[] = {
        {"Man", "Man", 0, "TWFu\r\n"},
        {"M", "M", 0, "TQ==\r\n"},
        {"Ma", "Ma", 0, "TWE=\r\n"},
        {"Man flags 3", "Man", 3, "TWFu"},
        {"M flags 3", "M", 3, "TQ=="},
        {"Man flags 1", "Man", 1, "TWFu\r\n"},
        {"Man flags 2", "Man", 2, "TWFu"},
        {"45 bytes", b45, 0, line45 + "\r\n"},
        {"45 bytes flags 1", b45, 1, line45},
        {"45 bytes flags 2", b45, 2, line45 + "\r\n"},
        {"46 bytes", b45 + "M", 0, line45 + "\r\nTQ==\r\n"},
        {"46 bytes flags 1", b45 + "M", 1, line45 + "TQ==\r\n"},
        {"46 bytes flags 2", b45 + "M", 2, line45 + "\r\nTQ=="},
        {"0 bytes", "", 0, ""},
        {"high bits", std::string("\xFF\xFE\x00", 3), 3, "//4A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Encode(c.bytes, c.flags), c.text) << c.name;
}

TEST(Base64Encode, ReadsFromThePositionAndWritesAtThePosition)
{
    MemoryBuffer source("xxMan", 5);
    source.Seek(0, 2);
    MemoryBuffer text("[]", 2);
    // Writing starts on the closing bracket and overwrites it, so the result is the opening
    // bracket and four characters, not an insertion.
    text.Seek(0, 1);
    ASSERT_TRUE(Base64Encode(source, text, 3));
    EXPECT_EQ(source.GetPosition(), 5);
    std::string out(static_cast<size_t>(text.GetSize()), '\0');
    text.Seek(0, 0);
    text.Read(&out[0], text.GetSize());
    EXPECT_EQ(out, "[TWFu");
}

TEST(Base64Encode, ShortWriteIsReported)
{
    membuf::CheckedAllocatorScope allocator;
    MemoryBuffer source("Man", 3);
    MemoryBuffer text;
    // The failure is switched on after the buffers are built and off before the next ones, so that
    // only the codec's own write meets it.
    membuf::Record().failAlways = true;
    EXPECT_FALSE(Base64Encode(source, text, 0));
    membuf::Record().failAlways = false;
    // A destination that cannot take the decoded bytes is reported too.
    MemoryBuffer encoded("TWFu", 4);
    MemoryBuffer bytes;
    membuf::Record().failAlways = true;
    EXPECT_FALSE(Base64Decode(encoded, bytes));
    membuf::Record().failAlways = false;
    EXPECT_EQ(bytes.GetSize(), 0);
}

TEST(Base64Decode, LenientText)
{
    struct Case {
        const char* name;
        std::string text;
        std::string bytes;
    };
    // Blanks, tabs, CR and LF are skipped, while =, * and NUL end the decoding without an error.
    // Missing padding is accepted: TWE holds 18 bits and gives two bytes, but one leftover
    // character holds only 6 bits and gives none.
    const Case cases[] = {
        {"plain", "TWFu", "Man"},
        {"blank inside", "TW Fu", "Man"},
        {"CR LF after", "TWFu\r\n", "Man"},
        {"tabs and LF everywhere", "\tT\nW\r F u", "Man"},
        {"padding", "TQ==", "M"},
        {"stops at the first =", "TQ==TWFu", "M"},
        {"stops at a stray character", "TWFu*TWFu", "Man"},
        {"stops at a NUL", std::string("TWFu\0TWFu", 9), "Man"},
        {"three characters", "TWE", "Ma"},
        {"one leftover character", "TWFuT", "Man"},
        {"lines", "TWFu\r\nTWFu\r\n", "ManMan"},
        {"empty", "", ""},
        {"high bits", "//4A", std::string("\xFF\xFE\x00", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode(c.text), c.bytes) << c.name;
}

TEST(Base64Decode, StopsAndLeavesTheRestForTheCaller)
{
    const std::string text = "TWFu=rest";
    MemoryBuffer source(text.data(), static_cast<int>(text.size()));
    MemoryBuffer bytes;
    ASSERT_TRUE(Base64Decode(source, bytes));
    EXPECT_EQ(bytes.GetSize(), 3);
    EXPECT_EQ(source.GetPosition(), 5);  // just past the "="
}

TEST(Base64RoundTrip, RandomBytesUnderEveryFlag)
{
    // The fixed seed repeats the same sequence in each run, so a failing length can be reproduced.
    std::mt19937 random(16);
    for (int round = 0; round < 60; ++round) {
        // The first ten rounds take the lengths 0 to 9, which covers the remainders modulo 3 and
        // the empty input; later ones go up to 5000.
        const size_t length = round < 10 ? static_cast<size_t>(round) : random() % 5001;
        std::string bytes(length, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        for (int flags = 0; flags < 4; ++flags)
            ASSERT_EQ(Decode(Encode(bytes, flags)), bytes) << "length " << length << " flags " << flags;
    }
    // Across the encoder's internal chunk boundary (64 lines).
    const std::string big(45 * 64 * 3 + 7, '\x5A');
    const std::string text = Encode(big, 0);
    // 192 full lines of 60 characters and CR LF make 11904; the last 7 bytes add 12 characters and
    // a CR LF, 11918 in all.
    EXPECT_EQ(text.size(), (45 * 64 * 3 / 45) * 62 + 14u);
    EXPECT_EQ(Decode(text), big);
}
