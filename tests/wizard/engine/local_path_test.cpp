// Local path helpers: joining, the check that keeps device names inside the backup
// folder, and removing a tree without following links out of it.
#include <gtest/gtest.h>

#include <windows.h>

#include "folder_device.h"
#include "wizard/LocalPath.h"

// Exactly one backslash joins the parts, whether the base ends in a separator or the tail starts
// with one, and forward slashes are turned in both. An empty or null base gives an empty result
// instead of a path relative to the current folder; a null tail still leaves the closing
// backslash.
TEST(LocalPath, Join)
{
    struct Case {
        const wchar_t* base;
        const wchar_t* tail;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"C:\\B\\", L"/SDCard/x", L"C:\\B\\SDCard\\x"},
        {L"C:\\B", L"x", L"C:\\B\\x"},
        {L"C:\\B", L"/x", L"C:\\B\\x"},
        {L"C:/B/", L"x/y", L"C:\\B\\x\\y"},
        {L"", L"/x", L""},
        {nullptr, L"/x", L""},
        {L"C:\\B", nullptr, L"C:\\B\\"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, joinLocalPath(c.base, c.tail)) << c.expected;
}

// Under means strictly below: the root itself fails, with or without a closing backslash.
// C:\rootx\a shares the prefix C:\root but has no separator after it. Win32 drops a final dot or
// blank and treats CON as a device, so such names would not open the file they spell.
TEST(LocalPath, UnderRoot)
{
    struct Case {
        const wchar_t* path;
        bool under;
    };
    const Case cases[] = {
        {L"C:\\root\\a", true},
        {L"C:\\root\\a\\b.txt", true},
        {L"C:\\root", false},
        {L"C:\\root\\", false},
        {L"C:\\rootx\\a", false},
        {L"C:\\root\\..\\a", false},
        {L"C:\\root\\.\\a", false},
        {L"C:\\root\\a.", false},
        {L"C:\\root\\a ", false},
        {L"C:\\root\\CON", false},
        {L"C:\\other\\a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.under, isLocalPathUnder(L"C:\\root", c.path)) << testing::PrintToString(std::wstring(c.path));
}

TEST(LocalPath, DeleteTreeWithReadOnlyFilesAndFolders)
{
    std::wstring root = MakeScratchFolder(L"delete");
    std::wstring tree = joinLocalPath(root.c_str(), L"tree");
    ASSERT_TRUE(MakeFolders(joinLocalPath(tree.c_str(), L"a\\b")));
    ASSERT_TRUE(WriteTextFile(joinLocalPath(tree.c_str(), L"a\\b\\f.txt"), "f"));
    ASSERT_TRUE(WriteTextFile(joinLocalPath(tree.c_str(), L"g.txt"), "g"));
    // Windows refuses to delete a read-only file, so the helper has to clear the attribute first.
    // The marks are set last, once the tree is complete.
    SetFileAttributesW(joinLocalPath(tree.c_str(), L"a\\b\\f.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(joinLocalPath(tree.c_str(), L"g.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(joinLocalPath(tree.c_str(), L"a").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
    SetFileAttributesW(tree.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(deleteDirectoryTree(tree.c_str(), true));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(tree.c_str()));
    // The tree is gone by now, and a missing folder is reported as false.
    EXPECT_FALSE(deleteDirectoryTree(tree.c_str(), true));
    deleteDirectoryTree(root.c_str(), true);
}

// A link inside the tree to a folder outside it is removed itself; what it points to stays.
TEST(LocalPath, DeleteTreeDoesNotFollowLinks)
{
    std::wstring root = MakeScratchFolder(L"links");
    // The target sits beside the tree under one scratch root, so the last call clears both.
    std::wstring outside = joinLocalPath(root.c_str(), L"outside");
    std::wstring tree = joinLocalPath(root.c_str(), L"tree");
    ASSERT_TRUE(MakeFolders(outside));
    ASSERT_TRUE(MakeFolders(tree));
    ASSERT_TRUE(WriteTextFile(joinLocalPath(outside.c_str(), L"keep.txt"), "keep"));
    std::wstring link = joinLocalPath(tree.c_str(), L"link");
    typedef BOOLEAN(WINAPI * CreateLink)(LPCWSTR, LPCWSTR, DWORD);
    // Looked up at run time, so the test still loads where kernel32 lacks the function.
    CreateLink create =
        reinterpret_cast<CreateLink>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateSymbolicLinkW")));
    // Making a link can need a privilege the account lacks. The attribute check also rejects a
    // call that reports success without leaving a real link.
    if (!create || !create(link.c_str(), outside.c_str(), 1 /* a folder */) ||
        !(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // The skip leaves the test at once, so the scratch folder is removed before it.
        deleteDirectoryTree(root.c_str(), true);
        GTEST_SKIP() << "folder links cannot be made here";
    }
    EXPECT_TRUE(deleteDirectoryTree(tree.c_str(), true));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(tree.c_str()));
    // Had the link been followed, keep.txt would have been deleted along with the tree.
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(joinLocalPath(outside.c_str(), L"keep.txt").c_str()));
    deleteDirectoryTree(root.c_str(), true);
}
