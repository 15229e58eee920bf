// The password exchange between two real processes: the stand-in desktop application
// provisions the pre-shared value, starts the client program and answers as its mode
// says; only a sound answer gives MATCH, and every other ends with the right trace.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/ProcessRun.h"
#include "support/TestFiles.h"

namespace {

const char kPassword[] = "Dev1ce-Pa55word";

using testsupport::BuildPathFromEnvironment;
using testsupport::ProcessRun;

ProcessRun RunStandin(const std::wstring& arguments)
{
    return testsupport::RunProgram(BuildPathFromEnvironment(L"VMO_DESKTOPAPP_STANDIN"), arguments);
}

class ExchangeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        passwordFile = testsupport::TempFilePath(L"exchange_password_");
        testsupport::WriteFileBytes(passwordFile, std::string(kPassword) + "\r\n");
    }
    static void TearDownTestSuite() { DeleteFileW(passwordFile.c_str()); }
    void SetUp() override { ASSERT_EQ(0u, RunStandin(L"provision").exitCode); }

    // The stand-in answers with the file's first line; the client expects the same bytes.
    static ProcessRun Serve(const wchar_t* mode, unsigned timeoutMs, const std::wstring& file = passwordFile)
    {
        const std::wstring client = BuildPathFromEnvironment(L"VMO_PASSWORD_CLIENT");
        std::wstring arguments = std::wstring(L"serve ") + mode + L" \"" + file + L"\" \"" + client +
                                 L"\" /expect \"" + file + L"\"";
        if (timeoutMs)
            arguments += L" /timeout " + std::to_wstring(timeoutMs);
        return RunStandin(arguments);
    }

    static std::wstring passwordFile;
};
std::wstring ExchangeTest::passwordFile;

const char kTraceOk[] = "trace: Desktop IPC connection established\n"
                        "trace: Creating sc_request_1 packet for Desktop\n"
                        "trace: Waiting for desktop response\n"
                        "trace: Desktop packet received\n"
                        "MATCH\n";

// A password with bytes of 0x80 and above in the ANSI code page (the code page the link
// narrows and widens with): the first candidate that code page holds whole.
std::string NonAsciiPassword()
{
    const wchar_t* const candidates[] = {L"P\u00e4ss\u20ac-w\u00f6rd\u00df", L"\u041f\u0430\u0440\u043e\u043b\u044c-\u20ac",
                                         L"\u30d1\u30b9\u30ef\u30fc\u30c9-1"};
    for (const wchar_t* wide : candidates)
    {
        char bytes[64] = {};
        BOOL lossy = FALSE;
        const int length = WideCharToMultiByte(CP_ACP, 0, wide, -1, bytes, sizeof bytes, nullptr, &lossy);
        if (length > 1 && !lossy)
            return std::string(bytes, length - 1);
    }
    return std::string();
}

TEST_F(ExchangeTest, ASoundAnswerGivesThePassword)
{
    const std::string nonAscii = NonAsciiPassword();
    ASSERT_FALSE(nonAscii.empty()) << "no candidate fits the ANSI code page " << GetACP();
    const std::wstring nonAsciiFile = testsupport::TempFilePath(L"exchange_password_8bit_");
    testsupport::WriteFileBytes(nonAsciiFile, nonAscii + "\r\n");
    const struct
    {
        const char* name;
        std::wstring file;
        std::string password;
    } cases[] = {
        {"ASCII", passwordFile, kPassword},
        {"non-ASCII", nonAsciiFile, nonAscii},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ProcessRun run = Serve(L"ok", 0, c.file);
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_NE(std::string::npos, run.output.find(kTraceOk)) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("program exit code 0")) << run.output;
        EXPECT_EQ(std::string::npos, run.output.find(c.password)) << "the password was printed";
    }
    DeleteFileW(nonAsciiFile.c_str());
}

TEST_F(ExchangeTest, EveryFaultyAnswerIsRefused)
{
    // A refused answer ends the wait at once: those cases run with the full 15 s time-out
    // and must end well inside it. A peer that closes its end is noticed only by the
    // time-out, shortened here.
    const struct
    {
        const wchar_t* mode;
        const char* lastTrace;
        unsigned timeoutMs; // 0: the exchange's own
    } cases[] = {
        {L"wrongtype", "trace: Failed to process server response packet\nNOMATCH\n", 0},
        {L"tampered", "trace: Failed to process server response packet\nNOMATCH\n", 0},
        {L"wrongsecret", "trace: Failed to process server response packet\nNOMATCH\n", 0},
        {L"oversized", "trace: Request failed - read timeout\nNOMATCH\n", 0},
        {L"garbage", "trace: Request failed - read timeout\nNOMATCH\n", 0},
        {L"closeearly", "trace: Request failed - read timeout\nNOMATCH\n", 3000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << std::string(c.mode, c.mode + wcslen(c.mode)));
        const ProcessRun run = Serve(c.mode, c.timeoutMs);
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("trace: Waiting for desktop response\n")) << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.lastTrace)) << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("\nMATCH\n")) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("program exit code 1")) << run.output;
        if (c.timeoutMs == 0)
        {
            EXPECT_LT(run.milliseconds, 8000u);
        }
    }
}

TEST_F(ExchangeTest, ASilentDesktopIsGivenUpAfterFifteenSeconds)
{
    const ProcessRun run = Serve(L"silent", 0);
    EXPECT_NE(std::string::npos, run.output.find("trace: Request failed - read timeout\nNOMATCH\n")) << run.output;
    EXPECT_GE(run.milliseconds, 15000u);
    EXPECT_LT(run.milliseconds, 40000u);
}

TEST_F(ExchangeTest, WithoutAStoredValueNoChannelIsOpened)
{
    ASSERT_EQ(0u, RunStandin(L"unprovision").exitCode);
    const ProcessRun run = Serve(L"ok", 3000);
    EXPECT_NE(std::string::npos,
              run.output.find("trace: Desktop IPC connection established\ntrace: Failed to open secure channel\n"
                              "NOMATCH\n"))
        << run.output;
    EXPECT_EQ(3u, run.exitCode) << run.output;
}

} // namespace
