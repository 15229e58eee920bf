// Timer and TimerThread: expiry order, re-arming, cancelling, the tick-count wrap, and
// cancelling against a running expiry.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/Timer.h"
#include "common/TimerThread.h"
#include "timers_support.h"

namespace {

// Milliseconds between two GetTickCount64 readings. The result is unsigned, so tick must not lie
// before start, or the difference wraps to a huge number.
ULONGLONG Since(ULONGLONG start, ULONGLONG tick)
{
    return tick - start;
}

}  // namespace

TEST(Timer, ExpireInOrderOfDueTimeOnTheTimerThread)
{
    ExpiryRecorder recorder;
    Timer late(&recorder), early(&recorder), now(&recorder);
    // Read before the timers are armed, so the measured times include the whole interval.
    const ULONGLONG start = GetTickCount64();
    // Armed in the reverse of their due order, so the order of expiry has to come from the due
    // times.
    ASSERT_TRUE(late.Arm(100));
    ASSERT_TRUE(early.Arm(50));
    ASSERT_TRUE(now.Arm(0));
    EXPECT_TRUE(late.IsArmed());
    ASSERT_TRUE(recorder.WaitForCount(3));
    // Leaves time for a second, wrong expiry to be recorded before the count is checked.
    Sleep(50);

    const std::vector<ExpiryRecorder::Expiry> expiries = recorder.Expiries();
    ASSERT_EQ(expiries.size(), 3u) << "a timer fired more than once";
    EXPECT_EQ(expiries[0].timer, &now);
    EXPECT_EQ(expiries[1].timer, &early);
    EXPECT_EQ(expiries[2].timer, &late);
    // The limits here and below are 10 ms under the intervals of 50 and 100, to allow for the
    // coarse steps of the tick count.
    EXPECT_GE(Since(start, expiries[1].tick), 40u);
    EXPECT_GE(Since(start, expiries[2].tick), 90u);
    ASSERT_NE(TimerThread::Get(), nullptr);
    for (const ExpiryRecorder::Expiry& e : expiries)
        EXPECT_EQ(e.threadId, TimerThread::Get()->GetThreadId());
    EXPECT_FALSE(late.IsArmed()) << "an expired timer is off the heap";
    // The interval last armed stays readable after the expiry.
    EXPECT_EQ(late.GetInterval(), 100);
}

TEST(Timer, ArmingAgainRestartsAndFiresOnce)
{
    ExpiryRecorder recorder;
    Timer timer(&recorder);
    ASSERT_TRUE(timer.Arm(300));
    Sleep(20);
    const ULONGLONG rearmed = GetTickCount64();
    // Had the first due time stayed in force, the timer would fire about 280 ms from here, far
    // below the 480 checked later.
    ASSERT_TRUE(timer.Arm(500));
    ASSERT_TRUE(recorder.WaitForCount(1));
    Sleep(150);
    const std::vector<ExpiryRecorder::Expiry> expiries = recorder.Expiries();
    ASSERT_EQ(expiries.size(), 1u);
    EXPECT_GE(Since(rearmed, expiries[0].tick), 480u) << "fired at the first due time";

    // Moving an armed timer earlier works as well.
    ExpiryRecorder second;
    Timer a(&second), b(&second);
    ASSERT_TRUE(a.Arm(4000));
    ASSERT_TRUE(b.Arm(2000));
    // Moves a from behind b to ahead of it: 4000 ms becomes 50 against b's 2000, so a has to
    // change its place in the heap.
    ASSERT_TRUE(a.Arm(50));
    ASSERT_TRUE(second.WaitForCount(2));
    EXPECT_EQ(second.Expiries()[0].timer, &a);
    EXPECT_TRUE(TimerThread::Get()->CheckHeap());
}

