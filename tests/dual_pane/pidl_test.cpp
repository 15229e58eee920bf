// Item id lists: the free functions over well-formed and hostile byte lists (each placed
// against a guard page, so a read past its end crashes the test), the holders, the path
// list's bounds, and the two folder walks over the real namespace.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dual_pane/ItemIdBytes.h"
#include "dual_pane/Pidl.h"
#include "dual_pane/TrovanaHelpers.h"
#include "support/TestFiles.h"

namespace {

using namespace trovana;

// Bytes placed so that the byte after the last one is on an inaccessible page.
class GuardedBytes {
public:
    // The bytes are laid against the end of the last readable page, so a walk that reads even one
    // byte too far faults at once instead of finding stray memory.
    explicit GuardedBytes(const std::vector<unsigned char>& bytes)
    {
        SYSTEM_INFO si;
        ::GetSystemInfo(&si);
        m_page = si.dwPageSize;
        // Rounds the bytes up to whole pages and adds one page for the guard. With 4096-byte
        // pages, 52 bytes give (52 + 4095) / 4096 + 1 = 2 pages.
        size_t pages = (bytes.size() + m_page - 1) / m_page + 1;
        m_base = static_cast<unsigned char*>(
            ::VirtualAlloc(nullptr, pages * m_page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        ::VirtualProtect(m_base + (pages - 1) * m_page, m_page, PAGE_NOACCESS, &old);
        // Counts back from the start of the guard page: with 4096-byte pages, 52 bytes begin at
        // offset 4044 and end at 4095. The start therefore has no particular alignment.
        m_data = m_base + (pages - 1) * m_page - bytes.size();
        if (!bytes.empty())
            std::memcpy(m_data, bytes.data(), bytes.size());
    }
    // MEM_RELEASE takes only the address VirtualAlloc returned, with size 0, which is why m_base
    // is kept apart from m_data.
    ~GuardedBytes() { ::VirtualFree(m_base, 0, MEM_RELEASE); }
    // The pointer is borrowed: it is valid only while this object lives, and must not be handed to
    // anything that would free it.
    LPCITEMIDLIST List() const { return reinterpret_cast<LPCITEMIDLIST>(m_data); }

private:
    size_t m_page = 0;
    unsigned char* m_base = nullptr;
    unsigned char* m_data = nullptr;
};

// An id of the given total size filled with a marker byte.
void AddId(std::vector<unsigned char>& bytes, uint16_t size, unsigned char fill)
{
    // The size goes low byte first and counts its own two bytes: size 20 writes 0x14, 0x00 and
    // then 18 fill bytes.
    bytes.push_back(static_cast<unsigned char>(size & 0xFF));
    bytes.push_back(static_cast<unsigned char>(size >> 8));
    // Starts at 2 because the size field is already written, so size 2 adds no data at all. With
    // size 0xFFFF the counter stops on reaching 0xFFFF and does not wrap.
    for (uint16_t i = 2; i < size; ++i)
        bytes.push_back(fill);
}
// An id size of zero ends a list. These two bytes are part of the size PidlSize is expected to
// give.
void AddEnd(std::vector<unsigned char>& bytes)
{
    bytes.push_back(0);
    bytes.push_back(0);
}

// The fill byte goes up with each id (0x41, 0x42 and so on), so ids of equal size still differ in
// content. No sizes at all gives just the two end bytes.
std::vector<unsigned char> ListOf(std::initializer_list<uint16_t> sizes)
{
    std::vector<unsigned char> bytes;
    unsigned char fill = 0x41;
    for (uint16_t s : sizes)
        AddId(bytes, s, fill++);
    AddEnd(bytes);
    return bytes;
}

// The list carries no length of its own here, so the caller must pass an n that lies within it.
std::vector<unsigned char> BytesOf(LPCITEMIDLIST list, size_t n)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(list);
    return std::vector<unsigned char>(p, p + n);
}

class PidlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::CoInitialize(nullptr);
        FetchShellAllocator();
    }
    // Undoes the setup in reverse: the allocator is released while COM is still initialised. The
    // holders in the tests are locals, so they are gone by then.
    static void TearDownTestSuite()
    {
        ReleaseShellAllocator();
        ::CoUninitialize();
    }
};

