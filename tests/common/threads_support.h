// Helpers shared by the thread tests.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "common/ThreadNameRegistry.h"

// The registry that Thread objects join: the process's own global object when the
// program has one, else one made here for the test program.
inline ThreadNameRegistry& ProcessThreadNames()
{
    if (ThreadNameRegistry* registry = ThreadNameRegistry::Process())
        return *registry;
    static ThreadNameRegistry own(ThreadNameRegistry::ProcessWide);
    return own;
}

// Every entry of a registry, read by one full walk.
inline std::map<DWORD, std::wstring> Snapshot(ThreadNameRegistry& registry)
{
    std::map<DWORD, std::wstring> entries;
    ThreadNameRegistry::Cursor cursor;
    DWORD id = 0;
    std::wstring name;
    for (bool more = registry.First(cursor, id, name); more; more = registry.Next(cursor, id, name))
        entries[id] = name;
    return entries;
}

// The limit of a wait for what must come: only a hang reaches it, however busy the machine.
const DWORD kHangMs = 60000;

// Polls until condition holds or timeoutMs passes; returns the last result.
template <class Condition>
bool WaitUntil(Condition condition, DWORD timeoutMs = kHangMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() >= end)
            return condition();
        Sleep(5);
    }
    return true;
}
