// The one process-wide thread that serves every Timer from a min-heap of due times.
// Made on the first Timer::Arm; stopped and deleted when the last TimerThreadUser goes.
#pragma once

#include <windows.h>

#include "common/CriticalSection.h"
#include "common/EventHandle.h"
#include "common/Thread.h"

class Timer;

// Source of the 32-bit millisecond tick count that timers run on (GetTickCount unless
// replaced). Returns the previous source; null restores GetTickCount.
typedef DWORD (WINAPI* TimerTickSource)(void);
TimerTickSource SetTimerTickSource(TimerTickSource source);
DWORD TimerTickCount();

class TimerThread : public Thread
{
public:
    TimerThread();
    ~TimerThread() override;

    void Run() override;

    // Takes an armed timer off the heap; leaves any other timer alone.
    void Remove(Timer* timer);
    // False when a timer's stored index differs from its place, or a parent is due
    // later than one of its children.
    bool CheckHeap();

    // The process's timer thread, or null before the first arm.
    static TimerThread* Get();

private:
    friend class Timer;
    friend class TimerThreadUser;

    // Heap operations; the caller holds m_heapLock.
    bool Arm(Timer* timer, LONGLONG interval);
    void RemoveLocked(Timer* timer);
    void SiftUp(size_t index);
    void SiftDown(size_t index);
    void Place(Timer* timer, size_t index);
    Timer*& At(size_t index) { return m_heap[index - 1]; }
    void Grow();
    // Remove, and from another thread also wait until an expiry of timer has ended.
    void Cancel(Timer* timer);

    static TimerThread* Create();
    static void Destroy();

    Timer** m_heap;
    size_t m_count;
    size_t m_capacity;
    size_t m_growth;
    CriticalSection m_heapLock;
    EventHandle m_wake;  // auto-reset

    // The timer whose expiry runs now (null between expiries), and an event that is
    // reset while it runs, so that a Cancel from another thread can wait for the end.
    // m_cancelling names a timer whose Cancel waits: arming it from its own expiry is
    // undone when that expiry ends, so the Cancel cannot be starved.
    Timer* m_expiring;
    Timer* m_cancelling;
    EventHandle m_expiryEnded;  // manual-reset
};

// One user of the timer thread: construction adds one to the process-wide use count,
// destruction takes one off; the last one stops and deletes the timer thread.
class TimerThreadUser
{
public:
    TimerThreadUser();
    ~TimerThreadUser();

private:
    TimerThreadUser(const TimerThreadUser&) = delete;
    TimerThreadUser& operator=(const TimerThreadUser&) = delete;
};

// The process's lock around making and deleting the timer thread. Build exactly one,
// among the process's global objects; once destroyed it neither locks nor unlocks.
class TimerThreadLock : public CriticalSection
{
public:
    TimerThreadLock();
    ~TimerThreadLock();
};
