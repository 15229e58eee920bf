#include "device/ThreadEx.h"

#include "common/CriticalSection.h"
#include "common/DebugLogger.h"
#include "common/KeptQuit.h"

namespace {

// What the wait dispatches: posted and sent messages, timers and painting. Input stays
// queued for the thread's own loop, which translates it (accelerators, dialog keys) and
// runs the command it gives once the wait is over; dispatched here it would be lost, or
// run inside the wait.
const DWORD WAKE_MASK = QS_POSTMESSAGE | QS_ALLPOSTMESSAGE | QS_HOTKEY | QS_TIMER | QS_PAINT | QS_SENDMESSAGE;
const UINT PEEK_FILTER = PM_QS_POSTMESSAGE | PM_QS_PAINT | PM_QS_SENDMESSAGE;

// The result of a wait on n handles as PumpingWait gives it; n + 1 for queued messages.
int ResultOf(DWORD result, DWORD n)
{
    if (result < WAIT_OBJECT_0 + n)
        return static_cast<int>(result - WAIT_OBJECT_0) + 1;
    if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + n)
        return static_cast<int>(result - WAIT_ABANDONED_0) + 1;
    if (result == WAIT_TIMEOUT)
        return 0;
    if (result == WAIT_IO_COMPLETION)
        return -2;
    if (result == WAIT_OBJECT_0 + n)
        return static_cast<int>(n) + 1;
    return -1;
}

} // namespace

int PumpingWait(int count, const HANDLE* handles, DWORD timeoutMs)
{
    if (count < 1 || count >= MAXIMUM_WAIT_OBJECTS || !handles)
        return -1;
    const DWORD n = static_cast<DWORD>(count);
    const DWORD start = GetTickCount();
    DWORD remaining = timeoutMs;
    // A quit belongs to the loop that owns this wait: it is posted again when the wait ends.
    KeptQuit quit;
    for (;;) {
        const int result = ResultOf(MsgWaitForMultipleObjectsEx(n, handles, remaining, WAKE_MASK, MWMO_INPUTAVAILABLE), n);
        if (result != count + 1)
            return result;

        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PEEK_FILTER))
            if (!quit.Take(msg))
                DispatchMessageW(&msg);
        if (timeoutMs != INFINITE) {
            const DWORD elapsed = GetTickCount() - start;
            if (elapsed >= timeoutMs) {
                // A message may have run longer than the wait (a box the user reads): a
                // handle signalled meanwhile is no time-out.
                return ResultOf(WaitForMultipleObjects(n, handles, FALSE, 0), n);
            }
            remaining = timeoutMs - elapsed;
        }
    }
}

void ThreadEx::Stop(DWORD timeoutMs)
{
    // Each stop waits on a handle of its own: a stop that a dispatched message makes
    // meanwhile, or another thread's, closes the shared one, and its value is then given
    // out again to whatever is opened next.
    HANDLE thread = nullptr;
    HANDLE own = nullptr;
    {
        CriticalSectionGuard guard(m_handleLock);
        thread = m_thread;
        if (!thread)
            return;
        if (!DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &own, SYNCHRONIZE, FALSE, 0))
            own = nullptr;
    }
    m_stopEvent.Set();
    HANDLE waitOn = own ? own : thread;
    const int waited = PumpingWait(1, &waitOn, timeoutMs);
    if (own)
        CloseHandle(own);
    CriticalSectionGuard guard(m_handleLock);
    // Only the stop that still finds the thread it waited for lets go of it; another has
    // already closed it, and perhaps started the next one.
    const bool stillHeld = m_thread == thread && (waited != 1 || WaitForSingleObject(m_thread, 0) == WAIT_OBJECT_0);
    if (!stillHeld)
        return;
    if (waited != 1) {
        DebugLogPrint(1, L"ThreadEx::Stop() - hung thread Id=0x%X, Handle=0x%lX, timeout=%d ms", m_threadId,
                      static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(m_thread)), static_cast<int>(timeoutMs));
        // The thread still runs this object's Run: the base keeps it so that the object
        // is not freed under it.
        Thread::Stop(0);
        return;
    }
    CloseHandle(m_thread);
    m_thread = nullptr;
}

void ThreadEx::DetachIfCurrent()
{
    CriticalSectionGuard guard(m_handleLock);
    if (m_thread && m_threadId == GetCurrentThreadId()) {
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
}
