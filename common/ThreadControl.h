// The handle work that every worker-thread class shares: a start suspended at a priority,
// a timed join that keeps a thread which did not end for a later wait, and the priority
// scale. Nothing here logs or registers names: Thread does both, the desktop link's own
// thread class neither.
#pragma once

#include <windows.h>

namespace vmo {

// p: -2 lowest .. 2 highest; below -2 idle, above 2 time-critical.
int PlatformThreadPriority(int p);
// The platform priority on the same scale; 100 time-critical, -100 idle.
int ThreadPriorityFromPlatform(int platform);

// Runs proc(arg) on a new thread at priority p (the scale above); null on failure, with
// errno saying why.
HANDLE StartWorkerThread(unsigned(__stdcall* proc)(void*), void* arg, int p, DWORD& threadId);

// Waits up to timeoutMs for thread and leaves it null. A thread that did not end in time
// moves to hung, still open; returns false then.
bool JoinWorkerThread(HANDLE& thread, HANDLE& hung, DWORD timeoutMs);

// Closes the thread left by a timed join once it has ended: true when none is left.
bool ReapHungThread(HANDLE& hung);
// Waits without limit for the thread left by a timed join, then closes it.
void WaitForHungThread(HANDLE& hung);

}  // namespace vmo
