// LumoTraceFile.dll: the two trace exports over the trace library.
#include <windows.h>

#include <cstdarg>

#include "zqutil/ZqUtil.h"

namespace {
HMODULE g_module = nullptr;
const char* const kDefaultSource = "Lumo Default Viewer";
} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        g_module = nullptr;
    }
    return TRUE;
}

// level is accepted for the callers' sake and has no effect.
extern "C" int __cdecl TraceOUT(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = zq::TraceSourceMessage(kDefaultSource, format, args);
    va_end(args);
    return r;
}

extern "C" int __cdecl TraceOUT2(int level, const char* source, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = zq::TraceSourceMessage(source, format, args);
    va_end(args);
    return r;
}
