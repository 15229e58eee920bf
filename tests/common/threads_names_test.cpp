// ThreadNameRegistry, alone and as joined by running Thread objects.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/Thread.h"
#include "common/ThreadNameRegistry.h"
#include "threads_support.h"

namespace {

// Covers three ways to name a Thread: no name, wide text and narrow text. Run signals started and
// then stays until the stop event is set, so the registry entry can be read while the thread
// lives.
class WaitingThread : public Thread
{
public:
    WaitingThread() {}
    explicit WaitingThread(const wchar_t* name) : Thread(name) {}
    explicit WaitingThread(const char* name) : Thread(name) {}
    void Run() override
    {
        started.Set();
        m_stopEvent.Wait(-1);
    }
    EventHandle started{true, false};
};

}  // namespace

TEST(ThreadNameRegistry, WalksInAscendingIdOrderAndReplacesNames)
{
    ThreadNameRegistry registry;
    // The ids come in as 30, 10, 20, so a walk in insertion order would fail. The second entry for
    // 20 must replace "old", not stand beside it.
    registry.Register(30, L"thirty");
    registry.Register(10, L"ten");
    registry.Register(20, L"old");
    registry.Register(20, L"twenty");

    const std::map<DWORD, std::wstring> expected = {{10, L"ten"}, {20, L"twenty"}, {30, L"thirty"}};
    std::map<DWORD, std::wstring> seen;
    // The map above sorts by id itself, so only this vector shows the order of the walk, or an id
    // visited twice.
    std::vector<DWORD> order;
    ThreadNameRegistry::Cursor cursor;
    DWORD id = 0;
    std::wstring name;
    // First starts the walk and Next carries it on until one of them returns false. A walk must
    // run to that end, because it keeps the registry locked until then.
    for (bool more = registry.First(cursor, id, name); more; more = registry.Next(cursor, id, name)) {
        seen[id] = name;
        order.push_back(id);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(order, (std::vector<DWORD>{10, 20, 30}));

    // Unregister hands back the name it removed. An id already removed and one that was not
    // registered both give false, which leaves 10 and 30.
    EXPECT_TRUE(registry.Unregister(20, name));
    EXPECT_EQ(name, L"twenty");
    EXPECT_FALSE(registry.Unregister(20, name));
    EXPECT_FALSE(registry.Unregister(99, name));
    EXPECT_EQ(Snapshot(registry).size(), 2u);
}

TEST(ThreadNameRegistry, WalkHoldsTheLockUntilItsEnd)
{
    ThreadNameRegistry registry;
    registry.Register(1, L"one");
    ThreadNameRegistry::Cursor cursor;
    DWORD id = 0;
    std::wstring name;
    ASSERT_TRUE(registry.First(cursor, id, name));

    std::atomic<bool> registered(false);
    std::thread other([&] {
        registry.Register(2, L"two");
        registered = true;
    });
    // Gives the other thread time to reach Register and block there. If it is slow to start, the
    // check below still passes.
    Sleep(100);
    EXPECT_FALSE(registered) << "changed the map during a walk";
    EXPECT_FALSE(registry.Next(cursor, id, name));  // the end: releases the lock
    // Joining before the walk has ended would deadlock: the other thread waits for the lock that
    // this one holds.
    other.join();
    EXPECT_TRUE(registered);

    // A walk of an empty registry ends at First and releases the lock too.
    ThreadNameRegistry empty;
    EXPECT_FALSE(empty.First(cursor, id, name));
    // Done on a second thread because a recursive lock still held by this one would let its own
    // Register through.
    std::thread again([&] { empty.Register(3, L"three"); });
    again.join();
    EXPECT_EQ(Snapshot(empty).size(), 1u);
}

TEST(ThreadNameRegistry, DestroyedRegistryIsNeitherChangedNorWalked)
{
    // At exit the registry is destroyed while the logger's thread may still walk it and
    // late threads unregister; its storage outlives it.
    alignas(ThreadNameRegistry) unsigned char storage[sizeof(ThreadNameRegistry)];
    ThreadNameRegistry* registry = new (storage) ThreadNameRegistry;
    registry->Register(7, L"seven");
    EXPECT_TRUE(registry->IsValid());
    // Ends the object but leaves its bytes in place, so the calls below still have storage to
    // read. The array has no destructor, so the registry is not destroyed a second time.
    registry->~ThreadNameRegistry();

    EXPECT_FALSE(registry->IsValid());
    ThreadNameRegistry::Cursor cursor;
    DWORD id = 0;
    std::wstring name;
    EXPECT_FALSE(registry->First(cursor, id, name)) << "walked a destroyed map";
    EXPECT_FALSE(registry->Unregister(7, name));
    // These two calls return nothing to check; they must come back without touching the destroyed
    // map.
    registry->Register(8, L"eight");
    registry->UnregisterCurrentThread();
}

TEST(ThreadNameRegistry, DestructionWaitsForAWalkInProgress)
{
    // The logger's thread may be in the middle of a walk (a roll at exit) when the
    // registry is destroyed: the map must not go while it is walked.
    alignas(ThreadNameRegistry) unsigned char storage[sizeof(ThreadNameRegistry)];
    ThreadNameRegistry* registry = new (storage) ThreadNameRegistry;
    registry->Register(1, L"one");
    registry->Register(2, L"two");
    EventHandle walking(true, false);
    std::atomic<bool> destroyed(false);
    // A plain bool will do, as will the vector below: the walker writes them and this thread reads
    // them only after join.
    bool destroyedDuringWalk = false;
    std::vector<std::wstring> seen;
    std::thread walker([&] {
        ThreadNameRegistry::Cursor cursor;
        DWORD id = 0;
        std::wstring name;
        // Takes the lock on the walker's thread. The signal follows it, so the destructor below
        // starts with the walk already under way.
        bool more = registry->First(cursor, id, name);
        walking.Set();
        // A destructor that did not wait would finish within these 200 ms and be seen through
        // destroyed.
        Sleep(200);
        destroyedDuringWalk = destroyed.load();
        if (destroyedDuringWalk)
            return;  // the map is gone: walking on would read freed nodes
        for (; more; more = registry->Next(cursor, id, name))
            seen.push_back(name);
    });
    ASSERT_EQ(walking.Wait(5000), 1);
    registry->~ThreadNameRegistry();
    // Set only once the destructor has returned, so true means that the map is gone.
    destroyed = true;
    walker.join();
    EXPECT_FALSE(destroyedDuringWalk) << "destroyed while a walk held the lock";
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"one", L"two"}));
}

