#include "common/LogClock.h"

namespace vmo {

namespace {

class PlatformClock : public LogClock
{
public:
    DWORD Tick() override { return GetTickCount(); }
    void LocalTime(SYSTEMTIME& time) override { GetLocalTime(&time); }
};

}  // namespace

LogClock& LogClock::Platform()
{
    // Constant-initialised, so it is usable by global objects built before this file's.
    static PlatformClock clock;
    return clock;
}

}  // namespace vmo
