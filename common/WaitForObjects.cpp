/*
 * Waits until one of several events is signalled or abandoned, and folds the platform's result
 * into one small signed number. Bad arguments and a failed wait both come back as -1.
 */
#include "common/WaitForObjects.h"

#include "common/EventHandle.h"

// A count of 4294967301 (2^32 + 5) therefore waits 5 ms.
DWORD WaitTimeoutFromMs(LONGLONG timeout)
{
    // -1 (both halves all ones) is no limit; anything else is taken as its low half.
    return timeout == -1 ? INFINITE : static_cast<DWORD>(static_cast<ULONGLONG>(timeout) & 0xFFFFFFFFu);
}

int WaitForObjects(int count, EventHandle* const* events, LONGLONG timeout, bool alertable)
{
    // Keeps the handle array below from being overrun.
    if (!events || count < 1 || count > MAXIMUM_WAIT_OBJECTS)
        return -1;
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    for (int i = 0; i < count; ++i) {
        if (!events[i])
            return -1;
        handles[i] = events[i]->GetHandle();
    }

    const DWORD result = WaitForMultipleObjectsEx(static_cast<DWORD>(count), handles, FALSE,
                                                  WaitTimeoutFromMs(timeout), alertable ? TRUE : FALSE);
    const DWORD n = static_cast<DWORD>(count);
    // With three events and result 2 this returns 3; adding 1 keeps 0 free for the time-out.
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
