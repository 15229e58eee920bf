// The process's one symbol context for the stack dump: the process handle, the symbol
// search path, whether the debugging library's symbol handler has been started, and the
// lock that every user of that handler holds from the start of its work to its end.
#pragma once

#include <windows.h>

#include <cstddef>

#include "common/CriticalSection.h"

// Size of the symbol search path buffer, in bytes.
const size_t kSymbolSearchPathSize = 8192;

class SymbolContext
{
public:
    SymbolContext();
    // The handler is started for process instead of this process (tests give one that
    // the handler refuses). The handle is not closed.
    explicit SymbolContext(HANDLE process);
    ~SymbolContext();

    // The process's context: the first one built and still alive, else null.
    static SymbolContext* Process();

    // Enters the lock and starts the handler when it has not been started (deferred
    // loads, line numbers, the symbols of every module). True with the lock kept; false
    // with the lock left.
    bool LockAndInitialize();
    void Unlock();

    HANDLE ProcessHandle() const { return m_process; }
    const char* SearchPath() const { return m_searchPath; }

    // The current folder, the program's folder and the variables "_NT_SYMBOL_PATH",
    // "_NT_ALTERNATE_SYMBOL_PATH" and "SYSTEMROOT", each when it can be had, separated by
    // ";", cut to size - 1 bytes and terminated. Returns buffer.
    static char* BuildSymbolSearchPath(char* buffer, size_t size);

private:
    SymbolContext(const SymbolContext&) = delete;
    SymbolContext& operator=(const SymbolContext&) = delete;

    void Init();

    CriticalSection m_lock;
    HANDLE m_process;
    bool m_ownsProcess;
    bool m_initialised;
    char* m_searchPath;
};