TEST_F(PidlTest, SizesCountsAndFirstId)
{
    // 20 + 30 bytes of ids and 2 for the end make the 52 expected below.
    GuardedBytes two(ListOf({20, 30}));
    EXPECT_EQ(PidlSize(two.List()), 52u);
    EXPECT_EQ(PidlCount(two.List()), 2u);
    EXPECT_FALSE(PidlIsEmpty(two.List()));
    CPidl first(PidlFirstId(two.List()));
    // The copied id gets an end of its own: 20 + 2 = 22.
    EXPECT_EQ(PidlSize(first), 22u);
    // Only the 20 bytes of the id can match: after them the copy has its end, while the source
    // goes on with the size of the second id.
    EXPECT_EQ(BytesOf(first, 20), BytesOf(two.List(), 20));
    LPCITEMIDLIST second = PidlNext(two.List());
    EXPECT_EQ(PidlSize(second), 32u);
    // The step after the last id lands on the end bytes, which read as an empty list and not as
    // null.
    EXPECT_EQ(PidlCount(PidlNext(second)), 0u);

    GuardedBytes empty(ListOf({}));
    EXPECT_TRUE(PidlIsEmpty(empty.List()));
    EXPECT_EQ(PidlSize(empty.List()), 2u);
    EXPECT_EQ(PidlCount(empty.List()), 0u);

    // Null counts as empty too, but its size is 0, where a list without ids has size 2.
    EXPECT_TRUE(PidlIsEmpty(nullptr));
    EXPECT_EQ(PidlSize(nullptr), 0u);
    EXPECT_EQ(PidlCount(nullptr), 0u);
    EXPECT_EQ(PidlNext(nullptr), nullptr);
    EXPECT_EQ(PidlCopy(nullptr), nullptr);
    EXPECT_EQ(PidlFirstId(nullptr), nullptr);
}

TEST_F(PidlTest, HostileListsAreNeverReadPastTheirEnd)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        UINT count;
        // The size expected from PidlSize, with two bytes for the end even where the input stops
        // on an invalid size instead of a zero one.
        UINT size;
    };
    // Sizes are the ids plus 2: the odd sizes give 3 + 5 + 7 + 2 + 2 = 19, and the largest id
    // gives 65535 + 2 = 0x10001, more than 16 bits can hold. Ids of size 2 have no data but still
    // count.
    std::vector<Case> cases = {
        // An id claiming 1 byte cannot hold its own size: it ends the list.
        {"size 1 id", {1, 0, 0xFF}, 0, 2},
        {"size 1 after an id", [] { auto b = ListOf({}); b.clear(); AddId(b, 4, 7); b.push_back(1); b.push_back(0); return b; }(), 1, 6},
        {"largest id", [] { std::vector<unsigned char> b; AddId(b, 0xFFFF, 9); AddEnd(b); return b; }(), 1, 0x10001},
        {"odd sizes", ListOf({3, 5, 7, 2}), 4, 19},
        {"many bare ids", [] { std::vector<unsigned char> b; for (int i = 0; i < 5000; ++i) AddId(b, 2, 0); b.push_back(0); b.push_back(0); return b; }(), 5000, 10002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedBytes g(c.bytes);
        EXPECT_EQ(PidlCount(g.List()), c.count);
        EXPECT_EQ(PidlSize(g.List()), c.size);
        CPidl copy(PidlCopy(g.List()));
        ASSERT_FALSE(copy.IsNull());
        EXPECT_EQ(PidlSize(copy), c.size);
        // The last two bytes are left out because the size 1 inputs hold 1, 0 there, which a copy
        // closed with a zero size would not match.
        EXPECT_EQ(BytesOf(copy, c.size - 2), BytesOf(g.List(), c.size - 2));
        CPidl holder;
        holder.AssignCopy(g.List());
        ASSERT_TRUE(holder.Append(g.List()));
        EXPECT_EQ(PidlCount(holder), 2 * c.count);
        // Joining two lists keeps a single end, so one pair of end bytes drops out: for the odd
        // sizes 2 * 19 - 2 = 36.
        EXPECT_EQ(PidlSize(holder), 2 * c.size - 2);
    }
}

