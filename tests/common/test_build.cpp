/*
 * Passes when the running process reports a nonzero Windows process id.
 */
#include <gtest/gtest.h>
#include <windows.h>
TEST(Build, RunsUnderWindows) { EXPECT_NE(GetCurrentProcessId(), 0u); }