TEST(ThreadNameRegistry, RunningThreadsStandUnderTheirNamesUntilTheyEnd)
{
    // Fetched before the threads start, so that there is a registry for them to join.
    ThreadNameRegistry& registry = ProcessThreadNames();
    WaitingThread wide(L"Worker \x00e9");
    WaitingThread narrow("NarrowWorker");
    WaitingThread unnamed;
    WaitingThread* threads[] = {&wide, &narrow, &unnamed};
    const wchar_t* names[] = {L"Worker \x00e9", L"NarrowWorker", L"Unnamed"};
    for (WaitingThread* thread : threads) {
        ASSERT_TRUE(thread->Start());
        // Once Run has signalled, the thread must already stand in the registry.
        ASSERT_EQ(thread->started.Wait(5000), 1);
    }

    std::map<DWORD, std::wstring> entries = Snapshot(registry);
    for (int i = 0; i < 3; ++i) {
        // The count is checked first because operator[] would insert an empty name for a missing
        // id.
        ASSERT_EQ(entries.count(threads[i]->GetThreadId()), 1u) << i;
        EXPECT_EQ(entries[threads[i]->GetThreadId()], names[i]);
    }

    // Stop without a limit returns after the thread has ended, so the next snapshot must find none
    // of the three.
    for (WaitingThread* thread : threads)
        thread->Stop();
    entries = Snapshot(registry);
    for (WaitingThread* thread : threads)
        EXPECT_EQ(entries.count(thread->GetThreadId()), 0u) << "entry left after the thread ended";
}
