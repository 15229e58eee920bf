#include "common/DebugLogger.h"

// The logger is not started in this build yet: every print is dropped.
void DebugLogPrint(int, const wchar_t*, ...) {}
void DebugLogPrint(const wchar_t*, int, const wchar_t*, ...) {}
void DebugLogPrint(int, const char*, ...) {}
void DebugLogPrint(const char*, int, const char*, ...) {}
