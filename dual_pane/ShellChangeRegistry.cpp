/*
 * Asks the shell to send change notices to a window and keeps at most one registration per
 * message. Each map entry pairs the shell's id with one load of the library, which is freed after
 * the id is given back. The destructor empties the map through the same path.
 */
#include "dual_pane/ShellChangeRegistry.h"

namespace trovana {

namespace {

typedef ULONG(WINAPI* RegisterProc)(HWND, int, LONG, UINT, int, const SHChangeNotifyEntry*);
typedef BOOL(WINAPI* DeregisterProc)(ULONG);

FARPROC ShellEntryPoint(HMODULE shell, const char* name, WORD ordinal)
{
    FARPROC proc = GetProcAddress(shell, name);
    return proc ? proc : GetProcAddress(shell, MAKEINTRESOURCEA(ordinal));
}

}  // namespace

ShellChangeRegistry::~ShellChangeRegistry()
{
    DeregisterAll();
}

bool ShellChangeRegistry::Register(HWND window, LPCITEMIDLIST folder, UINT message, LONG events)
{
    Deregister(message);
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    if (!shell)
        return false;
    RegisterProc proc = reinterpret_cast<RegisterProc>(reinterpret_cast<void*>(ShellEntryPoint(shell, "SHChangeNotifyRegister", 2)));
    ULONG id = 0;
    if (proc) {
        SHChangeNotifyEntry entry = {folder, TRUE};
        id = proc(window, SHELL_CHANGE_SOURCES, events, message, 1, &entry);
    }
    // An id of 0 covers both a missing function and a refusal by the shell: the library load is
    // dropped and no entry is made.
    if (!id) {
        FreeLibrary(shell);
        return false;
    }
    m_entries[message] = Entry{id, shell};
    return true;
}

void ShellChangeRegistry::Deregister(UINT message)
{
    std::map<UINT, Entry>::iterator it = m_entries.find(message);
    if (it == m_entries.end())
        return;
    DeregisterProc proc =
        reinterpret_cast<DeregisterProc>(reinterpret_cast<void*>(ShellEntryPoint(it->second.shell, "SHChangeNotifyDeregister", 4)));
    if (proc)
        proc(it->second.id);
    FreeLibrary(it->second.shell);
    m_entries.erase(it);
}

void ShellChangeRegistry::DeregisterAll()
{
    // Deregister erases the entry it is given, so the first one is taken anew on each pass.
    while (!m_entries.empty())
        Deregister(m_entries.begin()->first);
}

}  // namespace trovana
