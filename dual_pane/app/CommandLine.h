// The file manager's command line as pure text functions: the blank splitter and the three
// options. No windows.h, so the table tests and a fuzzer take them as they are.
#pragma once

#include <string>
#include <vector>

namespace trovana {

// Cuts text at every character of separators. Runs of separators between tokens count as
// one; a leading separator gives an empty first token; quotes mean nothing. An empty text
// gives no tokens.
std::vector<std::string> SplitCommandLine(const std::string& text, const char* separators);

struct TrovanaOptions
{
    std::string pin;            // "/pin": the device PIN text
    std::string parentClass;    // "/parentclass": the owner window's class
    std::string connectString;  // "/desktopCommV2": the desktop link's connect string
};

// Options match without regard to case and take the next token, whatever it is; the walk
// goes on after the value. An option that is the last token and every other token are
// passed over; a later option replaces an earlier value.
TrovanaOptions ParseTrovanaOptions(const std::vector<std::string>& tokens);

}  // namespace trovana