TEST_F(PidlTest, RandomListsMeasureAlikeBoundedAndUnbounded)
{
    // The fixed seed lets a failing round be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        std::vector<unsigned char> bytes;
        // Gives 0 to 7 ids, so lists with nothing but the end are among the rounds.
        int ids = rng() % 8;
        for (int i = 0; i < ids; ++i)
            AddId(bytes, static_cast<uint16_t>(2 + rng() % 300), static_cast<unsigned char>(rng()));
        AddEnd(bytes);
        GuardedBytes g(bytes);
        ItemIdListShape shape = MeasureItemIdList(bytes.data(), bytes.size());
        ASSERT_TRUE(shape.wellFormed);
        EXPECT_EQ(shape.bytes, bytes.size());
        EXPECT_EQ(PidlSize(g.List()), bytes.size());
        EXPECT_EQ(PidlCount(g.List()), static_cast<UINT>(ids));
        // Cut anywhere before the terminator's end, the bounded walk says so.
        size_t cut = rng() % bytes.size();
        // The cut is at most one byte short of the full length, so losing just the second zero
        // byte must already count as malformed; a cut of 0 passes no bytes at all.
        EXPECT_FALSE(MeasureItemIdList(bytes.data(), cut).wellFormed);
    }
}

TEST_F(PidlTest, HolderAppendAndOwnership)
{
    GuardedBytes one(ListOf({10}));
    CPidl holder;
    EXPECT_TRUE(holder.Append(nullptr));
    EXPECT_TRUE(holder.IsNull());
    ASSERT_TRUE(holder.Append(one.List()));
    // Appending to a null holder must copy, not adopt the pointer: this memory belongs to
    // GuardedBytes.
    EXPECT_NE(holder.Get(), one.List());
    EXPECT_EQ(BytesOf(holder, 12), BytesOf(one.List(), 12));
    EXPECT_TRUE(holder.Append(nullptr));
    EXPECT_EQ(PidlSize(holder), 12u);

    GuardedBytes two(ListOf({4, 6}));
    ASSERT_TRUE(holder.Append(two.List()));
    EXPECT_EQ(PidlCount(holder), 3u);
    // The new ids start where the old end stood: 10 + 4 + 6 + 2 = 22.
    EXPECT_EQ(PidlSize(holder), 22u);

    CPidlList list;
    ASSERT_TRUE(list.Allocate(3));
    for (UINT i = 0; i < 3; ++i)
        list.Items()[i] = PidlCopy(two.List());
    EXPECT_EQ(list.Count(), 3u);
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Items(), nullptr);
}

