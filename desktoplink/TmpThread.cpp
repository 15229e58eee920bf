/*
 * Runs one worker at a time: Start clears the stop event and launches a thread that calls Run, and
 * Stop sets the event and joins it. A thread that outlives a timed Stop moves to m_hungThread, and
 * Start refuses until it has ended.
 */
#include "desktoplink/TmpThread.h"

#include <cstring>

#include "common/ThreadControl.h"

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
    // The derived part is already gone here, so a derived class whose Run uses its own members
    // must stop the thread in its own destructor.
    tmpThread::Stop(INFINITE);
    vmo::WaitForHungThread(m_hungThread);
    delete[] m_name;
}

bool tmpThread::Start()
{
    if (m_thread)
        return false;
    // The thread left running by a timed Stop still uses this object.
    if (!vmo::ReapHungThread(m_hungThread))
        return false;
    m_stopEvent.Reset();
    m_thread = vmo::StartWorkerThread(&tmpThread::ThreadProc, this, m_priority, m_threadId);
    return m_thread != nullptr;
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
    vmo::JoinWorkerThread(m_thread, m_hungThread, timeoutMs);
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
    // A thread handle becomes signalled when the thread ends, so a zero wait that times out means
    // it still runs.
    return m_thread && WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT;
}

void tmpThread::SetPriority(int p)
{
    m_priority = p;
    if (m_thread)
        SetThreadPriority(m_thread, vmo::PlatformThreadPriority(p));
}

int tmpThread::GetPriority()
{
    // Without a thread the value kept for the next Start is returned.
    if (!m_thread)
        return m_priority;
    return vmo::ThreadPriorityFromPlatform(GetThreadPriority(m_thread));
}
