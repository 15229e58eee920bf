// LumoTraceFile.dll through a host program: the verbosity gate, the shape of the lines,
// and the binding to an already loaded "KzSSLog.dll".
#include <gtest/gtest.h>

#include <regex>

#include "HostRunner.h"

using namespace zqtest;

namespace {

const std::string kStamp = "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: ";

std::string Setting(const HostFolder& host, const char* section, const char* key)
{
    char value[64];
    // The "<absent>" default tells a missing key from one that is present with another value.
    GetPrivateProfileStringA(section, key, "<absent>", value, sizeof value, (host / "zqoptcfg.cfg").c_str());
    return value;
}

// The time-stamped lines of the log (header and blank line left out).
std::vector<std::string> TraceLines(const HostFolder& host)
{
    // A run below the gate leaves no log at all, and that has to count as zero lines.
    if (!Exists(host / "KzTrace.log"))
        return {};
    std::vector<std::string> lines = Lines(host.Log());
    if (lines.size() >= 2)
        lines.erase(lines.begin(), lines.begin() + 2);
    return lines;
}

TEST(LumoTraceDll, NoSettingsFileWritesItsDefaultsAndNoLog)
{
    HostFolder host("dll_defaults");
    ASSERT_EQ(host.Run({"out", "0", "%s", "hello"}), 0);
    EXPECT_EQ(host.Results(), std::vector<int>{0});
    EXPECT_FALSE(Exists(host / "KzTrace.log"));
    EXPECT_EQ(Setting(host, "General", "ErrLogMaxSize"), "500000");
    EXPECT_EQ(Setting(host, "General", "ErrLogBackups"), "0");
    EXPECT_EQ(Setting(host, "zqwin", "TranslatorLogVerbosity"), "0");
}

TEST(LumoTraceDll, VerbosityGate)
{
    struct Case {
        const char* verbosity;
        int result;
        size_t lines;
    };
    // The results 3, 4 and -1 are the setting itself handed back, with nothing written. From 5 to
    // 739 the calls return 0 and still write nothing; at 740 each of the three calls adds a line.
    const Case cases[] = {{"3", 3, 0}, {"4", 4, 0}, {"-1", -1, 0}, {"5", 0, 0}, {"100", 0, 0}, {"739", 0, 0}, {"740", 0, 3}};
    for (const Case& c : cases) {
        HostFolder host("dll_gate");
        // Levels are accepted and ignored: 0, 5 and 1000 give the same.
        ASSERT_EQ(host.Run({"setcfg", "zqwin", "TranslatorLogVerbosity", c.verbosity, "out", "0", "%s", "a", "out",
                            "5", "%s", "b", "out2", "1000", "S", "%s", "c"}),
                  0);
        EXPECT_EQ(host.Results(), std::vector<int>(3, c.result)) << c.verbosity;
        EXPECT_EQ(TraceLines(host).size(), c.lines) << c.verbosity;
    }
}

TEST(LumoTraceDll, SettingsEditsCountOnlyAfterTheLibraryIsLoadedAgain)
{
    HostFolder host("dll_reload");
    // The first edit comes after the library has started, so "two" is not written. The reload
    // picks up 740 and "three" is. The later change to 3 again goes unseen, so "four" is written
    // too and returns 0 instead of 3.
    ASSERT_EQ(host.Run({"out", "0", "%s", "one", "setcfg", "zqwin", "TranslatorLogVerbosity", "740", "out", "0", "%s",
                        "two", "reload", "out", "0", "%s", "three", "setcfg", "zqwin", "TranslatorLogVerbosity", "3",
                        "out", "0", "%s", "four"}),
              0);
    EXPECT_EQ(host.Results(), (std::vector<int>{0, 0, 0, 0}));
    std::vector<std::string> lines = TraceLines(host);
    ASSERT_EQ(lines.size(), 2u) << host.Log();
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(kStamp + "Lumo Defa three")));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(kStamp + "Lumo Defa four")));
}

