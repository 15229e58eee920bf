// The transport's own thread and wait wrappers: the results its receiver relies on.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>

#include "desktoplink/IPCSharedMemory.h"
#include "desktoplink/TmpSync.h"
#include "desktoplink/TmpThread.h"

namespace {

class WaitingThread : public tmpThread
{
public:
    std::atomic<int> runs{0};

protected:
    void Run() override
    {
        ++runs;
        m_stopEvent.Wait(INFINITE);
    }
};

}  // namespace

TEST(TmpSync, WaitResults)
{
    tmpEvent a, b, unopened;
    ASSERT_TRUE(a.Create(false, false));
    ASSERT_TRUE(b.Create(true, true));
    tmpEvent* both[] = {&a, &b};
    EXPECT_EQ(tmpWaitForObjects(2, both, 0, false), 2);
    EXPECT_TRUE(a.Set());
    EXPECT_EQ(tmpWaitForObjects(2, both, 0, false), 1);  // the lowest signalled index wins
    EXPECT_EQ(tmpWaitForObjects(2, both, 0, false), 2);  // a was auto-reset
    b.Reset();
    EXPECT_EQ(tmpWaitForObjects(2, both, 10, false), 0);
    tmpEvent* withUnopened[] = {&a, &unopened};
    EXPECT_EQ(tmpWaitForObjects(2, withUnopened, 0, false), -1);
    EXPECT_EQ(tmpWaitForObjects(0, both, 0, false), -1);
    EXPECT_EQ(tmpWaitForObjects(65, both, 0, false), -1);  // the platform's limit
    EXPECT_EQ(unopened.Wait(0), -1);
    EXPECT_FALSE(unopened.Set());

    EXPECT_EQ(a.Wait(0), 0);
    a.Set();
    EXPECT_TRUE(a.IsSet());
    EXPECT_FALSE(a.IsSet());  // consumed
}

TEST(TmpSync, NamedEventsOpenTheExistingOne)
{
    const std::string name = MakeGuidString();
    tmpEvent first, second;
    ASSERT_TRUE(first.Create(name.c_str(), false, false));
    ASSERT_TRUE(second.Create(name.c_str(), true, true));  // opened: its own flags do not apply
    EXPECT_EQ(second.Wait(0), 0);
    first.Set();
    EXPECT_EQ(second.Wait(0), 1);
    EXPECT_EQ(first.Wait(0), 0);  // auto-reset, consumed through the other handle
    EXPECT_FALSE(first.Create(nullptr, false, false));
}

TEST(TmpThread, StartStopAndPriority)
{
    WaitingThread thread;
    EXPECT_FALSE(thread.IsRunning());
    thread.SetPriority(1);
    EXPECT_EQ(thread.GetPriority(), 1);
    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.Start());  // one thread at a time
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(thread.GetPriority(), 1);
    thread.SetPriority(5);
    EXPECT_EQ(thread.GetPriority(), 100);
    thread.Stop(5000);
    EXPECT_FALSE(thread.IsRunning());
    ASSERT_TRUE(thread.Start());  // the stop event is reset on start
    Sleep(50);
    EXPECT_TRUE(thread.IsRunning());
    thread.Stop();
    EXPECT_EQ(thread.runs.load(), 2);
}

TEST(GuidNames, MadeInTheLinkForm)
{
    const std::string a = MakeGuidString(), b = MakeGuidString();
    EXPECT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_of("ABCDEF{}"), std::string::npos);
}
