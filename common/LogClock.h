// Where the logger takes its time from: the millisecond tick count (settings re-read)
// and the local time (message stamps, file dates, the end-of-day timer). The platform
// clock unless a test puts its own in place.
#pragma once

#include <windows.h>

namespace vmo {

class LogClock
{
public:
    virtual ~LogClock() {}
    virtual DWORD Tick() = 0;
    virtual void LocalTime(SYSTEMTIME& time) = 0;

    // The platform's tick count and local time.
    static LogClock& Platform();
};

}  // namespace vmo
