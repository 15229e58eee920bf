// Which attempts line the password page shows for a request of (tries allowed, tries
// left), and that line's text.
#pragma once

#include <windows.h>

#include <string>

struct PasswordLine
{
    UINT stringId;  // 153, 154 or 155
    int first;      // inserts of the string (unused ones 0)
    int second;
};

PasswordLine ChoosePasswordLine(int triesAllowed, int triesLeft);
// The line's string in the module's language with its inserts.
std::wstring PasswordLineText(const PasswordLine& line);
