// What every benchmark program measures with: the performance counter as seconds,
// milliseconds or raw ticks, the best time of a short job, the median of a set of rounds,
// the process's memory figures and a thread that keeps the peak of one of them.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace bench {

inline LONGLONG Ticks()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

inline double TicksPerSecond()
{
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    return frequency;
}

inline double Seconds()
{
    return static_cast<double>(Ticks()) / TicksPerSecond();
}

inline double Milliseconds()
{
    return 1000.0 * Seconds();
}

// Best time in seconds of one run of job: the repetitions are calibrated to about 20 ms a
// round (at most maxReps), then the fastest of five rounds counts.
template <typename Job>
double BestTimeOf(Job job, int maxReps = 1 << 20)
{
    int reps = 1;
    for (;;) {
        const double start = Seconds();
        for (int i = 0; i < reps; ++i)
            job();
        if (Seconds() - start > 0.02 || reps > maxReps)
            break;
        reps *= 2;
    }
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const double start = Seconds();
        for (int i = 0; i < reps; ++i)
            job();
        const double perRun = (Seconds() - start) / reps;
        if (perRun < best)
            best = perRun;
    }
    return best;
}

// The middle value (the mean of the two middle ones for an even count); 0 for none.
inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

inline PROCESS_MEMORY_COUNTERS_EX MemoryCounters()
{
    PROCESS_MEMORY_COUNTERS_EX c = {};
    c.cb = sizeof(c);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&c), sizeof(c));
    return c;
}

// Committed private memory; the page-file figure where the private one reads 0 (wine).
inline SIZE_T PrivateBytes()
{
    const PROCESS_MEMORY_COUNTERS_EX c = MemoryCounters();
    return c.PrivateUsage ? c.PrivateUsage : c.PagefileUsage;
}

inline SIZE_T WorkingSetBytes()
{
    return MemoryCounters().WorkingSetSize;
}

inline SIZE_T PeakPagefileBytes()
{
    return MemoryCounters().PeakPagefileUsage;
}

// Reads one memory figure every 2 ms on a thread of its own, from construction (or Restart)
// until Stop, and keeps the peak; Sample adds a reading from any thread.
class PeakSampler
{
public:
    explicit PeakSampler(SIZE_T (*read)()) : m_read(read), m_start(read()), m_peak(m_start) { Begin(); }
    ~PeakSampler() { Stop(); }

    // Stops, then samples again from a fresh first reading.
    void Restart()
    {
        Stop();
        m_start = m_read();
        m_peak = m_start;
        m_stop = false;
        Begin();
    }

    void Sample()
    {
        const SIZE_T now = m_read();
        SIZE_T seen = m_peak.load();
        while (now > seen && !m_peak.compare_exchange_weak(seen, now)) {
        }
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    SIZE_T Peak() const { return m_peak; }
    // Stops, then the peak's growth over the first reading.
    SIZE_T Growth()
    {
        Stop();
        return m_peak > m_start ? m_peak - m_start : 0;
    }

private:
    PeakSampler(const PeakSampler&) = delete;
    PeakSampler& operator=(const PeakSampler&) = delete;

    void Begin()
    {
        m_thread = std::thread([this]() {
            while (!m_stop) {
                Sample();
                Sleep(2);
            }
        });
    }

    SIZE_T (*m_read)();
    SIZE_T m_start;
    std::atomic<SIZE_T> m_peak;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace bench
