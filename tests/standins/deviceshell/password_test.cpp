// The desktop password of the file manager's device connection, fetched from the stand-in
// desktop application in another process: a sound answer gives it once; a desktop that
// stays silent or answers garbage gives none.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/TestFiles.h"

namespace {

std::wstring FromEnvironment(const wchar_t* name)
{
    wchar_t value[MAX_PATH * 2] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    if (length == 0 || length >= MAX_PATH * 2)
        return L"";
    std::wstring path = L"Z:";
    for (const wchar_t* p = value; *p; ++p)
        path.push_back(*p == L'/' ? L'\\' : *p);
    return path;
}

std::wstring TempPath(const wchar_t* name)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + name + std::to_wstring(GetCurrentProcessId());
}

struct StandinRun
{
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;
};

StandinRun Standin(const std::wstring& arguments)
{
    StandinRun run;
    const std::wstring outputPath = TempPath(L"dp_password_out_");
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, 0, nullptr);
    const std::wstring standin = FromEnvironment(L"VMO_DESKTOPAPP_STANDIN");
    std::wstring line = L"\"" + standin + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(standin.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        if (WaitForSingleObject(process.hProcess, 90000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the stand-in did not end";
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, 5000);
        }
        GetExitCodeProcess(process.hProcess, &run.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << "the stand-in could not be started";
    }
    CloseHandle(output);
    for (char c : testsupport::ReadFileBytes(outputPath)) {
        if (c != '\r')
            run.output.push_back(c);
    }
    DeleteFileW(outputPath.c_str());
    return run;
}

TEST(DeviceConnectionDesktopPassword, OkSilentAndGarbageDesktops)
{
    const std::string password = "Device-Pass";
    const std::wstring passwordFile = TempPath(L"dp_password_");
    testsupport::WriteFileBytes(passwordFile, password + "\r\n");
    ASSERT_EQ(0u, Standin(L"provision").exitCode);
    const std::wstring client = FromEnvironment(L"VMO_CONNECTION_PASSWORD_CLIENT");
    struct Case { const wchar_t* mode; const char* result; const char* exit; };
    for (const Case& c : {Case{L"ok", "MATCH\nONCE\n", "program exit code 0"},
                          Case{L"silent", "NOPASSWORD\n", "program exit code 1"},
                          Case{L"garbage", "NOPASSWORD\n", "program exit code 1"}}) {
        const StandinRun run = Standin(std::wstring(L"serve ") + c.mode + L" \"" + passwordFile + L"\" \"" + client +
                                L"\" /expect \"" + passwordFile + L"\"");
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.result)) << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.exit)) << run.output;
        EXPECT_EQ(std::string::npos, run.output.find(password)) << "the password was printed";
    }
    DeleteFileW(passwordFile.c_str());
}

}  // namespace
