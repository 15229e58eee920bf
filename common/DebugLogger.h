// Process-wide diagnostic logger. Any thread hands it messages (a level 0 to 15, a code,
// an optional prefix and printf-style text); its own thread "DebugLogger" writes them
// in arrival order to its outputs. Every print is dropped while the logger is not
// running, so a program that never starts it stays silent.
//
// Levels by custom: 0 the logger's own errors, 1 errors, 3 information, 4 diagnostics,
// 5 always written. A message code of 0 means level x 10000.
#pragma once

#include <cstdarg>

#include "common/ReportEnvironment.h"

// Told after every roll to a new log file.
class DebugLogRollCallback
{
public:
    virtual ~DebugLogRollCallback() {}
    virtual void OnLogRolled() = 0;
};

// Takes every message's text, on the printing thread, in place of the logger's outputs.
class DebugLogSink
{
public:
    virtual ~DebugLogSink() {}
    virtual void OnLogMessage(const wchar_t* text) = 0;
};

// The settings of the record start form. Levels are stored as given.
class DebugLogSettings
{
public:
    DebugLogSettings();
    ~DebugLogSettings();

    int fileLevel;
    int eventLogLevel;
    int syslogLevel;
    int consoleLevel;  // 0 to 15 also switches the console on
    unsigned long syslogFacility;
    long sizeLimit;
    bool dailyFile;
    wchar_t* sourceIdent;  // 257 characters
    char* syslogHost;      // 2048 bytes
    wchar_t* logFilePath;  // 257 characters
    long maxEventQueue;
    unsigned long maxDailyFileAge;
    bool syslogBlocking;
    bool syslogHeader;
    bool autoRoll;
    DebugLogRollCallback* rollCallback;
    ReportEnvironment reportEnvironment;  // not used by the logger

    static const int kSourceIdentSize = 257;
    static const int kSyslogHostSize = 2048;
    static const int kLogFilePathSize = 257;

private:
    DebugLogSettings(const DebugLogSettings&) = delete;
    DebugLogSettings& operator=(const DebugLogSettings&) = delete;
};

// ---- starting and stopping --------------------------------------------------------
// Each start form stores its arguments, reads the settings, starts the logger thread and
// waits until it runs. False when the thread could not be started (it already runs, for
// one) or ended before running; the settings stored stay in force either way.
// rootFlag: 0 HKEY_LOCAL_MACHINE, any other value HKEY_CURRENT_USER.

// LogRoot form: files named after the computer, the identifier and the instance in a
// log folder ("LogRoot" under the key's parent, else folder, else the folder of
// "DebugLogFile").
bool DebugLogStart(const wchar_t* fileIdent, const wchar_t* sourceIdent, const wchar_t* keyPath,
                   int rootFlag, const wchar_t* folder, DebugLogRollCallback* rollCallback = nullptr);
bool DebugLogStart(const char* fileIdent, const char* sourceIdent, const char* keyPath,
                   int rootFlag, const char* folder, DebugLogRollCallback* rollCallback = nullptr);
// Classic form: the log file path, which "DebugLogFile" of the key replaces when present.
bool DebugLogStart(const wchar_t* sourceIdent, const wchar_t* keyPath, int rootFlag,
                   const wchar_t* logFilePath, DebugLogRollCallback* rollCallback = nullptr);
bool DebugLogStart(const char* sourceIdent, const char* keyPath, int rootFlag,
                   const char* logFilePath, DebugLogRollCallback* rollCallback = nullptr);
// Record form: the record's values; the registry is not read, now or later.
bool DebugLogStart(const DebugLogSettings& settings);

// Returns after every queued message is written and the outputs are closed. Does
// nothing while a sink is set.
void DebugLogStop();

// ---- control ----------------------------------------------------------------------
int DebugLogSetDefaultLevel(int level);
// Writes "DebugLogLevel" and "SysLogLevel" under HKEY_LOCAL_MACHINE and takes them.
bool DebugLogSetLevel(int level);
int DebugLogGetLevel();
int DebugLogSetInstance(int instance);
void DebugLogSetFileIdent(const wchar_t* ident);
void DebugLogSetFileIdent(const char* ident);
void DebugLogSetEventMessageModule(const wchar_t* moduleName);
void DebugLogSetEventMessageModule(const char* moduleName);
void DebugLogSetRollCallback(DebugLogRollCallback* callback);
void DebugLogSetSink(DebugLogSink* sink);
bool DebugLogSetSplitLines(bool splitLines);
bool DebugLogIsRunning();
bool DebugLogIsLevelEnabled(int level);
bool DebugLogIsFileOpen();
// The log file path (in LogRoot mode the path built at start) into buffer, cut to
// size - 1 characters and terminated; its length, or 0 when the file output is off.
int DebugLogGetFileName(wchar_t* buffer, int size);
int DebugLogGetEventLogLevel();
int DebugLogGetSysLogLevel();
int DebugLogGetConsoleLevel();
unsigned long DebugLogGetQueueLength();
bool DebugLogHasSink();

// ---- printing ---------------------------------------------------------------------
// The text is cut at 1023 characters and loses its trailing white space. Prefixes and
// texts are never formats: pass outside text as an argument ("%s").
void DebugLogPrint(int level, const wchar_t* format, ...);
void DebugLogPrint(const wchar_t* prefix, int level, const wchar_t* format, ...);
void DebugLogPrint(int level, const char* format, ...);
void DebugLogPrint(const char* prefix, int level, const char* format, ...);
void DebugLogPrintCode(int level, unsigned long code, const wchar_t* format, ...);
void DebugLogPrintCode(int level, unsigned long code, const char* format, ...);
void DebugLogPrintCode(const wchar_t* prefix, int level, unsigned long code, const wchar_t* format, ...);
void DebugLogPrintCode(const char* prefix, int level, unsigned long code, const char* format, ...);
// Plain text, no formatting, with the caller's thread id.
void DebugLogWrite(int level, unsigned long code, unsigned long threadId, const wchar_t* text,
                   const wchar_t* prefix);
void DebugLogWrite(int level, unsigned long code, unsigned long threadId, const char* text,
                   const char* prefix);
// Queues even while the logger is not running (the environment report, written while
// the log file opens). prefix may be null.
bool DebugLogPrintUnchecked(int level, const wchar_t* format, va_list args, const wchar_t* prefix);
bool DebugLogPrintUnchecked(int level, const char* format, va_list args, const char* prefix);
