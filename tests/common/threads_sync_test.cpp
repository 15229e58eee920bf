// CriticalSection, EventHandle and WaitForObjects.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "common/CriticalSection.h"
#include "common/EventHandle.h"
#include "common/WaitForObjects.h"

namespace {

// Milliseconds since construction.
class Stopwatch
{
public:
    // The tick count moves in steps of some 10 to 16 ms, so lower bounds in the tests stay below
    // the real wait, such as 80 for a wait of 100 ms.
    Stopwatch() : m_start(GetTickCount64()) {}
    ULONGLONG Elapsed() const { return GetTickCount64() - m_start; }

private:
    ULONGLONG m_start;
};

// Whether another thread can take and release the lock within a second.
bool OtherThreadCanLock(CriticalSection& section)
{
    // Shared with the thread by value: if the thread is detached below, the flag must outlive this
    // function.
    std::shared_ptr<std::atomic<bool>> done(new std::atomic<bool>(false));
    std::thread other([&section, done] {
        section.Lock();
        section.Unlock();
        *done = true;
    });
    // 100 rounds of 10 ms make the second; the loop ends early once the flag is set.
    for (int i = 0; i < 100 && !*done; ++i)
        Sleep(10);
    // A join would hang on a blocked thread, and destroying a std::thread that is neither joined
    // nor detached ends the program.
    if (!*done) {
        other.detach();  // blocked for good: the failure is reported by the caller
        return false;
    }
    other.join();
    return true;
}

}  // namespace

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads)
{
    CriticalSection section;
    section.Lock();
    section.Lock();  // same thread: must not deadlock
    // Two Locks less one Unlock leave the section held once, so the other thread must still be
    // kept out.
    section.Unlock();

    std::atomic<bool> otherHasIt(false);
    std::thread other([&] {
        section.Lock();
        otherHasIt = true;
        section.Unlock();
    });
    Sleep(100);
    EXPECT_FALSE(otherHasIt) << "one Unlock of two Locks released the section";
    // The last hold goes here. It must come before the join, since the other thread is waiting for
    // it.
    section.Unlock();
    other.join();
    EXPECT_TRUE(otherHasIt);
}

TEST(CriticalSection, DestroyedSectionNeitherLocksNorUnlocks)
{
    // Process-wide locks are called after their destruction at exit; the storage stays.
    alignas(CriticalSection) unsigned char storage[sizeof(CriticalSection)];
    CriticalSection* section = new (storage) CriticalSection;
    // The section is destroyed while this thread holds it, so a Lock that still worked would block
    // the other thread.
    section->Lock();
    section->~CriticalSection();

    std::atomic<bool> done(false);
    std::thread other([&] {
        // Called on a second thread, so recursion cannot be the reason why Lock returns. The calls
        // need no balance, as a destroyed section takes no hold.
        section->Lock();
        section->Lock();
        section->Unlock();
        done = true;
    });
    Sleep(100);
    EXPECT_TRUE(done) << "Lock on a destroyed section blocked";
    // After a failure the thread may be blocked for good; detaching lets the test report it
    // instead of hanging.
    if (done)
        other.join();
    else
        other.detach();
}

TEST(CriticalSectionGuard, UnlocksOnEveryExitPath)
{
    CriticalSection section;
    auto throwing = [&] {
        CriticalSectionGuard guard(section);
        throw 1;
    };
    EXPECT_THROW(throwing(), int);
    // Asked of another thread, because this one could re-enter a section that it still held.
    EXPECT_TRUE(OtherThreadCanLock(section));
}

// One kind of event and the results expected from two polls: 1 for signalled, 0 for timed out.
struct EventCase
{
    bool manualReset;
    bool initiallySet;
    int firstWait;   // Wait(0) right after construction
    int secondWait;  // Wait(0) again: an auto-reset event has been consumed
};

class EventKinds : public ::testing::TestWithParam<EventCase>
{
};