TEST(Timer, CancelTakesOnlyAnArmedTimerOff)
{
    ExpiryRecorder recorder;
    Timer idle(&recorder), cancelled(&recorder), kept(&recorder);
    idle.Cancel();  // never armed: nothing happens
    EXPECT_FALSE(idle.IsArmed());

    // Due 50 ms before kept, so if the cancel failed this timer would be the first one recorded.
    ASSERT_TRUE(cancelled.Arm(300));
    ASSERT_TRUE(kept.Arm(350));
    cancelled.Cancel();
    EXPECT_FALSE(cancelled.IsArmed());
    cancelled.Cancel();
    EXPECT_TRUE(kept.IsArmed());
    EXPECT_TRUE(TimerThread::Get()->CheckHeap());
    ASSERT_TRUE(recorder.WaitForCount(1));
    Sleep(100);
    const std::vector<ExpiryRecorder::Expiry> expiries = recorder.Expiries();
    ASSERT_EQ(expiries.size(), 1u);
    EXPECT_EQ(expiries[0].timer, &kept);
}

TEST(Timer, RefusesNegativeAndUnorderableIntervals)
{
    ExpiryRecorder recorder;
    Timer timer(&recorder);
    EXPECT_FALSE(timer.Arm(-5));
    EXPECT_FALSE(timer.Arm(-1));
    // This value and 0x7FFFFFFF below lie next to each other, one refused and one accepted, and so
    // pin down the limit.
    EXPECT_FALSE(timer.Arm(0x80000000LL)) << "2^31 ms would sort as already due";
    EXPECT_FALSE(timer.IsArmed());
    // A timer whose arms were all refused has the interval -1.
    EXPECT_EQ(timer.GetInterval(), -1);
    ASSERT_TRUE(timer.Arm(0x7FFFFFFF));
    EXPECT_TRUE(timer.IsArmed());
    EXPECT_FALSE(timer.Arm(-5));
    EXPECT_TRUE(timer.IsArmed()) << "a refused arm changed the timer";
    EXPECT_EQ(timer.GetInterval(), 0x7FFFFFFF);
    // Long enough for a timer wrongly sorted as overdue to fire.
    Sleep(50);
    EXPECT_EQ(recorder.Count(), 0u);
}

TEST(Timer, GetRemainingCountsDownToTheDueTime)
{
    Timer timer;
    // Starts at -1, so the 0 expected after the failing call must have been written by it.
    LONGLONG remaining = -1;
    EXPECT_FALSE(timer.GetRemaining(remaining)) << "never armed";
    EXPECT_EQ(remaining, 0);
    ASSERT_TRUE(timer.Arm(1000));
    EXPECT_TRUE(timer.GetRemaining(remaining));
    // The wide margin allows for a delay of up to half a second between the arm and the query.
    EXPECT_GT(remaining, 500);
    EXPECT_LE(remaining, 1000);
    ASSERT_TRUE(timer.Arm(10));
    Sleep(100);
    EXPECT_FALSE(timer.GetRemaining(remaining));
    EXPECT_EQ(remaining, 0);
}

namespace {

// Arms itself again from its own expiry until it has fired `times` times; cancels
// itself and a neighbour from inside its last expiry.
class RearmingTimer : public Timer
{
public:
    RearmingTimer(int times, Timer* neighbour) : m_times(times), m_neighbour(neighbour) {}
    void Expire() override
    {
        // Runs on the timer thread. With times = 3 the first two expiries arm the timer again and
        // the third does the cancelling.
        if (++fired < m_times) {
            // Arm stands first so that it is called whatever armedAgain holds. In the other order
            // one failure would short-circuit the later arms.
            armedAgain = Arm(10) && armedAgain;
        } else {
            Cancel();  // from inside its own expiry: must not wait for itself
            m_neighbour->Cancel();
            // Set last, so a test that sees it knows that both cancels have returned.
            done = true;
        }
    }
    std::atomic<int> fired{0};
    std::atomic<bool> armedAgain{true};
    std::atomic<bool> done{false};

private:
    int m_times;
    Timer* m_neighbour;
};

}  // namespace

