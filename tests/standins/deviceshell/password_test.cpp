// The desktop password of the file manager's device connection, fetched from the stand-in
// desktop application in another process: a sound answer gives it once; a desktop that
// stays silent or answers garbage gives none.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/ProcessRun.h"
#include "support/TestFiles.h"

namespace {

using testsupport::BuildPathFromEnvironment;

testsupport::ProcessRun Standin(const std::wstring& arguments)
{
    return testsupport::RunProgram(BuildPathFromEnvironment(L"VMO_DESKTOPAPP_STANDIN"), arguments);
}

TEST(DeviceConnectionDesktopPassword, OkSilentAndGarbageDesktops)
{
    const std::string password = "Device-Pass";
    const std::wstring passwordFile = testsupport::TempFilePath(L"dp_password_");
    testsupport::WriteFileBytes(passwordFile, password + "\r\n");
    ASSERT_EQ(0u, Standin(L"provision").exitCode);
    const std::wstring client = BuildPathFromEnvironment(L"VMO_CONNECTION_PASSWORD_CLIENT");
    struct Case { const wchar_t* mode; const char* result; const char* exit; };
    for (const Case& c : {Case{L"ok", "MATCH\nONCE\n", "program exit code 0"},
                          Case{L"silent", "NOPASSWORD\n", "program exit code 1"},
                          Case{L"garbage", "NOPASSWORD\n", "program exit code 1"}}) {
        const testsupport::ProcessRun run = Standin(std::wstring(L"serve ") + c.mode + L" \"" + passwordFile + L"\" \"" + client +
                                L"\" /expect \"" + passwordFile + L"\"");
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.result)) << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.exit)) << run.output;
        EXPECT_EQ(std::string::npos, run.output.find(password)) << "the password was printed";
    }
    DeleteFileW(passwordFile.c_str());
}

}  // namespace
