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

// Stack bytes above the stack pointer that a snapshot keeps for the walk.
const size_t kStackSnapshotMax = 1024 * 1024;

// A thread's stack at one moment: its registers, a copy of its stack from the stack
// pointer up (at most kStackSnapshotMax bytes) and the bytes of the two memory dumps.
// Take only reads memory into blocks reserved by the constructor, so it may run while
// the thread is suspended: nothing allocates, locks or logs (the thread may hold the
// heap's, the loader's or the logger's lock). The walk, the symbols and the lines come
// afterwards, from the copy, once the thread runs again.
class StackSnapshot
{
public:
    StackSnapshot();
    ~StackSnapshot();

    void Take(const CONTEXT& context);

    const CONTEXT& Context() const { return m_context; }
    // Bytes of the thread's memory as taken: false for bytes that could not be read, or
    // that the snapshot does not hold.
    bool ReadByte(DWORD64 address, unsigned char& byte) const;
    // A read of the walk: from the copy inside the copied stack, false for the rest of
    // the stack region, from the live memory elsewhere (code and unwind data).
    bool ReadForWalk(DWORD64 address, void* buffer, DWORD size, DWORD& read) const;

    // The memory dumps of a stack and frame pointer: the first from s (0x400 to 0x1000
    // bytes), the second of 0x200 bytes from f when it is needed.
    struct DumpRange
    {
        DWORD64 address;
        size_t length;
    };
    static void DumpRanges(DWORD64 stackPointer, DWORD64 framePointer, DumpRange& first, DumpRange& second);

private:
    StackSnapshot(const StackSnapshot&) = delete;
    StackSnapshot& operator=(const StackSnapshot&) = delete;

    struct Bytes
    {
        DWORD64 address;
        size_t length;
        unsigned char* bytes;
        bool* readable;
    };
    static void TakeBytes(Bytes& into, const DumpRange& range);
    static bool ByteOf(const Bytes& from, DWORD64 address, unsigned char& byte);

    CONTEXT m_context;
    unsigned char* m_stack;  // kStackSnapshotMax bytes
    DWORD64 m_stackBase;     // address of m_stack[0]
    size_t m_stackLength;
    DWORD64 m_regionStart;   // the stack region the copy comes from
    DWORD64 m_regionEnd;
    Bytes m_first, m_second;
};

// LockAndInitialize, the stack frame from the context's instruction, stack and frame
// pointers, the walk. The first form collects into text, the second logs when the walk
// is done. 0 when the symbol handler cannot be started (nothing is written), else 1.
// The context forms take the snapshot themselves and suit the calling thread; another
// thread is suspended only while its snapshot is taken, and dumped from the snapshot.
int DumpThreadStack(HANDLE thread, const CONTEXT& context, StackDumpText& text);
int DumpThreadStack(HANDLE thread, const CONTEXT& context);
int DumpThreadStack(HANDLE thread, const StackSnapshot& snapshot, StackDumpText& text);
// The calling thread at the exception's context.
int DumpStackFromException(const EXCEPTION_POINTERS& exception);
// The calling thread from these three registers.
int DumpStackFromRegisters(DWORD_PTR instructionPointer, DWORD_PTR stackPointer, DWORD_PTR framePointer);

// Any thread of this process, the calling one included, at this moment: another thread is
// suspended only while its registers and stack are copied, under the process's
// SymbolContext lock (it may hold the heap's, the loader's or the logger's lock). 0 when
// there is no symbol handler or the thread cannot be stopped, else 1.
int DumpThreadStackNow(HANDLE thread, DWORD threadId, StackDumpText& text);

// The walk itself, under the SymbolContext lock, with the frame pointers of the context.
int StackWalkDump(HANDLE thread, const CONTEXT& context, StackDumpText& text);
int StackWalkDump(HANDLE thread, const StackSnapshot& snapshot, StackDumpText& text);

// Lines of 16 bytes from address ("??" for what cannot be read): whole lines only.
void MemoryDump(const void* address, size_t length);
void MemoryDump(const void* address, size_t length, StackDumpText& text);

// The call stack as text ("#\t1:\tmodule!symbol" and "#\t\tfile(line) +n bytes" lines),
// appended to out and written to the debugger output. 0, or the platform's last error.
DWORD CallStackToString(HANDLE thread, const CONTEXT& context, vmo::VMOString& out);
