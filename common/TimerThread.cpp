/*
 * Serves timers from a binary min-heap of due times on one worker thread. Arming and removal
 * change the heap under m_heapLock, and arming also sets m_wake so that Run works out its wait
 * again. Run takes each due timer off the heap and calls its expiry with the lock released;
 * m_expiring, m_cancelling and m_expiryEnded let a Cancel on another thread wait for that expiry.
 * Users are counted process-wide, and the one that brings the count to zero destroys the thread.
 */
#include "common/TimerThread.h"

#include <new>

#include "common/DebugLogger.h"
#include "common/Timer.h"
#include "common/WaitForObjects.h"

namespace {

// Process-wide state; plain data, so it is valid before and after every global object.
TimerThread* volatile g_timerThread = nullptr;
TimerThreadLock* volatile g_timerThreadLock = nullptr;
volatile LONGLONG g_timerThreadUsers = 0;
volatile TimerTickSource g_tickSource = nullptr;

// Signed difference of the low halves: keeps the order across the wrap of the tick count.
inline LONG TickDiff(ULONGLONG a, ULONGLONG b)
{
    // With a = 5 and b = 0xFFFFFFFB the result is 10, so a counts as later although its number is
    // smaller. This holds only for times less than 2^31 ms apart, hence the limit on intervals in
    // Timer::Arm.
    return static_cast<LONG>(static_cast<DWORD>(a) - static_cast<DWORD>(b));
}

// Holds the process's timer-thread lock when there is one.
class TimerThreadLockGuard
{
public:
    // The global is read once, so that the lock and the unlock act on the same object.
    TimerThreadLockGuard() : m_lock(g_timerThreadLock)
    {
        if (m_lock)
            m_lock->Lock();
    }
    ~TimerThreadLockGuard()
    {
        if (m_lock)
            m_lock->Unlock();
    }

private:
    TimerThreadLock* m_lock;
};

}  // namespace

TimerTickSource SetTimerTickSource(TimerTickSource source)
{
    TimerTickSource previous = g_tickSource;
    g_tickSource = source;
    return previous ? previous : &GetTickCount;
}

DWORD TimerTickCount()
{
    // Copied first, because the source may be replaced between the test and the call.
    TimerTickSource source = g_tickSource;
    return source ? source() : GetTickCount();
}

TimerThread::TimerThread()
    : Thread("TimerThread"),
      m_heap(nullptr),
      m_count(0),
      m_capacity(0),
      m_growth(100),
      m_wake(false, false),
      m_expiring(nullptr),
      m_cancelling(nullptr),
      m_expiryEnded(true, true)
{
}

TimerThread::~TimerThread()
{
    // Run must have ended before the heap goes.
    Thread::Stop(INFINITE);
    {
        CriticalSectionGuard guard(m_heapLock);
        // Timers still armed may outlive the heap; they are marked as off it so that none keeps an
        // index into freed memory.
        for (size_t i = 1; i <= m_count; ++i) {
            At(i)->m_armed = false;
            At(i)->m_heapIndex = 0;
        }
        m_count = 0;
    }
    m_wake.Close();
    delete[] m_heap;
    m_heap = nullptr;
}

TimerThread* TimerThread::Get()
{
    return g_timerThread;
}

TimerThread* TimerThread::Create()
{
    // The test and the creation share one hold of the lock, so that two first arms do not make two
    // threads.
    TimerThreadLockGuard guard;
    if (!g_timerThread) {
        TimerThread* thread = new TimerThread;
        thread->Start();
        g_timerThread = thread;
    }
    return g_timerThread;
}

void TimerThread::Destroy()
{
    TimerThread* thread = nullptr;
    {
        TimerThreadLockGuard guard;
        thread = g_timerThread;
    }
    if (!thread)
        return;
    // Stopped outside the lock: an expiry that arms a timer meanwhile takes the lock
    // and still finds this thread, instead of waiting for it for good.
    thread->Thread::Stop(INFINITE);
    {
        TimerThreadLockGuard guard;
        g_timerThread = nullptr;
    }
    delete thread;
}

void TimerThread::Place(Timer* timer, size_t index)
{
    // Keeps the rule that the timer at place i stores i, by which removal and re-arming find a
    // timer without a search.
    At(index) = timer;
    timer->m_heapIndex = index;
}

void TimerThread::SiftUp(size_t index)
{
    // The parent of place i is i / 2: an entry at 5 is compared with 2 and then with 1. Equal due
    // times end the climb.
    while (index > 1) {
        const size_t parent = index / 2;
        Timer* child = At(index);
        Timer* above = At(parent);
        if (TickDiff(above->m_dueTime, child->m_dueTime) <= 0)
            break;
        Place(child, parent);
        Place(above, index);
        index = parent;
    }
}

void TimerThread::SiftDown(size_t index)
{
    for (;;) {
        size_t child = 2 * index;
        if (child > m_count)
            break;
        // Takes the earlier of the two children, since the one that moves up becomes the other's
        // parent. With six entries, place 3 has the single child 6.
        if (child + 1 <= m_count && TickDiff(At(child + 1)->m_dueTime, At(child)->m_dueTime) < 0)
            ++child;
        Timer* timer = At(index);
        Timer* below = At(child);
        if (TickDiff(timer->m_dueTime, below->m_dueTime) < 1)
            break;
        Place(below, index);
        Place(timer, child);
        index = child;
    }
}

void TimerThread::Grow()
{
    // The step grows with the heap: capacities run 100, 250, 525.
    const size_t capacity = m_capacity + m_growth;
    Timer** heap = new Timer*[capacity];  // throws on exhausted memory; the heap is unchanged then
    for (size_t i = 0; i < m_count; ++i)
        heap[i] = m_heap[i];
    delete[] m_heap;
    m_heap = heap;
    m_capacity = capacity;
    m_growth += capacity / 2;
}

