// The link dropping at every stage of the client's work, many times over with random
// timing: during a response head, a body (to a file and through a read stream), an
// upload, a listing, a wait and a notice. Each round must end promptly with a plain
// result, leave no live object of the simulated server and no extra reference on the
// client, and leave a client that connects and works again. Run under wine's heap
// checking so that a stray release shows as a crash here.
//
// VMO_DROP_STRESS_ROUNDS sets the rounds per stage (default 40); VMO_DROP_STRESS_SEED
// repeats a run.
#include "ClientFixture.h"

#include "support/Watchdog.h"

#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <random>
#include <thread>

namespace clienttest {
namespace {

// A round longer than this is a hang: the process ends so the suite reports it at once.
const DWORD kRoundLimitMs = 30000;

int RoundsPerStage()
{
    char text[32];
    const DWORD n = GetEnvironmentVariableA("VMO_DROP_STRESS_ROUNDS", text, sizeof(text));
    const int rounds = (n > 0 && n < sizeof(text)) ? atoi(text) : 0;
    return rounds > 0 ? rounds : 40;
}

unsigned Seed()
{
    char text[32];
    const DWORD n = GetEnvironmentVariableA("VMO_DROP_STRESS_SEED", text, sizeof(text));
    if (n > 0 && n < sizeof(text))
        return static_cast<unsigned>(strtoul(text, nullptr, 10));
    return GetTickCount() ^ GetCurrentProcessId();
}

class Counting : public device_file_progress
{
public:
    void on_progress(uint32_t, uint32_t) override { ++calls; }
    int calls = 0;
};

class DropStressTest : public ClientTest
{
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        if (HasFatalFailure())
            return;
        // Each round brings a device of its own.
        sim->RemoveDevice(device);
        baseline = SimulatedLiveObjects();
        ASSERT_GE(baseline, 0) << "the simulated server does not count its objects";
        seed = Seed();
        rng.seed(seed);
        printf("drop stress: seed %u, %d rounds per stage\n", seed, RoundsPerStage());
        WriteFileBytes(card + L"\\big", Pattern(300000, 5));
        WriteFileBytes(local + L"\\up", Pattern(300000, 6));
        CreateDirectoryW((card + L"\\many").c_str(), nullptr);
        for (int i = 0; i < 60; ++i)
            WriteFileBytes(card + L"\\many\\file" + std::to_wstring(i), "x");
    }

