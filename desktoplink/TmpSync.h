// The transport's own small synchronisation wrappers: events named with narrow text, a
// recursive lock and a wait on several events, with 32-bit millisecond time-outs.
#pragma once

#include <windows.h>

#include "common/CriticalSection.h"

class tmpEvent
{
public:
    tmpEvent();
    ~tmpEvent();

    bool Create(bool manualReset, bool initiallySet);
    // Opens the event when one of that name exists.
    bool Create(const char* name, bool manualReset, bool initiallySet);
    void Close();
    BOOL Set();
    BOOL Reset();
    // A zero-time wait: consumes the signal of an auto-reset event.
    bool IsSet();
    // 1 signalled (or abandoned), 0 time-out, -1 failure; INFINITE waits without limit.
    int Wait(DWORD timeoutMs);

    HANDLE GetHandle() const { return m_event; }

private:
    tmpEvent(const tmpEvent&) = delete;
    tmpEvent& operator=(const tmpEvent&) = delete;

    HANDLE m_event;  // null while none is held
};

class tmpCriticalSection
{
public:
    void Lock() { m_section.Lock(); }
    void Unlock() { m_section.Unlock(); }

private:
    CriticalSection m_section;
};

class tmpLockGuard
{
public:
    explicit tmpLockGuard(tmpCriticalSection& lock) : m_lock(lock) { m_lock.Lock(); }
    ~tmpLockGuard() { m_lock.Unlock(); }

private:
    tmpLockGuard(const tmpLockGuard&) = delete;
    tmpLockGuard& operator=(const tmpLockGuard&) = delete;
    tmpCriticalSection& m_lock;
};

// At most this many events in the array; one platform wait still takes at most 64.
const int kTmpWaitMaxEvents = 100;

// Index + 1 of the signalled (or abandoned) event, 0 on time-out, -2 when an I/O
// completion ended an alertable wait, -1 on failure.
int tmpWaitForObjects(int count, tmpEvent* const* events, DWORD timeoutMs, bool alertable);
