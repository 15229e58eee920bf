// MemoryBuffer: a file in memory that holds keys and plaintext, so every block it frees
// must be all zeros, growth included.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/MemoryBuffer.h"
#include "tests/common/memorybuffer_support.h"

namespace {

// Exercises MemoryBuffer's reads, writes, seeks, resizing, copies and wiping under an allocator
// that fills each new block with 0xA5 and counts those released with a non-zero byte. The
// fixture's member installs that allocator and resets the shared record before each test body, so
// counts and forced failures belong to one test. A test sets failNext to make the next allocation
// fail, and Contents compares bytes through a copy, so the buffer's own position stays put.
// Buffers are local to the test bodies, so they are released before the fixture restores the
// previous allocator.
class MemoryBufferTest : public ::testing::Test
{
protected:
    membuf::CheckedAllocatorScope m_allocator;
};

std::string Contents(const MemoryBuffer& buffer)
{
    std::string text(static_cast<size_t>(buffer.GetSize()), '\0');
    // The copy starts at position 0, so one read covers everything. It takes a block from the same
    // allocator, so a pending failNext must be used up before this is called.
    MemoryBuffer copy(buffer);
    copy.Read(&text[0], buffer.GetSize());
    return text;
}

}  // namespace

TEST_F(MemoryBufferTest, FirstWriteReserves1024BytesMore)
{
    MemoryBuffer buffer;
    EXPECT_FALSE(buffer.HasData());
    ASSERT_EQ(buffer.Write("abc", 3), 3);
    // 3 bytes written plus 1024 spare. A copied buffer gets no spare, as CopiesAndEquality checks.
    EXPECT_EQ(buffer.GetCapacity(), 1027);
    EXPECT_EQ(buffer.GetSize(), 3);
    EXPECT_EQ(buffer.GetPosition(), 3);
    EXPECT_TRUE(buffer.HasData());
    ASSERT_TRUE(buffer.Seek(0, 0));
    char out[10];
    EXPECT_EQ(buffer.Read(out, 10), 3);
    EXPECT_EQ(std::string(out, 3), "abc");
    EXPECT_EQ(buffer.Read(out, 10), 0);
    EXPECT_EQ(buffer.ReadByte(), -1);
}

TEST_F(MemoryBufferTest, Seek)
{
    MemoryBuffer buffer("0123456789", 10);
    struct Case {
        int origin;
        int offset;
        bool ok;
        int position;  // after the call
    };
    // Origin 0 counts from the start, 1 from the current position and 2 from the end. Each row
    // starts where the one before left off: from 10, {1, -4} gives 6, then {1, 5} would give 11,
    // past the size, so it is refused and the position stays 6. With {2, INT_MAX} the sum leaves
    // the int range and must be refused, not wrapped.
    const Case cases[] = {
        {2, 1, false, 0}, {2, 0, true, 10}, {1, -4, true, 6}, {1, 5, false, 6},
        {0, -1, false, 6}, {0, 10, true, 10}, {3, 0, false, 10}, {-1, 0, false, 10},
        {1, INT_MIN, false, 10}, {2, INT_MAX, false, 10}, {0, 0, true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buffer.Seek(c.origin, c.offset), c.ok) << c.origin << "," << c.offset;
        EXPECT_EQ(buffer.GetPosition(), c.position) << c.origin << "," << c.offset;
    }
    char byte = 0;
    ASSERT_TRUE(buffer.Seek(0, 4));
    EXPECT_EQ(buffer.Peek(&byte, 1), 1);
    EXPECT_EQ(byte, '4');
    EXPECT_EQ(buffer.GetPosition(), 4);
}

TEST_F(MemoryBufferTest, OverwriteInTheMiddleAndReadForms)
{
    MemoryBuffer buffer;
    ASSERT_TRUE(buffer.WriteText("hello world"));
    ASSERT_TRUE(buffer.Seek(0, 6));
    ASSERT_TRUE(buffer.WriteText("W"));
    EXPECT_EQ(buffer.GetSize(), 11);
    ASSERT_TRUE(buffer.Seek(2, 0));
    ASSERT_TRUE(buffer.WriteByte('!'));
    ASSERT_TRUE(buffer.WriteByte(static_cast<unsigned char>(0xFF)));
    ASSERT_TRUE(buffer.WriteByte(true));
    EXPECT_EQ(Contents(buffer), std::string("hello World!\xFF\x01", 14));
    ASSERT_TRUE(buffer.Seek(2, -2));
    // Two back from 14 is index 12, the 0xFF byte. It must come back as 255, since -1 is what
    // ReadByte returns at the end.
    EXPECT_EQ(buffer.ReadByte(), 0xFF);
    unsigned char u = 0;
    EXPECT_TRUE(buffer.ReadByte(u));
    EXPECT_EQ(u, 1);
    char c = 0;
    EXPECT_FALSE(buffer.ReadByte(c));
}