TEST_F(PidlTest, FileListHoldsDoubleNulAndRefusesLongPaths)
{
    CFileList two(2);
    ASSERT_TRUE(two.Append(L"C:\\a"));
    ASSERT_TRUE(two.Append(L"C:\\b"));
    // The \0 written after the second path closes that entry and the literal's own NUL closes the
    // list, so sizeof covers 11 characters including both.
    const wchar_t expected[] = L"C:\\a\0C:\\b\0";  // and the literal's own NUL
    EXPECT_EQ(std::memcmp(two.Buffer(), expected, sizeof(expected)), 0);
    EXPECT_FALSE(two.AnyRefused());

    // Every entry at 259 characters: all fit, with the final NUL.
    const size_t n = 5;
    CFileList full(n);
    std::wstring longest = L"C:\\" + std::wstring(MAX_PATH - 1 - 3, L'p');
    ASSERT_EQ(longest.size(), 259u);
    for (size_t i = 0; i < n; ++i)
        ASSERT_TRUE(full.Append(longest)) << i;
    // An entry takes its 259 characters and a NUL, so five use 1300. The final NUL at index 1300
    // is not counted as used.
    EXPECT_EQ(full.UsedChars(), n * MAX_PATH);
    EXPECT_EQ(full.Buffer()[n * MAX_PATH], 0);
    // No room for a sixth.
    EXPECT_FALSE(full.Append(L"C:\\x"));
    EXPECT_TRUE(full.AnyRefused());
    EXPECT_EQ(full.Count(), n);

    // 260 characters or more is refused whole, never cut to an existing name.
    CFileList one(3);
    std::wstring tooLong = L"C:\\" + std::wstring(MAX_PATH - 3, L'q');
    ASSERT_EQ(tooLong.size(), 260u);
    EXPECT_FALSE(one.Append(tooLong));
    EXPECT_FALSE(one.Append(tooLong + L"rrrr"));
    // In a double-NUL list an empty entry would read as the end and hide whatever follows it.
    EXPECT_FALSE(one.Append(L""));
    EXPECT_TRUE(one.AnyRefused());
    EXPECT_EQ(one.UsedChars(), 0u);
    EXPECT_EQ(one.Buffer()[0], 0);
    EXPECT_EQ(one.Buffer()[1], 0);

    // At 260 characters an entry, this count overflows size_t, so the constructor must notice it
    // rather than allocate a small wrapped size.
    CFileList huge(SIZE_MAX / 100);
    EXPECT_FALSE(huge.IsValid());
    EXPECT_FALSE(huge.Append(L"C:\\a"));
}

std::wstring MakeScratchFolder(const wchar_t* name)
{
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + name;
    // A failed ASSERT skips the cleanup at the end of a test, so leftovers of an earlier run are
    // removed here.
    testsupport::RemoveTree(folder);
    ::CreateDirectoryW(folder.c_str(), nullptr);
    ::CreateDirectoryW((folder + L"\\inner").c_str(), nullptr);
    return folder;
}

TEST_F(PidlTest, SplitAndBindByDisplayName)
{
    std::wstring folder = MakeScratchFolder(L"pidl_walk");
    vmo::ComPtr<IShellFolder> bound;
    CPidl full;
    // Goes in as zero, so the flag checked below can only have been set by the call.
    ULONG attributes = 0;
    ASSERT_TRUE(BindByDisplayName((folder + L"\\inner").c_str(), bound, full, attributes));
    EXPECT_TRUE(bound);
    EXPECT_GE(PidlCount(full), 2u);
    EXPECT_NE(attributes & SFGAO_FILESYSANCESTOR, 0u);
    // The full list names the folder it bound.
    wchar_t path[MAX_PATH] = {};
    ASSERT_TRUE(::SHGetPathFromIDListW(full, path));
    EXPECT_EQ(lstrcmpiW(path, (folder + L"\\inner").c_str()), 0);

    vmo::ComPtr<IShellFolder> parent;
    CPidl last;
    ASSERT_TRUE(SplitPidl(full, parent, last));
    EXPECT_EQ(PidlCount(last), 1u);
    STRRET name = {};
    ASSERT_EQ(parent->GetDisplayNameOf(last, SHGDN_INFOLDER, &name), S_OK);
    wchar_t text[MAX_PATH] = {};
    ::StrRetToBufW(&name, last, text, MAX_PATH);
    EXPECT_STREQ(text, L"inner");

    // One id: the Desktop and that id.
    CPidl firstOnly(PidlFirstId(full));
    // parent and last still hold the results of the first split, so the call has to replace them.
    ASSERT_TRUE(SplitPidl(firstOnly, parent, last));
    vmo::ComPtr<IShellFolder> desktop;
    ::SHGetDesktopFolder(desktop.Receive());
    EXPECT_EQ(PidlSize(last), PidlSize(firstOnly));
    EXPECT_EQ(BytesOf(last, PidlSize(last)), BytesOf(firstOnly, PidlSize(firstOnly)));

    // bound and full are still set from the successful call; a failure must clear both, not leave
    // the old folder in place.
    EXPECT_FALSE(BindByDisplayName((folder + L"\\missing").c_str(), bound, full, attributes));
    EXPECT_FALSE(bound);
    EXPECT_TRUE(full.IsNull());
    testsupport::RemoveTree(folder);
}

