/*
 * Creates named events and waits on several at once, passing the work to the platform and to the
 * common wait.
 */
#include "desktoplink/TmpSync.h"

#include "common/WaitForObjects.h"

bool tmpEvent::Create(const char* name, bool manualReset, bool initiallySet)
{
    if (!name)
        return false;
    // The event held so far goes first, so a failed create leaves none.
    Close();
    m_event = CreateEventA(nullptr, manualReset ? TRUE : FALSE, initiallySet ? TRUE : FALSE, name);
    return m_event != nullptr;
}

int tmpWaitForObjects(int count, tmpEvent* const* events, DWORD timeoutMs, bool alertable)
{
    // MAXIMUM_WAIT_OBJECTS is 64 and sizes the array below, so a count of 65 ends here with -1.
    if (!events || count < 1 || count > kTmpWaitMaxEvents || count > MAXIMUM_WAIT_OBJECTS)
        return -1;
    EventHandle* common[MAXIMUM_WAIT_OBJECTS];
    for (int i = 0; i < count; ++i) {
        // An event never created fails here rather than in the platform wait.
        if (!events[i] || !events[i]->GetHandle())
            return -1;
        common[i] = events[i];
    }
    return WaitForObjects(count, common, static_cast<LONGLONG>(timeoutMs), alertable);
}
