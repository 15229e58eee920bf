// The dialog's shell change registrations, by the message each delivers. The two shell
// functions are taken at run time from "shell32.dll", by name or else by ordinal (2 and 4);
// each registration keeps a reference to the library until it is given back.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <map>

namespace trovana {

// The sources every registration asks for: SHCNRF_ShellLevel | SHCNRF_RecursiveInterrupt.
const int SHELL_CHANGE_SOURCES = 0x1002;

class ShellChangeRegistry
{
public:
    ShellChangeRegistry() = default;
    ~ShellChangeRegistry();  // gives every registration back

    // Registers window for the events below folder (recursively), delivered as message.
    // A message already registered is given back first. False when nothing was registered.
    bool Register(HWND window, LPCITEMIDLIST folder, UINT message, LONG events);
    void Deregister(UINT message);
    void DeregisterAll();
    bool IsRegistered(UINT message) const { return m_entries.count(message) != 0; }

private:
    ShellChangeRegistry(const ShellChangeRegistry&) = delete;
    ShellChangeRegistry& operator=(const ShellChangeRegistry&) = delete;

    struct Entry
    {
        ULONG id;
        HMODULE shell;
    };
    std::map<UINT, Entry> m_entries;
};

}  // namespace trovana
