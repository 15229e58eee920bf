/*
 * Runs a derived class's Run on a worker thread and ends it through a stop event. Start hands the
 * object to ThreadProc, which enters the thread's name in the process registry around Run; Stop
 * and TryStop set the event and then wait on the handle. When the wait in Stop runs out, the
 * handle moves to m_hungThread, which blocks another Start until that thread has ended and which
 * the destructor waits for. A non-null m_thread means that a handle is held, not that the thread
 * still runs.
 */
#include "common/Thread.h"

#include <errno.h>

#include <cwchar>
#include <string>

#include "common/DebugLogger.h"
#include "common/RegistryKey.h"
#include "common/StackDump.h"
#include "common/ThreadControl.h"
#include "common/ThreadNameRegistry.h"
#include "common/VMOString.h"

namespace {

wchar_t* CopyName(const wchar_t* name)
{
    // Null stays null, so that ThreadProc can tell a thread without a name from one with an empty
    // name.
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

unsigned long HandleValue(HANDLE handle)
{
    // On 64-bit Windows this keeps the low 32 bits, which is what %lX prints.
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
    // The derived part is already gone here, so a derived class whose Run uses its own members
    // must stop the thread in its own destructor, as TimerThread does.
    Thread::Stop(INFINITE);
    // A thread that outlived a timed Stop still runs this object's Run.
    vmo::WaitForHungThread(m_hungThread);
    delete[] m_name;
    m_name = nullptr;
}

bool Thread::Start()
{
    if (m_thread)
        return false;
    // A thread left running by a timed Stop still uses this object (and the stop event
    // it has not yet seen): a second thread must not start beside it.
    if (!vmo::ReapHungThread(m_hungThread))
        return false;

    // The event stays set after a stop; without this reset the new Run would see the old request
    // and return at once.
    m_stopEvent.Reset();
    m_thread = vmo::StartWorkerThread(&Thread::ThreadProc, this, m_priority, m_threadId);
    if (!m_thread) {
        DebugLogPrint(1, L"Thread::Start() - begin thread call failed, errno=%d", errno);
        return false;
    }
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
    // After a time-out m_thread is already null, so the log reads the handle from m_hungThread.
    if (!vmo::JoinWorkerThread(m_thread, m_hungThread, timeoutMs))
        DebugLogPrint(1, L"Thread::Stop() - hung thread Id=0x%X, Handle=0x%lX, timeout=%d ms", m_threadId,
                      HandleValue(m_hungThread), static_cast<int>(timeoutMs));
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
    // On a time-out the handle stays in m_thread and the event stays set, so the caller can try
    // again.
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
    // A wait of 0 only polls: WAIT_TIMEOUT means that the thread has not ended yet.
    return m_thread && WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT;
}

void Thread::SetPriority(int p)
{
    m_priority = p;
    if (m_thread)
        SetThreadPriority(m_thread, vmo::PlatformThreadPriority(p));
}

int Thread::GetPriority()
{
    if (!m_thread)
        return m_priority;
    // A priority of 5 reads as 5 before Start, but as 100 once it is applied to a thread.
    return vmo::ThreadPriorityFromPlatform(GetThreadPriority(m_thread));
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
    // With a count of 5 only a currentCount of 5 goes on; a defaultCount of 0 lets each call
    // through.
    if (flag == 0 || (currentCount != count && defaultCount != 0))
        return;
    StackDumpText text;
    DumpThreadStackNow(m_thread, m_threadId, text);
    text.Flush();
}
