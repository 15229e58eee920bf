// Ends the test process when a piece of work outlives its limit: a hang (a deadlock above
// all) must fail its test at once, not wait for the suite's time-out.
#pragma once

#include <windows.h>
#include <stdio.h>

#include <string>
#include <thread>

namespace testsupport {

class Watchdog
{
public:
    Watchdog() : m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Watchdog()
    {
        Disarm();
        CloseHandle(m_done);
    }

    // From now, the process ends with exit code 3 unless Disarm comes within limitMs.
    void Arm(const std::string& what, DWORD limitMs)
    {
        Disarm();
        ResetEvent(m_done);
        HANDLE done = m_done;
        m_thread = std::thread([done, what, limitMs] {
            if (WaitForSingleObject(done, limitMs) == WAIT_TIMEOUT) {
                fprintf(stderr, "watchdog: %s did not end within %lu ms\n", what.c_str(),
                        static_cast<unsigned long>(limitMs));
                fflush(stderr);
                TerminateProcess(GetCurrentProcess(), 3);
            }
        });
    }
    void Disarm()
    {
        SetEvent(m_done);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    HANDLE m_done;
    std::thread m_thread;
};

} // namespace testsupport
