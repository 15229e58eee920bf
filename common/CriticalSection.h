// Recursive lock that stays callable after destruction: process-wide locks are
// destroyed at exit while other global objects may still take them.
#pragma once

#include <windows.h>

class CriticalSection
{
public:
    CriticalSection();
    ~CriticalSection();

    // Both do nothing once the object has been destroyed.
    void Lock();
    void Unlock();

private:
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    CRITICAL_SECTION* m_section;  // heap-allocated; null once destroyed
    DWORD m_ownerThreadId;        // for diagnosis only; 0 while free
    LONG m_depth;                 // for diagnosis only
};

// Holds a CriticalSection for the lifetime of the guard.
class CriticalSectionGuard
{
public:
    explicit CriticalSectionGuard(CriticalSection& section) : m_section(section) { m_section.Lock(); }
    ~CriticalSectionGuard() { m_section.Unlock(); }

private:
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

    CriticalSection& m_section;
};
