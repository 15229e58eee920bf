// A test program that crashes on purpose, on a worker thread as the client's faults do:
// crash_check.sh runs it to prove that a crash in the suite's prefix prints a backtrace
// and ends the program at once, rather than waiting in the debugger for a time-out.
#include <gtest/gtest.h>

#include <thread>

namespace {

// Kept out of line and opaque to the optimiser, so the store happens and the backtrace
// names the function.
__attribute__((noipa)) void crash_probe_fault(int* volatile target)
{
    *target = 1;
}

} // namespace

TEST(CrashProbe, WriteThroughANullPointer)
{
    std::thread worker([] { crash_probe_fault(nullptr); });
    worker.join();
    ADD_FAILURE() << "the write through a null pointer did not crash";
}

TEST(CrashProbe, NeverReached)
{
    ADD_FAILURE() << "the program went on after its crash";
}
