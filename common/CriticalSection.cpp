/*
 * Keeps a CRITICAL_SECTION behind a pointer that the destructor clears before deleting it; Lock
 * and Unlock test that pointer first, and change owner and depth only while holding the section.
 */
#include "common/CriticalSection.h"

#include <new>

CriticalSection::CriticalSection()
    : m_section(new CRITICAL_SECTION), m_ownerThreadId(0), m_depth(0)
{
    InitializeCriticalSection(m_section);
}

CriticalSection::~CriticalSection()
{
    CRITICAL_SECTION* section = m_section;
    m_section = nullptr;
    m_ownerThreadId = 0;
    m_depth = 0;
    if (section) {
        DeleteCriticalSection(section);
        delete section;
    }
}

void CriticalSection::Lock()
{
    if (!m_section)
        return;
    EnterCriticalSection(m_section);
    m_ownerThreadId = GetCurrentThreadId();
    ++m_depth;
}

void CriticalSection::Unlock()
{
    if (!m_section)
        return;
    // A depth of 1 before the decrement marks the outermost release.
    if (m_depth-- == 1)
        m_ownerThreadId = 0;
    LeaveCriticalSection(m_section);
}