TEST_P(EventKinds, WaitReflectsKindAndInitialState)
{
    const EventCase c = GetParam();
    // The first round uses the unnamed constructor, the second the named one; both must behave
    // alike.
    for (int named = 0; named < 2; ++named) {
        wchar_t name[64];
        // Process id, kind and state make the name differ for each case. A name already in use
        // would open the existing event and keep its state, which would spoil the first poll.
        wsprintfW(name, L"VmoTestEvent-%lu-%d-%d-%d", GetCurrentProcessId(), c.manualReset, c.initiallySet, named);
        std::unique_ptr<EventHandle> event(named ? new EventHandle(name, c.manualReset, c.initiallySet)
                                                 : new EventHandle(c.manualReset, c.initiallySet));
        ASSERT_NE(event->GetHandle(), nullptr);
        EXPECT_EQ(event->Wait(0), c.firstWait);
        EXPECT_EQ(event->Wait(0), c.secondWait);
        EXPECT_TRUE(event->Set());
        EXPECT_TRUE(event->IsSet());
        // The IsSet above was itself a wait. A manual-reset event is still signalled after it,
        // while an auto-reset one has been used up, so the expected value equals manualReset.
        EXPECT_EQ(event->IsSet(), c.manualReset) << "IsSet consumes only an auto-reset signal";
        EXPECT_TRUE(event->Reset());
        EXPECT_FALSE(event->IsSet());
    }
}

INSTANTIATE_TEST_SUITE_P(, EventKinds,
                         ::testing::Values(EventCase{true, false, 0, 0}, EventCase{true, true, 1, 1},
                                           EventCase{false, false, 0, 0}, EventCase{false, true, 1, 0}));

TEST(EventHandle, NamedEventIsSharedByName)
{
    wchar_t name[64];
    wsprintfW(name, L"VmoTestShared-%lu", GetCurrentProcessId());
    EventHandle first(name, true, false);
    EventHandle second(name, false, true);  // exists already: opened, its arguments unused
    // The argument 0 makes an object that holds no event until Open or Create succeeds.
    EventHandle opened(0);
    ASSERT_TRUE(opened.Open(name));
    // False shows that the request for an initially set event had no effect.
    EXPECT_FALSE(second.IsSet());
    first.Set();
    EXPECT_TRUE(second.IsSet());
    // Still set after the check through second, so the shared event kept the manual reset it was
    // created with; an auto-reset one would have been consumed.
    EXPECT_TRUE(opened.IsSet());

    EventHandle reopened(0);
    EXPECT_TRUE(reopened.Create(name, false, false));
    EXPECT_TRUE(reopened.IsSet()) << "Create of an existing name opens that event";
}

TEST(EventHandle, MissingOrNullNamesAndEmptyObjectsFail)
{
    EventHandle event(0);
    EXPECT_EQ(event.GetHandle(), nullptr);
    EXPECT_FALSE(event.Set());
    EXPECT_FALSE(event.Reset());
    // -1 reports a failed wait and stays distinct from 0, a time-out. IsSet gives false for both.
    EXPECT_EQ(event.Wait(0), -1);
    EXPECT_FALSE(event.IsSet());

    EXPECT_FALSE(event.Open(L"VmoTestNoSuchEvent-1f3a"));
    EXPECT_EQ(event.GetHandle(), nullptr);
    EXPECT_FALSE(event.Open(nullptr));
    EXPECT_FALSE(event.Create(nullptr, true, true));

    // Create replaces a held event; Close forgets it.
    ASSERT_TRUE(event.Create(true, true));
    EXPECT_TRUE(event.IsSet());
    // The event held so far is set, so an unset reading below can only come from a new one.
    ASSERT_TRUE(event.Create(true, false));
    EXPECT_FALSE(event.IsSet());
    event.Close();
    EXPECT_EQ(event.GetHandle(), nullptr);
    // Closing an object that holds nothing must be harmless.
    event.Close();
}

