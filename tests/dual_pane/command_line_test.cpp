// The file manager's command line: blank splitting and the three options, as a table.
#include <gtest/gtest.h>

#include "dual_pane/app/CommandLine.h"

using trovana::ParseTrovanaOptions;
using trovana::SplitCommandLine;

namespace {

struct Case
{
    const char* line;
    const char* pin;
    const char* parentClass;
    const char* connect;
};

const Case kCases[] = {
    {"/pin 0x1234 /desktopCommV2 0a0b0c", "0x1234", "", "0a0b0c"},
    {"/PIN 0x1234 /PARENTCLASS Owner /DESKTOPCOMMV2 ff", "0x1234", "Owner", "ff"},
    {"/pin", "", "", ""},                                  // an option as the last token
    {"/pin  /parentclass X", "/parentclass", "", ""},     // the value is simply the next token
    {"/parentclass \"My Class\"", "", "\"My", ""},        // quotes mean nothing
    {"/pin 1 /pin 2", "2", "", ""},                       // a later option wins
    {"x /pin 7 y /parentclass", "7", "", ""},             // other tokens are passed over
    {"", "", "", ""},
    {" /pin 5", "5", "", ""},                             // a leading blank: an empty first token
};

}  // namespace

TEST(TrovanaCommandLine, OptionsTable)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        const trovana::TrovanaOptions options = ParseTrovanaOptions(SplitCommandLine(c.line, " "));
        EXPECT_EQ(options.pin, c.pin);
        EXPECT_EQ(options.parentClass, c.parentClass);
        EXPECT_EQ(options.connectString, c.connect);
    }
}

TEST(TrovanaCommandLine, SplitsAtBlanks)
{
    EXPECT_TRUE(SplitCommandLine("", " ").empty());
    EXPECT_EQ(SplitCommandLine("a  b", " "), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitCommandLine(" a", " "), (std::vector<std::string>{"", "a"}));
    EXPECT_EQ(SplitCommandLine("a ", " "), (std::vector<std::string>{"a"}));
    EXPECT_EQ(SplitCommandLine("   ", " "), (std::vector<std::string>{""}));
}
