/*
 * Wraps a Win32 event so that at most one handle is held and it is closed exactly once. Creating
 * or opening first closes the handle held before, so after a failed call the object is empty.
 */
#include "common/EventHandle.h"

#include "common/WaitForObjects.h"

EventHandle::EventHandle(int) : m_event(nullptr) {}

EventHandle::EventHandle(bool manualReset, bool initiallySet) : m_event(nullptr)
{
    Create(manualReset, initiallySet);
}

EventHandle::EventHandle(const wchar_t* name, bool manualReset, bool initiallySet)
    : m_event(nullptr)
{
    Create(name, manualReset, initiallySet);
}

EventHandle::~EventHandle()
{
    Close();
}

bool EventHandle::Create(bool manualReset, bool initiallySet)
{
    Close();
    m_event = CreateEventW(nullptr, manualReset ? TRUE : FALSE, initiallySet ? TRUE : FALSE, nullptr);
    return m_event != nullptr;
}

bool EventHandle::Create(const wchar_t* name, bool manualReset, bool initiallySet)
{
    // A null name is refused before Close, so the event already held stays usable.
    if (!name)
        return false;
    Close();
    // Opens the existing event when one of that name exists.
    m_event = CreateEventW(nullptr, manualReset ? TRUE : FALSE, initiallySet ? TRUE : FALSE, name);
    return m_event != nullptr;
}

bool EventHandle::Open(const wchar_t* name)
{
    if (!name)
        return false;
    Close();
    m_event = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
    return m_event != nullptr;
}

void EventHandle::Close()
{
    if (m_event) {
        CloseHandle(m_event);
        // Cleared so that the destructor or a second Close does not close the same handle again.
        m_event = nullptr;
    }
}

BOOL EventHandle::Set()
{
    return SetEvent(m_event);
}

BOOL EventHandle::Reset()
{
    return ResetEvent(m_event);
}

bool EventHandle::IsSet()
{
    return WaitForSingleObject(m_event, 0) == WAIT_OBJECT_0;
}

int EventHandle::Wait(LONGLONG timeout)
{
    switch (WaitForSingleObject(m_event, WaitTimeoutFromMs(timeout))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        return 1;
    case WAIT_TIMEOUT:
        return 0;
    // WAIT_FAILED ends here, as when no event is held, so callers must not treat every non-zero
    // result as signalled.
    default:
        return -1;
    }
}
