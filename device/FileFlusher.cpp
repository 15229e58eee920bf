/*
 * Runs FlushFileBuffers on a worker thread that request starts and wakes, and that finish stops
 * and joins. Both sides meet in m_requested, m_stop and m_error under m_lock. Once finish has set
 * m_stop, later requests are ignored and one not yet begun is dropped.
 */
#include "device/FileFlusher.h"

#include <system_error>

file_flusher::file_flusher(HANDLE file) : m_file(file), m_requested(false), m_stop(false), m_error(0) {}

file_flusher::~file_flusher()
{
    finish();
}

bool file_flusher::finish(DWORD* error)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    // Joined without m_lock, which run needs to finish its round and see m_stop. A second finish,
    // as from the destructor, finds nothing to join.
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> hold(m_lock);
    if (error)
        *error = m_error;
    return m_error == 0;
}

void file_flusher::request()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_stop)
        return;
    m_requested = true;
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this]() { run(); });
        } catch (const std::system_error&) {
            // No thread: the caller's own flush at the end does all the work.
            m_requested = false;
            return;
        }
    }
    m_wake.notify_all();
}

void file_flusher::run()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_wake.wait(hold, [this]() { return m_requested || m_stop; });
        if (m_stop)
            return;
        // Cleared before the lock is let go, so a request made during the flush sets it anew.
        m_requested = false;
        hold.unlock();
        DWORD error = 0;
        if (!FlushFileBuffers(m_file)) {
            error = GetLastError();
            if (error == 0)
                error = ERROR_WRITE_FAULT;  // a failure without a code is still one
        }
        hold.lock();
        if (error && !m_error)
            m_error = error;
    }
}
