// Thread: start, stop, hung threads, priorities and the virtual slots.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/Thread.h"
#include "threads_support.h"

namespace {

// Runs until its stop event is set.
class WaitingThread : public Thread
{
public:
    WaitingThread() { ProcessThreadNames(); }
    void Run() override
    {
        // Counted before the wait, so a test that sees runs == 1 knows that the thread is inside
        // Run and stays there until it is told to stop. A stop signalled before the thread gets
        // here still leaves the run counted.
        ++runs;
        m_stopEvent.Wait(-1);
    }
    std::atomic<int> runs{0};
};

// Returns at once.
class QuickThread : public Thread
{
public:
    void Run() override { ++runs; }
    std::atomic<int> runs{0};
};

// Ignores its stop event until released from outside; then still uses the object.
class StubbornThread : public Thread
{
public:
    // Both arguments are kept as references, so they must outlive the object and any Run still
    // going. The tests declare them before the thread for that reason.
    StubbornThread(EventHandle& release, std::atomic<bool>& ended) : m_release(release), m_ended(ended) {}
    void Run() override
    {
        m_ended = false;
        m_release.Wait(-1);
        // Keeps Run inside the object for 50 ms after the release. A destructor that did not wait
        // would be through by then, with ended still false.
        Sleep(50);
        lastWordsFromRun = m_stopEvent.IsSet() ? 1 : 2;  // touches the object after release
        // Set last: once a test reads true, Run has finished with the object's members, though the
        // thread itself may not have ended yet.
        m_ended = true;
    }
    int lastWordsFromRun = 0;

private:
    EventHandle& m_release;
    std::atomic<bool>& m_ended;
};

class Stopwatch
{
public:
    Stopwatch() : m_start(GetTickCount64()) {}
    ULONGLONG Elapsed() const { return GetTickCount64() - m_start; }

private:
    ULONGLONG m_start;
};

}  // namespace

TEST(Thread, SecondStartOfARunningThreadFailsAndStartsNothing)
{
    WaitingThread thread;
    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.Start());
    // Start may return before the new thread has reached Run, so the counter is polled.
    EXPECT_TRUE(WaitUntil([&] { return thread.runs == 1; }));
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_NE(thread.GetThreadId(), 0u);
    thread.Stop();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.runs, 1);
}

