// Pure text work: settings numbers, bounded names, backup names, clock texts.
#include <gtest/gtest.h>

#include <string>

#include "zqutil/TraceText.h"

namespace {

// The table pins the parsing rules: leading blanks and one sign are accepted, and reading stops at
// the first character that is not a digit, so "1 2" gives 1. Text without digits gives 0, and
// values outside the int range are held at its ends, so "2147483648" gives 2147483647.
TEST(ZqText, ParseConfigInt)
{
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {
        {"42", 42},           {"  -7x", -7},      {"+3", 3},           {"abc", 0},
        {"", 0},              {"-", 0},           {"2147483647", 2147483647},
        {"2147483648", 2147483647},               {"-2147483648", -2147483647 - 1},
        {"-99999999999999999999999", -2147483647 - 1}, {"1 2", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::ParseConfigInt(c.text), c.value) << c.text;
    EXPECT_EQ(zq::ParseConfigInt(nullptr), 0);
}

TEST(ZqText, BackupNames)
{
    struct Case {
        const char* path;
        int index;
        const char* name;
    };
    // The index becomes one hex digit, so 15 ends in "bkf". The last extension is replaced, and a
    // dot in a folder name such as "a.d" does not count as one.
    const Case cases[] = {
        {"C:\\a\\KzTrace.log", 0, "C:\\a\\KzTrace.bk0"},
        {"C:\\a\\KzTrace.log", 15, "C:\\a\\KzTrace.bkf"},
        {"C:\\a.d\\KzTrace", 1, "C:\\a.d\\KzTrace.bk1"},
        {"C:\\a\\x.tar.log", 2, "C:\\a\\x.tar.bk2"},
        {"KzTrace.log", 3, "KzTrace.bk3"},
    };
    char out[zq::ZQ_NAME_SIZE];
    for (const Case& c : cases) {
        ASSERT_TRUE(zq::BackupName(out, sizeof out, c.path, c.index)) << c.path;
        EXPECT_STREQ(out, c.name);
    }
    // A log without extension whose backup name would not fit: that step fails, no cut name.
    std::string longLog = "C:\\" + std::string(254, 'k');
    // The path has 3 + 254 = 257 characters, and ".bk0" would make it 261.
    EXPECT_FALSE(zq::BackupName(out, sizeof out, longLog.c_str(), 0));
    EXPECT_STREQ(out, "");
}

TEST(ZqText, NamesBesideAFile)
{
    char out[zq::ZQ_NAME_SIZE];
    ASSERT_TRUE(zq::BesideFile(out, sizeof out, "C:\\prog\\host.exe", "KzTrace.log"));
    EXPECT_STREQ(out, "C:\\prog\\KzTrace.log");
    // Here out is both source and destination, so BesideFile must cope with the two being the same
    // buffer.
    ASSERT_TRUE(zq::BesideFile(out, sizeof out, out, "zqoptcfg.cfg"));
    EXPECT_STREQ(out, "C:\\prog\\zqoptcfg.cfg");
    std::string deep = "C:\\" + std::string(250, 'd') + "\\host.exe";
    // The result would need 3 + 250 + 1 + 11 = 265 characters; on failure the buffer is emptied
    // rather than left with the earlier name.
    EXPECT_FALSE(zq::BesideFile(out, sizeof out, deep.c_str(), "KzTrace.log"));
    EXPECT_STREQ(out, "");
    ASSERT_TRUE(zq::FolderOf(out, sizeof out, "C:\\prog\\host.exe"));
    EXPECT_STREQ(out, "C:\\prog\\");
}

TEST(ZqText, ClockTexts)
{
    char out[32];
    // The arguments run year, month, weekday, day, then the time; the weekday 5 is printed as
    // given, and a one-digit day is padded with a blank, which keeps the text at 24 characters.
    zq::FormatClockText(out, sizeof out, 2026, 1, 5, 2, 3, 4, 5);
    EXPECT_STREQ(out, "Fri Jan  2 03:04:05 2026");
    EXPECT_EQ(std::string(out).size(), 24u);
    zq::FormatTimeStamp(out, sizeof out, 23, 59, 7, 9);
    EXPECT_STREQ(out, "23:59:07.009");
}

} // namespace
