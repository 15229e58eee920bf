// A test program that hangs on purpose: the test's thread waits for a worker that waits for
// a lock the test's thread holds. hang_check.sh runs it with a short case limit to prove
// that a hang ends the program soon, naming the test and where each thread waits.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

std::mutex g_held;

// Kept out of line, so the stacks name it.
__attribute__((noipa)) void hang_probe_wait_for_lock()
{
    std::lock_guard<std::mutex> guard(g_held);
}

} // namespace

TEST(HangProbe, AWorkerWaitsForALockItsJoinerHolds)
{
    std::lock_guard<std::mutex> guard(g_held);
    std::thread worker(hang_probe_wait_for_lock);
    worker.join();
    ADD_FAILURE() << "the deadlock ended";
}

TEST(HangProbe, NeverReached)
{
    ADD_FAILURE() << "the program went on after its hang";
}