TEST(EventHandle, WaitTimesOutOrWaitsWithoutLimit)
{
    EventHandle event(true, false);
    Stopwatch polled;
    EXPECT_EQ(event.Wait(0), 0);
    // Only the low 32 bits count: 2^32 is a poll as well.
    EXPECT_EQ(event.Wait(0x100000000LL), 0);
    // Any other reading of 2^32 waits for days.
    EXPECT_LT(polled.Elapsed(), 60000u);

    Stopwatch timed;
    EXPECT_EQ(event.Wait(100), 0);
    EXPECT_GE(timed.Elapsed(), 80u);

    std::thread setter([&] {
        Sleep(200);
        event.Set();
    });
    // Starts after the setter thread, which may already be asleep, so less than the full 200 ms
    // may be measured; the bound is 150.
    Stopwatch unlimited;
    EXPECT_EQ(event.Wait(-1), 1);
    EXPECT_GE(unlimited.Elapsed(), 150u);
    setter.join();
}

namespace {

// Lets a mutex stand where the waits expect an event: the waits treat any handle alike.
class MutexAsEvent : public EventHandle
{
public:
    // The base gets 0 and makes no event, leaving m_event free for the mutex. FALSE creates it
    // unowned, so another thread can take it.
    MutexAsEvent() : EventHandle(0) { m_event = CreateMutexW(nullptr, FALSE, nullptr); }
};

struct WaitCase
{
    const char* what;
    int count;
    // Counts from zero, while expected is this index plus one, which leaves 0 free to mean a
    // time-out.
    int setIndex;  // -1: none
    LONGLONG timeout;
    int expected;
};

class WaitForObjectsCases : public ::testing::TestWithParam<WaitCase>
{
};

}  // namespace

TEST_P(WaitForObjectsCases, ReturnsIndexPlusOneOrZero)
{
    const WaitCase c = GetParam();
    std::vector<std::unique_ptr<EventHandle>> events;
    // WaitForObjects takes plain pointers; the vector above owns the events and must outlive the
    // wait.
    std::vector<EventHandle*> pointers;
    for (int i = 0; i < c.count; ++i) {
        // With setIndex -1 the comparison is false for each i, so no event starts set.
        events.emplace_back(new EventHandle(true, i == c.setIndex));
        pointers.push_back(events.back().get());
    }
    EXPECT_EQ(WaitForObjects(c.count, pointers.data(), c.timeout, false), c.expected) << c.what;
}

// 64 is the most handles that one platform wait accepts, so index 63, returned as 64, is the
// highest result.
INSTANTIATE_TEST_SUITE_P(, WaitForObjectsCases,
                         ::testing::Values(WaitCase{"third of three set", 3, 2, 1000, 3},
                                           WaitCase{"none set, time-out 0", 3, -1, 0, 0},
                                           WaitCase{"one object set", 1, 0, 0, 1},
                                           WaitCase{"last of 64 set", 64, 63, 1000, 64},
                                           WaitCase{"first of 64 set", 64, 0, 0, 1},
                                           WaitCase{"none of 64, short time-out", 64, -1, 20, 0}));

TEST(WaitForObjects, FirstSetEventWinsWhenSeveralAreSet)
{
    EventHandle a(true, false), b(true, true), c(true, true);
    EventHandle* events[] = {&a, &b, &c};
    // b and c are both set; the lower index, 1, decides and gives 2.
    EXPECT_EQ(WaitForObjects(3, events, 0, false), 2);
}

