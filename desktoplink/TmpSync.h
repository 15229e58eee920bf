// The transport's own small synchronisation wrappers: events named with narrow text, a
// recursive lock and a wait on several events, with 32-bit millisecond time-outs.
#pragma once

#include <windows.h>

#include "common/CriticalSection.h"
#include "common/EventHandle.h"

// The common event owner under narrow names and 32-bit millisecond time-outs.
class tmpEvent : private EventHandle
{
public:
    tmpEvent() : EventHandle(0) {}

    bool Create(bool manualReset, bool initiallySet) { return EventHandle::Create(manualReset, initiallySet); }
    // Opens the event when one of that name exists.
    bool Create(const char* name, bool manualReset, bool initiallySet);
    using EventHandle::Close;
    // FALSE while no event is held.
    using EventHandle::Set;
    using EventHandle::Reset;
    // A zero-time wait: consumes the signal of an auto-reset event.
    using EventHandle::IsSet;
    // 1 signalled (or abandoned), 0 time-out, -1 failure; INFINITE waits without limit.
    int Wait(DWORD timeoutMs) { return EventHandle::Wait(static_cast<LONGLONG>(timeoutMs)); }

    using EventHandle::GetHandle;

private:
    friend int tmpWaitForObjects(int count, tmpEvent* const* events, DWORD timeoutMs, bool alertable);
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
