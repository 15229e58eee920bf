// The trace log: its name, the per-line open with retries and notes, and the own writers.
#include "zqutil/FileOps.h"
#include "zqutil/ZqState.h"
#include "zqutil/ZqUtil.h"

#include <cstring>

namespace zq {
namespace {

const char* const kSource = "zqutil\\ZQUTERR.cpp";
const char* const kCrLf = "\r\n";
// A writer holding the log briefly is waited for: 60 tries, 50 ms apart (about 3 s).
constexpr int OPEN_RETRIES = 60;
constexpr DWORD OPEN_RETRY_MS = 50;
// wsprintf writes at most 1024 characters.
constexpr size_t LINE_BUFFER = 1100;

// How a failed open of the log is met: another try after the pause, another try at once,
// or none (the line is lost).
enum class Retry { Later, AtOnce, No };

// Holders of the log go away: another writer or a lock, a scanner or a pending delete (the
// last two refuse access). A missing or unusable folder, a bad name, a folder or a
// read-only file where the log should be stay as they are, and are not waited for.
Retry RetryFor(const char* path, DWORD code, bool absentBefore)
{
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
        return Retry::Later;
    if (code != ERROR_ACCESS_DENIED)
        return Retry::No;
    DWORD attributes = Files().attributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) ? Retry::No : Retry::Later;
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
        return Retry::Later;  // a file whose delete is pending cannot be examined either
    // Nothing there: a pending delete has just ended, so the log can be made now; refused
    // again with nothing there, the folder does not let this user make it.
    return absentBefore ? Retry::No : Retry::AtOnce;
}

struct Clock {
    char stamp[32];  // time of day with milliseconds
    char text[32];   // the 24-character date and time
};

// One reading of the clock for both texts, so seconds and milliseconds agree.
Clock Now()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    Clock c;
    FormatTimeStamp(c.stamp, sizeof c.stamp, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    FormatClockText(c.text, sizeof c.text, t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute,
                    t.wSecond);
    return c;
}

bool Verbose() { return GetTranslatorLogVerbosity() >= TRACE_WRITER_MINIMUM; }

const char* Text(const char* text) { return text ? text : ""; }

// The text without its terminator: 0 when every byte was written, else the error (a full
// disk when the system took fewer bytes without one).
DWORD WriteText(const char* text, HANDLE handle)
{
    DWORD length = static_cast<DWORD>(strlen(Text(text)));
    DWORD written = 0;
    if (!WriteFile(handle, Text(text), length, &written, nullptr)) {
        DWORD error = GetLastError();
        return error != 0 ? error : ERROR_WRITE_FAULT;
    }
    return written == length ? 0 : ERROR_DISK_FULL;
}

LONGLONG Position(HANDLE handle)
{
    LARGE_INTEGER zero, position;
    zero.QuadPart = 0;
    position.QuadPart = -1;
    SetFilePointerEx(handle, zero, &position, FILE_CURRENT);
    return position.QuadPart;
}

// Takes back what a write that failed part-way left from position on: the loss is told by
// the thwarted note, so no piece of the line stays to look written.
void CutBack(HANDLE handle, LONGLONG position)
{
    if (position < 0)
        return;
    LARGE_INTEGER at;
    at.QuadPart = position;
    if (SetFilePointerEx(handle, at, nullptr, FILE_BEGIN))
        SetEndOfFile(handle);
}

// Opens the log, writes one line (and its end, when given apart) and closes it; the open
// or write error, or 0. A line that is not written whole counts as thwarted.
int WriteLine(const char* line, const char* end = nullptr)
{
    HANDLE log;
    int error = OpenErrorLog(&log);
    if (error != 0)
        return error;
    const LONGLONG start = Position(log);
    DWORD failed = WriteText(line, log);
    if (failed == 0 && end)
        failed = WriteText(end, log);
    if (failed != 0) {
        CutBack(log, start);
        state::thwarted.fetch_add(1);
    }
    CloseLog(log, kSource, __LINE__);
    return static_cast<int>(failed);
}

} // namespace

