// Loading and binding of the crypto engine: where it is looked for, what a missing engine
// or export gives, that it is loaded once, and that the exit object frees it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "desktoplink/QjBinding.h"
#include "desktoplink/SecureChannelImpl.h"
#include "support/ProcessRun.h"
#include "support/TempFolders.h"
#include "support/TestFiles.h"

namespace {

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\'));
}

// Deduces the parameter types from the forwarder and passes a zero or null for each, so one macro
// can call forwarders of any signature. That suits calls expected to fail before they use their
// arguments.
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
        // Unloaded before the file is deleted, since Windows does not delete a DLL that is mapped
        // into a process. The tests thus start with no engine loaded and none beside the program.
        Qj::Uninitialize();
        DeleteFileW(Beside().c_str());
        ASSERT_FALSE(testsupport::PathExists(Beside()));
    }
    void TearDown() override
    {
        // Takes out a load function that a test has installed, so it does not carry over into the
        // next test.
        Qj::SetLoadFunction(nullptr);
        Qj::Uninitialize();
        DeleteFileW(Beside().c_str());
    }
    static std::wstring Beside() { return ProgramFolder() + L"\\Qj.dll"; }
    // Copies the engine build named by an environment variable next to the program. A failed
    // assertion here leaves just this function: the test is marked as failed, but its caller runs
    // on.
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
// Expanded once per entry of the engine's list, so each forwarder is checked against the failure
// value listed with it.
#define QJ_EXPECT_FAILURE(name, failure, params, args) EXPECT_EQ(failure, CallWithZeros(&Qj::name)) << #name;
    QJ_ENGINE_ENTRIES(QJ_EXPECT_FAILURE)
#undef QJ_EXPECT_FAILURE
    EXPECT_EQ(0, Qj::SelfTest());
    EXPECT_EQ(nullptr, CreateInitiatorChannel(kSecret, 32));
    // The constructor reports failure by throwing a text, where CreateInitiatorChannel above
    // returns null.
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
    // The failed attempt above must not be remembered: with the file in place, the same call now
    // loads the engine.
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
    // GetModuleHandleW adds no reference of its own. Had the second Initialize loaded the engine
    // again, one reference would be left and this would not be null.
    EXPECT_EQ(nullptr, GetModuleHandleW(L"Qj.dll"));
    EXPECT_EQ(nullptr, Qj::Table().module);
    // The entries are cleared as well, so no pointer into the unloaded engine stays behind.
    EXPECT_EQ(nullptr, Qj::Table().SelfTest);
}

