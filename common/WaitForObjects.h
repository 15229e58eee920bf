// Wait for the first of 1 to 64 events.
#pragma once

#include <windows.h>

class EventHandle;

// timeout in ms as for EventHandle::Wait. Returns the index + 1 of the signalled
// (or abandoned) event, 0 on time-out, -2 when an I/O completion or APC ended an
// alertable wait, -1 on failure.
int WaitForObjects(int count, EventHandle* const* events, LONGLONG timeout, bool alertable);

// The platform time-out for a signed 64-bit millisecond count.
DWORD WaitTimeoutFromMs(LONGLONG timeout);