TEST_F(PidlTest, RestAfterJudgesTheRootsIdsByTheirFolders)
{
    std::wstring folder = MakeScratchFolder(L"pidl_prefix");
    ::CreateDirectoryW((folder + L"\\other").c_str(), nullptr);
    // EXPECT is used because ASSERT cannot return from a lambda that yields a value. A failed
    // parse shows up as null in the check after the three calls.
    auto parse = [](const std::wstring& path) {
        LPITEMIDLIST list = nullptr;
        EXPECT_EQ(::SHParseDisplayName(path.c_str(), nullptr, &list, 0, nullptr), S_OK) << path.size();
        return list;
    };
    CPidl root(parse(folder));
    CPidl inner(parse(folder + L"\\inner"));
    CPidl other(parse(folder + L"\\other"));
    ASSERT_FALSE(root.IsNull() || inner.IsNull() || other.IsNull());
    // A file made in the folder moves its time, and with it the bytes of its id.
    testsupport::WriteFileBytes(folder + L"\\made.txt", "m");
    // Set after the file is written, since writing it would move the folder's time again. The day
    // of the week is left at 0.
    const SYSTEMTIME when = {2001, 1, 0, 1, 12, 0, 0, 0};
    ASSERT_TRUE(testsupport::SetLastWriteTime(folder, when));
    CPidl changed(parse(folder + L"\\inner"));
    ASSERT_FALSE(changed.IsNull());
    // Without this difference, a plain byte comparison would pass the case of the changed root
    // too. The root's end is left out, because the longer list has its next id there.
    ASSERT_NE(std::memcmp(changed.Get(), root.Get(), PidlSize(root) - 2), 0) << "the ids did not change";

    const BYTE desktopBytes[2] = {0, 0};  // the Desktop's list: no ids
    LPCITEMIDLIST desktop = reinterpret_cast<LPCITEMIDLIST>(desktopBytes);
    struct Case {
        const char* what;
        LPCITEMIDLIST list;
        LPCITEMIDLIST prefix;
        int restIds;  // -1: the list does not begin with the prefix
    } cases[] = {
        {"the folder itself", root, root, 0},
        {"a folder below", inner, root, 1},
        {"a folder below, parsed after the root changed", changed, root, 1},
        {"a sibling", other, inner, -1},
        {"a prefix longer than the list", root, inner, -1},
        {"the Desktop's empty prefix", inner, desktop, static_cast<int>(PidlCount(inner))},
        {"no list", nullptr, root, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LPCITEMIDLIST rest = PidlRestAfter(c.list, c.prefix);
        // A null result means no match, while a full match with nothing left over must give an
        // empty list, as for the folder itself.
        if (c.restIds < 0) {
            EXPECT_EQ(rest, nullptr);
            continue;
        }
        ASSERT_NE(rest, nullptr);
        EXPECT_EQ(PidlCount(rest), static_cast<UINT>(c.restIds));
        // The ids skipped must be as many as the prefix has, even when their bytes differ from it.
        EXPECT_EQ(PidlCount(c.list) - PidlCount(rest), PidlCount(c.prefix));
    }
    testsupport::RemoveTree(folder);
}

}  // namespace
