// The transport's worker-thread base class: a Thread (common/Thread.h) with a narrow
// name that registers nowhere and logs nothing, so the desktop link stays silent.
#pragma once

#include <windows.h>

#include "desktoplink/TmpSync.h"

class tmpThread
{
public:
    tmpThread();
    // Copied as given.
    explicit tmpThread(const char* name);

    // Same virtual operations, in the same order, as Thread's.
    virtual ~tmpThread();
    // False while a thread handle is held, or when the thread cannot be made.
    virtual bool Start();
    virtual void Stop(DWORD timeoutMs);
    // Stop without limit.
    virtual void Stop();
    virtual void SignalStop();
    // Returns once the stop event is set.
    virtual void Run() = 0;

    bool IsRunning();
    // p: -2 lowest .. 2 highest; below -2 idle, above 2 time-critical.
    void SetPriority(int p);
    int GetPriority();

protected:
    static unsigned __stdcall ThreadProc(void* arg);

    int m_priority;
    tmpEvent m_stopEvent;  // manual-reset
    HANDLE m_thread;
    DWORD m_threadId;
    char* m_name;  // owned, or null

private:
    tmpThread(const tmpThread&) = delete;
    tmpThread& operator=(const tmpThread&) = delete;

    void Init(const char* name);

    // A thread that outlived a timed Stop: the destructor still waits for it.
    HANDLE m_hungThread;
};
