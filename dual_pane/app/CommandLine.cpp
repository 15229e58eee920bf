/*
 * Turns a command line into option values in two separate steps that keep no state: one function
 * cuts the text into tokens, the other walks a token list and pairs an option with the token after
 * it.
 */
#include "dual_pane/app/CommandLine.h"

#include <cstring>

namespace trovana {

namespace {

// Only A to Z are folded, so the result does not depend on the locale and other bytes must match
// exactly.
bool SameWithoutCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& text, const char* separators)
{
    std::vector<std::string> tokens;
    if (text.empty())
        return tokens;
    const std::string seps = separators ? separators : "";
    size_t pos = 0;
    // A leading separator: the first token is empty.
    if (seps.find(text[0]) != std::string::npos) {
        // With a blank as separator, " /pin 1234" gives an empty token, "/pin" and "1234"; a text
        // of blanks alone gives just the empty token.
        tokens.push_back(std::string());
        pos = text.find_first_not_of(seps);
    }
    while (pos != std::string::npos && pos < text.size()) {
        const size_t end = text.find_first_of(seps, pos);
        tokens.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos)
            break;
        pos = text.find_first_not_of(seps, end);
    }
    return tokens;
}

TrovanaOptions ParseTrovanaOptions(const std::vector<std::string>& tokens)
{
    TrovanaOptions options;
    for (size_t i = 0; i < tokens.size(); ++i) {
        std::string* value = nullptr;
        if (SameWithoutCase(tokens[i], "/pin"))
            value = &options.pin;
        else if (SameWithoutCase(tokens[i], "/parentclass"))
            value = &options.parentClass;
        else if (SameWithoutCase(tokens[i], "/desktopCommV2"))
            value = &options.connectString;
        // For the tokens /pin, /parentclass, X the pin becomes "/parentclass", and X is then
        // passed over as no option.
        if (value && i + 1 < tokens.size()) {
            *value = tokens[i + 1];
            ++i;
        }
    }
    return options;
}

}  // namespace trovana
