// The file manager's process-wide handles (the shell allocator, the resource instance) and
// the small helpers every part of it uses: the debugger trace line, the system-error box and
// resource strings. Start-up fills the handles; the helpers keep no state of their own.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstdarg>
#include <string>

namespace trovana {

// The shell allocator through which every item id list is allocated, copied and freed.
// Null until FetchShellAllocator (start-up) succeeds.
IMalloc* ShellAllocator();
// SHGetMalloc; keeps the one process-wide reference. Returns its result.
HRESULT FetchShellAllocator();
// Gives the process-wide reference back (at exit).
void ReleaseShellAllocator();

// The module every dialog template, menu, string and icon of the file manager comes from:
// the resource library when one was loaded, otherwise the program file.
HINSTANCE ResourceInstance();
// Makes instance the resource instance (an interlocked exchange, safe while other threads
// load resources); returns the previous one. Null goes back to the program file.
HINSTANCE SetResourceInstance(HINSTANCE instance);

// Longest trace line, line end and terminator included.
const size_t TRACE_LINE_MAX = 2048;
// "[0x<thread id>]" + the formatted text + "\n", cut so that the line end still fits in
// TRACE_LINE_MAX characters with its terminator. The format has the Windows meanings (%s wide).
std::wstring FormatTraceLineV(DWORD threadId, const wchar_t* format, va_list args);
std::wstring FormatTraceLine(DWORD threadId, const wchar_t* format, ...);
// The line of the calling thread, to the debugger.
void Trace(const wchar_t* format, ...);

// The system's message text for an error code in the user's default language, or
// "Unknown Error" when the system has none.
std::wstring SystemErrorText(DWORD code);
// That text in an information box captioned with string 9002, owned by owner.
void ShowSystemError(HWND owner, DWORD code);

// A string of the resource instance; empty when the id is missing.
std::wstring LoadResString(UINT id);

}  // namespace trovana