TEST(Timer, ExpiryMayArmAndCancelTimers)
{
    ExpiryRecorder recorder;
    Timer neighbour(&recorder);
    ASSERT_TRUE(neighbour.Arm(5000));
    RearmingTimer timer(3, &neighbour);
    ASSERT_TRUE(timer.Arm(0));
    const ULONGLONG end = GetTickCount64() + 60000;
    while (!timer.done && GetTickCount64() < end)
        Sleep(5);
    ASSERT_TRUE(timer.done) << "the timer thread hung in a cancel from inside an expiry";
    // Time for a fourth expiry, or one of the neighbour, to show up if a cancel had not worked.
    Sleep(50);
    EXPECT_EQ(timer.fired, 3);
    EXPECT_TRUE(timer.armedAgain);
    EXPECT_FALSE(timer.IsArmed());
    EXPECT_FALSE(neighbour.IsArmed());
    EXPECT_EQ(recorder.Count(), 0u);
}

TEST(Timer, TimersArmedJustBeforeTheTickWrapFireAfterTheirInterval)
{
    // The tick count reads 50 ms before its wrap: one timer is due before it, one after.
    FakeTickScope ticks = FakeTickScope::Shifted(0xFFFFFFFFu - 50);
    ExpiryRecorder recorder;
    Timer afterWrap(&recorder), beforeWrap(&recorder);
    // Real time: the shift changes what the timers see, not GetTickCount64, which the recorder
    // also uses. The checks below therefore do not wrap.
    const ULONGLONG start = GetTickCount64();
    // The shifted count reads about 0xFFFFFFCD. Adding 150 wraps to 99, while the 20 of the next
    // timer gives 0xFFFFFFE1. A plain unsigned comparison would put this timer first and treat it
    // as overdue.
    ASSERT_TRUE(afterWrap.Arm(150));
    ASSERT_TRUE(beforeWrap.Arm(20));
    EXPECT_TRUE(TimerThread::Get()->CheckHeap());
    LONGLONG remaining = 0;
    EXPECT_TRUE(afterWrap.GetRemaining(remaining));
    EXPECT_GT(remaining, 100);

    ASSERT_TRUE(recorder.WaitForCount(2));
    const std::vector<ExpiryRecorder::Expiry> expiries = recorder.Expiries();
    EXPECT_EQ(expiries[0].timer, &beforeWrap);
    EXPECT_EQ(expiries[1].timer, &afterWrap);
    EXPECT_GE(Since(start, expiries[1].tick), 130u) << "the wrapped due time was taken as past";
    EXPECT_LT(Since(start, expiries[1].tick), 60000u) << "the due time was taken as a wrapped one";
}

namespace {

// An expiry that takes a while, as one running when the owner cancels at exit.
class SlowTimer : public Timer
{
public:
    void Expire() override
    {
        // Signalled on entry, and left is set 300 ms later. A Cancel that returns in between finds
        // left still false.
        entered.Set();
        Sleep(300);
        left = true;
    }
    EventHandle entered{true, false};
    std::atomic<bool> left{false};
};

// Arms itself again at once from every expiry.
class SelfRearmingTimer : public Timer
{
public:
    void Expire() override
    {
        ++fired;
        // The timer is due again before its own expiry has returned, so a Cancel that took it off
        // the heap just once could be undone by this arm.
        Arm(0);
    }
    std::atomic<int> fired{0};
};

}  // namespace

