// Runs the file manager's password exchange as it stands, without any window, between two
// real processes: started by the stand-in desktop application with
//   /pin <pin> /desktopCommV2 <connect string> /expect <file> [/timeout <ms>]
// it prints each trace, then MATCH when the password received equals the file's first
// line, NOMATCH otherwise. Exit code 0 for MATCH, 1 for NOMATCH, 2 for bad arguments.
#include <windows.h>

#include <stdio.h>

#include <string>

#include "desktoplink/DesktopLinkSecret.h"
#include "desktoplink/DesktopPassword.h"

namespace {

class PrintedTrace : public DesktopLinkTrace
{
public:
    void Trace(const wchar_t* text) override { printf("trace: %ls\n", text); }
};

bool ReadFirstLine(const wchar_t* path, SecretText& line)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char bytes[4096];
    DWORD read = 0;
    const BOOL ok = ReadFile(file, bytes, sizeof bytes, &read, nullptr);
    CloseHandle(file);
    DWORD end = 0;
    while (ok && end < read && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    line.Assign(bytes, end);
    SecureZeroMemory(bytes, sizeof bytes);
    return ok != FALSE;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    std::string connect;
    const wchar_t* expectPath = nullptr;
    unsigned long timeout = kDesktopResponseTimeoutMs;
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (_wcsicmp(argv[i], L"/desktopCommV2") == 0)
            for (const wchar_t* p = argv[++i]; *p; ++p)
                connect.push_back(static_cast<char>(*p));
        else if (_wcsicmp(argv[i], L"/expect") == 0)
            expectPath = argv[++i];
        else if (_wcsicmp(argv[i], L"/timeout") == 0)
            timeout = wcstoul(argv[++i], nullptr, 10);
    }
    SecretText expected;
    if (!expectPath || !ReadFirstLine(expectPath, expected))
        return 2;

    RegistryDesktopLinkSecret secret;
    PrintedTrace trace;
    SecretText password;
    const bool received = FetchDesktopPassword(connect.c_str(), secret, trace, password, timeout);
    const bool match = received && password.Length() == expected.Length() &&
                       memcmp(password.CStr(), expected.CStr(), expected.Length()) == 0;
    printf("%s\n", match ? "MATCH" : "NOMATCH");
    return match ? 0 : 1;
}
