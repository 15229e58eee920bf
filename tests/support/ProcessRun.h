// Runs another program of the build for a test: its standard output and error into a file,
// read back when it ends, with its exit code and how long it took.
#pragma once

#include <windows.h>

#include <string>

namespace testsupport {

struct ProcessRun
{
    DWORD exitCode = 0xFFFFFFFF;
    std::string output; // CR LF folded to LF
    DWORD milliseconds = 0;
};

// A path from an environment variable set by the build (Unix form), as a Windows path on
// wine's Z: drive; empty when the variable is missing.
std::wstring BuildPathFromEnvironment(const wchar_t* name);
// A file name in the temporary folder that no other test process uses.
std::wstring TempFilePath(const wchar_t* name);
// Starts program with the argument text and waits up to limitMs for it (then ends it and
// fails the test).
ProcessRun RunProgram(const std::wstring& program, const std::wstring& arguments, DWORD limitMs = 90000);

} // namespace testsupport
