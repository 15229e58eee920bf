/*
 * Starts, joins and closes worker threads by their handles, and converts between the small
 * priority scale and the Win32 values. A join that times out hands the open handle to the caller's
 * hung slot, where ReapHungThread polls it or WaitForHungThread waits for it, and both close it.
 */
#include "common/ThreadControl.h"

#include <process.h>

namespace vmo {

int PlatformThreadPriority(int p)
{
    if (p < -2)
        return THREAD_PRIORITY_IDLE;
    if (p > 2)
        return THREAD_PRIORITY_TIME_CRITICAL;
    static const int kPriorities[] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                                      THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL,
                                      THREAD_PRIORITY_HIGHEST};
    // p is -2 .. 2 here, so the index runs from 0 to 4; 0 picks the normal priority at index 2.
    return kPriorities[p + 2];
}

int ThreadPriorityFromPlatform(int platform)
{
    switch (platform) {
    case THREAD_PRIORITY_TIME_CRITICAL: return 100;
    case THREAD_PRIORITY_IDLE: return -100;
    case THREAD_PRIORITY_HIGHEST: return 2;
    case THREAD_PRIORITY_ABOVE_NORMAL: return 1;
    case THREAD_PRIORITY_BELOW_NORMAL: return -1;
    case THREAD_PRIORITY_LOWEST: return -2;
    default: return 0;
    }
}

HANDLE StartWorkerThread(unsigned(__stdcall* proc)(void*), void* arg, int p, DWORD& threadId)
{
    unsigned id = 0;
    // Suspended until the priority is set, so that Run never starts at the wrong one.
    const uintptr_t value = _beginthreadex(nullptr, 0, proc, arg, CREATE_SUSPENDED, &id);
    if (value == 0)
        return nullptr;
    HANDLE thread = reinterpret_cast<HANDLE>(value);
    // Stored before the resume, so that the new thread can already read its own id.
    threadId = id;
    if (p != 0)
        SetThreadPriority(thread, PlatformThreadPriority(p));
    ResumeThread(thread);
    return thread;
}

bool JoinWorkerThread(HANDLE& thread, HANDLE& hung, DWORD timeoutMs)
{
    // hung must be empty on entry, since a time-out overwrites it. Thread keeps to this by
    // refusing to start until the old one is reaped.
    const bool ended = WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
    if (ended)
        CloseHandle(thread);
    else
        hung = thread;
    thread = nullptr;
    return ended;
}

bool ReapHungThread(HANDLE& hung)
{
    if (!hung)
        return true;
    if (WaitForSingleObject(hung, 0) != WAIT_OBJECT_0)
        return false;
    CloseHandle(hung);
    hung = nullptr;
    return true;
}

void WaitForHungThread(HANDLE& hung)
{
    if (!hung)
        return;
    WaitForSingleObject(hung, INFINITE);
    CloseHandle(hung);
    hung = nullptr;
}

}  // namespace vmo
