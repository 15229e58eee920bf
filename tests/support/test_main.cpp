// Entry point of every test program. Test output is flushed line by line so a
// program that hangs under its time-out still shows how far it got. With
// VMO_TEST_CASE_LIMIT_S set (the suite sets it a little below the program's time-out),
// a test that runs longer ends the program with the stacks of its threads, so a hang
// shows where it waits instead of only the name of the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/Watchdog.h"

namespace {

class CaseLimit : public ::testing::EmptyTestEventListener
{
public:
    explicit CaseLimit(DWORD limitMs) : m_limitMs(limitMs) {}
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        m_watchdog.Arm(std::string(test.test_suite_name()) + "." + test.name(), m_limitMs);
    }
    void OnTestEnd(const ::testing::TestInfo&) override { m_watchdog.Disarm(); }

private:
    const DWORD m_limitMs;
    testsupport::Watchdog m_watchdog;
};

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    const char* limit = std::getenv("VMO_TEST_CASE_LIMIT_S");
    const long seconds = limit ? std::strtol(limit, nullptr, 10) : 0;
    if (seconds > 0)
        ::testing::UnitTest::GetInstance()->listeners().Append(new CaseLimit(static_cast<DWORD>(seconds) * 1000));
    return RUN_ALL_TESTS();
}
