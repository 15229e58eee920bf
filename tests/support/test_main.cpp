// Entry point of every test program. Test output is flushed line by line so a
// program that hangs under its time-out still shows how far it got.
#include <gtest/gtest.h>
#include <cstdio>

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