TEST(LumoTraceDll, LineShapes)
{
    struct Case {
        const char* source;
        const char* format;
        std::string arg;
        std::string text;  // the log line after its time stamp
    };
    const std::string big(3000, 'm');
    // The source is padded or cut to nine characters and followed by a space, so "Sync" gets six
    // spaces before its message. One trailing line feed is dropped: two leave one. A message of
    // 3000 characters is cut to 480, and percent signs in the argument stay as they are, being
    // data and not format.
    const Case cases[] = {
        {"Sync", "%s", "count=3\\n", "Sync      count=3"},
        {"", "%s", "x", "          x"},
        {"<null>", "%s", "x", "          x"},
        {"ABCDEFGHIJKLMNOPQRST", "%s", "x", "ABCDEFGHI x"},
        {"S", "%s", "\\n\\n", "S         \n"},
        {"S", "%s", big, "S         " + std::string(480, 'm')},
        {"S", "%s", "100% sure %d %s %n", "S         100% sure %d %s %n"},
        {"S", "<null>", "x", "S         "},
    };
    HostFolder host("dll_shapes");
    std::vector<std::string> args = {"setcfg", "zqwin", "TranslatorLogVerbosity", "740"};
    for (const Case& c : cases)
        args.insert(args.end(), {"out2", "7", c.source, c.format, c.arg});
    ASSERT_EQ(host.Run(args), 0);
    std::string log = host.Log();
    // CR LF ends a line; a line feed of the message stays inside it.
    std::vector<std::string> lines = TraceLines(host);
    // A stamp such as "12:34:56.789: " is 14 characters long; it is checked and then cut off,
    // leaving text that can be compared exactly.
    for (std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line.substr(0, 14), std::regex(kStamp))) << line;
        line.erase(0, 14);
    }
    // Fatal on a mismatch, because the loop below pairs lines and cases by index.
    ASSERT_EQ(lines.size(), std::size(cases)) << log;
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[i], cases[i].text) << "case " << i;
}

TEST(LumoTraceDll, FullStandInTakesEveryLine)
{
    std::string full = BuiltFile("VMO_ZQ_KZ_FULL");
    ASSERT_FALSE(full.empty());
    HostFolder host("dll_full");
    ASSERT_TRUE(CopyFileA(full.c_str(), (host / "KzSSLog.dll").c_str(), FALSE));
    const std::string big(3000, 'm');
    ASSERT_EQ(host.Run({"preload", host / "KzSSLog.dll", "out2", "0", "Sync", "%s", "count=3\\n", "out2", "0", "S",
                        "%s", big}),
              0);
    EXPECT_EQ(host.Results(), (std::vector<int>{0, 0}));
    EXPECT_FALSE(Exists(host / "KzTrace.log"));
    EXPECT_FALSE(Exists(host / "zqoptcfg.cfg")) << "the bound library answers the settings";
    std::vector<std::string> calls = Lines(ReadAll(host / "KzSSLog.calls.txt"));
    ASSERT_EQ(calls.size(), 3u) << ReadAll(host / "KzSSLog.calls.txt");
    EXPECT_EQ(calls[0], "GetConfigInt zqwin TranslatorLogVerbosity 0");
    EXPECT_EQ(calls[1], "Trace0 Sync      count=3");
    // The text handed on: the source field and 1004 message characters.
    EXPECT_EQ(calls[2], "Trace0 S         " + std::string(1004, 'm'));
}

TEST(LumoTraceDll, PartialStandInLeavesTheOwnWriters)
{
    std::string partial = BuiltFile("VMO_ZQ_KZ_PARTIAL");
    ASSERT_FALSE(partial.empty());
    HostFolder host("dll_partial");
    ASSERT_TRUE(CopyFileA(partial.c_str(), (host / "KzSSLog.dll").c_str(), FALSE));
    std::vector<std::string> args = {"setcfg", "zqwin", "TranslatorLogVerbosity", "740", "preload",
                                     host / "KzSSLog.dll"};
    for (int i = 0; i < 30; ++i)
        args.insert(args.end(), {"out2", "0", "P", "line %s", std::to_string(i)});
    ASSERT_EQ(host.Run(args), 0);
    std::vector<std::string> lines = Lines(host.Log());
    // The 32 lines are the header, the blank line after it and thirty trace lines; starting the
    // log over on the way would leave fewer.
    ASSERT_EQ(lines.size(), 32u) << "one header, every line: the limit is not 0";
    EXPECT_NE(lines[0].find("-- Tavorin Log File --"), std::string::npos);
    EXPECT_FALSE(Exists(host / "KzTrace.bk0"));
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(std::regex_match(lines[2 + i], std::regex(kStamp + "P         line " + std::to_string(i))));
}

} // namespace
