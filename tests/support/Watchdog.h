// Ends the test process when a piece of work outlives its limit: a hang (a deadlock above
// all) must fail its test at once, not wait for the suite's time-out. Before it ends the
// process it writes the call stack of every other thread to stderr, so the failure shows
// where each one waited.
#pragma once

#include <windows.h>

#include <string>
#include <thread>

namespace testsupport {

class Watchdog
{
public:
    Watchdog();
    ~Watchdog();

    // From now, the process ends with exit code 3 unless Disarm comes within limitMs.
    void Arm(const std::string& what, DWORD limitMs);
    void Disarm();

private:
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    HANDLE m_done;
    std::thread m_thread;
};

// The call stack of every thread of this process but the calling one, to stderr.
void WriteEveryThreadStack();

} // namespace testsupport
