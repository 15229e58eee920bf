// The print-cost loop that the logger benchmarks share: printing threads that time each
// DebugLogPrint of a typical line, pausing now and then as real callers do.
#pragma once

#include <windows.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "common/DebugLogger.h"

namespace bench {

// The counter ticks of every print from all threads, sorted; the logger must be started.
inline std::vector<LONGLONG> TimeConcurrentPrints(int threads, int printsPerThread)
{
    std::vector<std::vector<LONGLONG>> samples(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, printsPerThread, &samples] {
            samples[t].reserve(printsPerThread);
            for (int i = 0; i < printsPerThread; ++i) {
                const LONGLONG start = Ticks();
                DebugLogPrint(3, L"[BENCH] thread %d print %d of a typical line, value=%s", t, i, L"some text");
                samples[t].push_back(Ticks() - start);
                if ((i & 255) == 255)
                    Sleep(1);  // let the writer keep up
            }
        });
    for (std::thread& w : workers)
        w.join();
    std::vector<LONGLONG> all;
    for (const auto& s : samples)
        all.insert(all.end(), s.begin(), s.end());
    std::sort(all.begin(), all.end());
    return all;
}

}  // namespace bench
