// The timer heap against a simple model, on a frozen tick count that the test moves.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "common/Timer.h"
#include "common/TimerThread.h"
#include "timers_support.h"

namespace {

// Moves the frozen clock to `now` and checks that exactly the timers due by then, and
// not yet fired, fire, in the order of their due times. due: offset from the start of
// each timer, -1 when not armed; fired entries are set to -1.
void AdvanceAndCheck(DWORD base, LONGLONG offset, std::vector<LONGLONG>& due,
                     const std::vector<std::unique_ptr<Timer>>& timers, ExpiryRecorder& recorder)
{
    std::map<Timer*, size_t> indexOf;
    for (size_t i = 0; i < timers.size(); ++i)
        indexOf[timers[i].get()] = i;
    size_t expected = 0;
    for (LONGLONG d : due)
        if (d >= 0 && d <= offset)
            ++expected;

    const size_t before = recorder.Count();
    FakeTickScope::Set(static_cast<DWORD>(base + offset));
    NudgeTimerThread();
    ASSERT_TRUE(recorder.WaitForCount(before + expected)) << "at +" << offset;
    Sleep(30);
    const std::vector<ExpiryRecorder::Expiry> all = recorder.Expiries();
    ASSERT_EQ(all.size(), before + expected) << "timers fired before their due time, at +" << offset;

    LONGLONG previous = -1;
    for (size_t k = before; k < all.size(); ++k) {
        const size_t i = indexOf.at(all[k].timer);
        ASSERT_GE(due[i], 0) << "timer " << i << " fired though not armed";
        EXPECT_LE(due[i], offset);
        EXPECT_GE(due[i], previous) << "out of order at +" << offset;
        previous = due[i];
        due[i] = -1;
        EXPECT_FALSE(timers[i]->IsArmed());
    }
    EXPECT_TRUE(TimerThread::Get()->CheckHeap());
}

class TimerModel : public ::testing::TestWithParam<unsigned>
{
};

}  // namespace

TEST_P(TimerModel, RandomArmRearmAndCancelMatchTheModel)
{
    // Close below the wrap, so that the due times lie on both sides of it.
    const DWORD base = 0xFFFFFFFFu - 60000;
    FakeTickScope ticks = FakeTickScope::Frozen(base);
    ExpiryRecorder recorder;
    const size_t count = 50;
    std::vector<std::unique_ptr<Timer>> timers;
    for (size_t i = 0; i < count; ++i)
        timers.emplace_back(new Timer(&recorder));
    std::vector<LONGLONG> due(count, -1);

    std::mt19937 random(GetParam());
    for (int step = 0; step < 3000; ++step) {
        const size_t i = random() % count;
        if (random() % 3 != 0) {
            const LONGLONG interval = 1 + static_cast<LONGLONG>(random() % 120000);
            ASSERT_TRUE(timers[i]->Arm(interval));
            due[i] = interval;  // the clock stands still: due = interval
        } else {
            timers[i]->Cancel();
            due[i] = -1;
        }
        ASSERT_TRUE(TimerThread::Get()->CheckHeap()) << "seed " << GetParam() << " step " << step;
        for (size_t j = 0; j < count; ++j)
            ASSERT_EQ(timers[j]->IsArmed(), due[j] >= 0) << "timer " << j << " step " << step;
    }
    ASSERT_EQ(recorder.Count(), 0u) << "fired while the clock stood still";

    for (LONGLONG offset : {20000LL, 60000LL, 60001LL, 90000LL, 120001LL})
        AdvanceAndCheck(base, offset, due, timers, recorder);
    for (size_t i = 0; i < count; ++i)
        EXPECT_FALSE(timers[i]->IsArmed());
}

INSTANTIATE_TEST_SUITE_P(, TimerModel, ::testing::Values(1u, 20240601u, 0xC0FFEEu));

TEST(TimerHeap, GrowsPastSeveralCapacitiesAndKeepsItsOrder)
{
    // 600 timers pass the heap's capacities of 100, 250 and 525.
    const DWORD base = 1000;
    FakeTickScope ticks = FakeTickScope::Frozen(base);
    ExpiryRecorder recorder;
    const size_t count = 600;
    std::vector<std::unique_ptr<Timer>> timers;
    std::vector<LONGLONG> due(count, -1);
    for (size_t i = 0; i < count; ++i) {
        timers.emplace_back(new Timer(&recorder));
        due[i] = static_cast<LONGLONG>((count - i) * 10);  // armed latest first
        ASSERT_TRUE(timers[i]->Arm(due[i]));
    }
    ASSERT_TRUE(TimerThread::Get()->CheckHeap());
    // Cancel every third one, move every fifth one earlier.
    for (size_t i = 0; i < count; i += 3) {
        timers[i]->Cancel();
        due[i] = -1;
    }
    for (size_t i = 1; i < count; i += 5) {
        due[i] = static_cast<LONGLONG>(i) * 10 + 5;
        ASSERT_TRUE(timers[i]->Arm(due[i]));
    }
    ASSERT_TRUE(TimerThread::Get()->CheckHeap());

    AdvanceAndCheck(base, 3000, due, timers, recorder);
    AdvanceAndCheck(base, 6005, due, timers, recorder);
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(due[i], -1) << i;
}
