// Writes a local file's data back to the disk on a thread of its own while the caller goes
// on writing, so that the flush the caller makes at the end (a download is kept only once
// its bytes are on the disk) finds little left to do instead of the whole file.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

class file_flusher
{
public:
    // The handle stays the caller's and must outlive the flusher.
    explicit file_flusher(HANDLE file);
    // Waits for a flush in progress.
    ~file_flusher();

    // Asks for a flush of what has been written so far; never waits. A request made while
    // a flush runs is served by one more flush after it.
    void request();
    // Ends the thread after the flush in progress; false when a flush failed, with what the
    // platform said of the first failed one in error (0 when none failed).
    bool finish(DWORD* error = nullptr);

private:
    file_flusher(const file_flusher&) = delete;
    file_flusher& operator=(const file_flusher&) = delete;
    void run();

    HANDLE m_file;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_requested;
    bool m_stop;
    DWORD m_error;  // GetLastError() of the first flush that failed; 0 while none has
    std::thread m_thread;  // started by the first request
};