    int Random(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

    // A fresh device with the stage's settings, the client connected to it.
    void Arrive(const std::function<void(SimDeviceSettings&)>& change)
    {
        SimDeviceSettings s;
        SimDefaultSettings(&s);
        s.pin = 0x1234;
        lstrcpynW(s.cardFolder, card.c_str(), MAX_PATH);
        change(s);
        device = sim->AttachDevice(s);
        ASSERT_NE(0, device);
        Connect();
    }

    // Removes the device after a random pause, from a thread of its own; 0 ms removes
    // it as soon as the thread runs.
    std::thread RemoveLater(int maxDelayMs)
    {
        const int delay = Random(0, maxDelayMs);
        ISimulatedDeviceManager* control = sim;
        const long handle = device;
        return std::thread([control, handle, delay] {
            if (delay)
                Sleep(static_cast<DWORD>(delay));
            control->RemoveDevice(handle);
        });
    }

    // A fresh device with these packet sizes and link rate that drops the link one of two
    // ways, chosen at random: it closes after 1 to maxPackets packets of its own, or the
    // returned thread removes it after up to maxDelayMs (no thread for the first way).
    std::thread ArriveToDrop(ULONG receiveSize, ULONG linkRate, int maxPackets, int maxDelayMs)
    {
        const ULONG after = static_cast<ULONG>(Random(1, maxPackets));
        const bool byRemoval = Random(0, 1) == 1;
        Arrive([=](SimDeviceSettings& s) {
            s.receiveSize = receiveSize;
            s.linkRate = linkRate;
            if (!byRemoval)
                s.dropAfterPackets = after;
        });
        return byRemoval ? RemoveLater(maxDelayMs) : std::thread();
    }

    static void JoinIfStarted(std::thread& thread)
    {
        if (thread.joinable())
            thread.join();
    }

    // What a round may end with: done before the drop, or the drop reported as such.
    static bool Plain(device_file_access_error result)
    {
        return result == DFA_OK || result == DFA_CLOSED || result == DFA_CHANNEL_ERROR;
    }

    // After the round's drop: the client is down, the server's objects are gone, nothing
    // but the fixture holds the client, and a new device works.
    void Settle(const std::string& round)
    {
        client->disconnect();
        EXPECT_FALSE(client->is_connected()) << round;
        sim->RemoveDevice(device);
        LONG live = SimulatedLiveObjects();
        for (int i = 0; i < 300 && live != baseline; ++i) {
            Sleep(10);
            live = SimulatedLiveObjects();
        }
        EXPECT_EQ(baseline, live) << round << ": objects of the simulated server left alive";
        const ULONG refs = client->AddRef();
        client->Release();
        EXPECT_EQ(2u, refs) << round << ": a reference on the client left behind";

        Arrive([](SimDeviceSettings&) {});
        std::vector<device_file_object> entries;
        EXPECT_EQ(DFA_OK, client->list_directory(L"/SDCard", &entries)) << round << ": the next connection";
        client->disconnect();
        sim->RemoveDevice(device);
    }

    // Runs a stage's rounds, each under the watchdog.
    void Stage(const char* name, const std::function<void(const std::string&)>& round)
    {
        const int rounds = RoundsPerStage();
        for (int i = 0; i < rounds && !HasFailure(); ++i) {
            const std::string label = std::string(name) + " round " + std::to_string(i) + " (seed " +
                                      std::to_string(seed) + ")";
            watchdog.Arm("drop stress: " + label, kRoundLimitMs);
            round(label);
            if (!HasFatalFailure())
                Settle(label);
            watchdog.Disarm();
        }
    }

    LONG baseline = 0;
    unsigned seed = 0;
    std::mt19937 rng;
    testsupport::Watchdog watchdog;
};

TEST_F(DropStressTest, DuringAHead)
{
    // Packets of 16 bytes: a response head spans several, and the drop falls inside it.
    Stage("head", [this](const std::string& round) {
        std::thread dropper = ArriveToDrop(16, 20000, 6, 8);
        device_file_object entry;
        const device_file_access_error result = client->get_file_stat(L"/SDCard/big", entry);
        JoinIfStarted(dropper);
        EXPECT_TRUE(Plain(result)) << round << ": " << result;
    });
}

TEST_F(DropStressTest, DuringABodyToAFile)
{
    Stage("body", [this](const std::string& round) {
        std::thread dropper = ArriveToDrop(0x1000, 4000000, 24, 80);
        Counting progress;
        const device_file_access_error result =
            client->get_file(L"/SDCard/big", P(local + L"\\big"), &progress);
        JoinIfStarted(dropper);
        EXPECT_TRUE(Plain(result)) << round << ": " << result;
    });
}

TEST_F(DropStressTest, DuringAReadStream)
{
    // The body read on the caller's thread while the worker sees the close.
    Stage("stream", [this](const std::string& round) {
        std::thread dropper = ArriveToDrop(0x1000, 4000000, 24, 80);
        device_file_access::device_rfstream* stream = nullptr;
        device_file_access_error result = client->get_file(L"/SDCard/big", &stream);
        if (result == DFA_OK) {
            std::vector<char> buffer(0x3000);
            uint32_t got = 0;
            do {
                const uint32_t piece = static_cast<uint32_t>(Random(1, static_cast<int>(buffer.size())));
                result = stream->read(&buffer[0], piece, &got);
            } while (result == DFA_OK && got > 0);
            // Half the time the stream goes with its body unread.
            if (Random(0, 1) == 1)
                stream->read(&buffer[0], 1, &got);
            delete stream;
        }
        JoinIfStarted(dropper);
        EXPECT_TRUE(Plain(result)) << round << ": " << result;
    });
}

TEST_F(DropStressTest, DuringAnUpload)
{
    Stage("upload", [this](const std::string& round) {
        Arrive([](SimDeviceSettings& s) {
            s.sendSize = 0x1000;
            s.linkRate = 4000000;
        });
        std::thread dropper = RemoveLater(90);
        Counting progress;
        const DWORD start = GetTickCount();
        const device_file_access_error result =
            client->put_file(P(local + L"\\up"), L"/SDCard/up", &progress);
        const DWORD elapsed = GetTickCount() - start;
        dropper.join();
        EXPECT_TRUE(Plain(result)) << round << ": " << result;
        // Not the read wait (1.5 s) of a queue that a closed link no longer empties.
        EXPECT_LT(elapsed, 1200u) << round << ": the close did not end the upload";
    });
}

TEST_F(DropStressTest, DuringAListing)
{
    Stage("listing", [this](const std::string& round) {
        std::thread dropper = ArriveToDrop(256, 400000, 20, 30);
        std::vector<device_file_object> entries;
        const device_file_access_error result = client->list_directory(L"/SDCard/many", &entries);
        JoinIfStarted(dropper);
        EXPECT_TRUE(Plain(result)) << round << ": " << result;
    });
}

TEST_F(DropStressTest, DuringAWait)
{
    // The device holds its answer back; the close must end the command's wait.
    Stage("wait", [this](const std::string& round) {
        const bool atVerb = Random(0, 1) == 1;
        const ULONG delay = static_cast<ULONG>(Random(0, 60));
        Arrive([atVerb, delay](SimDeviceSettings& s) {
            s.responseDelayMs = delay;
            if (atVerb)
                lstrcpyA(s.dropAtVerb, "DELETE");
            else
                lstrcpyA(s.stallAtVerb, "DELETE");
        });
        std::thread dropper = atVerb ? std::thread() : RemoveLater(60);
        const DWORD start = GetTickCount();
        const device_file_access_error result = client->delete_file(L"/SDCard/big");
        const DWORD elapsed = GetTickCount() - start;
        JoinIfStarted(dropper);
        EXPECT_TRUE(result == DFA_CLOSED || result == DFA_CHANNEL_ERROR) << round << ": " << result;
        EXPECT_LT(elapsed, 2500u) << round << ": the close did not end the wait";
    });
}

TEST_F(DropStressTest, DuringANotice)
{
    // Notices arrive between and among a command's messages when the link goes.
    Stage("notice", [this](const std::string& round) {
        Arrive([](SimDeviceSettings& s) {
            s.receiveSize = 64;
            s.linkRate = 400000;
        });
        Listener listener;
        client->register_change_notification(L"/SDCard/DCIM", &listener);
        ISimulatedDeviceManager* control = sim;
        const long handle = device;
        const int notices = Random(1, 12);
        std::thread sender([control, handle, notices] {
            for (int i = 0; i < notices; ++i)
                control->SendNotice(handle, "/SDCard/DCIM/x", "Note: 1\r\n");
        });
        std::thread dropper = RemoveLater(20);
        std::vector<device_file_object> entries;
        const device_file_access_error result = client->list_directory(L"/SDCard/many", &entries);
        sender.join();
        dropper.join();
        client->revoke_change_notification(reinterpret_cast<device_change_cookie>(&listener));
        EXPECT_TRUE(Plain(result)) << round << ": " << result;
    });
}

} // namespace
} // namespace clienttest
