// EmptyDirectory: everything inside goes, the folder stays, links are not followed.
#include "ZqLogFixture.h"

using namespace zqtest;

namespace {

// Empties real directory trees and looks at what remains. One test builds a nested tree in the
// fixture's scratch folder; the other uses a prepared tree whose path comes from the environment,
// and is skipped without it. Errors are looked for in the fixture's log, so a missing log means
// that nothing was reported.
class ZqEmptyDirectoryTest : public ZqLogTest {
protected:
    ZqEmptyDirectoryTest() : ZqLogTest("empty") {}
};

TEST_F(ZqEmptyDirectoryTest, RemovesReadOnlyFilesAndSubFolders)
{
    const std::string folder = dir_ / "target";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    WriteAll(folder + "\\plain.txt", "a");
    WriteAll(folder + "\\locked.txt", "b");
    // DeleteFile refuses a read-only file, so this one goes only if the attribute is dealt with
    // first.
    SetFileAttributesA((folder + "\\locked.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(CreateDirectoryA((folder + "\\sub").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((folder + "\\sub\\deeper").c_str(), nullptr));
    WriteAll(folder + "\\sub\\deeper\\x.bin", "c");
    WriteAll(folder + "\\sub\\y.bin", "d");

    // Passed with a trailing backslash here and without one in the other calls; both forms have to
    // work.
    EXPECT_EQ(zq::EmptyDirectory((folder + "\\").c_str()), 0);
    EXPECT_TRUE(Exists(folder));
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
    int left = 0;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // The search also returns these two entries for an empty folder, so they are not
            // counted.
            if (strcmp(entry.cFileName, ".") && strcmp(entry.cFileName, ".."))
                ++left;
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    EXPECT_EQ(left, 0);
    EXPECT_FALSE(Exists(log_)) << "no error to report";
    // A folder that does not exist counts as already empty.
    EXPECT_EQ(zq::EmptyDirectory((dir_ / "absent").c_str()), 0);
}

TEST_F(ZqEmptyDirectoryTest, LinkToAnOutsideFolderIsNotFollowed)
{
    // Made on the Linux side by the ctest fixture: inside/outlink -> ../outside.
    const std::string root = FromEnvPath("VMO_ZQ_LINK_FIXTURE");
    if (root.empty())
        GTEST_SKIP() << "VMO_ZQ_LINK_FIXTURE not set (run through ctest)";
    const std::string inside = root + "\\inside";
    ASSERT_TRUE(Exists(root + "\\outside\\keep.txt"));
    DWORD a = GetFileAttributesA((inside + "\\outlink").c_str());
    ASSERT_NE(a, INVALID_FILE_ATTRIBUTES);
    // Checks the premise: if the link did not show as a reparse point, the rest would prove
    // nothing about links.
    EXPECT_TRUE(a & FILE_ATTRIBUTE_REPARSE_POINT);

    EXPECT_EQ(zq::EmptyDirectory(inside.c_str()), 0);
    EXPECT_EQ(ReadAll(root + "\\outside\\keep.txt"), "keep\n");
    EXPECT_TRUE(Exists(root + "\\outside\\sub\\deep.txt"));
    EXPECT_FALSE(Exists(inside + "\\own.txt"));
    EXPECT_TRUE(Exists(inside));
    if (Exists(inside + "\\outlink")) {
        // The link could not be removed as itself: that is reported.
        EXPECT_TRUE(Matches(Lines(LogText()).back(),
                            ".*: Error .*outlink\\.\\d+\\.0 at zqutil\\\\ZQX_Util\\.cpp line 432"))
            << LogText();
    }
}

} // namespace
