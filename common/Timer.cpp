/*
 * Arms, cancels and queries a one-shot timer whose heap state is managed by the process-wide timer
 * thread. Arming creates that thread when needed; cancelling and querying only look for an
 * existing one.
 */
#include "common/Timer.h"

#include "common/TimerThread.h"

Timer::Timer() : Timer(nullptr) {}

Timer::Timer(TimerCallback* callback)
    : m_armed(false), m_dueTime(0), m_heapKey(0), m_heapIndex(0), m_callback(callback), m_interval(-1)
{
}

Timer::~Timer()
{
    Cancel();
}

bool Timer::Arm(LONGLONG interval)
{
    TimerThread* thread = TimerThread::Create();
    // Create returns the object even when its thread failed to start, hence the second test.
    if (!thread || !thread->IsRunning())
        return false;
    // Due times are ordered by their 32-bit difference: longer intervals would sort
    // as already due.
    if (interval < 0 || interval > 0x7FFFFFFF)
        return false;
    return thread->Arm(this, interval);
}

void Timer::Cancel()
{
    if (TimerThread* thread = TimerThread::Get())
        thread->Cancel(this);
}

bool Timer::GetRemaining(LONGLONG& remaining)
{
    TimerThread* thread = TimerThread::Get();
    if (thread)
        thread->m_heapLock.Lock();
    // The signed 32-bit difference survives the wrap: due at 0x10 with the tick at 0xFFFFFFF0
    // leaves 32 ms.
    const LONG left = static_cast<LONG>(static_cast<DWORD>(m_dueTime) - TimerTickCount());
    const bool ahead = m_interval >= 0 && left > 0;
    if (thread)
        thread->m_heapLock.Unlock();
    remaining = ahead ? left : 0;
    return ahead;
}

void Timer::Expire()
{
    if (m_callback)
        m_callback->OnTimerExpired(this);
}