TEST(Timer, CancelFromAnotherThreadWaitsForTheRunningExpiry)
{
    SlowTimer timer;
    ASSERT_TRUE(timer.Arm(0));
    // Without this wait the cancel could come before the expiry had begun and would just take the
    // timer off the heap.
    ASSERT_EQ(timer.entered.Wait(3000), 1);
    timer.Cancel();
    EXPECT_TRUE(timer.left) << "Cancel returned while the expiry still ran";

    // Destroying it during its expiry waits likewise, so it is not freed under it.
    std::unique_ptr<SlowTimer> owned(new SlowTimer);
    ASSERT_TRUE(owned->Arm(0));
    ASSERT_EQ(owned->entered.Wait(60000), 1);
    // Points into the object, so it must not be read after the reset below.
    std::atomic<bool>* left = &owned->left;
    const ULONGLONG start = GetTickCount64();
    owned->Cancel();
    EXPECT_TRUE(left->load());
    // 200 and not 300, since part of the expiry's sleep may have passed before start was read.
    EXPECT_GE(GetTickCount64() - start, 200u);
    owned.reset();
}

TEST(Timer, CancelEndsATimerThatKeepsArmingItself)
{
    SelfRearmingTimer timer;
    ASSERT_TRUE(timer.Arm(0));
    const ULONGLONG end = GetTickCount64() + 60000;
    // Twenty expiries show that the timer really keeps itself going before it is cancelled.
    while (timer.fired < 20 && GetTickCount64() < end)
        Sleep(1);
    ASSERT_GE(timer.fired, 20);
    timer.Cancel();
    EXPECT_FALSE(timer.IsArmed());
    // Read after Cancel has returned; from here on the number must stand still.
    const int fired = timer.fired;
    Sleep(50);
    EXPECT_EQ(timer.fired, fired) << "fired after Cancel returned";
    EXPECT_TRUE(TimerThread::Get()->CheckHeap());
}

TEST(Timer, ArmAndCancelFromManyThreadsKeepTheHeapSound)
{
    ExpiryRecorder recorder;
    std::vector<std::unique_ptr<Timer>> timers;
    for (int i = 0; i < 40; ++i)
        timers.emplace_back(new Timer(&recorder));
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            for (int round = 0; round < 500; ++round) {
                // 7 and 40 share no factor, so a worker passes through all 40 timers in 40 rounds.
                // The workers start at 0, 10, 20 and 30 and so reach the same timers at different
                // rounds.
                Timer& t = *timers[(round * 7 + w * 10) % timers.size()];
                // A third of the steps cancel, shifted by worker. The others arm for 0 to 4 ms, so
                // timers expire while the heap is being changed.
                if ((round + w) % 3 == 0)
                    t.Cancel();
                else
                    t.Arm(round % 5);
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_TRUE(TimerThread::Get()->CheckHeap());
    // Some of the short timers may still be pending. The recorder is declared before the timers
    // and so outlives them.
    for (std::unique_ptr<Timer>& t : timers)
        t->Cancel();
    EXPECT_TRUE(TimerThread::Get()->CheckHeap());
}

TEST(TimerThreadUsers, LastUserStopsAndDeletesTheTimerThread)
{
    // This program builds no process objects: the users here are the only ones.
    ExpiryRecorder recorder;
    Timer timer(&recorder);
    HANDLE thread = nullptr;
    {
        TimerThreadUser first;    // built first, goes last
        TimerThreadLock lock;     // destroyed before the last user, as at exit
        {
            TimerThreadUser second;
            ASSERT_TRUE(timer.Arm(60000));
        }
        ASSERT_NE(TimerThread::Get(), nullptr) << "ended while a user was left";
        // Opened while a user still holds the timer thread, because Get() returns null after the
        // block. The handle stays valid for the check that the thread has ended.
        thread = OpenThread(SYNCHRONIZE, FALSE, TimerThread::Get()->GetThreadId());
        ASSERT_NE(thread, nullptr);
    }
    EXPECT_EQ(TimerThread::Get(), nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "the timer thread still runs";
    CloseHandle(thread);
    EXPECT_FALSE(timer.IsArmed()) << "a timer left in the deleted heap still counts as armed";
    // Must cope with there being no timer thread at all.
    timer.Cancel();

    // The next arm makes a new timer thread.
    ASSERT_TRUE(timer.Arm(0));
    EXPECT_TRUE(recorder.WaitForCount(1));
    EXPECT_NE(TimerThread::Get(), nullptr);
}