TEST_F(MemoryBufferTest, Erase)
{
    MemoryBuffer empty;
    EXPECT_FALSE(empty.Erase(0));  // the flag is clear

    MemoryBuffer buffer("0123456789", 10);
    ASSERT_TRUE(buffer.Seek(0, 3));
    // From position 3 only 7 bytes remain, so erasing 8 is refused outright and not cut short;
    // erasing 4 then takes out "3456".
    EXPECT_FALSE(buffer.Erase(8));
    EXPECT_TRUE(buffer.Erase(4));
    EXPECT_EQ(Contents(buffer), "012789");
    EXPECT_EQ(buffer.GetPosition(), 3);
    EXPECT_FALSE(buffer.Erase(-1));
    // The freed tail reads as zero once the size is raised again.
    ASSERT_TRUE(buffer.SetSize(10));
    EXPECT_EQ(Contents(buffer), std::string("012789\0\0\0\0", 10));
}

TEST_F(MemoryBufferTest, CopyToMovesInPiecesAndStopsAtTheEnd)
{
    std::string bytes(1234, '\0');
    // The pattern runs through all 256 byte values before repeating, so zero and high bytes are
    // copied too.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    MemoryBuffer source(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_TRUE(source.Seek(0, 100));
    MemoryBuffer target;
    target.WriteText("head:");
    EXPECT_TRUE(source.CopyTo(target, 1100));
    EXPECT_EQ(source.GetPosition(), 1200);
    EXPECT_TRUE(source.CopyTo(target, 5000));  // only 34 are left
    EXPECT_EQ(Contents(target), "head:" + bytes.substr(100));

    // A target that cannot grow: the copy reports it.
    MemoryBuffer second(bytes.data(), 600);
    MemoryBuffer full;
    // Set after second is built, because that buffer's own block would otherwise use up the
    // failure.
    membuf::Record().failNext = true;
    EXPECT_FALSE(second.CopyTo(full, 600));
    EXPECT_EQ(full.GetSize(), 0);
}

TEST_F(MemoryBufferTest, CopyOutIsFromTheStart)
{
    MemoryBuffer buffer("abcdef", 6);
    ASSERT_TRUE(buffer.Seek(0, 4));
    struct Case {
        int asked;
        int given;
    };
    // A count that is zero, negative or above the size means the whole content, so 0, -3 and 7 all
    // give 6. The position, 4 here, plays no part.
    for (const Case& c : {Case{0, 6}, Case{-3, 6}, Case{7, 6}, Case{2, 2}}) {
        unsigned char* out = nullptr;
        int count = c.asked;
        ASSERT_TRUE(buffer.CopyOut(out, count));
        EXPECT_EQ(count, c.given);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), count), std::string("abcdef", c.given));
        // The array belongs to the caller, who frees it with delete[].
        delete[] out;
    }
}

TEST_F(MemoryBufferTest, CopiesAndEquality)
{
    MemoryBuffer a("key", 3);
    MemoryBuffer b(a);
    EXPECT_EQ(b.GetPosition(), 0);
    EXPECT_EQ(b.GetCapacity(), 3);
    EXPECT_TRUE(a == b);
    b.Seek(2, 0);
    b.WriteByte('s');
    EXPECT_TRUE(a != b);
    a = b;
    // Self-assignment must not release the block it is about to copy from.
    a = a;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(Contents(a), "keys");

    MemoryBuffer clear1, clear2;
    EXPECT_TRUE(clear1 == clear2);
    MemoryBuffer flagged;
    // Writing no bytes still sets the flag that HasData reports, and equality compares that flag.
    flagged.Write("", 0);
    EXPECT_TRUE(flagged.HasData());
    EXPECT_TRUE(flagged != clear1);  // same bytes (none), different flags
    clear1 = flagged;
    EXPECT_TRUE(clear1 == flagged);
}

