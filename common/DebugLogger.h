// Process-wide diagnostic logger: print entry points.
// Every print is dropped while the logger is not running.
#pragma once

void DebugLogPrint(int level, const wchar_t* format, ...);
void DebugLogPrint(const wchar_t* prefix, int level, const wchar_t* format, ...);
void DebugLogPrint(int level, const char* format, ...);
void DebugLogPrint(const char* prefix, int level, const char* format, ...);