void DefaultLogFileName()
{
    char program[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, program, MAX_PATH);
    // A program path that does not fit gives no name at all rather than a cut one.
    if (n == 0 || n >= MAX_PATH) {
        state::logName[0] = '\0';
        return;
    }
    BesideFile(state::logName, sizeof state::logName, program, ZQ_LOG_FILE);
}

const char* LocalGetLogFilePath()
{
    if (state::logName[0] == '\0')
        DefaultLogFileName();
    return state::logName;
}

void LocalSetLogFileName(const char* fileName)
{
    if (fileName == nullptr)
        return;
    // Without a current name (the default did not fit) there is no folder to put it in.
    const char* current = LocalGetLogFilePath();
    char name[ZQ_NAME_SIZE];
    if (current[0] != '\0' && BesideFile(name, sizeof name, current, fileName))
        CopyBounded(state::logName, sizeof state::logName, name);
}

void LocalSetLogFilePath(const char* path)
{
    if (path == nullptr)
        return;
    char name[ZQ_NAME_SIZE];
    if (CopyBounded(name, sizeof name, path))
        CopyBounded(state::logName, sizeof state::logName, name);
}

namespace {

// ZQ_OPEN, also giving the position at the end (the size) for mode 3.
int OpenByMode(const char* path, int mode, ZqOpenError* error, HANDLE* handle, const char* sourceFile, int line,
               LONGLONG* end)
{
    *handle = INVALID_HANDLE_VALUE;
    if (error != nullptr) {
        error->code = 0;
        error->sourceFile = sourceFile;
        error->line = line;
    }
    DWORD access;
    DWORD disposition;
    switch (mode) {
    case 1: access = GENERIC_READ; disposition = OPEN_EXISTING; break;
    case 2: access = GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
    case 3: access = GENERIC_WRITE; disposition = OPEN_ALWAYS; break;
    case 4: access = GENERIC_READ | GENERIC_WRITE; disposition = OPEN_EXISTING; break;
    default:
        if (error != nullptr)
            error->code = ERROR_INVALID_PARAMETER;
        return -1;
    }
    HANDLE h = Files().open(path, access, FILE_SHARE_READ, disposition);
    DWORD code = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h == INVALID_HANDLE_VALUE && mode == 1 && code == ERROR_SHARING_VIOLATION) {
        h = Files().open(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition);
        code = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    if (h == INVALID_HANDLE_VALUE) {
        if (error != nullptr)
            error->code = code;
        return -1;
    }
    if (mode == 3) {
        LARGE_INTEGER zero, position;
        zero.QuadPart = 0;
        position.QuadPart = -1;
        SetFilePointerEx(h, zero, &position, FILE_END);
        if (end != nullptr)
            *end = position.QuadPart;
    }
    *handle = h;
    return 0;
}

} // namespace

int ZQ_OPEN(const char* path, int mode, ZqOpenError* error, HANDLE* handle, const char* sourceFile, int line)
{
    return OpenByMode(path, mode, error, handle, sourceFile, line, nullptr);
}

int WriteString(const char* text, HANDLE handle)
{
    return WriteText(text, handle) == 0 ? 0 : -1;
}

void CloseLog(HANDLE handle, const char* sourceFile, int line)
{
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr)
        Files().close(handle);
}