TEST(Thread, EndedThreadStartsAgainOnlyAfterStop)
{
    QuickThread thread;
    ASSERT_TRUE(thread.Start());
    // IsRunning turns false when Run returns, without any call to Stop.
    ASSERT_TRUE(WaitUntil([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(thread.runs, 1);
    EXPECT_FALSE(thread.Start()) << "the ended thread's handle is still held";
    thread.Stop();
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(WaitUntil([&] { return thread.runs == 2; }));
    thread.Stop();
}

TEST(Thread, RestartResetsTheStopEvent)
{
    WaitingThread thread;
    ASSERT_TRUE(thread.Start());
    thread.Stop();
    ASSERT_TRUE(thread.Start());
    // Gives a thread that found the stop event still set the time to leave Run. Without the pause
    // IsRunning could be true merely because the thread had not got that far.
    Sleep(100);
    EXPECT_TRUE(thread.IsRunning()) << "the second run saw the first stop";
    thread.SignalStop();
    EXPECT_TRUE(WaitUntil([&] { return !thread.IsRunning(); })) << "SignalStop did not end the run";
    thread.Stop();
    EXPECT_EQ(thread.runs, 2);
}

TEST(Thread, StopOfANeverStartedThreadDoesNothing)
{
    WaitingThread thread;
    Stopwatch watch;
    // The timeout is twice the limit checked below, so a stop that sat out its 120 s would be
    // noticed.
    thread.Stop(120000);
    thread.Stop();
    EXPECT_LT(watch.Elapsed(), 60000u) << "the stop waited";
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.GetThreadId(), 0u);
    EXPECT_EQ(thread.runs, 0);
}

TEST(Thread, TimedStopOfAHungThreadReturnsAndTheObjectStaysSafeToDestroy)
{
    EventHandle release(true, false);
    std::atomic<bool> ended(false);
    // Held by pointer so that the test picks the moment of destruction while release and ended
    // live on.
    std::unique_ptr<StubbornThread> thread(new StubbornThread(release, ended));
    ASSERT_TRUE(thread->Start());

    Stopwatch watch;
    thread->Stop(100);
    const ULONGLONG took = watch.Elapsed();
    // 80 instead of 100, because GetTickCount64 moves in coarse steps and can show a little less
    // than the time waited.
    EXPECT_GE(took, 80u);
    // The thread ends only when released below: a stop that waits for it never returns.
    EXPECT_LT(took, 60000u);
    EXPECT_FALSE(thread->IsRunning()) << "Stop reports the object idle";
    EXPECT_FALSE(ended);

    Stopwatch again;
    thread->Stop(120000);  // idle now: nothing to do
    EXPECT_LT(again.Elapsed(), 60000u) << "the stop of an idle object waited";
    // IsRunning is false here, yet Start must refuse: after a timed-out Stop the object still has
    // to know about the thread it left behind.
    EXPECT_FALSE(thread->Start()) << "a second thread started beside the hung one";

    // The release has to come from another thread, since reset() blocks this one. Run goes on for
    // 50 ms after the release at 300 ms, so the destruction takes about 350 ms.
    std::thread releaser([&] {
        Sleep(300);
        release.Set();
    });
    thread.reset();  // must wait for the hung Run, which still uses the object
    EXPECT_TRUE(ended) << "the object was freed while its Run was still running";
    releaser.join();
}

TEST(Thread, HungThreadThatEndedLetsTheObjectStartAgain)
{
    EventHandle release(true, false);
    std::atomic<bool> ended(false);
    StubbornThread thread(release, ended);
    ASSERT_TRUE(thread.Start());
    thread.Stop(50);
    release.Set();
    ASSERT_TRUE(WaitUntil([&] { return ended.load(); }));
    // ended is set inside Run, a moment before the thread itself is gone, and a Start in that gap
    // could still be refused.
    Sleep(50);  // let the thread leave its procedure
    EXPECT_TRUE(thread.Start());
    // release is never reset, so the second run passes its wait and this unlimited stop can
    // return.
    thread.Stop();
}

TEST(Thread, TryStopKeepsTheHandleOfAThreadThatDoesNotEnd)
{
    EventHandle release(true, false);
    std::atomic<bool> ended(false);
    StubbornThread thread(release, ended);
    bool ok = false;
    // ok starts as false, so the true expected below must have been written by TryStop.
    thread.TryStop(100, ok);
    EXPECT_TRUE(ok) << "nothing to stop";

    ASSERT_TRUE(thread.Start());
    thread.TryStop(100, ok);
    EXPECT_FALSE(ok);
    // Here TryStop differs from Stop: after a timeout Stop reports the object idle, while TryStop
    // leaves it running.
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_FALSE(thread.Start());

    release.Set();
    thread.TryStop(INFINITE, ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(thread.Start()) << "a successful TryStop returns the object to idle";
    thread.Stop();
}

namespace {
// One priority to set and the value GetPriority gives while the thread runs. From -2 to 2 both are
// equal; beyond that the running thread reads -100 or 100, so 3 comes back as 100.
struct PriorityCase
{
    int set;
    int readWhileRunning;
};
class ThreadPriorities : public ::testing::TestWithParam<PriorityCase>
{
};
}  // namespace

TEST_P(ThreadPriorities, RoundTripThroughThePlatform)
{
    const PriorityCase c = GetParam();
    WaitingThread thread;
    thread.SetPriority(c.set);
    EXPECT_EQ(thread.GetPriority(), c.set) << "without a thread the stored value comes back";
    ASSERT_TRUE(thread.Start());  // applies the stored priority
    EXPECT_EQ(thread.GetPriority(), c.readWhileRunning);
    // Moves the priority away from the value Start applied, so that the next SetPriority has a
    // visible effect of its own in the cases other than 0.
    thread.SetPriority(0);
    EXPECT_EQ(thread.GetPriority(), 0);
    thread.SetPriority(c.set);  // applied to the running thread
    EXPECT_EQ(thread.GetPriority(), c.readWhileRunning);
    thread.Stop();
    // Without a thread the stored value counts again: a case set to 5 reads 100 while running and
    // 5 after the stop.
    EXPECT_EQ(thread.GetPriority(), c.set);
}

INSTANTIATE_TEST_SUITE_P(, ThreadPriorities,
                         ::testing::Values(PriorityCase{-7, -100}, PriorityCase{-3, -100}, PriorityCase{-2, -2},
                                           PriorityCase{-1, -1}, PriorityCase{0, 0}, PriorityCase{1, 1},
                                           PriorityCase{2, 2}, PriorityCase{3, 100}, PriorityCase{5, 100}));

namespace {
// A derived class that overrides the timed stop, as the device-access worker does.
class OverridingThread : public WaitingThread
{
public:
    // Counts the call and passes it on. The using-declaration below keeps the untimed Stop()
    // callable on this class, where this override would otherwise hide it.
    void Stop(DWORD timeoutMs) override
    {
        ++overrideCalls;
        Thread::Stop(timeoutMs);
    }
    using Thread::Stop;
    int overrideCalls = 0;
};
}  // namespace

TEST(Thread, UntimedStopBypassesAnOverriddenTimedStop)
{
    OverridingThread thread;
    Thread& base = thread;
    ASSERT_TRUE(base.Start());
    base.Stop(INFINITE);  // through the slot: the override
    EXPECT_EQ(thread.overrideCalls, 1);
    ASSERT_TRUE(base.Start());
    base.Stop();  // the base's own timed stop, directly
    EXPECT_EQ(thread.overrideCalls, 1);
    EXPECT_FALSE(thread.IsRunning());
}

TEST(Thread, DestructorStopsARunningThread)
{
    std::unique_ptr<WaitingThread> thread(new WaitingThread);
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(WaitUntil([&] { return thread->runs == 1; }));
    const DWORD id = thread->GetThreadId();
    // Opened while the thread is known to be alive. This handle keeps the thread object valid
    // after the destructor has let go of its own, so the end can still be checked.
    HANDLE handle = OpenThread(SYNCHRONIZE, FALSE, id);
    ASSERT_NE(handle, nullptr);
    thread.reset();
    // A timeout of 0 tests without waiting: the thread must have ended before the destructor
    // returned.
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
    CloseHandle(handle);
}
