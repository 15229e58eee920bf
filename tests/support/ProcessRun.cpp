/*
 * Starts a child program with its output caught in a temporary file, and turns environment values
 * into Windows paths. RunProgram opens the file under a TempFilePath name, lends the handle to the
 * child, waits, then reads the file back and deletes it. Its failures are recorded without leaving
 * the function, so the caller still gets a ProcessRun to look at.
 */
#include "support/ProcessRun.h"

#include <gtest/gtest.h>

#include "support/TestFiles.h"

namespace testsupport {

std::wstring BuildPathFromEnvironment(const wchar_t* name)
{
    wchar_t value[MAX_PATH * 2] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    // For a value that does not fit, the call returns the size needed, so a long path gives an
    // empty result, not a cut one.
    if (length == 0 || length >= MAX_PATH * 2)
        return L"";
    std::wstring path = L"Z:";
    for (const wchar_t* p = value; *p; ++p)
        path.push_back(*p == L'/' ? L'\\' : *p);
    return path;
}

std::wstring TempFilePath(const wchar_t* name)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + name + std::to_wstring(GetCurrentProcessId());
}

ProcessRun RunProgram(const std::wstring& program, const std::wstring& arguments, DWORD limitMs)
{
    ProcessRun run;
    const std::wstring outputPath = TempFilePath(L"process_out_");
    // The child can write to the handle only if it is inheritable here and CreateProcessW is told
    // to inherit.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, output);
    // CreateProcessW may change the command line in place, so it gets a writable string.
    std::wstring line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    const DWORD start = GetTickCount();
    if (CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        if (WaitForSingleObject(process.hProcess, limitMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the program did not end";
            TerminateProcess(process.hProcess, 99);
            // Termination is asynchronous: without this wait the exit code could still read as
            // STILL_ACTIVE.
            WaitForSingleObject(process.hProcess, 5000);
        }
        GetExitCodeProcess(process.hProcess, &run.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << "the program could not be started";
    }
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32.
    run.milliseconds = GetTickCount() - start;
    CloseHandle(output);
    // The runtime writes text-mode line ends; compare with plain ones.
    for (char c : ReadFileBytes(outputPath))
        if (c != '\r')
            run.output.push_back(c);
    DeleteFileW(outputPath.c_str());
    return run;
}

} // namespace testsupport