TEST_F(MemoryBufferTest, SetSize)
{
    MemoryBuffer buffer("0123456789", 10);
    ASSERT_TRUE(buffer.Seek(2, 0));
    ASSERT_TRUE(buffer.SetSize(4));
    EXPECT_EQ(buffer.GetCapacity(), 4);
    EXPECT_EQ(buffer.GetPosition(), 4);
    EXPECT_EQ(Contents(buffer), "0123");
    ASSERT_TRUE(buffer.SetSize(6));
    // A new block arrives filled with 0xA5, so these zeros show that SetSize clears the bytes it
    // adds.
    EXPECT_EQ(Contents(buffer), std::string("0123\0\0", 6));
    EXPECT_FALSE(buffer.SetSize(-1));
    membuf::Record().failNext = true;
    EXPECT_FALSE(buffer.SetSize(100));
    EXPECT_EQ(Contents(buffer), std::string("0123\0\0", 6));
    ASSERT_TRUE(buffer.SetSize(0));
    EXPECT_EQ(buffer.GetCapacity(), 0);
    EXPECT_EQ(buffer.GetSize(), 0);
    EXPECT_TRUE(buffer.HasData());
}

TEST_F(MemoryBufferTest, FailedGrowthLeavesTheBufferAsItWas)
{
    MemoryBuffer buffer("abc", 3);
    std::string big(5000, 'x');
    membuf::Record().failNext = true;
    EXPECT_EQ(buffer.Write(big.data(), 5000), 0);
    EXPECT_EQ(Contents(buffer), "abc");
    EXPECT_EQ(buffer.GetPosition(), 0);
    // Positions past the 32-bit range are refused without asking for memory.
    ASSERT_TRUE(buffer.Seek(2, 0));
    // 3 + INT_MAX does not fit an int. The refusal must also come before any byte is read, as big
    // holds only 5000.
    EXPECT_EQ(buffer.Write(big.data(), INT_MAX), 0);
    EXPECT_EQ(buffer.Write(big.data(), -1), 0);
    EXPECT_EQ(buffer.GetSize(), 3);
}

TEST_F(MemoryBufferTest, EveryFreedBlockIsWiped)
{
    {
        // The inner scope destroys every buffer before the counts are compared.
        MemoryBuffer buffer;
        std::string secret(300, 's');
        for (int i = 0; i < 50; ++i)  // grows through several blocks
            ASSERT_EQ(buffer.Write(secret.data(), 300), 300);
        ASSERT_TRUE(buffer.Seek(0, 1000));
        ASSERT_TRUE(buffer.Erase(500));
        ASSERT_TRUE(buffer.SetSize(7000));  // shrink
        ASSERT_TRUE(buffer.SetSize(9000));  // grow
        MemoryBuffer copy(buffer);
        MemoryBuffer assigned("x", 1);
        // The one-byte block is too small for the new content, so it is replaced and must be wiped
        // although it held 'x'.
        assigned = buffer;
        MemoryBuffer emptied(buffer);
        ASSERT_TRUE(emptied.SetSize(0));
    }
    // Without this lower bound, a dirty count of 0 could simply mean that nothing was freed.
    EXPECT_GT(membuf::Record().freed, 5);
    EXPECT_EQ(membuf::Record().freed, membuf::Record().allocated);
    EXPECT_EQ(membuf::Record().dirty, 0);
}

TEST_F(MemoryBufferTest, LargeWritesGrowGeometrically)
{
    MemoryBuffer buffer;
    const std::string piece(100, 'p');
    for (int i = 0; i < 20000; ++i)  // 2 MB in small writes
        ASSERT_EQ(buffer.Write(piece.data(), 100), 100);
    EXPECT_EQ(buffer.GetSize(), 2000000);
    // Linear growth by 1024 would take about 2000 blocks.
    EXPECT_LT(membuf::Record().allocated, 200);
}

TEST_F(MemoryBufferTest, WipeKeepsSizeAndPosition)
{
    MemoryBuffer buffer("secret", 6);
    buffer.Seek(0, 2);
    buffer.Wipe();
    EXPECT_EQ(buffer.GetSize(), 6);
    EXPECT_EQ(buffer.GetPosition(), 2);
    EXPECT_EQ(Contents(buffer), std::string(6, '\0'));
}