TEST_F(BindingTest, AMissingExportFailsTheChannelAtItsFirstEngineCall)
{
    PutBeside(L"VMO_QJ_ENGINE_NOLENGTH");
    // Loading succeeds although an export is missing. Its entry stays null while others are bound,
    // and the lack shows when the forwarder is called, which then returns 2.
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

// This engine build loads, but no candidate for the generator is accepted. The search has to give
// up and throw its own text, not go on forever.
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

// An engine planted in a folder that is made the current folder while this object lives.
class PlantedEngine
{
public:
    PlantedEngine()
    {
        folder_ = testsupport::NewTempFolder(L"qj_planted", L"engine");
        // Saved before the change below, so that the destructor can go back.
        GetCurrentDirectoryW(MAX_PATH, previous_);
        const std::wstring source = testsupport::BuildPathFromEnvironment(L"VMO_QJ_ENGINE");
        // The current folder changes only if the copy worked. A constructor cannot return a
        // result, so tests must check ready() before relying on the planted file.
        ready_ = CopyFileW(source.c_str(), (folder_ + L"\\Qj.dll").c_str(), FALSE) &&
                 SetCurrentDirectoryW(folder_.c_str());
    }
    ~PlantedEngine()
    {
        // The folder has to be left first, because Windows does not remove a process's current
        // folder.
        SetCurrentDirectoryW(previous_);
        testsupport::RemoveTree(folder_);
    }
    PlantedEngine(const PlantedEngine&) = delete;
    PlantedEngine& operator=(const PlantedEngine&) = delete;
    bool ready() const { return ready_; }

private:
    std::wstring folder_;
    wchar_t previous_[MAX_PATH] = {};
    bool ready_ = false;
};

TEST_F(BindingTest, AnEngineInTheCurrentFolderIsNotLoaded)
{
    PlantedEngine planted;
    ASSERT_TRUE(planted.ready());

    EXPECT_FALSE(Qj::Initialize());
    EXPECT_EQ(nullptr, GetModuleHandleW(L"Qj.dll"));
}

// Every call the binding makes to the loader; the first is answered with refusal when it is
// not 0 (as a loader without the newer search flags answers), the others are passed on.
struct LoadCall
{
    std::wstring file;
    DWORD flags;
};
std::vector<LoadCall> g_loadCalls;
// 0 lets the first call through as well. The test sets this and empties g_loadCalls before each
// case.
DWORD g_firstLoadError = 0;

HMODULE WINAPI RecordingLoad(LPCWSTR file, HANDLE reserved, DWORD flags)
{
    g_loadCalls.push_back({file, flags});
    // The call has just been added, so a size of 1 means that this is the first one.
    if (g_loadCalls.size() == 1 && g_firstLoadError != 0)
    {
        // The error code is what tells the refusals apart: in the cases below
        // ERROR_INVALID_PARAMETER leads to a second attempt, ERROR_ACCESS_DENIED does not.
        SetLastError(g_firstLoadError);
        return nullptr;
    }
    return LoadLibraryExW(file, reserved, flags);
}

TEST_F(BindingTest, RefusedSearchFlagsFallBackToTheProgramFolderOnly)
{
    const DWORD searchFlags = 0x00000200 | 0x00000800;  // the application's folder, then the system's
    const LoadCall first = {L"Qj.dll", searchFlags};
    // The second attempt names the full path, so the loader has no need to search for the engine
    // and cannot pick the one in the current folder.
    const LoadCall beside = {Beside(), LOAD_WITH_ALTERED_SEARCH_PATH};
    struct Case
    {
        const char* what;
        DWORD firstError;
        bool engineBeside;
        bool loaded;
        std::vector<LoadCall> calls;
    };
    // A second call is expected just where the flags themselves were refused. An engine that is
    // simply not found, or refused with another error, ends the attempt after one call.
    const Case cases[] = {
        {"flags refused, engine beside the program", ERROR_INVALID_PARAMETER, true, true, {first, beside}},
        {"flags refused, no engine beside the program", ERROR_INVALID_PARAMETER, false, false, {first, beside}},
        {"flags accepted", 0, true, true, {first}},
        {"engine not found", 0, false, false, {first}},
        {"engine refused otherwise", ERROR_ACCESS_DENIED, true, false, {first}},
    };
    // The current folder holds an engine all along: no attempt may reach it.
    PlantedEngine planted;
    ASSERT_TRUE(planted.ready());
    Qj::SetLoadFunction(RecordingLoad);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole table, so each case unloads and deletes what the one
        // before left.
        Qj::Uninitialize();
        DeleteFileW(Beside().c_str());
        if (c.engineBeside)
            PutBeside(L"VMO_QJ_ENGINE");
        g_loadCalls.clear();
        g_firstLoadError = c.firstError;

        EXPECT_EQ(c.loaded, Qj::Initialize());
        EXPECT_EQ(c.calls.size(), g_loadCalls.size());
        // Bounded by both lists: a difference in length is reported above and must not lead to a
        // read past the shorter one.
        for (size_t i = 0; i < c.calls.size() && i < g_loadCalls.size(); ++i)
        {
            EXPECT_EQ(c.calls[i].file, g_loadCalls[i].file) << i;
            EXPECT_EQ(c.calls[i].flags, g_loadCalls[i].flags) << i;
        }
        const HMODULE module = GetModuleHandleW(L"Qj.dll");
        // In the cases that fail, the table must hold null even if some engine had found its way
        // into the process.
        EXPECT_EQ(c.loaded ? module : nullptr, Qj::Table().module);
        if (module)
        {
            wchar_t from[MAX_PATH] = {};
            GetModuleFileNameW(module, from, MAX_PATH);
            // lstrcmpiW ignores case, as Windows paths do; 0 means equal.
            EXPECT_EQ(0, lstrcmpiW(Beside().c_str(), from)) << "loaded from elsewhere";
        }
    }
}

TEST_F(BindingTest, TheExitObjectFreesTheEngine)
{
    PutBeside(L"VMO_QJ_ENGINE");
    ASSERT_TRUE(Qj::Initialize());
    {
        // Its destructor, at the end of this block, does the freeing.
        QjBindingExit exitRoutine;
    }
    EXPECT_EQ(nullptr, Qj::Table().module);
    EXPECT_EQ(nullptr, GetModuleHandleW(L"Qj.dll"));
    // Loading again works after the exit routine ran.
    EXPECT_TRUE(Qj::Initialize());
}

} // namespace
