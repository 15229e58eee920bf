// Worker-thread base class: started suspended then resumed, with a manual-reset stop
// event that Run watches, an optional name under which the thread stands in the
// ThreadNameRegistry while it runs, and a stop with a time-out.
#pragma once

#include <windows.h>

#include "common/EventHandle.h"

class Thread
{
public:
    Thread();
    explicit Thread(const wchar_t* name);
    // Converted with the calling thread's ANSI code page.
    explicit Thread(const char* name);

    // The virtual operations stay in this order: derived thread classes rely on it.
    virtual ~Thread();
    // False while a thread handle is held, even when that thread has ended.
    virtual bool Start();
    // timeoutMs: INFINITE for no limit. Returns the object to idle even when the
    // thread does not end in time (the hang is logged).
    virtual void Stop(DWORD timeoutMs);
    // Stop without limit; calls Thread::Stop(DWORD) directly, never an override.
    virtual void Stop();
    virtual void SignalStop();
    // The thread body: returns once the stop event is set.
    virtual void Run() = 0;

    // Like Stop(timeoutMs), but keeps the handle and sets ok to false when the
    // thread does not end in time.
    void TryStop(DWORD timeoutMs, bool& ok);
    bool IsRunning();

    // p: -2 lowest .. 2 highest; below -2 idle, above 2 time-critical.
    void SetPriority(int p);
    // The stored value without a thread; else the platform priority read back
    // (100 time-critical, -100 idle).
    int GetPriority();

    // A diagnostic dump of this thread's stack to the log, switched by the DWORD values
    // "DumpThreadStackInfo" (on when absent) and "DumpThreadStackInfoCount" under keyPath
    // in HKEY_LOCAL_MACHINE: written when currentCount equals that count (defaultCount
    // when absent) or defaultCount is 0. The thread is suspended only while its stack is
    // read; the lines are logged after it runs again.
    void DumpThreadStackInfo(const char* keyPath, DWORD defaultCount, DWORD currentCount);

    DWORD GetThreadId() const { return m_threadId; }
    const wchar_t* GetName() const { return m_name; }

protected:
    static unsigned __stdcall ThreadProc(void* arg);

    int m_priority;
    EventHandle m_stopEvent;  // manual-reset
    HANDLE m_thread;          // null while no thread is held
    DWORD m_threadId;
    wchar_t* m_name;          // owned, or null

private:
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Init(const wchar_t* name);

    // A thread that did not end within a timed Stop: the destructor still waits for
    // it, so the object is never freed under its own running Run.
    HANDLE m_hungThread;
};
