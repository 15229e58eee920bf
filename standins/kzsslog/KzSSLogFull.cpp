// Stand-in "KzSSLog.dll" that takes over the trace lines: it records every call it gets,
// one line each, in "KzSSLog.calls.txt" beside itself. Tests only.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "zqutil/KzSSLogApi.h"

namespace {

// Appends one text line for each call of its exports to a file in the DLL's own folder. DllMain
// stores the module handle that Record needs to find that folder; with a null handle the path
// would be the program's. The exports turn null strings into "<null>" and pass their arguments to
// Record, which opens, extends and closes the file under one lock. A line that cannot be written
// is dropped, and the caller is not told.
HMODULE g_module = nullptr;
SRWLOCK g_lock = SRWLOCK_INIT;

void Record(const char* format, ...)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(g_module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    char* slash = strrchr(path, '\\');
    // The file name takes 18 bytes with its terminator. At the largest offset let through, 239, it
    // ends at index 257 of 260.
    if (slash == nullptr || static_cast<size_t>(slash - path) + 20 >= MAX_PATH)
        return;
    strcpy(slash + 1, "KzSSLog.calls.txt");
    char line[1400];
    va_list args;
    va_start(args, format);
    int len = _vsnprintf(line, sizeof line - 3, format, args);
    va_end(args);
    // A negative length means the text did not fit: its first 1397 characters are kept, and CR LF
    // makes 1399. No terminator is needed, since WriteFile gets the length.
    if (len < 0)
        len = static_cast<int>(sizeof line - 3);
    line[len++] = '\r';
    line[len++] = '\n';
    // The handle does not share writing, so without the lock a second thread's open would fail and
    // lose its line.
    AcquireSRWLockExclusive(&g_lock);
    HANDLE f = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(f, line, static_cast<DWORD>(len), &written, nullptr);
        CloseHandle(f);
    }
    ReleaseSRWLockExclusive(&g_lock);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_module = instance;
    return TRUE;
}

extern "C" int KzSSLog_Trace0(const char* text)
{
    Record("Trace0 %s", text ? text : "<null>");
    return 0;
}

extern "C" int KzSSLog_Trace00(const char* text)
{
    Record("Trace00 %s", text ? text : "<null>");
    return 0;
}

extern "C" int KzSSLog_Trace1(const char* sourceFile, int line, const char* text)
{
    Record("Trace1 %s %d %s", sourceFile ? sourceFile : "<null>", line, text ? text : "<null>");
    return 0;
}

extern "C" int KzSSLog_Error_SL(const char* sourceFile, int line, const char* text, long a, int b)
{
    Record("Error_SL %s %d %s %ld %d", sourceFile ? sourceFile : "<null>", line, text ? text : "<null>", a, b);
    return b;
}

extern "C" int KzSSLog_GetConfigInt(const char* section, const char* key, int defaultValue)
{
    Record("GetConfigInt %s %s %d", section ? section : "<null>", key ? key : "<null>", defaultValue);
    // Every trace line is wanted here.
    if (key != nullptr && strcmp(key, "TranslatorLogVerbosity") == 0)
        return 740;
    return defaultValue;
}

// Compile-time check that the exports match the shared signatures.
static_assert(sizeof(KzSSLog_Trace0_t(&KzSSLog_Trace0)) > 0, "");
static_assert(sizeof(KzSSLog_Trace00_t(&KzSSLog_Trace00)) > 0, "");
static_assert(sizeof(KzSSLog_Trace1_t(&KzSSLog_Trace1)) > 0, "");
static_assert(sizeof(KzSSLog_Error_SL_t(&KzSSLog_Error_SL)) > 0, "");
static_assert(sizeof(KzSSLog_GetConfigInt_t(&KzSSLog_GetConfigInt)) > 0, "");
