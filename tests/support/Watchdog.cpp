/*
 * Guards work with a second thread that waits on an event for the time limit. Disarm signals the
 * event and joins the thread; if the limit passes first, the thread prints the stacks through
 * WriteEveryThreadStack and terminates the process. Each dump arrives as text, which WriteFrames
 * condenses to one line per frame. Arm and Disarm share the thread object and event without a
 * lock, so one thread at a time may call them.
 */
#include "support/Watchdog.h"

#include <tlhelp32.h>

#include <stdio.h>

#include <cwchar>
#include <memory>
#include <string>

#include "common/StackDump.h"
#include "common/SymbolContext.h"

namespace testsupport {

// Manual reset: once set, the event stays set until Arm resets it, so a Disarm that comes before
// the thread starts waiting is not lost.
Watchdog::Watchdog() : m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

Watchdog::~Watchdog()
{
    Disarm();
    CloseHandle(m_done);
}

void Watchdog::Arm(const std::string& what, DWORD limitMs)
{
    // The earlier thread must be joined before the event is reset, or it could miss its signal and
    // run into its limit. Assigning to a joinable std::thread would also end the program.
    Disarm();
    ResetEvent(m_done);
    HANDLE done = m_done;
    // The text is captured by value, since the caller's string may be gone when the limit passes.
    m_thread = std::thread([done, what, limitMs] {
        if (WaitForSingleObject(done, limitMs) == WAIT_TIMEOUT) {
            fprintf(stderr, "watchdog: %s did not end within %lu ms; the stacks of the other threads follow\n",
                    what.c_str(), static_cast<unsigned long>(limitMs));
            fflush(stderr);
            WriteEveryThreadStack();
            fprintf(stderr, "watchdog: the process ends\n");
            fflush(stderr);
            // Ends the process without running destructors or exit handlers, which could block on
            // the very locks that hang.
            TerminateProcess(GetCurrentProcess(), 3);
        }
    });
}

void Watchdog::Disarm()
{
    SetEvent(m_done);
    // If the limit has already passed, this join holds the caller until the process ends.
    if (m_thread.joinable())
        m_thread.join();
}

namespace {

// Whether line starts with prefix; the rest of it goes to rest.
bool After(const std::wstring& line, const wchar_t* prefix, std::wstring* rest)
{
    const size_t n = wcslen(prefix);
    // A line shorter than the prefix compares unequal, so substr below is reached only with n
    // within the line.
    if (line.compare(0, n, prefix) != 0)
        return false;
    *rest = line.substr(n);
    return true;
}

// The frames of a dump, one line each ("module!symbol  file, line"); the registers and
// the stack bytes are left out.
void WriteFrames(const std::wstring& dump)
{
    static const wchar_t* const kModule = L"  Module Name: ";
    static const wchar_t* const kSymbol = L"  Symbol Information: ";
    static const wchar_t* const kSource = L"  Source File: ";
    std::wstring frame;
    auto flush = [&] {
        if (!frame.empty()) {
            char narrow[1024] = "";
            // The buffer starts zeroed and its last byte is withheld from the call, so the text
            // stays terminated even if the frame does not fit.
            WideCharToMultiByte(CP_UTF8, 0, frame.c_str(), -1, narrow, sizeof(narrow) - 1, nullptr, nullptr);
            fprintf(stderr, "    %s\n", narrow);
        }
        frame.clear();
    };
    for (size_t at = 0; at < dump.size();) {
        size_t end = dump.find(L'\n', at);
        if (end == std::wstring::npos)
            end = dump.size();
        const std::wstring line = dump.substr(at, end - at);
        at = end + 1;
        std::wstring rest;
        // A program counter line opens a new frame, so the previous one is printed first. "?"
        // stands until a module name replaces it; symbol and source are appended, as in
        // "app.exe!Run  a.cpp, 12".
        if (After(line, L"PC Address:", &rest)) {
            flush();
            frame = L"?";
        } else if (After(line, kModule, &rest)) {
            frame = rest;
        } else if (After(line, kSymbol, &rest)) {
            frame += L"!" + rest;
        } else if (After(line, kSource, &rest)) {
            frame += L"  " + rest;
        }
    }
    // No further program counter line follows the last frame, so it is printed here.
    flush();
}

} // namespace

void WriteEveryThreadStack()
{
    // The process's own symbol handler when the program has one, else one for the report.
    std::unique_ptr<SymbolContext> own;
    if (!SymbolContext::Process())
        own.reset(new SymbolContext);
    const DWORD process = GetCurrentProcessId(), self = GetCurrentThreadId();
    HANDLE threads = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (threads == INVALID_HANDLE_VALUE)
        return;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(threads, &entry); more; more = Thread32Next(threads, &entry)) {
        // A thread snapshot covers the whole system, hence the process filter. The caller is left
        // out; when the limit passes, that is the watchdog's own thread.
        if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self)
            continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE,
                                   entry.th32ThreadID);
        // A thread may have ended since the snapshot; the others are still reported.
        if (!thread)
            continue;
        StackDumpText text;
        const bool dumped = DumpThreadStackNow(thread, entry.th32ThreadID, text) != 0;
        CloseHandle(thread);
        fprintf(stderr, "--- thread 0x%lx%s\n", static_cast<unsigned long>(entry.th32ThreadID),
                dumped ? "" : ": its stack could not be read");
        WriteFrames(text.Text());
        // Flushed per thread, so finished stacks are out even if a later dump stalls.
        fflush(stderr);
    }
    CloseHandle(threads);
}

} // namespace testsupport
