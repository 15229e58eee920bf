#include "common/ThreadNameRegistry.h"

#include "common/DebugLogger.h"

namespace {
ThreadNameRegistry* volatile g_processRegistry = nullptr;
}

ThreadNameRegistry::ThreadNameRegistry(Scope scope) : m_valid(true)
{
    if (scope == ProcessWide)
        g_processRegistry = this;
}

ThreadNameRegistry::~ThreadNameRegistry()
{
    // First step: threads that end from now on unregister without effect.
    m_valid = false;
    if (g_processRegistry == this)
        g_processRegistry = nullptr;
    // A walk or change that began before is still under way (the logger's thread rolling
    // its file at exit): the map must outlive it. Later ones see the flag under the lock.
    m_lock.Lock();
    m_lock.Unlock();
}

ThreadNameRegistry* ThreadNameRegistry::Process()
{
    return g_processRegistry;
}

void ThreadNameRegistry::Register(DWORD id, const wchar_t* name)
{
    if (!m_valid)
        return;
    CriticalSectionGuard guard(m_lock);
    if (!m_valid)
        return;
    m_names[id] = name ? name : L"";
}

void ThreadNameRegistry::RegisterCurrentThread(const wchar_t* name)
{
    const DWORD id = GetCurrentThreadId();
    Register(id, name);
    DebugLogPrint(3, L"[DIAG] EVENT=Register_thread, THREADID=0x%X, THREADNAME=\"%s\"", id,
                  name ? name : L"");
}

bool ThreadNameRegistry::Unregister(DWORD id, std::wstring& name)
{
    if (!m_valid)
        return false;
    CriticalSectionGuard guard(m_lock);
    if (!m_valid)
        return false;
    Map::iterator it = m_names.find(id);
    if (it == m_names.end())
        return false;
    name = it->second;
    m_names.erase(it);
    return true;
}

void ThreadNameRegistry::UnregisterCurrentThread()
{
    const DWORD id = GetCurrentThreadId();
    std::wstring name;
    if (Unregister(id, name))
        DebugLogPrint(3, L"[DIAG] EVENT=Unregister_thread, THREADID=0x%X, THREADNAME=\"%s\"", id,
                      name.c_str());
}

bool ThreadNameRegistry::First(Cursor& cursor, DWORD& id, std::wstring& name)
{
    // A registry being destroyed at exit may still be walked by the logger's thread:
    // its map and lock are gone then.
    if (!m_valid)
        return false;
    m_lock.Lock();
    if (!m_valid) {
        m_lock.Unlock();
        return false;
    }
    cursor.position = m_names.begin();
    return Next(cursor, id, name);
}

bool ThreadNameRegistry::Next(Cursor& cursor, DWORD& id, std::wstring& name)
{
    if (cursor.position == m_names.end()) {
        m_lock.Unlock();
        return false;
    }
    id = cursor.position->first;
    name = cursor.position->second;
    ++cursor.position;
    return true;
}