TEST(WaitForObjects, RefusesCountsOutsideOneTo64AndMissingEvents)
{
    std::vector<std::unique_ptr<EventHandle>> events;
    std::vector<EventHandle*> pointers;
    for (int i = 0; i < 65; ++i) {
        // All 65 start set, so a wait that did take place would return a positive number, and -1
        // can only be a refusal.
        events.emplace_back(new EventHandle(true, true));
        pointers.push_back(events.back().get());
    }
    EXPECT_EQ(WaitForObjects(0, pointers.data(), 0, false), -1);
    EXPECT_EQ(WaitForObjects(65, pointers.data(), 0, false), -1);
    EXPECT_EQ(WaitForObjects(-1, pointers.data(), 0, false), -1);
    EXPECT_EQ(WaitForObjects(1, nullptr, 0, false), -1);
    pointers[1] = nullptr;
    // The first event is valid and set, yet the null after it must make the whole call fail.
    EXPECT_EQ(WaitForObjects(2, pointers.data(), 0, false), -1);

    EventHandle empty(0);  // holds no event: the platform wait fails
    EventHandle* withEmpty[] = {&empty};
    EXPECT_EQ(WaitForObjects(1, withEmpty, 0, false), -1);
}

TEST(WaitForObjects, WithoutLimitWaitsUntilOneIsSet)
{
    EventHandle a(true, false), b(false, false);
    EventHandle* events[] = {&a, &b};
    std::thread setter([&] {
        Sleep(150);
        b.Set();
    });
    Stopwatch watch;
    // a stays unset, so only b at index 1 can end the wait, which gives 2.
    EXPECT_EQ(WaitForObjects(2, events, -1, false), 2);
    EXPECT_GE(watch.Elapsed(), 100u);
    setter.join();
}

namespace {
std::atomic<int> g_apcCalls(0);
// Runs on the thread that the call was queued to, here the test's own, once that thread waits
// alertably.
void CALLBACK CountApc(ULONG_PTR)
{
    ++g_apcCalls;
}
}  // namespace

TEST(WaitForObjects, QueuedApcEndsOnlyAnAlertableWait)
{
    EventHandle event(true, false);
    EventHandle* events[] = {&event};
    HANDLE self = nullptr;
    // GetCurrentThread returns a pseudo handle that means whichever thread uses it. The queuer
    // below needs a real handle to reach this thread.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    g_apcCalls = 0;

    ASSERT_TRUE(QueueUserAPC(&CountApc, self, 0));
    // The queued call stays pending through this wait, which times out after 50 ms with 0. The
    // alertable wait then runs it and returns -2 long before its 5000 ms are over.
    EXPECT_EQ(WaitForObjects(1, events, 50, false), 0) << "a non-alertable wait ran the APC";
    EXPECT_EQ(g_apcCalls, 0);
    EXPECT_EQ(WaitForObjects(1, events, 5000, true), -2);
    EXPECT_EQ(g_apcCalls, 1);

    // Queued from another thread while the wait is under way.
    std::thread queuer([&] {
        Sleep(100);
        QueueUserAPC(&CountApc, self, 0);
    });
    // The event stays unset and there is no time limit, so only the queued call can end this wait.
    EXPECT_EQ(WaitForObjects(1, events, -1, true), -2);
    queuer.join();
    EXPECT_EQ(g_apcCalls, 2);
    CloseHandle(self);
}

TEST(WaitForObjects, AbandonedMutexCountsAsSignalled)
{
    EventHandle unset(true, false);
    MutexAsEvent mutex;
    ASSERT_NE(mutex.GetHandle(), nullptr);
    std::thread owner([&] { WaitForSingleObject(mutex.GetHandle(), INFINITE); });  // ends holding it
    // The mutex counts as abandoned only once its owner has ended without releasing it.
    owner.join();

    EventHandle* events[] = {&unset, &mutex};
    // The platform reports an abandoned mutex with codes of its own. They must map to index plus
    // one like a normal signal: index 1 gives 2.
    EXPECT_EQ(WaitForObjects(2, events, 1000, false), 2);
    // The wait made this thread the owner, and only the owner can release a mutex.
    ReleaseMutex(mutex.GetHandle());

    MutexAsEvent second;
    std::thread owner2([&] { WaitForSingleObject(second.GetHandle(), INFINITE); });
    owner2.join();
    // The single wait must follow the same rule and return 1, not the -1 of a failure.
    EXPECT_EQ(second.Wait(1000), 1);
    ReleaseMutex(second.GetHandle());
}
