// Prints how late timers expire (1000 armed at once) and what one Arm costs with 10,
// 1000 and 100000 timers in the heap. An Arm moves a timer along one path of the heap,
// so its cost should grow like log n.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/BenchSupport.h"
#include "common/Timer.h"
#include "common/TimerThread.h"

namespace {

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Records when it expired, against when it was due.
class MeasuredTimer : public Timer
{
public:
    void ArmMeasured(LONGLONG interval, double ticksPerMs)
    {
        due = bench::Ticks() + static_cast<LONGLONG>(static_cast<double>(interval) * ticksPerMs);
        Arm(interval);
    }
    void Expire() override { expired = bench::Ticks(); }
    LONGLONG due = 0;
    volatile LONGLONG expired = 0;
};

void Lateness(double ticksPerUs)
{
    const size_t count = 1000;
    const double ticksPerMs = ticksPerUs * 1000;
    std::vector<std::unique_ptr<MeasuredTimer>> timers;
    std::mt19937 random(7);
    for (size_t i = 0; i < count; ++i)
        timers.emplace_back(new MeasuredTimer);
    for (size_t i = 0; i < count; ++i)
        timers[i]->ArmMeasured(10 + static_cast<LONGLONG>(random() % 1000), ticksPerMs);

    const ULONGLONG end = GetTickCount64() + 10000;
    for (;;) {
        size_t done = 0;
        for (const std::unique_ptr<MeasuredTimer>& t : timers)
            done += t->expired != 0 ? 1 : 0;
        if (done == count || GetTickCount64() > end)
            break;
        Sleep(20);
    }
    std::vector<double> lateMs;
    size_t missing = 0;
    for (const std::unique_ptr<MeasuredTimer>& t : timers) {
        if (t->expired == 0)
            ++missing;
        else
            lateMs.push_back(static_cast<double>(t->expired - t->due) / ticksPerMs);
    }
    std::printf("expiry lateness, %zu timers over 10..1010 ms: median %.2f ms, 99th percentile %.2f ms, "
                "max %.2f ms%s\n",
                count, Percentile(lateMs, 0.5), Percentile(lateMs, 0.99), Percentile(lateMs, 1.0),
                missing ? " (some never fired)" : "");
    std::printf("  (the tick count has a granularity of its own: a timer may look up to one tick early)\n");
}

// Holds the timer thread inside its expiry until released, so that the Arms measured
// meanwhile neither wake it nor meet it at the heap lock.
class BlockingTimer : public Timer
{
public:
    void Expire() override
    {
        entered.Set();
        release.Wait(-1);
    }
    EventHandle entered{true, false};
    EventHandle release{true, false};
};

// Median and 99th percentile of one Arm that moves an armed timer to a new random due
// time, with `size` timers in the heap, none of which falls due during the run, while
// the timer thread is held in an expiry.
void ArmCost(size_t size, double ticksPerUs, double* median, double* p99)
{
    std::mt19937 random(static_cast<unsigned>(size));
    std::vector<std::unique_ptr<Timer>> timers;
    timers.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        timers.emplace_back(new Timer);
        timers.back()->Arm(100000000 + static_cast<LONGLONG>(random() % 100000000));
    }
    BlockingTimer blocker;
    blocker.Arm(0);
    blocker.entered.Wait(-1);
    const size_t samples = 20000;
    std::vector<double> ns;
    ns.reserve(samples);
    for (size_t s = 0; s < samples; ++s) {
        Timer& t = *timers[random() % size];
        const LONGLONG interval = 100000000 + static_cast<LONGLONG>(random() % 100000000);
        const LONGLONG start = bench::Ticks();
        t.Arm(interval);
        ns.push_back(static_cast<double>(bench::Ticks() - start) * 1000.0 / ticksPerUs);
    }
    blocker.release.Set();
    *median = Percentile(ns, 0.5);
    *p99 = Percentile(ns, 0.99);
    if (!TimerThread::Get()->CheckHeap())
        std::printf("  heap check failed at size %zu\n", size);
}

// The platform's share of every Arm: setting an auto-reset event nobody waits on.
double SetEventCost(double ticksPerUs)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::vector<double> ns;
    for (int i = 0; i < 20000; ++i) {
        const LONGLONG start = bench::Ticks();
        SetEvent(event);
        ns.push_back(static_cast<double>(bench::Ticks() - start) * 1000.0 / ticksPerUs);
    }
    CloseHandle(event);
    return Percentile(ns, 0.5);
}

}  // namespace

int main()
{
    const double ticksPerUs = bench::TicksPerSecond() / 1e6;
    Lateness(ticksPerUs);

    double median = 0, p99 = 0;
    ArmCost(10, ticksPerUs, &median, &p99);  // warm-up: first use of the heap and the caches
    const size_t sizes[] = {10, 1000, 100000};
    double baseline = 0;
    for (size_t size : sizes) {
        ArmCost(size, ticksPerUs, &median, &p99);
        if (baseline == 0)
            baseline = median;
        std::printf("Arm with %6zu timers in the heap: median %8.0f ns, 99th percentile %8.0f ns, "
                    "%.2fx the 10-timer median (log2 n: %.1f)\n",
                    size, median, p99, median / baseline, std::log2(static_cast<double>(size)));
    }
    std::printf("  of which setting the wake event alone costs a median of %.0f ns\n", SetEventCost(ticksPerUs));
    return 0;
}
