// Commands asked for while another command of the client is under way on the same thread:
// from a message that the first one's wait dispatches, or while a read stream is open.
// They are refused with DFA_BUSY and the first command ends as if alone; a command of
// another thread waits for it and then runs. The thread keeps dispatching while it waits
// for an answer. And a wait whose handle is signalled while a
// dispatched message ran past its time is no time-out, and a quit it takes off the queue is
// left there for the loop outside.
#include "ClientFixture.h"

#include <functional>
#include <thread>

#include "device/ThreadEx.h"
#include "support/Watchdog.h"

namespace clienttest {
namespace {

const int BIG_ENTRIES = 150;
// A round that has not ended by then is hung.
const DWORD ROUND_LIMIT_MS = 20000;

TEST_F(ClientTest, ACommandStartedInsideAnotherOnTheSameThreadIsRefused)
{
    CreateDirectoryW((card + L"\\big").c_str(), nullptr);
    for (int i = 0; i < BIG_ENTRIES; ++i)
        WriteFileBytes(card + L"\\big\\entry number " + std::to_wstring(i) + L" of the large folder.txt", "x");
    WriteFileBytes(card + L"\\a.txt", "hello");
    WriteFileBytes(local + L"\\up.txt", "up");
    Connect();
    // The listing comes in many packets, and its body is read in the pumping wait.
    Update([](SimDeviceSettings& s) { s.linkRate = 40000; });

    struct Case
    {
        const char* what;
        std::function<device_file_access_error()> inner;
    } cases[] = {
        {"list", [&] {
             std::vector<device_file_object> entries;
             return client->list_directory(L"/SDCard", &entries);
         }},
        {"stat", [&] {
             device_file_object entry;
             return client->get_file_stat(L"/SDCard/a.txt", entry);
         }},
        {"mkdir", [&] { return client->create_directory(L"/SDCard/made"); }},
        {"delete", [&] { return client->delete_file(L"/SDCard/a.txt"); }},
        {"move", [&] { return client->move_file(L"/SDCard/a.txt", L"/SDCard/b.txt"); }},
        {"upload", [&] { return client->put_file(P(local + L"\\up.txt"), L"/SDCard/up.txt", nullptr); }},
        {"download", [&] { return client->get_file(L"/SDCard/a.txt", P(local + L"\\down.txt"), nullptr); }},
    };
    Runner runner;
    testsupport::Watchdog watchdog;
    for (const Case& c : cases) {
        device_file_access_error inner = DFA_OK;
        bool inside = false;
        device_file_access_error other = DFA_BUSY;
        std::thread otherThread;
        runner.Post([&] {
            inside = inside_device_request();
            inner = c.inner();
            // Another thread's command waits for the listing instead.
            otherThread = std::thread([&] {
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                device_file_object entry;
                other = client->get_file_stat(L"/SDCard/a.txt", entry);
                CoUninitialize();
            });
        });
        watchdog.Arm(std::string("nested ") + c.what, ROUND_LIMIT_MS);
        std::vector<device_file_object> entries;
        EXPECT_EQ(DFA_OK, client->list_directory(L"/SDCard/big", &entries)) << c.what;
        if (otherThread.joinable())
            otherThread.join();
        watchdog.Disarm();
        ASSERT_TRUE(runner.ran()) << c.what << ": the listing dispatched no message while it waited";
        EXPECT_TRUE(inside) << c.what;
        EXPECT_FALSE(inside_device_request()) << c.what;
        EXPECT_EQ(static_cast<size_t>(BIG_ENTRIES), entries.size()) << c.what;
        EXPECT_EQ(DFA_BUSY, inner) << c.what;
        EXPECT_EQ(DFA_OK, other) << c.what;
        EXPECT_TRUE(client->is_connected()) << c.what;
    }
    // Nothing of the refused commands was done.
    EXPECT_EQ("hello", ReadFileBytes(card + L"\\a.txt"));
    EXPECT_FALSE(PathExists(card + L"\\made"));
    EXPECT_FALSE(PathExists(card + L"\\b.txt"));
    EXPECT_FALSE(PathExists(card + L"\\up.txt"));
    // The client's own nesting still works: an upload lists "/" inside itself.
    EXPECT_EQ(DFA_OK, client->put_file(P(local + L"\\up.txt"), L"/SDCard/up.txt", nullptr));
    EXPECT_EQ("up", ReadFileBytes(card + L"\\up.txt"));
}

TEST_F(ClientTest, AWindowsThreadKeepsAnsweringWhileItWaitsForTheDevicesAnswer)
{
    WriteFileBytes(card + L"\\a.txt", "hello");
    Connect();
    // Each answer comes late; none of these commands has a body to read.
    Update([](SimDeviceSettings& s) { s.responseDelayMs = 1500; });
    struct Case
    {
        const char* what;
        std::function<device_file_access_error()> command;
    } cases[] = {
        {"stat", [&] {
             device_file_object entry;
             return client->get_file_stat(L"/SDCard/a.txt", entry);
         }},
        {"mkdir", [&] { return client->create_directory(L"/SDCard/made"); }},
        {"move", [&] { return client->move_file(L"/SDCard/a.txt", L"/SDCard/b.txt"); }},
        {"delete", [&] { return client->delete_file(L"/SDCard/b.txt"); }},
    };
    Runner runner;
    testsupport::Watchdog watchdog;
    for (const Case& c : cases) {
        bool inside = false;
        device_file_access_error nested = DFA_OK;
        runner.Post([&] {
            inside = inside_device_request();
            device_file_object entry;
            nested = client->get_file_stat(L"/SDCard", entry);
        });
        // Another program asks the window something meanwhile, and waits a second at most.
        bool answered = false;
        std::thread asker([&] {
            Sleep(200);
            DWORD_PTR result = 0;
            answered = SendMessageTimeoutW(runner.window(), WM_NULL, 0, 0, SMTO_BLOCK, 1000, &result) != 0;
        });
        watchdog.Arm(std::string("answering during ") + c.what, ROUND_LIMIT_MS);
        EXPECT_EQ(DFA_OK, c.command()) << c.what;
        const bool ranInside = runner.ran();
        asker.join();
        watchdog.Disarm();
        EXPECT_TRUE(ranInside) << c.what << ": no message was dispatched while the answer was awaited";
        EXPECT_TRUE(inside) << c.what;
        EXPECT_EQ(DFA_BUSY, nested) << c.what << ": a second request started inside the first";
        EXPECT_TRUE(answered) << c.what << ": the window did not answer";
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    EXPECT_TRUE(PathExists(card + L"\\made"));
    EXPECT_FALSE(PathExists(card + L"\\a.txt"));
    EXPECT_FALSE(PathExists(card + L"\\b.txt"));
}

TEST_F(ClientTest, AnOpenReadStreamRefusesOtherCommandsOfItsThread)
{
    WriteFileBytes(card + L"\\s.bin", Pattern(50000, 4));
    Connect();
    device_file_access::device_rfstream* stream = nullptr;
    ASSERT_EQ(DFA_OK, client->get_file(L"/SDCard/s.bin", &stream));
    EXPECT_TRUE(inside_device_request());
    std::vector<device_file_object> entries;
    EXPECT_EQ(DFA_BUSY, client->list_directory(L"/SDCard", &entries));
    char buffer[1000];
    uint32_t got = 0;
    ASSERT_EQ(DFA_OK, stream->read(buffer, sizeof(buffer), &got));
    EXPECT_EQ(sizeof(buffer), got);
    delete stream;
    EXPECT_FALSE(inside_device_request());
    EXPECT_EQ(DFA_OK, client->list_directory(L"/SDCard", &entries));
    EXPECT_EQ(1u, entries.size());
}

TEST(PumpingWait, AHandleSignalledWhileAMessageRanPastTheTimeIsNoTimeOut)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Runner runner;
    // The message runs longer than the wait, as a box the user reads does.
    runner.Post([event] {
        Sleep(300);
        SetEvent(event);
    });
    EXPECT_EQ(1, PumpingWait(1, &event, 100));
    EXPECT_TRUE(runner.ran());
    ResetEvent(event);
    EXPECT_EQ(0, PumpingWait(1, &event, 50)) << "a wait that runs out is still one";
    CloseHandle(event);
}

TEST(PumpingWait, AQuitPostedDuringTheWaitIsLeftForTheLoopThatOwnsIt)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct Case
    {
        const char* what;
        bool signalled;
        int expected;
    } cases[] = {{"signalled", true, 1}, {"timed out", false, 0}};
    for (const Case& c : cases) {
        ResetEvent(event);
        Runner runner;
        // A message dispatched by the wait asks the thread to quit, and the wait goes on.
        runner.Post([&] {
            PostQuitMessage(41);
            if (c.signalled)
                SetEvent(event);
        });
        EXPECT_EQ(c.expected, PumpingWait(1, &event, 200)) << c.what;
        EXPECT_TRUE(runner.ran()) << c.what;
        MSG msg = {};
        const BOOL quit = PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
        EXPECT_TRUE(quit) << c.what << ": the quit was dropped";
        if (quit) {
            EXPECT_EQ(41u, msg.wParam) << c.what;
        }
    }
    CloseHandle(event);
}


// A stop asked for by a message that another stop's wait dispatches (a job's loop letting
// go of the link its own caller is letting go of) ends the thread once: the outer stop
// goes on waiting on no handle but its own, and closes none that another owner holds.
TEST(ThreadExStop, AStopInsideAnotherStopsWaitEndsTheThreadOnce)
{
    class Worker : public ThreadEx
    {
    public:
        Worker() : ThreadEx(L"StopTwice"), letGo(true, false) {}
        void Run() override
        {
            HANDLE both[2] = {m_stopEvent.GetHandle(), letGo.GetHandle()};
            WaitForMultipleObjects(2, both, TRUE, INFINITE);
        }
        EventHandle letGo;
    };
    testsupport::Watchdog watchdog;
    Worker worker;
    ASSERT_TRUE(worker.Start());
    HANDLE other = nullptr;
    Runner runner;
    runner.Post([&] {
        worker.letGo.Set();
        worker.Stop(INFINITE);
        // The freed handle's value is handed out again at once: here to an event that
        // nothing signals.
        other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    });
    watchdog.Arm("a stop inside a stop", ROUND_LIMIT_MS);
    worker.Stop(INFINITE);
    watchdog.Disarm();
    EXPECT_TRUE(runner.ran());
    EXPECT_FALSE(worker.IsRunning());
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(other, 0)) << "the other owner's handle was closed";
    CloseHandle(other);
}

} // namespace
} // namespace clienttest
