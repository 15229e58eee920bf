// The wizard program's command line: splitting into tokens and the options it knows.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

// Cuts text at every character of delimiters, skipping runs of them; with keepEmpty an
// empty piece is added between two adjacent delimiters too. Returns the number of pieces
// added to pieces.
int splitString(const std::wstring& text, const wchar_t* delimiters, std::vector<std::wstring>* pieces,
                bool keepEmpty);

// "0x" (lower-case x) and hexadecimal digits, unsigned; anything else signed decimal, 0
// when it is not a number.
uint32_t parseNumberOption(const std::wstring& value);

// A window handle in hexadecimal with an optional "0x"/"0X", pointer-sized; null when the
// text is not a number.
HWND parseWindowHandle(const std::wstring& value);

struct CommandLineOptions
{
    CommandLineOptions() : defaultUSB(false), pin(0), language(0), ownerWindow(nullptr) {}

    // Options match without regard to case; each value is the next token, whatever it
    // looks like; an option without a value and unknown tokens are ignored.
    bool parse(const std::vector<std::wstring>& tokens);

    bool defaultUSB;
    uint32_t pin;
    uint32_t language;
    HWND ownerWindow;
    std::wstring ownerClass;
};

// The command line split at double quotes and blanks, then parsed.
CommandLineOptions parseWizardCommandLine(const wchar_t* commandLine);