int OpenErrorLog(HANDLE* handle)
{
    *handle = INVALID_HANDLE_VALUE;
    InitErrorLog();
    const char* path = LocalGetLogFilePath();
    if (path[0] == '\0') {
        // The name did not fit its buffer: nothing else is written instead.
        state::thwarted.fetch_add(1);
        return ERROR_FILENAME_EXCED_RANGE;
    }

    ULONGLONG size = 0;
    if (!Files().sizeOf(path, &size))
        size = 0;
    if (size > 0 && static_cast<LONGLONG>(size) >= state::sizeLimit)
        ControlLogFileSize(path);

    ZqOpenError error;
    HANDLE log;
    int retries = 0;
    LONGLONG opened = -1;
    if (OpenByMode(path, 3, &error, &log, kSource, __LINE__, &opened) != 0) {
        bool absent = false;
        while (retries < OPEN_RETRIES) {
            Retry retry = RetryFor(path, error.code, absent);
            if (retry == Retry::No)
                break;
            absent = retry == Retry::AtOnce;
            if (retry == Retry::Later)
                Sleep(OPEN_RETRY_MS);
            ++retries;
            if (OpenByMode(path, 3, &error, &log, kSource, __LINE__, &opened) == 0)
                break;
        }
        if (log == INVALID_HANDLE_VALUE) {
            state::thwarted.fetch_add(1);
            return static_cast<int>(error.code != 0 ? error.code : ERROR_OPEN_FAILED);
        }
    }

    // The header is decided on the open handle (its end is its size): only this writer can
    // be appending now.
    DWORD failed = 0;
    if (opened == 0) {
        char header[LINE_BUFFER];
        wsprintfA(header, "%.24s -- Tavorin Log File --%s%s", Now().text, kCrLf, kCrLf);
        failed = WriteText(header, log);
    }
    if (failed == 0 && retries > 0) {
        char note[LINE_BUFFER];
        wsprintfA(note, "%s%s** %d ZQ_OPEN Retries Were Required **%s%s", kCrLf, kCrLf, retries, kCrLf, kCrLf);
        failed = WriteText(note, log);
    }
    int lost = state::thwarted.exchange(0);
    if (failed == 0 && lost > 0) {
        char note[LINE_BUFFER];
        wsprintfA(note, "%s%s** The previous %d logging attempts were thwarted by 'OpenErrorLog' failures **%s%s",
                  kCrLf, kCrLf, lost, kCrLf, kCrLf);
        failed = WriteText(note, log);
    }
    if (failed != 0) {
        // The header and the notes come again before the next line that gets through.
        CutBack(log, opened);
        CloseLog(log, kSource, __LINE__);
        state::thwarted.fetch_add(lost + 1);
        return static_cast<int>(failed);
    }
    *handle = log;
    return 0;
}

int LocalTrace0(const char* text)
{
    if (!Verbose())
        return 0;
    char line[LINE_BUFFER];
    wsprintfA(line, "%s: %.490s%s", Now().stamp, Text(text), kCrLf);
    return WriteLine(line);
}

int LocalTrace00(const char* text)
{
    if (!Verbose())
        return 0;
    // The text as given, of any length: written apart from its line end.
    return WriteLine(Text(text), kCrLf);
}

int LocalTrace1(const char* sourceFile, int line, const char* text)
{
    if (!Verbose())
        return 0;
    char buffer[LINE_BUFFER];
    wsprintfA(buffer, "%s: %.190s at %.256s line %d%s", Now().stamp, Text(text), Text(sourceFile), line, kCrLf);
    WriteLine(buffer);
    return 0;
}

int LocalError(const char* sourceFile, int line, int a, int b)
{
    if (!Verbose())
        return b;
    char buffer[LINE_BUFFER];
    wsprintfA(buffer, "%.24s: Error %d.%d at %.256s line %d%s", Now().text, a, b, Text(sourceFile), line, kCrLf);
    WriteLine(buffer);
    return b;
}

int LocalError_L(const char* sourceFile, int line, long a, long b)
{
    if (!Verbose())
        return static_cast<int>(b);
    char buffer[LINE_BUFFER];
    wsprintfA(buffer, "%.24s: Error 0x%lx.%ld.0x%lx.%d at %.256s line %d%s", Now().text, a, a, b,
              static_cast<int>(b), Text(sourceFile), line, kCrLf);
    WriteLine(buffer);
    return static_cast<int>(b);
}

int LocalError_S(const char* sourceFile, int line, const char* text, int a)
{
    if (!Verbose())
        return a;
    char buffer[LINE_BUFFER];
    wsprintfA(buffer, "%.24s: Error %.150s.%d at %.256s line %d%s", Now().text, Text(text), a, Text(sourceFile),
              line, kCrLf);
    WriteLine(buffer);
    return a;
}

int LocalError_SL(const char* sourceFile, int line, const char* text, long a, int b)
{
    if (!Verbose())
        return b;
    char buffer[LINE_BUFFER];
    wsprintfA(buffer, "%.24s: Error %.150s.%ld.%d at %.256s line %d%s", Now().text, Text(text), a, b,
              Text(sourceFile), line, kCrLf);
    WriteLine(buffer);
    return b;
}

} // namespace zq
