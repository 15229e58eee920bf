// The logger object behind the DebugLog* functions: its queue, its settings and its
// thread. One per process (a global object); the functions act on it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <string>

#include "common/CriticalSection.h"
#include "common/DebugLogger.h"
#include "common/LogClock.h"
#include "common/LogEventLog.h"
#include "common/LogFileOutput.h"
#include "common/LogQueueLimit.h"
#include "common/LogSettings.h"
#include "common/LogSyslog.h"
#include "common/ReportEnvironment.h"
#include "common/Thread.h"
#include "common/VMOString.h"

// One queued message.
struct LogMessage
{
    DWORD tick;
    unsigned long code;
    DWORD threadId;
    int level;
    vmo::VMOString prefix;
    vmo::VMOString text;
    LogMessage* next;
    SYSTEMTIME time;
};

// First-in-first-out list of messages: any thread appends, the logger thread takes.
class LogMessageQueue
{
public:
    LogMessageQueue();
    ~LogMessageQueue();

    // Appends when gate is null or set, tested under the queue's lock; false otherwise.
    bool Append(LogMessage* message, const std::atomic<bool>* gate);
    // The oldest message (null when empty) and the number still queued after it.
    LogMessage* Take(unsigned long& remaining);
    unsigned long Count();
    // Sets the gate under the queue's lock: no append that saw it set comes later.
    void SetGate(std::atomic<bool>& gate, bool value);
    void Clear();

private:
    LogMessageQueue(const LogMessageQueue&) = delete;
    LogMessageQueue& operator=(const LogMessageQueue&) = delete;

    CriticalSection m_lock;
    LogMessage* m_head;
    LogMessage** m_tail;  // the last link
    unsigned long m_count;
};

class DebugLogger : public Thread, private vmo::LogFileHost, private vmo::LogClock
{
public:
    typedef vmo::LogEndOfDayTimer EndOfDayTimer;

    DebugLogger();
    // Stops a thread that still runs (waiting without limit) and frees what is queued.
    ~DebugLogger() override;

    // The process's logger, null before it is built and from its destruction on.
    static DebugLogger* Process();

    // Queues without the running test.
    bool Print(int level, unsigned long code, const wchar_t* format, ...);
    bool Print(int level, unsigned long code, const char* format, ...);
    bool Print(const wchar_t* prefix, int level, unsigned long code, const wchar_t* format, ...);
    bool Print(const char* prefix, int level, unsigned long code, const char* format, ...);

    // The clock of stamps, file dates and re-reads (the platform's unless a test sets one).
    void SetClock(vmo::LogClock* clock);
    // The event-log platform (a recording one in tests); null puts the platform back.
    // Set before the start.
    void SetEventLogApi(vmo::EventLogApi* api);

    // Used by the DebugLog* functions.
    bool StartLogRoot(const wchar_t* fileIdent, const wchar_t* sourceIdent, const wchar_t* keyPath,
                      int rootFlag, const wchar_t* folder, DebugLogRollCallback* callback);
    bool StartClassic(const wchar_t* sourceIdent, const wchar_t* keyPath, int rootFlag,
                      const wchar_t* logFilePath, DebugLogRollCallback* callback);
    bool StartRecord(const DebugLogSettings& settings);
    void StopLogging();
    bool QueueFormatted(bool checked, int level, unsigned long code, DWORD threadId,
                        const vmo::VMOString& prefix, const wchar_t* format, va_list args);
    bool QueueFormatted(bool checked, int level, unsigned long code, DWORD threadId,
                        const vmo::VMOString& prefix, const char* format, va_list args);
    bool QueueText(bool checked, int level, unsigned long code, DWORD threadId,
                   const vmo::VMOString& prefix, const wchar_t* text, size_t length);
    bool IsRunning() const { return m_running.load(); }
    // On the logger thread until its outputs close: its own lines (about its outputs) are
    // queued even once the stop has begun, so that a loss in the stop is told before the
    // outputs close.
    bool TakesOwnLine() const;

    int SetDefaultLevel(int level);
    bool SetLevel(int level);
    int SetInstance(int instance);
    void SetFileIdent(const wchar_t* ident);
    void SetEventMessageModule(const wchar_t* name);
    void SetRollCallback(DebugLogRollCallback* callback);
    void SetSink(DebugLogSink* sink);
    bool SetSplitLines(bool splitLines);
    bool IsLevelEnabled(int level) const;
    bool IsFileOpen();
    int GetFileName(wchar_t* buffer, int size);
    int FileLevel() const { return m_fileLevel.load(); }
    int EventLogLevel() const { return m_eventLogLevel.load(); }
    int SysLogLevel() const { return m_syslogLevel.load(); }
    int ConsoleLevel() const { return m_consoleLevel.load(); }
    unsigned long QueueLength() { return m_queue.Count(); }
    // The syslog output's count of what its stream targets waited, in ms: in all, and in
    // the loop turn that took the most.
    unsigned long SyslogWaitedMs();
    unsigned long SyslogLongestTurnMs();
    bool HasSink() const { return m_sink.load() != nullptr; }

    void Run() override;

private:
    // LogFileHost
    void OnOpenError(int error, const wchar_t* name) override;
    void OnOpenedForReport() override;
    void OnRolled() override;
    void OnLinesLost(unsigned long error, const wchar_t* name) override;
    void OnLostCountUntold(unsigned long count, unsigned long error, const wchar_t* name) override;
    // One line of the logger's own to the outputs beside the file, at once.
    void TellBesideFile(const wchar_t* text);
    // LogClock: forwards to the clock set now.
    DWORD Tick() override;
    void LocalTime(SYSTEMTIME& time) override;

    bool StartAndWait();
    void ReadSettingsLocked();
    void PublishLevels();
    // Writes what is queued; sets stopSeen when a stop is asked for meanwhile.
    void ProcessQueue(bool& stopSeen);
    void StopThread();
    void Output(const LogMessage& message, bool dropping);
    // The event log, the console and syslog.
    void OutputBesideFile(const LogMessage& message);
    void ReReadIfDue();
    void ToSink(const wchar_t* text);
    void StartSyslog();
    vmo::SyslogLineSettings SyslogSettings() const;

    // Guards every setting below against a second start while the thread reads them.
    CriticalSection m_settingsLock;
    vmo::LogSettings m_settings;
    vmo::LogFileNamingSettings m_naming;
    std::wstring m_keyPath;     // up to 260 characters
    int m_rootFlag;             // 0 HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER
    std::wstring m_fileIdent;   // up to 256
    std::wstring m_sourceIdent; // up to 256
    std::wstring m_eventModule; // up to 256
    std::wstring m_eventSource; // set by the thread from the source identifier
    DebugLogRollCallback* m_rollCallback;
    DWORD m_lastRead;

    // Read without the lock by any thread.
    std::atomic<bool> m_running;
    std::atomic<bool> m_stopRequested;
    std::atomic<int> m_fileLevel;
    std::atomic<int> m_eventLogLevel;
    std::atomic<int> m_syslogLevel;
    std::atomic<int> m_consoleLevel;
    std::atomic<DebugLogSink*> m_sink;
    std::atomic<DWORD> m_ownLines;  // the logger thread's id while it takes its own lines
    std::atomic<vmo::LogClock*> m_clock;

    LogMessageQueue m_queue;
    vmo::LogQueueLimit m_limit;
    vmo::LogFileOutput m_file;
    vmo::LogEventLog m_eventLog;
    vmo::LogSyslog m_syslog;
    ReportEnvironment m_report;
};