bool TimerThread::Arm(Timer* timer, LONGLONG interval)
{
    CriticalSectionGuard guard(m_heapLock);
    // Room is made before the timer's fields change, so that an exception from Grow leaves the
    // timer and the heap as they were.
    if (!timer->m_armed && m_count == m_capacity)
        Grow();
    timer->m_interval = interval;
    timer->m_dueTime = static_cast<ULONGLONG>(TimerTickCount()) + static_cast<ULONGLONG>(interval);
    if (timer->m_armed) {
        // m_heapKey still holds the due time that fixed the present place. Moving from 5000 to
        // 3000 gives -2000, so the timer goes up.
        const LONG moved = TickDiff(timer->m_dueTime, timer->m_heapKey);
        if (moved > 0)
            SiftDown(timer->m_heapIndex);
        else if (moved < 0)
            SiftUp(timer->m_heapIndex);
    } else {
        ++m_count;
        Place(timer, m_count);
        timer->m_armed = true;
        SiftUp(m_count);
    }
    timer->m_heapKey = timer->m_dueTime;
    // Set even when the earliest due time is unchanged; Run then just works out its wait afresh.
    m_wake.Set();
    return true;
}

void TimerThread::RemoveLocked(Timer* timer)
{
    if (!timer->m_armed)
        return;
    const size_t index = timer->m_heapIndex;
    Timer* last = At(m_count);
    // The last entry fills the gap. When the timer is itself the last, this writes its index back,
    // so the index may be cleared only afterwards.
    Place(last, index);
    --m_count;
    timer->m_heapIndex = 0;
    timer->m_armed = false;
    if (last != timer) {
        // The moved entry may come from another branch and belong higher up. Removing 11 from 1,
        // 10, 2, 11, 12, 3 puts 3 below 10, and SiftUp then swaps them.
        const LONG moved = TickDiff(last->m_dueTime, timer->m_heapKey);
        if (moved > 0)
            SiftDown(index);
        else if (moved < 0)
            SiftUp(index);
    }
}

void TimerThread::Remove(Timer* timer)
{
    CriticalSectionGuard guard(m_heapLock);
    RemoveLocked(timer);
}

void TimerThread::Cancel(Timer* timer)
{
    for (;;) {
        {
            CriticalSectionGuard guard(m_heapLock);
            // Done again after each wait, because the timer may have been armed anew by then.
            RemoveLocked(timer);
            // From inside an expiry (this thread) waiting would never end.
            if (m_expiring != timer || GetCurrentThreadId() == m_threadId)
                return;
            m_cancelling = timer;
        }
        // Waits without the lock, which Run needs in order to finish the expiry and set the event.
        m_expiryEnded.Wait(-1);
    }
}

bool TimerThread::CheckHeap()
{
    CriticalSectionGuard guard(m_heapLock);
    for (size_t i = 1; i <= m_count; ++i) {
        if (At(i)->m_heapIndex != i)
            return false;
        if (i > 1 && TickDiff(At(i / 2)->m_dueTime, At(i)->m_dueTime) > 0)
            return false;
    }
    return true;
}

void TimerThread::Run()
{
    DebugLogPrint(4, L"[DEBUG] EVENTMSG=\"TimerThread thread started\"");
    EventHandle* events[2] = {&m_stopEvent, &m_wake};
    for (;;) {
        m_heapLock.Lock();
        DWORD now = TimerTickCount();
        while (m_count > 0 && TickDiff(At(1)->m_dueTime, now) <= 0) {
            Timer* timer = At(1);
            // Leaving the heap and becoming m_expiring happen under one hold of the lock, so a
            // Cancel finds the timer in one state or the other.
            RemoveLocked(timer);
            m_expiring = timer;
            m_expiryEnded.Reset();
            m_heapLock.Unlock();

            timer->Expire();  // may arm the timer again, cancel it, or delete it

            m_heapLock.Lock();
            // The expiry may have deleted the timer, so only its address is compared unless a
            // Cancel is waiting for it.
            if (m_cancelling == timer)
                RemoveLocked(timer);
            m_cancelling = nullptr;
            m_expiring = nullptr;
            m_expiryEnded.Set();
            // Read again, since the expiry may have taken long enough for more timers to fall due.
            now = TimerTickCount();
        }
        LONGLONG wait = -1;
        if (m_count > 0) {
            const LONG left = TickDiff(At(1)->m_dueTime, now);
            wait = left > 0 ? left : 0;
        }
        m_heapLock.Unlock();

        const int result = WaitForObjects(2, events, wait, false);
        // 0 is the time-out and 2 is m_wake; both go back to look at the heap.
        if (result == 0 || result == 2)
            continue;
        if (result == 1)
            DebugLogPrint(4, L"[DEBUG] EVENTMSG=\"TimerThread thread stopped\"");
        else
            DebugLogPrint(4, L"[DEBUG] EVENTMSG=\"TimerThread thread stopped due to unexpected event\"");
        return;
    }
}

TimerThreadUser::TimerThreadUser()
{
    InterlockedIncrement64(&g_timerThreadUsers);
}

TimerThreadUser::~TimerThreadUser()
{
    // The decrement returns the new count, so just the user that brings it to 0 calls Destroy.
    if (InterlockedDecrement64(&g_timerThreadUsers) == 0)
        TimerThread::Destroy();
}

TimerThreadLock::TimerThreadLock()
{
    g_timerThreadLock = this;
}

TimerThreadLock::~TimerThreadLock()
{
    // From here on the timer thread is made and deleted unguarded (the last user goes
    // on the exiting thread).
    if (g_timerThreadLock == this)
        g_timerThreadLock = nullptr;
}
