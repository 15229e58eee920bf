// The verbosity gate between the exports and the log writer, and the trace helpers.
#include "zqutil/ZqState.h"
#include "zqutil/ZqUtil.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace zq {
namespace {

// The cache is read once per process; whether it was read is kept apart from the value,
// so a stored -1 is a verbosity like any other.
std::atomic<int> g_verbosity{0};
std::atomic<bool> g_verbosityRead{false};

// The two trace switches, re-read at most once a minute.
constexpr DWORD SWITCH_REREAD_MS = 60000;
std::atomic<bool> g_switchesRead{false};
std::atomic<DWORD> g_switchesTime{0};
std::atomic<int> g_traceDetail{0};
std::atomic<int> g_traceLog{0};

// wvsprintf writes at most 1024 characters; the buffer leaves room beyond them.
constexpr size_t GATE_BUFFER = 1052;

int FormatAndTrace(const char* format, va_list args, int (*writer)(const char*))
{
    char text[GATE_BUFFER];
    wvsprintfA(text, format ? format : "", args);
    return writer(text);
}

// The verbosity while it is below minimum; else the text goes to writer, with its result.
int TraceAtVerbosity(int minimum, const char* format, va_list args, int (*writer)(const char*))
{
    const int verbosity = GetTranslatorLogVerbosity();
    if (verbosity < minimum)
        return verbosity;
    return FormatAndTrace(format, args, writer);
}

} // namespace

namespace state {
void ResetTraceGate()
{
    g_verbosityRead.store(false);
    g_verbosity.store(0);
    g_switchesRead.store(false);
    g_switchesTime.store(0);
    g_traceDetail.store(0);
    g_traceLog.store(0);
}
} // namespace state

int GetTranslatorLogVerbosity()
{
    if (!g_verbosityRead.load(std::memory_order_acquire)) {
        g_verbosity.store(GetConfigInt("zqwin", "TranslatorLogVerbosity", 0));
        g_verbosityRead.store(true, std::memory_order_release);
    }
    return g_verbosity.load();
}

void SetTranslatorLogVerbosity(int value)
{
    g_verbosity.store(value);
    g_verbosityRead.store(true, std::memory_order_release);
}

int TraceIfVerbose(int minimum, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = TraceAtVerbosity(minimum, format, args, Trace0);
    va_end(args);
    return r;
}

int RawTraceIfVerbose(int minimum, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = TraceAtVerbosity(minimum, format, args, Trace00);
    va_end(args);
    return r;
}

bool ReadTraceSwitches()
{
    DWORD now = GetTickCount();
    // Unsigned difference: correct across the tick count's wrap.
    if (!g_switchesRead.load() || now - g_switchesTime.load() > SWITCH_REREAD_MS) {
        g_traceDetail.store(GetConfigInt("General", "TraceDetail", 0));
        g_traceLog.store(GetConfigInt("General", "TraceLog", 0));
        g_switchesTime.store(now);
        g_switchesRead.store(true);
    }
    return g_traceDetail.load() != 0 || g_traceLog.load() != 0;
}

namespace {

// 0 while the switch (re-read when due) is off; else the text is traced, with its result.
int TraceIfSwitchedOn(const std::atomic<int>& traceSwitch, const char* format, va_list args)
{
    if (!ReadTraceSwitches() || traceSwitch.load() == 0)
        return 0;
    return FormatAndTrace(format, args, Trace0);
}

} // namespace

int TraceDetailPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = TraceIfSwitchedOn(g_traceDetail, format, args);
    va_end(args);
    return r;
}

int TraceLogPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = TraceIfSwitchedOn(g_traceLog, format, args);
    va_end(args);
    return r;
}

int SendTraceCopyData(HWND window, DWORD tag, const char* data, int length)
{
    // Exactly the text and one terminator: never bytes beyond what the caller gave.
    size_t n = (data != nullptr && length > 0) ? strnlen(data, static_cast<size_t>(length)) : 0;
    std::string text(data ? data : "", n);
    COPYDATASTRUCT copy;
    copy.dwData = tag;
    copy.cbData = static_cast<DWORD>(n + 1);
    copy.lpData = const_cast<char*>(text.c_str());
    SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
    return 0;
}

int TraceSourceMessage(const char* source, const char* format, va_list args)
{
    char buffer[TRACE_LINE_BUFFER];
    memset(buffer, 0, sizeof buffer);
    // The runtime's formatter writes at most 2048 characters; the zeroed buffer keeps the
    // terminator when it cuts.
    _vsnprintf(buffer + TRACE_MESSAGE_AT, TRACE_MESSAGE_MAX, format ? format : "", args);
    const char* text = ShapeSourceLine(buffer, source);
    return TraceIfVerbose(TRACE_EXPORT_MINIMUM, "%s", text);
}

} // namespace zq
