// Process-wide map from thread id to thread name, which every Thread joins while it
// runs. Valid from construction until the first step of destruction; a thread that
// ends after that unregisters without effect.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "common/CriticalSection.h"

class ThreadNameRegistry
{
public:
    typedef std::map<DWORD, std::wstring> Map;

    // Position of a walk from First to the Next that returns false.
    struct Cursor
    {
        Map::const_iterator position;
    };

    enum Scope
    {
        Private,
        // The one registry that Thread objects join (the process's global object).
        ProcessWide
    };

    explicit ThreadNameRegistry(Scope scope = Private);
    ~ThreadNameRegistry();

    // The process-wide registry, or null when none exists (not built yet or destroyed).
    static ThreadNameRegistry* Process();

    void Register(DWORD id, const wchar_t* name);
    void RegisterCurrentThread(const wchar_t* name);
    bool Unregister(DWORD id, std::wstring& name);
    void UnregisterCurrentThread();

    // Walk in ascending id order. First takes the lock; the call that returns false
    // releases it, so a walk must go on to the end. First returns false without
    // locking once the registry is no longer valid.
    bool First(Cursor& cursor, DWORD& id, std::wstring& name);
    bool Next(Cursor& cursor, DWORD& id, std::wstring& name);

    bool IsValid() const { return m_valid; }

private:
    ThreadNameRegistry(const ThreadNameRegistry&) = delete;
    ThreadNameRegistry& operator=(const ThreadNameRegistry&) = delete;

    volatile bool m_valid;
    Map m_names;
    CriticalSection m_lock;
};
