// The diagnostic lines of Thread and ThreadNameRegistry, taken from the logger's sink.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/DebugLogger.h"
#include "common/DebugLoggerThread.h"
#include "common/Thread.h"
#include "threads_support.h"

namespace {

// Collects the texts sent to the logger's sink. Messages may arrive on another thread while the
// test reads, so m_texts is touched only under m_mutex.
class LogCapture : public DebugLogSink
{
public:
    void OnLogMessage(const wchar_t* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(text);
    }
    // Hands out a copy made under the lock, so a test can walk the lines while further messages
    // come in.
    std::vector<std::wstring> Texts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    size_t CountStartingWith(const std::wstring& prefix)
    {
        // Takes no lock of its own: Texts() locks m_mutex, which is not recursive, so a second
        // lock here would deadlock. A text shorter than the prefix compares unequal and is not
        // counted.
        size_t count = 0;
        for (const std::wstring& text : Texts())
            count += text.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return count;
    }

private:
    std::mutex m_mutex;
    std::vector<std::wstring> m_texts;
};

// Upper-case hex without prefix or leading zeros: 6700 gives 1A2C. Callers put the 0x in front.
std::wstring Hex(DWORD value)
{
    std::wostringstream text;
    text << std::uppercase << std::hex << value;
    return text.str();
}

// Runs the logger for the test with every text going to a capture.
class ThreadLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Called for its side effect: a process-wide registry must exist before the tests start
        // threads.
        ProcessThreadNames();
        // With a logger already in the process m_logger stays empty, and the reset in TearDown
        // does nothing.
        if (!DebugLogger::Process())
            m_logger.reset(new DebugLogger);
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        std::wostringstream path;
        path << temp << L"vmo-threads-" << GetCurrentProcessId() << L".log";
        m_path = path.str();
        DeleteFileW(m_path.c_str());  // left by an ended run of the same process id
        DebugLogSettings settings;
        settings.fileLevel = 1;
        wcsncpy(settings.logFilePath, m_path.c_str(), DebugLogSettings::kLogFilePathSize - 1);
        ASSERT_TRUE(DebugLogStart(settings));
        DebugLogSetSink(&m_capture);
    }
    void TearDown() override
    {
        // The sink goes first, since m_capture dies with the fixture. The file is deleted last,
        // after the log has stopped.
        DebugLogSetSink(nullptr);
        DebugLogStop();
        m_logger.reset();
        DeleteFileW(m_path.c_str());
    }

    LogCapture m_capture;
    std::unique_ptr<DebugLogger> m_logger;
    std::wstring m_path;
};

class WaitingThread : public Thread
{
public:
    void Run() override
    {
        started.Set();
        m_stopEvent.Wait(-1);
    }
    EventHandle started{true, false};
};

// Waits on the caller's event and not on m_stopEvent, so a stop request alone cannot end Run.
class IgnoringThread : public Thread
{
public:
    explicit IgnoringThread(EventHandle& release) : Thread("Ignoring"), m_release(release) {}
    void Run() override { m_release.Wait(-1); }

private:
    EventHandle& m_release;
};

}  // namespace

TEST_F(ThreadLogTest, ThreadsWriteTheirRegisterAndUnregisterLines)
{
    WaitingThread thread;
    ASSERT_TRUE(thread.Start());
    ASSERT_EQ(thread.started.Wait(5000), 1);
    const DWORD id = thread.GetThreadId();
    thread.Stop();
    // WaitingThread gives Thread no name, hence "Unnamed".
    const std::wstring fields = L", THREADID=0x" + Hex(id) + L", THREADNAME=\"Unnamed\"";
    EXPECT_EQ(m_capture.CountStartingWith(L"[DIAG] EVENT=Register_thread" + fields), 1u);
    EXPECT_EQ(m_capture.CountStartingWith(L"[DIAG] EVENT=Unregister_thread" + fields), 1u);

    // A stop with nothing to stop writes nothing.
    const size_t before = m_capture.Texts().size();
    WaitingThread idle;
    idle.Stop(100);
    idle.Stop();
    EXPECT_EQ(m_capture.Texts().size(), before);
}

TEST_F(ThreadLogTest, StopsThatTimeOutWriteTheirLines)
{
    // Declared before the thread, so it is destroyed after it: the thread holds only a reference.
    EventHandle release(true, false);
    IgnoringThread thread(release);
    ASSERT_TRUE(thread.Start());
    // The handle's value is unknown here, so the prefix ends just before it.
    const std::wstring id = L"Id=0x" + Hex(thread.GetThreadId()) + L", Handle=0x";

    // Starts as true, so a false afterwards must come from TryStop.
    bool ok = true;
    thread.TryStop(100, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(m_capture.CountStartingWith(L"Thread::Stop() - Timeout exceeded.  Thread not stopped. thread " + id),
              1u);

    thread.Stop(100);
    std::vector<std::wstring> texts = m_capture.Texts();
    const std::wstring hungPrefix = L"Thread::Stop() - hung thread " + id;
    size_t hung = 0;
    for (const std::wstring& text : texts) {
        if (text.compare(0, hungPrefix.size(), hungPrefix) == 0) {
            ++hung;
            // The expected ending has 16 characters. The matched prefix alone is longer, so the
            // subtraction cannot wrap.
            EXPECT_EQ(text.substr(text.size() - 16), L", timeout=100 ms") << std::string(text.begin(), text.end());
        }
    }
    EXPECT_EQ(hung, 1u);
    release.Set();
}
