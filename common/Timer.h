// One-shot timer served by the process-wide TimerThread. Arming an armed timer moves
// its due time; the expiry runs on the timer thread, outside any lock.
#pragma once

#include <windows.h>

class Timer;
class TimerThread;

// Told by Timer's base expiry when a timer set up with it expires.
class TimerCallback
{
public:
    virtual ~TimerCallback() {}
    virtual void OnTimerExpired(Timer* timer) = 0;
};

class Timer
{
public:
    Timer();
    explicit Timer(TimerCallback* callback);
    // Cancels the timer (see Cancel).
    ~Timer();

    // interval in ms, 0 or more and below 2^31. Starts the timer thread on first use.
    // False for a negative interval or when the timer thread could not be started.
    bool Arm(LONGLONG interval);
    // Takes the timer off the heap when armed. Called on another thread while this
    // timer's expiry runs, it returns only after that expiry has ended.
    void Cancel();
    // Milliseconds left while the due time is ahead (true); else 0 and false.
    bool GetRemaining(LONGLONG& remaining);

    bool IsArmed() const { return m_armed; }
    LONGLONG GetInterval() const { return m_interval; }

    // Runs on the timer thread once the timer is off the heap, so it may arm it again.
    virtual void Expire();

private:
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    friend class TimerThread;

    // Heap fields: changed only under the timer thread's heap lock.
    bool m_armed;
    ULONGLONG m_dueTime;  // on the 32-bit tick count; ordered by 32-bit difference
    ULONGLONG m_heapKey;  // the due time under which the timer was last placed
    size_t m_heapIndex;   // 1-based; 0 when not in the heap
    TimerCallback* m_callback;
    LONGLONG m_interval;  // -1 until armed
};
