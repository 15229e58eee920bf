// The device-access worker's thread class, and the message-pumping wait that every wait
// of the device-access client uses: a thread that owns windows (or a single-threaded
// apartment) must keep dispatching while it waits.
#pragma once

#include <windows.h>

#include "common/CriticalSection.h"
#include "common/Thread.h"

// Waits for the first of count handles (at most MAXIMUM_WAIT_OBJECTS - 1) for timeoutMs
// (INFINITE: no limit), dispatching posted and sent messages, timers and painting
// meanwhile; keyboard and mouse input waits for the thread's own loop, and a quit request
// is posted again when the wait ends. Index of the signalled (or abandoned) handle plus
// one, 0 on time-out, -1 on failure, -2 on an I/O completion.
int PumpingWait(int count, const HANDLE* handles, DWORD timeoutMs);

class ThreadEx : public Thread
{
public:
    ThreadEx() {}
    explicit ThreadEx(const wchar_t* name) : Thread(name) {}

    // Sets the stop event and waits for the thread with the pumping wait.
    void Stop(DWORD timeoutMs) override;
    using Thread::Stop;

    HANDLE GetThreadHandle() const { return m_thread; }

protected:
    // For a destructor that runs on the worker itself: gives up the handle so that no
    // stop waits for the thread that is running it.
    void DetachIfCurrent();

private:
    CriticalSection m_handleLock;  // over taking and closing m_thread by the stops
};
