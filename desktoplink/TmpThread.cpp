#include "desktoplink/TmpThread.h"

#include <process.h>

#include <cstring>

namespace {

int PlatformPriority(int p)
{
    if (p < -2)
        return THREAD_PRIORITY_IDLE;
    if (p > 2)
        return THREAD_PRIORITY_TIME_CRITICAL;
    static const int kPriorities[] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                                      THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST};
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

}  // namespace

tmpThread::tmpThread()
{
    Init(nullptr);
}

tmpThread::tmpThread(const char* name)
{
    Init(name);
}

void tmpThread::Init(const char* name)
{
    m_stopEvent.Create(true, false);
    m_priority = 0;
    m_thread = nullptr;
    m_threadId = 0;
    m_hungThread = nullptr;
    m_name = nullptr;
    if (name) {
        const size_t length = std::strlen(name);
        m_name = new char[length + 1];
        std::memcpy(m_name, name, length + 1);
    }
}

tmpThread::~tmpThread()
{
    tmpThread::Stop(INFINITE);
    if (m_hungThread) {
        WaitForSingleObject(m_hungThread, INFINITE);
        CloseHandle(m_hungThread);
    }
    delete[] m_name;
}

bool tmpThread::Start()
{
    if (m_thread)
        return false;
    if (m_hungThread) {
        // The thread left running by a timed Stop still uses this object.
        if (WaitForSingleObject(m_hungThread, 0) != WAIT_OBJECT_0)
            return false;
        CloseHandle(m_hungThread);
        m_hungThread = nullptr;
    }
    m_stopEvent.Reset();
    unsigned id = 0;
    const uintptr_t handle = _beginthreadex(nullptr, 0, &tmpThread::ThreadProc, this, CREATE_SUSPENDED, &id);
    if (handle == 0)
        return false;
    m_thread = reinterpret_cast<HANDLE>(handle);
    m_threadId = id;
    if (m_priority != 0)
        SetThreadPriority(m_thread, PlatformPriority(m_priority));
    ResumeThread(m_thread);
    return true;
}

unsigned __stdcall tmpThread::ThreadProc(void* arg)
{
    if (tmpThread* self = static_cast<tmpThread*>(arg))
        self->Run();
    return 0;
}

void tmpThread::Stop(DWORD timeoutMs)
{
    if (!m_thread)
        return;
    m_stopEvent.Set();
    if (WaitForSingleObject(m_thread, timeoutMs) != WAIT_OBJECT_0)
        m_hungThread = m_thread;
    else
        CloseHandle(m_thread);
    m_thread = nullptr;
}

void tmpThread::Stop()
{
    tmpThread::Stop(INFINITE);
}

void tmpThread::SignalStop()
{
    m_stopEvent.Set();
}

bool tmpThread::IsRunning()
{
    return m_thread && WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT;
}

void tmpThread::SetPriority(int p)
{
    m_priority = p;
    if (m_thread)
        SetThreadPriority(m_thread, PlatformPriority(p));
}

int tmpThread::GetPriority()
{
    if (!m_thread)
        return m_priority;
    return PriorityFromPlatform(GetThreadPriority(m_thread));
}
