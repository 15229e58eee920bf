#include "common/Thread.h"

#include <errno.h>
#include <process.h>

#include <cwchar>
#include <string>

#include "common/DebugLogger.h"
#include "common/RegistryKey.h"
#include "common/StackDump.h"
#include "common/SymbolContext.h"
#include "common/ThreadNameRegistry.h"
#include "common/VMOString.h"

namespace {

wchar_t* CopyName(const wchar_t* name)
{
    if (!name)
        return nullptr;
    const size_t length = wcslen(name);
    wchar_t* copy = new wchar_t[length + 1];
    wmemcpy(copy, name, length + 1);
    return copy;
}

// With the conversion code page (the calling thread's ANSI code page).
std::wstring WidenName(const char* name)
{
    vmo::VMOString wide;
    wide.SetAnsi(name);
    return wide.GetWide() ? std::wstring(wide.GetWide()) : std::wstring();
}

int PlatformPriority(int p)
{
    if (p < -2)
        return THREAD_PRIORITY_IDLE;
    if (p > 2)
        return THREAD_PRIORITY_TIME_CRITICAL;
    static const int kPriorities[] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                                      THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL,
                                      THREAD_PRIORITY_HIGHEST};
    return kPriorities[p + 2];
}

int PriorityFromPlatform(int platform)
{
    switch (platform) {
    case THREAD_PRIORITY_TIME_CRITICAL: return 100;
    case THREAD_PRIORITY_IDLE: return -100;
    case THREAD_PRIORITY_HIGHEST: return 2;
    case THREAD_PRIORITY_ABOVE_NORMAL: return 1;
    case THREAD_PRIORITY_BELOW_NORMAL: return -1;
    case THREAD_PRIORITY_LOWEST: return -2;
    default: return 0;
    }
}

unsigned long HandleValue(HANDLE handle)
{
    return static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(handle));
}

}  // namespace

Thread::Thread() : m_stopEvent(true, false)
{
    Init(nullptr);
}

Thread::Thread(const wchar_t* name) : m_stopEvent(true, false)
{
    Init(name);
}

Thread::Thread(const char* name) : m_stopEvent(true, false)
{
    if (name)
        Init(WidenName(name).c_str());
    else
        Init(nullptr);
}

void Thread::Init(const wchar_t* name)
{
    m_priority = 0;
    m_thread = nullptr;
    m_threadId = 0;
    m_hungThread = nullptr;
    m_name = CopyName(name);
}

Thread::~Thread()
{
    Thread::Stop(INFINITE);
    if (m_hungThread) {
        // The thread outlived a timed Stop; it still runs this object's Run.
        WaitForSingleObject(m_hungThread, INFINITE);
        CloseHandle(m_hungThread);
        m_hungThread = nullptr;
    }
    delete[] m_name;
    m_name = nullptr;
}

bool Thread::ReapHungThread()
{
    if (!m_hungThread)
        return true;
    if (WaitForSingleObject(m_hungThread, 0) != WAIT_OBJECT_0)
        return false;
    CloseHandle(m_hungThread);
    m_hungThread = nullptr;
    return true;
}

bool Thread::Start()
{
    if (m_thread)
        return false;
    // A thread left running by a timed Stop still uses this object (and the stop event
    // it has not yet seen): a second thread must not start beside it.
    if (!ReapHungThread())
        return false;

    m_stopEvent.Reset();
    unsigned id = 0;
    const uintptr_t handle = _beginthreadex(nullptr, 0, &Thread::ThreadProc, this, CREATE_SUSPENDED, &id);
    if (handle == 0) {
        DebugLogPrint(1, L"Thread::Start() - begin thread call failed, errno=%d", errno);
        return false;
    }
    m_thread = reinterpret_cast<HANDLE>(handle);
    m_threadId = id;
    if (m_priority != 0)
        SetThreadPriority(m_thread, PlatformPriority(m_priority));
    ResumeThread(m_thread);
    return true;
}

unsigned __stdcall Thread::ThreadProc(void* arg)
{
    Thread* self = static_cast<Thread*>(arg);
    if (!self)
        return 0;
    if (ThreadNameRegistry* registry = ThreadNameRegistry::Process())
        registry->RegisterCurrentThread(self->m_name ? self->m_name : L"Unnamed");
    self->Run();
    // Looked up again: at exit the registry may be gone by now.
    if (ThreadNameRegistry* registry = ThreadNameRegistry::Process())
        registry->UnregisterCurrentThread();
    return 0;
}

void Thread::Stop(DWORD timeoutMs)
{
    if (!m_thread)
        return;
    m_stopEvent.Set();
    if (WaitForSingleObject(m_thread, timeoutMs) != WAIT_OBJECT_0) {
        DebugLogPrint(1, L"Thread::Stop() - hung thread Id=0x%X, Handle=0x%lX, timeout=%d ms", m_threadId,
                      HandleValue(m_thread), static_cast<int>(timeoutMs));
        m_hungThread = m_thread;
    } else {
        CloseHandle(m_thread);
    }
    m_thread = nullptr;
}

void Thread::Stop()
{
    Thread::Stop(INFINITE);
}

void Thread::TryStop(DWORD timeoutMs, bool& ok)
{
    ok = true;
    if (!m_thread)
        return;
    m_stopEvent.Set();
    if (WaitForSingleObject(m_thread, timeoutMs) != WAIT_OBJECT_0) {
        DebugLogPrint(1,
                      L"Thread::Stop() - Timeout exceeded.  Thread not stopped. thread Id=0x%X, Handle=0x%lX, "
                      L"timeout=%d ms",
                      m_threadId, HandleValue(m_thread), static_cast<int>(timeoutMs));
        ok = false;
        return;
    }
    CloseHandle(m_thread);
    m_thread = nullptr;
}

void Thread::SignalStop()
{
    m_stopEvent.Set();
}

bool Thread::IsRunning()
{
    return m_thread && WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT;
}

void Thread::SetPriority(int p)
{
    m_priority = p;
    if (m_thread)
        SetThreadPriority(m_thread, PlatformPriority(p));
}

int Thread::GetPriority()
{
    if (!m_thread)
        return m_priority;
    return PriorityFromPlatform(GetThreadPriority(m_thread));
}

void Thread::DumpThreadStackInfo(const char* keyPath, DWORD defaultCount, DWORD currentCount)
{
    DWORD flag = 1;
    DWORD count = defaultCount;
    {
        RegistryKey key(keyPath != nullptr ? keyPath : "", false);
        if (key.Open(false) && key.GetDWORD("DumpThreadStackInfo", &flag))
            key.GetDWORD("DumpThreadStackInfoCount", &count, defaultCount);
    }
    if (flag == 0 || (currentCount != count && defaultCount != 0))
        return;
    HANDLE thread = m_thread;
    SymbolContext* symbols = SymbolContext::Process();
    if (thread == nullptr || symbols == nullptr)
        return;
    // Everything that allocates or locks is done before the thread stops: the line block
    // is reserved and the symbol handler started, and the lines are logged only after the
    // thread runs again (it may hold the heap or the logger's lock).
    StackDumpText text;
    if (!symbols->LockAndInitialize())
        return;
    CONTEXT context;
    ZeroMemory(&context, sizeof(context));
    if (GetCurrentThreadId() == m_threadId) {
        // This thread itself: it cannot be suspended, its own context is taken instead.
        RtlCaptureContext(&context);
        DumpThreadStack(thread, context, text);
    } else if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
        context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
        if (GetThreadContext(thread, &context))
            DumpThreadStack(thread, context, text);
        ResumeThread(thread);
    }
    symbols->Unlock();
    text.Flush();
}
