/*
 * Turns the raw command line into filled options in two passes. The text is first cut into a flat
 * token list, where double quotes separate just as blanks do. That list is then walked once, and
 * an option that needs a value takes the token after it. Numbers and handles go through the C
 * runtime's converters, so malformed text becomes a value and not an error.
 */
#include "wizard/app/CommandLine.h"

#include <stdlib.h>
#include <wchar.h>

int splitString(const std::wstring& text, const wchar_t* delimiters, std::vector<std::wstring>* pieces,
                bool keepEmpty)
{
    if (!pieces)
        return 0;
    const std::wstring set = delimiters ? delimiters : L"";
    int added = 0;
    size_t start = 0;
    // Runs one step past the last character, so that the end of the text closes the last piece. "a
    // b" cut at blanks adds "a" at i = 1, nothing at i = 2 and "b" at i = 4.
    for (size_t i = 0; i <= text.size(); ++i) {
        bool end = i == text.size();
        if (!end && set.find(text[i]) == std::wstring::npos)
            continue;
        // With keepEmpty, ",a," cut at commas gives an empty piece and "a", but nothing after the
        // trailing comma.
        if (i > start || (keepEmpty && !end)) {
            pieces->push_back(text.substr(start, i - start));
            ++added;
        }
        start = i + 1;
    }
    return added;
}

uint32_t parseNumberOption(const std::wstring& value)
{
    // "0x1F" gives 31, while "0X1F" takes the decimal path, stops at the X and gives 0. "-1"
    // becomes 0xFFFFFFFF.
    if (value.size() >= 2 && value[0] == L'0' && value[1] == L'x')
        return static_cast<uint32_t>(wcstoul(value.c_str() + 2, nullptr, 16));
    return static_cast<uint32_t>(_wtoi(value.c_str()));
}

HWND parseWindowHandle(const std::wstring& value)
{
    const wchar_t* digits = value.c_str();
    if (digits[0] == L'0' && (digits[1] == L'x' || digits[1] == L'X'))
        digits += 2;
    unsigned long long number = _wcstoui64(digits, nullptr, 16);
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(number));
}

bool CommandLineOptions::parse(const std::vector<std::wstring>& tokens)
{
    for (size_t i = 0; i < tokens.size(); ++i) {
        const wchar_t* token = tokens[i].c_str();
        if (_wcsicmp(token, L"/defaultUSB") == 0) {
            defaultUSB = true;
            continue;
        }
        bool known = _wcsicmp(token, L"/parentclass") == 0 || _wcsicmp(token, L"/parenthwnd") == 0 ||
                     _wcsicmp(token, L"/pin") == 0 || _wcsicmp(token, L"/language") == 0;
        if (!known || i + 1 >= tokens.size())
            continue;
        // Advancing i here keeps the value from being read as an option: "/pin /defaultUSB" sets
        // pin to 0 and leaves defaultUSB false.
        const std::wstring& value = tokens[++i];
        if (_wcsicmp(token, L"/parentclass") == 0)
            ownerClass = value;
        else if (_wcsicmp(token, L"/parenthwnd") == 0)
            ownerWindow = parseWindowHandle(value);
        else if (_wcsicmp(token, L"/pin") == 0)
            pin = parseNumberOption(value);
        else
            language = parseNumberOption(value);
    }
    return true;
}

CommandLineOptions parseWizardCommandLine(const wchar_t* commandLine)
{
    std::vector<std::wstring> tokens;
    splitString(commandLine ? commandLine : L"", L"\" ", &tokens, false);
    CommandLineOptions options;
    options.parse(tokens);
    return options;
}
