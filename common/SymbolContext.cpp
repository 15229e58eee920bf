/*
 * Keeps a symbol-handler session for a process: each object builds its search path up front and
 * starts the handler on the first successful LockAndInitialize. A caller can take the object from
 * Process(), call LockAndInitialize, do its symbol work and then call Unlock, since a true result
 * leaves the lock held. g_context points at an object without owning it.
 */
#include "common/SymbolContext.h"

#include <dbghelp.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

std::atomic<SymbolContext*> g_context(nullptr);

void AddPart(std::string& path, const char* part)
{
    if (part == nullptr || *part == 0)
        return;
    if (!path.empty())
        path += ';';
    path += part;
}

}  // namespace

SymbolContext::SymbolContext()
    : m_process(OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId())), m_ownsProcess(true)
{
    Init();
}

SymbolContext::SymbolContext(HANDLE process) : m_process(process), m_ownsProcess(false)
{
    Init();
}

void SymbolContext::Init()
{
    m_initialised = false;
    m_searchPath = new char[kSymbolSearchPathSize];
    BuildSymbolSearchPath(m_searchPath, kSymbolSearchPathSize);
    SymbolContext* none = nullptr;
    // Only an empty slot is filled, so a second context built while one is registered works but is
    // not returned by Process().
    g_context.compare_exchange_strong(none, this);
}

SymbolContext::~SymbolContext()
{
    SymbolContext* self = this;
    // The slot is cleared only if it holds this object; destroying an unregistered context leaves
    // the registered one in place.
    g_context.compare_exchange_strong(self, nullptr);
    {
        CriticalSectionGuard guard(m_lock);
        if (m_initialised)
            SymCleanup(m_process);
        m_initialised = false;
    }
    delete[] m_searchPath;
    // Closed after SymCleanup, which still needs the handle.
    if (m_ownsProcess && m_process != nullptr)
        CloseHandle(m_process);
}

SymbolContext* SymbolContext::Process()
{
    return g_context.load();
}

bool SymbolContext::LockAndInitialize()
{
    m_lock.Lock();
    if (m_initialised)
        return true;
    SymSetOptions(SymGetOptions() | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    if (m_process != nullptr && SymInitialize(m_process, m_searchPath, TRUE)) {
        m_initialised = true;
        return true;
    }
    m_lock.Unlock();
    return false;
}

void SymbolContext::Unlock()
{
    m_lock.Unlock();
}

char* SymbolContext::BuildSymbolSearchPath(char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return buffer;
    // The parts gather here because buffer is the scratch space of each query below and is
    // overwritten by it.
    std::string path;
    const DWORD scratch = static_cast<DWORD>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
    DWORD n = GetCurrentDirectoryA(scratch, buffer);
    // A result of scratch or more means the text did not fit, so the part is dropped.
    if (n > 0 && n < scratch)
        AddPart(path, buffer);
    n = GetModuleFileNameA(nullptr, buffer, scratch);
    if (n > 0 && n < scratch) {
        buffer[n] = 0;
        char* cut = nullptr;
        for (char* p = buffer; *p != 0; ++p)
            if (*p == '\\' || *p == '/' || *p == ':')
                cut = p;
        // "C:\app\tool.exe" is cut at its last separator to "C:\app".
        if (cut != nullptr) {
            // "C:name" keeps its ":", a folder loses its separator.
            cut[*cut == ':' ? 1 : 0] = 0;
            AddPart(path, buffer);
        }
    }
    const char* variables[] = {"_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH", "SYSTEMROOT"};
    for (const char* name : variables) {
        n = GetEnvironmentVariableA(name, buffer, scratch);
        if (n > 0 && n < scratch)
            AddPart(path, buffer);
    }
    OutputDebugStringA(("Symbols Path: " + path + "\n").c_str());
    size_t length = path.size() < size - 1 ? path.size() : size - 1;
    std::memcpy(buffer, path.data(), length);
    buffer[length] = 0;
    return buffer;
}
