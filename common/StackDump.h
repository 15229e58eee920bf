// Writing a thread's call stack to the log: stack and frame pointers, a hexadecimal dump
// of the stack memory, and for each frame the code address, module, symbol and source
// line (names and lines come only from code with DWARF 4 or older debug information).
// All of it runs under the process's SymbolContext lock.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "common/VMOString.h"

// Frames written by one dump at most.
const int kStackDumpMaxFrames = 100;
// Characters reserved for the lines of one dump: a memory dump of 0x1000 and one of 0x200
// bytes, and 100 frames of six long lines.
const size_t kStackDumpTextCapacity = 128 * 1024;

// The lines of one dump, kept in a block reserved beforehand, so that nothing allocates
// or logs while the dumped thread is suspended (it may hold the heap or the logger's
// lock). Flush writes them to the logger at level 3.
class StackDumpText
{
public:
    explicit StackDumpText(size_t capacity = kStackDumpTextCapacity);
    ~StackDumpText();

    // Formats one line (Windows runtime rules: %s is wide). A line that no longer fits
    // is dropped, and the last line kept says so.
    void Add(const wchar_t* format, ...);
    void Flush();
    // The lines kept so far, each ended by "\n" (for tests).
    std::wstring Text() const;
    size_t LineCount() const { return m_lines; }

private:
    StackDumpText(const StackDumpText&) = delete;
    StackDumpText& operator=(const StackDumpText&) = delete;

    wchar_t* m_block;
    size_t m_capacity;
    size_t m_used;
    size_t m_lines;
    bool m_full;
};

// With the thread suspended by the caller and its register context: LockAndInitialize,
// the stack frame from the context's instruction, stack and frame pointers, the walk.
// The first form collects into text, the second logs when the walk is done. 0 when the
// symbol handler cannot be started (nothing is written), else 1.
int DumpThreadStack(HANDLE thread, const CONTEXT& context, StackDumpText& text);
int DumpThreadStack(HANDLE thread, const CONTEXT& context);
// The calling thread at the exception's context.
int DumpStackFromException(const EXCEPTION_POINTERS& exception);
// The calling thread from these three registers.
int DumpStackFromRegisters(DWORD_PTR instructionPointer, DWORD_PTR stackPointer, DWORD_PTR framePointer);

// The walk itself, under the SymbolContext lock, with the frame pointers of context.
int StackWalkDump(HANDLE thread, const CONTEXT& context, StackDumpText& text);

// Lines of 16 bytes from address ("??" for what cannot be read): whole lines only.
void MemoryDump(const void* address, size_t length);
void MemoryDump(const void* address, size_t length, StackDumpText& text);

// The call stack as text ("#\t1:\tmodule!symbol" and "#\t\tfile(line) +n bytes" lines),
// appended to out and written to the debugger output. 0, or the platform's last error.
DWORD CallStackToString(HANDLE thread, const CONTEXT& context, vmo::VMOString& out);
