// Loading and binding of the crypto engine: where it is looked for, what a missing engine
// or export gives, that it is loaded once, and that the exit object frees it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "desktoplink/QjBinding.h"
#include "desktoplink/SecureChannelImpl.h"
#include "support/ProcessRun.h"
#include "support/TestFiles.h"

namespace {

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\'));
}

template <class... A>
int CallWithZeros(int (*forwarder)(A...))
{
    return forwarder(A()...);
}

const unsigned char kSecret[32] = {1, 2, 3};

class BindingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Qj::Uninitialize();
        DeleteFileW(Beside().c_str());
        ASSERT_FALSE(testsupport::PathExists(Beside()));
    }
    void TearDown() override
    {
        Qj::Uninitialize();
        DeleteFileW(Beside().c_str());
    }
    static std::wstring Beside() { return ProgramFolder() + L"\\Qj.dll"; }
    static void PutBeside(const wchar_t* variable)
    {
        const std::wstring source = testsupport::BuildPathFromEnvironment(variable);
        ASSERT_FALSE(source.empty()) << "the test's environment names no engine build";
        ASSERT_TRUE(CopyFileW(source.c_str(), Beside().c_str(), FALSE));
    }
};

TEST_F(BindingTest, WithoutTheEngineEveryForwarderFailsAndALaterCallLoadsIt)
{
    EXPECT_FALSE(Qj::Initialize());
    EXPECT_EQ(nullptr, Qj::Table().module);
#define QJ_EXPECT_FAILURE(name, failure, params, args) EXPECT_EQ(failure, CallWithZeros(&Qj::name)) << #name;
    QJ_ENGINE_ENTRIES(QJ_EXPECT_FAILURE)
#undef QJ_EXPECT_FAILURE
    EXPECT_EQ(0, Qj::SelfTest());
    EXPECT_EQ(nullptr, CreateInitiatorChannel(kSecret, 32));
    try
    {
        SecureChannelImpl channel(false, kSecret, 32);
        ADD_FAILURE() << "a channel was made without the engine";
    }
    catch (const char* failure)
    {
        EXPECT_STREQ(SecureChannelText::kInitializeFailed, failure);
    }

    PutBeside(L"VMO_QJ_ENGINE");
    EXPECT_TRUE(Qj::Initialize());
    EXPECT_EQ(1, Qj::SelfTest());
    SecureChannel* channel = CreateInitiatorChannel(kSecret, 32);
    EXPECT_NE(nullptr, channel);
    delete channel;
}

TEST_F(BindingTest, EveryEntryIsBoundAndTheEngineIsLoadedOnce)
{
    PutBeside(L"VMO_QJ_ENGINE");
    ASSERT_TRUE(Qj::Initialize());
    const HMODULE first = Qj::Table().module;
    ASSERT_TRUE(Qj::Initialize());
    EXPECT_EQ(first, Qj::Table().module);
#define QJ_EXPECT_BOUND(name, failure, params, args) EXPECT_NE(nullptr, Qj::Table().name) << #name;
    QJ_ENGINE_ENTRIES(QJ_EXPECT_BOUND)
#undef QJ_EXPECT_BOUND
    // One reference only: a single Uninitialize unloads it.
    Qj::Uninitialize();
    EXPECT_EQ(nullptr, GetModuleHandleW(L"Qj.dll"));
    EXPECT_EQ(nullptr, Qj::Table().module);
    EXPECT_EQ(nullptr, Qj::Table().SelfTest);
}

TEST_F(BindingTest, AMissingExportFailsTheChannelAtItsFirstEngineCall)
{
    PutBeside(L"VMO_QJ_ENGINE_NOLENGTH");
    ASSERT_TRUE(Qj::Initialize());
    EXPECT_EQ(nullptr, Qj::Table().ECC_Get_Length);
    EXPECT_NE(nullptr, Qj::Table().ECDH_Key_Agreement);
    unsigned int a = 0, b = 0, c = 0;
    EXPECT_EQ(2, Qj::ECC_Get_Length(0, &a, &b, nullptr, &c));
    try
    {
        SecureChannelImpl channel(true, kSecret, 32);
        ADD_FAILURE() << "a channel was made without the curve's lengths";
    }
    catch (const char* failure)
    {
        EXPECT_STREQ(SecureChannelText::kRuntimeError1, failure);
    }
    EXPECT_EQ(nullptr, CreateInitiatorChannel(kSecret, 32));
}

TEST_F(BindingTest, AnEngineThatRefusesEveryCandidateEndsTheGeneratorSearch)
{
    PutBeside(L"VMO_QJ_ENGINE_NOUNCOMPRESS");
    ASSERT_TRUE(Qj::Initialize());
    try
    {
        SecureChannelImpl channel(true, kSecret, 32);
        ADD_FAILURE() << "a channel was made without a generator";
    }
    catch (const char* failure)
    {
        EXPECT_STREQ(SecureChannelText::kGeneratorNotFound, failure);
    }
}

TEST_F(BindingTest, AnEngineInTheCurrentFolderIsNotLoaded)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring planted = std::wstring(temp) + L"qj_planted_" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(planted.c_str(), nullptr));
    const std::wstring source = testsupport::BuildPathFromEnvironment(L"VMO_QJ_ENGINE");
    ASSERT_TRUE(CopyFileW(source.c_str(), (planted + L"\\Qj.dll").c_str(), FALSE));
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(planted.c_str()));

    EXPECT_FALSE(Qj::Initialize());
    EXPECT_EQ(nullptr, GetModuleHandleW(L"Qj.dll"));

    SetCurrentDirectoryW(previous);
    testsupport::RemoveTree(planted);
}

TEST_F(BindingTest, TheExitObjectFreesTheEngine)
{
    PutBeside(L"VMO_QJ_ENGINE");
    ASSERT_TRUE(Qj::Initialize());
    {
        QjBindingExit exitRoutine;
    }
    EXPECT_EQ(nullptr, Qj::Table().module);
    EXPECT_EQ(nullptr, GetModuleHandleW(L"Qj.dll"));
    // Loading again works after the exit routine ran.
    EXPECT_TRUE(Qj::Initialize());
}

} // namespace
