// Helpers shared by the timer tests: an expiry recorder and a controllable tick count.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "common/Timer.h"
#include "common/TimerThread.h"

// Records every expiry it is told of, in order, with the tick and the thread.
class ExpiryRecorder : public TimerCallback
{
public:
    struct Expiry
    {
        Timer* timer;
        ULONGLONG tick;
        DWORD threadId;
    };

    void OnTimerExpired(Timer* timer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_expiries.push_back(Expiry{timer, GetTickCount64(), GetCurrentThreadId()});
    }
    std::vector<Expiry> Expiries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_expiries;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_expiries.size();
    }
    // Polls until count expiries are recorded or timeoutMs passes.
    bool WaitForCount(size_t count, DWORD timeoutMs = 60000)
    {
        const ULONGLONG end = GetTickCount64() + timeoutMs;
        while (Count() < count) {
            if (GetTickCount64() >= end)
                return false;
            Sleep(2);
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::vector<Expiry> m_expiries;
};

// The tick count the timers see: the real one plus an offset, or a frozen value.
struct FakeTicks
{
    static std::atomic<DWORD>& Offset()
    {
        static std::atomic<DWORD> offset(0);
        return offset;
    }
    static std::atomic<bool>& Frozen()
    {
        static std::atomic<bool> frozen(false);
        return frozen;
    }
    static std::atomic<DWORD>& FrozenValue()
    {
        static std::atomic<DWORD> value(0);
        return value;
    }
    static DWORD WINAPI Now()
    {
        return Frozen() ? FrozenValue().load() : GetTickCount() + Offset().load();
    }
};

// Installs the fake tick count for one test and restores the real one after it.
class FakeTickScope
{
public:
    // Real time, shifted so that the tick count now reads `now`.
    static FakeTickScope Shifted(DWORD now)
    {
        FakeTicks::Frozen() = false;
        FakeTicks::Offset() = now - GetTickCount();
        return FakeTickScope();
    }
    // Time stands at `now` until Set moves it.
    static FakeTickScope Frozen(DWORD now)
    {
        FakeTicks::FrozenValue() = now;
        FakeTicks::Frozen() = true;
        return FakeTickScope();
    }
    static void Set(DWORD now) { FakeTicks::FrozenValue() = now; }

    FakeTickScope(FakeTickScope&& other) noexcept : m_previous(other.m_previous) { other.m_previous = nullptr; }
    ~FakeTickScope()
    {
        if (m_previous)
            SetTimerTickSource(m_previous);
    }

private:
    FakeTickScope() : m_previous(SetTimerTickSource(&FakeTicks::Now)) {}
    FakeTickScope(const FakeTickScope&) = delete;
    FakeTickScope& operator=(const FakeTickScope&) = delete;

    TimerTickSource m_previous;
};

// Makes the timer thread look at the (moved) clock again.
inline void NudgeTimerThread()
{
    static Timer nudge;
    nudge.Arm(1000000000);  // far off, yet close enough to order against overdue timers
    nudge.Cancel();
}
