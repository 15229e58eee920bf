// The console line: its form, characters the runtime's locale cannot hold, and the
// logger writing it to a redirected standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <memory>

#include "common/DebugLogger.h"
#include "common/DebugLoggerThread.h"
#include "common/LogConsole.h"
#include "logger_support.h"
#include "outputs_support.h"

namespace {

// Checks the console output first through the formatting and narrowing functions alone, then
// through a running logger whose lines land in a file. The logger test sets the level in a scratch
// registry key before DebugLogStart, prints while descriptor 1 is redirected, and reads the file
// only after the inner scope has flushed and restored the output. The date set here is fixed,
// since the line shows only the time of day.
SYSTEMTIME At(int h, int m, int s, int ms)
{
    SYSTEMTIME t = {};
    t.wYear = 2026;
    t.wMonth = 1;
    t.wDay = 2;
    t.wHour = static_cast<WORD>(h);
    t.wMinute = static_cast<WORD>(m);
    t.wSecond = static_cast<WORD>(s);
    t.wMilliseconds = static_cast<WORD>(ms);
    return t;
}

TEST(ConsoleLine, FieldsAndWidths)
{
    EXPECT_EQ(L"[09029] (01:02:03.004):{0x00AB} text\n",
              vmo::FormatConsoleLine(9029, At(1, 2, 3, 4), 0xAB, L"text", 4));
    // The widths are minimums: 0xAB is padded to four hex digits, while a longer thread id is
    // printed in full.
    EXPECT_EQ(L"[30000] (23:59:59.999):{0x12345678} \n",
              vmo::FormatConsoleLine(30000, At(23, 59, 59, 999), 0x12345678, L"", 0));
}

TEST(ConsoleLine, UnconvertibleCharactersBecomeQuestionMarksAndTheRestStays)
{
    // The literal is split because a hex escape takes every hex digit that follows, and 'b' and
    // 'c' are hex digits.
    const wchar_t text[] = L"a\x0416" L"b\x4E2D" L"c";
    EXPECT_EQ("a?b?c", vmo::NarrowForOutput(text, wcslen(text)));
}

// Standard output (descriptor 1 and the runtime's stdout) sent to a file for its life.
class RedirectedStdout
{
public:
    explicit RedirectedStdout(const std::wstring& path)
    {
        // Text already buffered must go to the old output before the descriptor changes; the
        // destructor flushes for the same reason.
        fflush(stdout);
        m_saved = _dup(1);
        int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0644);
        _dup2(fd, 1);
        _close(fd);
    }
    ~RedirectedStdout()
    {
        fflush(stdout);
        _dup2(m_saved, 1);
        _close(m_saved);
    }

private:
    int m_saved;
};

TEST(ConsoleThroughLogger, LinesOfTheConsoleLevelReachStandardOutput)
{
    loggertest::ScratchFolder folder;
    loggertest::ScratchKey key(L"Console");
    outputstest::RecordingEventLog eventLog;
    key.Key().SetDWORD(L"ConsoleLogLevel", 3);
    const std::wstring out = folder / L"stdout.txt";
    {
        std::unique_ptr<DebugLogger> logger(new DebugLogger);
        logger->SetEventLogApi(&eventLog);
        RedirectedStdout redirect(out);
        ASSERT_TRUE(DebugLogStart(L"ConsoleTest", key.Path().c_str(), 1, L""));
        DebugLogPrint(3, L"shown \x0416 and after");
        DebugLogPrint(4, L"too detailed");
        DebugLogPrintCode(5, 0x12345, L"always");
        DebugLogStop();
    }
    std::string text;
    for (char c : loggertest::ReadBytes(out))
        if (c != '\r')
            text += c;
    char tid[16];
    snprintf(tid, sizeof(tid), "{0x%04lX}", GetCurrentThreadId());
    EXPECT_NE(std::string::npos, text.find(std::string(tid) + " shown ? and after\n")) << text;
    EXPECT_EQ(0u, text.find("[30000] ("));
    EXPECT_EQ(std::string::npos, text.find("too detailed"));
    // The console shows the low 16 bits of a code: 0x12345 becomes 0x2345, which is 9029.
    EXPECT_NE(std::string::npos, text.find("[09029] (")) << text;
    EXPECT_NE(std::string::npos, text.find(" always\n"));
}

}  // namespace
