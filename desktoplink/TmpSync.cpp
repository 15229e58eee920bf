#include "desktoplink/TmpSync.h"

tmpEvent::tmpEvent() : m_event(nullptr) {}

tmpEvent::~tmpEvent()
{
    Close();
}

bool tmpEvent::Create(bool manualReset, bool initiallySet)
{
    Close();
    m_event = CreateEventA(nullptr, manualReset ? TRUE : FALSE, initiallySet ? TRUE : FALSE, nullptr);
    return m_event != nullptr;
}

bool tmpEvent::Create(const char* name, bool manualReset, bool initiallySet)
{
    if (!name)
        return false;
    Close();
    m_event = CreateEventA(nullptr, manualReset ? TRUE : FALSE, initiallySet ? TRUE : FALSE, name);
    return m_event != nullptr;
}

void tmpEvent::Close()
{
    if (m_event) {
        CloseHandle(m_event);
        m_event = nullptr;
    }
}

BOOL tmpEvent::Set()
{
    return m_event ? SetEvent(m_event) : FALSE;
}

BOOL tmpEvent::Reset()
{
    return m_event ? ResetEvent(m_event) : FALSE;
}

bool tmpEvent::IsSet()
{
    return m_event && WaitForSingleObject(m_event, 0) == WAIT_OBJECT_0;
}

int tmpEvent::Wait(DWORD timeoutMs)
{
    if (!m_event)
        return -1;
    switch (WaitForSingleObject(m_event, timeoutMs)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        return 1;
    case WAIT_TIMEOUT:
        return 0;
    default:
        return -1;
    }
}

int tmpWaitForObjects(int count, tmpEvent* const* events, DWORD timeoutMs, bool alertable)
{
    if (!events || count < 1 || count > kTmpWaitMaxEvents || count > MAXIMUM_WAIT_OBJECTS)
        return -1;
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    for (int i = 0; i < count; ++i) {
        if (!events[i] || !events[i]->GetHandle())
            return -1;
        handles[i] = events[i]->GetHandle();
    }
    const DWORD n = static_cast<DWORD>(count);
    const DWORD result = WaitForMultipleObjectsEx(n, handles, FALSE, timeoutMs, alertable ? TRUE : FALSE);
    if (result - WAIT_OBJECT_0 < n)
        return static_cast<int>(result - WAIT_OBJECT_0) + 1;
    if (result >= WAIT_ABANDONED_0 && result - WAIT_ABANDONED_0 < n)
        return static_cast<int>(result - WAIT_ABANDONED_0) + 1;
    if (result == WAIT_TIMEOUT)
        return 0;
    if (result == WAIT_IO_COMPLETION)
        return -2;
    return -1;
}
