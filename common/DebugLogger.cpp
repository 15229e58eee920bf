/*
 * Takes log lines from the program's threads and hands them to one logger thread, which writes
 * them to the event log, the console, syslog and a file. The free functions find the logger
 * through g_logger; a print is formatted on the caller's thread, becomes a LogMessage on the
 * queue, and Run takes it off again, unless a sink is set, which gets the text at once. A start
 * call fills m_settings first and only then starts the thread and waits for m_running, the gate
 * that checked prints must pass. The settings lock covers settings, naming and outputs, while the
 * queue has its own lock and the levels are also kept in atomics. The settings lock may be held
 * when the queue lock is taken, not the other way round.
 */
#include "common/DebugLogger.h"

#include <cstring>
#include <cwchar>

#include "common/CodePageConversion.h"
#include "common/DebugLoggerThread.h"
#include "common/LogConsole.h"
#include "common/LogLineFormat.h"
#include "common/RegistryKey.h"
#include "common/StringBlock.h"

namespace {

// The process's logger. Constant-initialised and never destroyed, so a print made after
// the logger object is gone (at exit) finds null here and is dropped.
std::atomic<DebugLogger*> g_logger{nullptr};

// Lets the settings readers work on a registry key through the LogSettingSource interface. It
// holds only a reference, so the key must outlive it, and the key may be opened after the source
// is made.
class RegistrySource : public vmo::LogSettingSource
{
public:
    explicit RegistrySource(RegistryKey& key) : m_key(key) {}
    bool GetDWORD(const wchar_t* name, DWORD& value) override { return m_key.GetDWORD(name, &value); }
    bool GetString(const wchar_t* name, wchar_t* buffer, size_t size) override
    {
        return m_key.GetString(name, buffer, static_cast<DWORD>(size));
    }

private:
    RegistryKey& m_key;
};

// Narrow arguments become wide text with the conversion code page.
std::wstring Widen(const char* text)
{
    // Null and empty text both give an empty string, so callers of the narrow overloads pass on
    // L"" where they were given null.
    if (text == nullptr || *text == 0)
        return std::wstring();
    wchar_t* block = vmo::CodePageToWideBlock(text, -1, vmo::ConversionCodePage());
    // A failed conversion is not reported; it looks like empty text to the caller.
    if (block == nullptr)
        return std::wstring();
    std::wstring wide(block);
    // The block belongs to this function once the conversion returns, and is freed as soon as its
    // text has been copied.
    vmo::FreeStringBlock(block);
    return wide;
}

vmo::VMOString WidePrefix(const wchar_t* prefix)
{
    return vmo::VMOString(prefix);
}

// Narrow prefixes convert as vmo::VMOString converts narrow text.
vmo::VMOString NarrowPrefix(const char* prefix)
{
    // The null test comes first, so a null prefix gives a default VMOString and no conversion.
    return prefix != nullptr ? vmo::VMOString(prefix, vmo::IsAnsiCodePage1252()) : vmo::VMOString();
}

// A print before anything is set up costs one load and two tests.
DebugLogger* RunningLogger()
{
    DebugLogger* logger = g_logger.load();
    // The second test lets the logger thread's own prints through while m_running is false, which
    // is the case while Run opens its outputs and while it drains the queue at the end.
    return logger != nullptr && (logger->IsRunning() || logger->TakesOwnLine()) ? logger : nullptr;
}

}  // namespace

// ---- DebugLogSettings ---------------------------------------------------------------

DebugLogSettings::DebugLogSettings()
    : fileLevel(0),
      eventLogLevel(0),
      syslogLevel(0),
      consoleLevel(0),
      syslogFacility(0),
      sizeLimit(0),
      dailyFile(false),
      sourceIdent(new wchar_t[kSourceIdentSize]()),
      syslogHost(new char[kSyslogHostSize]()),
      logFilePath(new wchar_t[kLogFilePathSize]()),
      maxEventQueue(0),
      maxDailyFileAge(0),
      syslogBlocking(true),
      syslogHeader(true),
      autoRoll(false),
      rollCallback(nullptr)
{
}

// The three text arrays are allocated by the constructor and owned by the record. StartRecord
// copies their text, so a record may be destroyed once the start call has returned.
DebugLogSettings::~DebugLogSettings()
{
    delete[] sourceIdent;
    delete[] syslogHost;
    delete[] logFilePath;
}

// ---- LogMessageQueue ----------------------------------------------------------------

LogMessageQueue::LogMessageQueue() : m_head(nullptr), m_tail(&m_head), m_count(0) {}

LogMessageQueue::~LogMessageQueue()
{
    Clear();
}

// On true the queue owns the message; on false the caller still does and must delete it. With a
// gate given, the message goes in only if the gate is open at that moment.
bool LogMessageQueue::Append(LogMessage* message, const std::atomic<bool>* gate)
{
    message->next = nullptr;
    CriticalSectionGuard guard(m_lock);
    // Tested under the lock that SetGate also takes, so once SetGate(false) has returned no gated
    // message can join the queue. Run relies on this for its last pass.
    if (gate != nullptr && !gate->load())
        return false;
    *m_tail = message;
    // m_tail points at the next field of the last message, or at m_head when the queue is empty,
    // so appending needs no case for an empty queue.
    m_tail = &message->next;
    ++m_count;
    return true;
}

// The caller owns the message returned. The remaining count leaves that message out: taking one
// from a queue of three gives 2. An empty queue gives null and 0.
LogMessage* LogMessageQueue::Take(unsigned long& remaining)
{
    CriticalSectionGuard guard(m_lock);
    LogMessage* message = m_head;
    if (message != nullptr) {
        // When the last message leaves, m_tail must go back to m_head; otherwise it would point
        // into a message about to be deleted and the next Append would write there.
        m_head = message->next;
        if (m_head == nullptr)
            m_tail = &m_head;
        --m_count;
        message->next = nullptr;
    }
    remaining = m_count;
    return message;
}

unsigned long LogMessageQueue::Count()
{
    CriticalSectionGuard guard(m_lock);
    return m_count;
}

// Changes the flag under the queue lock, which makes it exact against Append: a gated message is
// either in the list before the gate closes or refused.
void LogMessageQueue::SetGate(std::atomic<bool>& gate, bool value)
{
    CriticalSectionGuard guard(m_lock);
    gate.store(value);
}

// Detaches the whole list under the lock and deletes it afterwards, so printers wait only for a
// few assignments and not for every delete.
void LogMessageQueue::Clear()
{
    LogMessage* message;
    {
        CriticalSectionGuard guard(m_lock);
        message = m_head;
        m_head = nullptr;
        m_tail = &m_head;
        m_count = 0;
    }
    while (message != nullptr) {
        LogMessage* next = message->next;
        delete message;
        message = next;
    }
}

// ---- DebugLogger --------------------------------------------------------------------

DebugLogger::DebugLogger()
    : Thread(L"DebugLogger"),
      m_rootFlag(0),
      m_rollCallback(nullptr),
      m_lastRead(0),
      m_running(false),
      m_stopRequested(false),
      m_fileLevel(3),
      m_eventLogLevel(2),
      m_syslogLevel(3),
      m_consoleLevel(3),
      m_sink(nullptr),
      m_ownLines(0),
      m_clock(&vmo::LogClock::Platform()),
      m_file(m_settings, m_naming, *this, *this)
{
    // Only the first logger made becomes the process's logger; a later one finds g_logger taken
    // and leaves it alone. The local is needed because a failed exchange writes the value found
    // into it.
    DebugLogger* none = nullptr;
    g_logger.compare_exchange_strong(none, this);
}

DebugLogger::~DebugLogger()
{
    // Whatever the sink: a thread that still runs must end before the members go.
    StopThread();
    // Clears g_logger only if it still names this object, so the end of a second logger does not
    // unhook the first.
    DebugLogger* self = this;
    g_logger.compare_exchange_strong(self, nullptr);
    m_running.store(false);
    m_queue.Clear();
}

DebugLogger* DebugLogger::Process()
{
    return g_logger.load();
}

// Null brings back the platform clock. The logger keeps only the pointer, so a clock given here
// must outlive its use. It is atomic because printing threads read it without a lock.
void DebugLogger::SetClock(vmo::LogClock* clock)
{
    m_clock.store(clock != nullptr ? clock : &vmo::LogClock::Platform());
}

DWORD DebugLogger::Tick()
{
    return m_clock.load()->Tick();
}

void DebugLogger::LocalTime(SYSTEMTIME& time)
{
    m_clock.load()->LocalTime(time);
}

// Copies the levels into atomics so that IsLevelEnabled can answer without the settings lock.
// Callers hold that lock, and must call this after each change to the levels in m_settings, or the
// two drift apart.
void DebugLogger::PublishLevels()
{
    m_fileLevel.store(m_settings.fileLevel);
    m_eventLogLevel.store(m_settings.eventLogLevel);
    m_syslogLevel.store(m_settings.syslogLevel);
    m_consoleLevel.store(m_settings.consoleLevel);
}

// The caller holds the settings lock and has already set m_keyPath, m_rootFlag, m_fileIdent and
// logFilePath, since all of them are read here.
void DebugLogger::ReadSettingsLocked()
{
    m_settings.ident = vmo::CutText(m_fileIdent, 15);
    bool read = false;
    if (!m_keyPath.empty()) {
        RegistryKey key(m_keyPath.c_str(), m_rootFlag != 0);
        if (key.Open(false)) {
            RegistrySource source(key);
            vmo::ReadStartSettings(m_settings, source);
            read = true;
        }
    }
    // With no key path, or a key that does not open, the path alone decides: file output is on
    // exactly when logFilePath is not empty.
    if (!read)
        m_settings.fileOutput = !m_settings.logFilePath.empty();
    PublishLevels();
}

// Start with log file naming by root folder. The arguments are the first values; the parent key
// and the key then get the chance to change them, and the result goes into m_naming. Returns true
// once the gate is open.
bool DebugLogger::StartLogRoot(const wchar_t* fileIdent, const wchar_t* sourceIdent,
                               const wchar_t* keyPath, int rootFlag, const wchar_t* folder,
                               DebugLogRollCallback* callback)
{
    {
        CriticalSectionGuard guard(m_settingsLock);
        m_naming.logRootMode = true;
        // Zero counts as not set and becomes 1; an instance chosen earlier, say 7, is kept.
        if (m_naming.instance == 0)
            m_naming.instance = 1;
        m_sourceIdent = vmo::CutText(sourceIdent, 256);
        m_fileIdent = vmo::CutText(fileIdent, 256);
        vmo::LogRootStartValues values;
        values.folder = vmo::CutText(folder, 256);
        m_keyPath = vmo::CutText(keyPath, 260);
        m_rootFlag = rootFlag;
        m_rollCallback = callback;
        if (!m_keyPath.empty()) {
            std::wstring parentPath = vmo::ParentKeyPath(m_keyPath);
            RegistryKey parent(parentPath.c_str(), rootFlag != 0);
            RegistryKey key(m_keyPath.c_str(), rootFlag != 0);
            // The sources are made before the keys are opened, which works because they only hold
            // references. A key that did not open is passed on as a null source.
            RegistrySource parentSource(parent), keySource(key);
            bool parentOpen = !parentPath.empty() && parent.Open(false);
            bool keyOpen = key.Open(false);
            vmo::ReadLogRootValues(values, parentOpen ? &parentSource : nullptr,
                                   keyOpen ? &keySource : nullptr);
            m_naming.logRootFolder = values.folder;
            m_naming.dailyFolder = values.dailyFolder;
            m_naming.filePrefix = values.prefix;
            // Set ahead of ReadSettingsLocked, which falls back on this path to decide about file
            // output when the key cannot be opened.
            m_settings.logFilePath = vmo::LogRootEnablingPath(values.folder, m_fileIdent, m_sourceIdent);
        }
        ReadSettingsLocked();
    }
    // The settings lock must be released by now: Run takes it before it opens the gate, so waiting
    // here with the lock held would never end.
    return StartAndWait();
}

// Start with one given log file. A DebugLogFile value in the key replaces the path argument; if
// the key or the value cannot be read, the argument stands.
bool DebugLogger::StartClassic(const wchar_t* sourceIdent, const wchar_t* keyPath, int rootFlag,
                               const wchar_t* logFilePath, DebugLogRollCallback* callback)
{
    {
        CriticalSectionGuard guard(m_settingsLock);
        m_sourceIdent = vmo::CutText(sourceIdent, 256);
        m_settings.logFilePath = vmo::CutText(logFilePath, 256);
        m_keyPath = vmo::CutText(keyPath, 260);
        m_rootFlag = rootFlag;
        m_rollCallback = callback;
        if (!m_keyPath.empty()) {
            RegistryKey key(m_keyPath.c_str(), rootFlag != 0);
            wchar_t path[257] = {};
            if (key.Open(false) && key.GetString(L"DebugLogFile", path, 257))
                m_settings.logFilePath = path;
        }
        ReadSettingsLocked();
    }
    return StartAndWait();
}

// Start from a filled record with no registry read. Texts are copied, but rollCallback is kept as
// a pointer and must outlive its use.
bool DebugLogger::StartRecord(const DebugLogSettings& record)
{
    {
        CriticalSectionGuard guard(m_settingsLock);
        vmo::LogSettings& s = m_settings;
        s.fileLevel = record.fileLevel;
        s.eventLogLevel = record.eventLogLevel;
        s.syslogLevel = record.syslogLevel;
        // A level outside 0 to kLogLevelMax, such as -1, leaves the console settings as they were
        // and does not turn the console off.
        if (record.consoleLevel >= 0 && record.consoleLevel <= vmo::kLogLevelMax) {
            s.consoleLevel = record.consoleLevel;
            s.console = true;
        }
        s.syslogFacility = record.syslogFacility;
        s.sizeLimit = record.sizeLimit;
        s.dailyFile = record.dailyFile;
        m_sourceIdent = vmo::CutText(record.sourceIdent, 256);
        // strnlen stops at the last place before the array's end, so a host that fills the whole
        // array without a terminator is not read past it.
        s.syslogHost.assign(record.syslogHost, strnlen(record.syslogHost, DebugLogSettings::kSyslogHostSize - 1));
        s.logFilePath = vmo::CutText(record.logFilePath, 256);
        s.maxEventQueue = record.maxEventQueue;
        s.maxDailyFileAge = record.maxDailyFileAge;
        s.syslogBlocking = record.syslogBlocking;
        s.syslogHeader = record.syslogHeader;
        s.autoRoll = record.autoRoll;
        m_rollCallback = record.rollCallback;
        // The record has no on/off flags for these two outputs; a path that is not empty turns on
        // the file, and a host that is not empty turns on syslog.
        s.fileOutput = !s.logFilePath.empty();
        s.syslog = !s.syslogHost.empty();
        s.periodicReRead = false;
        PublishLevels();
    }
    return StartAndWait();
}

// Call without the settings lock. Returns true when the gate is open, and at once if it was open
// already.
bool DebugLogger::StartAndWait()
{
    // Reset only while there is no thread, so a start call made during a stop does not wipe out
    // the request before the running thread has seen it.
    if (m_thread == nullptr)
        m_stopRequested.store(false);
    if (!Start())
        return false;
    while (!m_running.load()) {
        // Waits on the thread handle, not with a plain sleep, so a thread that ends before it
        // opens the gate ends the wait as well. Otherwise m_running is looked at again every 100
        // ms.
        if (WaitForSingleObject(m_thread, 100) == WAIT_OBJECT_0)
            return m_running.load();
    }
    return true;
}

// Does nothing while a sink is set. The destructor calls StopThread directly for that reason.
void DebugLogger::StopLogging()
{
    if (m_sink.load() == nullptr)
        StopThread();
}

void DebugLogger::StopThread()
{
    // Seen by the thread between two messages too, so a queue that printers keep full
    // cannot hold off the stop.
    m_stopRequested.store(true);
    Stop();
}

// Body of the logger thread: open the outputs, open the gate, then take turns of waiting, emptying
// the queue and re-reading settings until a stop; then close the gate, empty the queue once more
// and close the outputs.
void DebugLogger::Run()
{
    // Set before the outputs open, so that a checked print made on this thread is accepted
    // although m_running is still false.
    m_ownLines.store(GetCurrentThreadId());
    {
        CriticalSectionGuard guard(m_settingsLock);
        // The name is fixed for this run. A later start call may change m_sourceIdent, but event
        // log registration and syslog lines keep using this copy.
        m_eventSource = m_sourceIdent;
        StartSyslog();
        if (m_settings.eventLog)
            m_eventLog.Register(m_eventSource, m_eventModule);
        if (m_settings.fileOutput)
            m_file.Open();
    }
    m_lastRead = Tick();
    // Releases the waiting start call and lets checked prints of other threads in. It comes after
    // the outputs are open, so a true start means that opening them has at least been tried.
    m_queue.SetGate(m_running, true);
    for (;;) {
        {
            // The lock is held only for the syslog step and released before the wait, so setters
            // are not held up during the idle 200 ms.
            CriticalSectionGuard guard(m_settingsLock);
            m_syslog.BeginTurn();
            m_syslog.Connect(m_settings.syslogBlocking);
        }
        // Append does not wake this thread; the queue is looked at once per turn, so a line can
        // wait about 200 ms before it is written. A result of 1 is the stop.
        bool stop = m_stopEvent.Wait(200) == 1;
        // Runs before the stop test, so queued lines are written first. It takes stop by reference
        // and sets it when a stop is requested in the middle of a long queue, which saves another
        // wait.
        ProcessQueue(stop);
        if (stop)
            break;
        ReReadIfDue();
    }
    // A print that passed the running test before the gate closed is in the queue now.
    m_queue.SetGate(m_running, false);
    bool stopped = true;
    ProcessQueue(stopped);
    // From here on checked prints made on this thread are refused like those of the others, since
    // nothing would take them off the queue.
    m_ownLines.store(0);
    CriticalSectionGuard guard(m_settingsLock);
    // The file goes first: a loss reported through TellBesideFile while it closes still finds the
    // event log and syslog in place.
    m_file.Close();
    m_eventLog.Deregister();
    m_syslog.Stop();
}

void DebugLogger::StartSyslog()
{
    if (m_settings.syslog && !m_settings.syslogHost.empty())
        m_syslog.Start(m_settings.syslogHost);
}

// Built anew for each message, so a level, facility or header changed by a re-read counts from the
// next line on. The caller holds the settings lock.
vmo::SyslogLineSettings DebugLogger::SyslogSettings() const
{
    vmo::SyslogLineSettings line;
    line.level = m_settings.syslogLevel;
    line.facility = m_settings.syslogFacility;
    line.header = m_settings.syslogHeader;
    line.source = m_eventSource;
    line.blocking = m_settings.syslogBlocking;
    return line;
}

// May block for a while: the logger thread holds the same lock during the whole output of a
// message, syslog sending included.
unsigned long DebugLogger::SyslogWaitedMs()
{
    CriticalSectionGuard guard(m_settingsLock);
    return m_syslog.WaitedMs();
}

unsigned long DebugLogger::SyslogLongestTurnMs()
{
    CriticalSectionGuard guard(m_settingsLock);
    return m_syslog.LongestTurnMs();
}

void DebugLogger::SetEventLogApi(vmo::EventLogApi* api)
{
    CriticalSectionGuard guard(m_settingsLock);
    m_eventLog.SetApi(api);
}

// Empties the queue, oldest message first, and returns when nothing is left, even after a stop.
// stopSeen is both input and result: true closes the gate on the first pass.
void DebugLogger::ProcessQueue(bool& stopSeen)
{
    for (;;) {
        if (!stopSeen && m_stopRequested.load())
            stopSeen = true;
        // Closing the gate at the first sign of a stop bounds the work left. Unchecked prints do
        // not look at the gate and can still add lines.
        if (stopSeen && m_running.load())
            m_queue.SetGate(m_running, false);
        unsigned long remaining = 0;
        LogMessage* message = m_queue.Take(remaining);
        if (message == nullptr)
            return;
        {
            // Taken for each message and not for the whole queue, so that setters and queries get
            // a turn between two messages.
            CriticalSectionGuard guard(m_settingsLock);
            EventHandle& endOfDay = m_file.EndOfDayTimer().Event();
            // The roll waits for a message: once the event is set, the file is rolled before the
            // next message is written, and nothing rolls while the queue is empty.
            if (endOfDay.IsSet()) {
                m_file.Roll();
                // Without the reset the event would stay set and each following message would roll
                // the file again.
                endOfDay.Reset();
            }
            // The limit sees how many messages are still behind this one. A notice is written
            // ahead of the message that caused it, with that message's time, and with dropping
            // false so that it reaches the other outputs too.
            vmo::LogQueueLimit::Notice notice = m_limit.Step(m_settings.maxEventQueue, remaining);
            if (notice != vmo::LogQueueLimit::kNoNotice) {
                LogMessage line;
                line.tick = message->tick;
                line.code = 0;
                line.threadId = GetCurrentThreadId();
                line.level = vmo::LogQueueLimit::Level(notice);
                line.text = vmo::VMOString(vmo::LogQueueLimit::Text(notice), false);
                line.next = nullptr;
                line.time = message->time;
                Output(line, false);
            }
            // Dropping is read after Step, so the message that brings on the change is already
            // treated by the new state.
            Output(*message, m_limit.Dropping());
        }
        delete message;
    }
}

void DebugLogger::Output(const LogMessage& message, bool dropping)
{
    // Order of the outputs: event log, console, syslog, file. While dropping only the
    // file gets the message, without its prefix.
    if (!dropping)
        OutputBesideFile(message);
    // The wide text can be null, and the file gets L"" in its place.
    const wchar_t* text = message.text.GetWide();
    m_file.Log(message.time, message.threadId, message.level, text != nullptr ? text : L"",
               static_cast<size_t>(message.text.GetLength()), message.code,
               dropping ? nullptr : message.prefix.GetWide());
}

// Reads m_settings without locking, so the caller must hold the settings lock. The event log and
// syslog get their level limit passed along, while the console is filtered here.
void DebugLogger::OutputBesideFile(const LogMessage& message)
{
    const wchar_t* text = message.text.GetWide();
    const size_t length = static_cast<size_t>(message.text.GetLength());
    if (m_settings.eventLog)
        m_eventLog.Log(m_settings.eventLogLevel, message.level, text, message.code);
    // Level 5 is shown whatever the limit. With a console level of 3, levels 0 to 3 and 5 are
    // shown and 4 is not.
    if (m_settings.console && (message.level <= m_settings.consoleLevel || message.level == 5))
        vmo::WriteConsoleLine(stdout, vmo::LogShownCode(message.level, message.code), message.time,
                              message.threadId, text != nullptr ? text : L"", length);
    if (m_settings.syslog)
        m_syslog.Log(SyslogSettings(), message.time, message.threadId, message.level, text, length, message.code);
}

void DebugLogger::ReReadIfDue()
{
    CriticalSectionGuard guard(m_settingsLock);
    DWORD now = Tick();
    if (!vmo::SettingsReReadDue(m_settings.periodicReRead, !m_keyPath.empty(), now, m_lastRead))
        return;
    // Stored before the key is opened, so a key that cannot be opened is tried again after the
    // next interval and not on each 200 ms turn.
    m_lastRead = now;
    RegistryKey key(m_keyPath.c_str(), m_rootFlag != 0);
    if (!key.Open(false))
        return;
    RegistrySource source(key);
    vmo::LogOutputChanges changes = vmo::ReReadSettings(m_settings, source);
    PublishLevels();
    // An output is opened or closed only when the re-read reports a change for it; the others keep
    // their open file, registration or connection.
    if (changes.file) {
        if (m_settings.fileOutput)
            m_file.Open();
        else
            m_file.Close();
    }
    if (changes.eventLog) {
        if (m_settings.eventLog)
            m_eventLog.Register(m_eventSource, m_eventModule);
        else
            m_eventLog.Deregister();
    }
    if (changes.syslog) {
        if (m_settings.syslog)
            StartSyslog();
        else
            m_syslog.Stop();
    }
}

// Queued and not written directly. Print is unchecked, so the line is accepted even when the file
// fails to open in Run before the gate is open.
void DebugLogger::OnOpenError(int error, const wchar_t* name)
{
    Print(0, 0, L"[DIAG] EVENT=Error_opening_debuglog, ERROR=%d, EVENTMSG=\"Error opening %s\"", error,
          name);
}

void DebugLogger::OnOpenedForReport()
{
    m_report.Report();
}

// The file is rolled from ProcessQueue with the settings lock held. A callback that waits for
// another thread which calls, say, IsFileOpen would leave both waiting.
void DebugLogger::OnRolled()
{
    if (m_rollCallback != nullptr)
        m_rollCallback->OnLogRolled();
}

void DebugLogger::OnLinesLost(unsigned long error, const wchar_t* name)
{
    wchar_t text[vmo::kLogTextBuffer];
    int n = _snwprintf(text, vmo::kLogTextMax,
                       L"[DIAG] EVENT=DebugLog_lines_lost, ERROR=%lu, EVENTMSG=\"Lines lost to the log file %s: it "
                       L"cannot be written\"",
                       error, name);
    // _snwprintf gives a negative result when the text does not fit, and writes no terminator when
    // it fills the count exactly. In both cases the zero goes to index kLogTextMax; otherwise it
    // goes right after the text.
    text[(n < 0 || n > static_cast<int>(vmo::kLogTextMax)) ? vmo::kLogTextMax : n] = 0;
    TellBesideFile(text);
}

void DebugLogger::OnLostCountUntold(unsigned long count, unsigned long error, const wchar_t* name)
{
    wchar_t text[vmo::kLogTextBuffer];
    int n = _snwprintf(text, vmo::kLogTextMax,
                       L"[DIAG] EVENT=DebugLog_lines_lost, ERROR=%lu, EVENTMSG=\"%lu lines lost to the log file %s: "
                       L"it could not be written\"",
                       error, count, name);
    text[(n < 0 || n > static_cast<int>(vmo::kLogTextMax)) ? vmo::kLogTextMax : n] = 0;
    TellBesideFile(text);
}

void DebugLogger::TellBesideFile(const wchar_t* text)
{
    // Told at once, while the file is being written, to the outputs that still take
    // lines; queued, it would wait behind every line before it, or come after the close.
    LogMessage line;
    line.tick = Tick();
    line.code = 0;
    line.threadId = GetCurrentThreadId();
    line.level = 0;
    line.text = vmo::VMOString(text);
    line.next = nullptr;
    LocalTime(line.time);
    // Goes past the queue and the file, so reporting a failed file cannot lead back into the file.
    // As OutputBesideFile needs the settings lock, so does this call.
    OutputBesideFile(line);
}

void DebugLogger::ToSink(const wchar_t* text)
{
    // Loaded once into a local, so the pointer tested is the pointer called even if SetSink runs
    // at the same time.
    if (DebugLogSink* sink = m_sink.load())
        sink->OnLogMessage(text);
}

// True only on the logger thread between the start and the end of Run. The 0 stored at other times
// matches no caller, as Windows gives no thread the id 0.
bool DebugLogger::TakesOwnLine() const
{
    return m_ownLines.load() == GetCurrentThreadId();
}

// Common end of all prints. Text need not be terminated at length. No level is tested here; each
// output applies its own limit later. Returns false only if a checked print finds the gate closed.
bool DebugLogger::QueueText(bool checked, int level, unsigned long code, DWORD threadId,
                            const vmo::VMOString& prefix, const wchar_t* text, size_t length)
{
    // Lines of the logger thread itself must also get past the gate test in Append, so the check
    // is dropped altogether.
    if (checked && TakesOwnLine())
        checked = false;
    if (checked && !m_running.load())
        return false;
    if (m_sink.load() != nullptr) {
        // The sink takes terminated text, and length may end before the terminator of text, so a
        // copy is cut to size. It is called on the printing thread and gets neither level, code
        // nor prefix.
        std::wstring copy(text, length);
        ToSink(copy.c_str());
        // The copy is wiped before its memory is given back, so that log text does not linger on
        // the heap.
        SecureZeroMemory(&copy[0], copy.size() * sizeof(wchar_t));
        return true;
    }
    LogMessage* message = new LogMessage;
    // Tick and time are taken here on the printing thread, so a line shows when it was printed and
    // not when it was written.
    message->tick = Tick();
    message->code = code;
    message->threadId = threadId;
    message->level = level;
    message->prefix = prefix;
    message->text.SetWide(text, static_cast<int>(length));
    message->next = nullptr;
    LocalTime(message->time);
    // The gate is passed along because it may have closed since the test above; a refused message
    // is still owned here.
    if (!m_queue.Append(message, checked ? &m_running : nullptr)) {
        delete message;
        return false;
    }
    return true;
}

bool DebugLogger::QueueFormatted(bool checked, int level, unsigned long code, DWORD threadId,
                                 const vmo::VMOString& prefix, const wchar_t* format, va_list args)
{
    // Only spares the formatting when the line would be refused anyway. The test that decides is
    // the one under the queue lock in Append.
    if (checked && !m_running.load() && !TakesOwnLine())
        return false;
    wchar_t text[vmo::kLogTextBuffer];
    size_t length = vmo::FormatLogText(text, format, args);
    bool queued = QueueText(checked, level, code, threadId, prefix, text, length);
    // Wipes the whole buffer, whether or not the line was accepted.
    SecureZeroMemory(text, sizeof(text));
    return queued;
}

bool DebugLogger::QueueFormatted(bool checked, int level, unsigned long code, DWORD threadId,
                                 const vmo::VMOString& prefix, const char* format, va_list args)
{
    if (checked && !m_running.load() && !TakesOwnLine())
        return false;
    wchar_t text[vmo::kLogTextBuffer];
    size_t length = vmo::FormatLogText(text, format, args);
    bool queued = QueueText(checked, level, code, threadId, prefix, text, length);
    SecureZeroMemory(text, sizeof(text));
    return queued;
}

// The member prints are unchecked: a line printed before the thread runs stays in the queue until
// a start, or until the destructor clears it. True means accepted, not written.
bool DebugLogger::Print(int level, unsigned long code, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    bool queued = QueueFormatted(false, level, code, GetCurrentThreadId(), vmo::VMOString(), format, args);
    va_end(args);
    return queued;
}

bool DebugLogger::Print(int level, unsigned long code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool queued = QueueFormatted(false, level, code, GetCurrentThreadId(), vmo::VMOString(), format, args);
    va_end(args);
    return queued;
}

bool DebugLogger::Print(const wchar_t* prefix, int level, unsigned long code, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    bool queued = QueueFormatted(false, level, code, GetCurrentThreadId(), WidePrefix(prefix), format, args);
    va_end(args);
    return queued;
}

bool DebugLogger::Print(const char* prefix, int level, unsigned long code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool queued = QueueFormatted(false, level, code, GetCurrentThreadId(), NarrowPrefix(prefix), format, args);
    va_end(args);
    return queued;
}

// Returns the argument even when it is out of range and was ignored, so the result does not show
// whether it was taken.
int DebugLogger::SetDefaultLevel(int level)
{
    if (level >= 0 && level <= vmo::kLogLevelMax) {
        CriticalSectionGuard guard(m_settingsLock);
        m_settings.defaultLevel = level;
    }
    return level;
}

// Sets the file and syslog levels, in the registry first: if DebugLogLevel cannot be written, the
// levels in use stay as they were. Event log and console levels are not touched.
bool DebugLogger::SetLevel(int level)
{
    if (level < 0 || level > vmo::kLogLevelMax)
        return false;
    CriticalSectionGuard guard(m_settingsLock);
    // An empty path would name the root key itself.
    if (m_keyPath.empty())
        return false;
    RegistryKey key(m_keyPath.c_str(), false);
    if (!key.Open(true) || !key.SetDWORD(L"DebugLogLevel", static_cast<DWORD>(level)))
        return false;
    key.SetDWORD(L"SysLogLevel", static_cast<DWORD>(level));
    m_settings.fileLevel = level;
    m_settings.syslogLevel = level;
    PublishLevels();
    return true;
}

// Takes 1 to 998. Another value, such as 999, changes nothing but is still returned.
int DebugLogger::SetInstance(int instance)
{
    if (instance >= 1 && instance <= 998) {
        CriticalSectionGuard guard(m_settingsLock);
        m_naming.instance = instance;
    }
    return instance;
}

// Taken into the settings only by ReadSettingsLocked, so it must be called before StartClassic to
// count. StartLogRoot replaces it with its own argument, and StartRecord does not use it.
void DebugLogger::SetFileIdent(const wchar_t* ident)
{
    CriticalSectionGuard guard(m_settingsLock);
    m_fileIdent = vmo::CutText(ident, 256);
}

// Read when the event log is registered; a name set later waits for the next registration.
void DebugLogger::SetEventMessageModule(const wchar_t* name)
{
    CriticalSectionGuard guard(m_settingsLock);
    m_eventModule = vmo::CutText(name, 256);
}

void DebugLogger::SetRollCallback(DebugLogRollCallback* callback)
{
    CriticalSectionGuard guard(m_settingsLock);
    m_rollCallback = callback;
}

void DebugLogger::SetSink(DebugLogSink* sink)
{
    // The sink is stored before the flag: a checked print let in by this store then finds the sink
    // and does not go to the queue. With a sink set, prints need no thread.
    m_sink.store(sink);
    m_running.store(true);
}

bool DebugLogger::SetSplitLines(bool splitLines)
{
    CriticalSectionGuard guard(m_settingsLock);
    bool previous = m_naming.splitLines;
    m_naming.splitLines = splitLines;
    return previous;
}

// True if at least one limit admits the level, even when that output is switched off. With the
// constructor's limits of 3, 2, 3 and 3, level 3 is enabled, 4 is not, and 5 is enabled by its own
// test.
bool DebugLogger::IsLevelEnabled(int level) const
{
    return level == 5 || level <= m_fileLevel.load() || level <= m_eventLogLevel.load() ||
           level <= m_syslogLevel.load() || level <= m_consoleLevel.load();
}

bool DebugLogger::IsFileOpen()
{
    CriticalSectionGuard guard(m_settingsLock);
    return m_settings.fileOutput && m_file.IsOpen();
}

// Returns the length copied, without the terminator. A path too long is cut: ten characters into a
// buffer of size 6 give five characters, a zero and the result 5.
int DebugLogger::GetFileName(wchar_t* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    CriticalSectionGuard guard(m_settingsLock);
    if (!m_settings.fileOutput || m_settings.logFilePath.empty()) {
        buffer[0] = 0;
        return 0;
    }
    size_t length = m_settings.logFilePath.size();
    if (length > static_cast<size_t>(size - 1))
        length = static_cast<size_t>(size - 1);
    wmemcpy(buffer, m_settings.logFilePath.c_str(), length);
    buffer[length] = 0;
    return static_cast<int>(length);
}

// ---- the free functions -------------------------------------------------------------

bool DebugLogStart(const wchar_t* fileIdent, const wchar_t* sourceIdent, const wchar_t* keyPath,
                   int rootFlag, const wchar_t* folder, DebugLogRollCallback* rollCallback)
{
    DebugLogger* logger = g_logger.load();
    return logger != nullptr &&
           logger->StartLogRoot(fileIdent, sourceIdent, keyPath, rootFlag, folder, rollCallback);
}

bool DebugLogStart(const char* fileIdent, const char* sourceIdent, const char* keyPath,
                   int rootFlag, const char* folder, DebugLogRollCallback* rollCallback)
{
    // The widened strings are temporaries that live until the end of this full expression, so
    // their c_str pointers hold for the whole call.
    return DebugLogStart(Widen(fileIdent).c_str(), Widen(sourceIdent).c_str(), Widen(keyPath).c_str(),
                         rootFlag, Widen(folder).c_str(), rollCallback);
}

bool DebugLogStart(const wchar_t* sourceIdent, const wchar_t* keyPath, int rootFlag,
                   const wchar_t* logFilePath, DebugLogRollCallback* rollCallback)
{
    DebugLogger* logger = g_logger.load();
    return logger != nullptr &&
           logger->StartClassic(sourceIdent, keyPath, rootFlag, logFilePath, rollCallback);
}

bool DebugLogStart(const char* sourceIdent, const char* keyPath, int rootFlag,
                   const char* logFilePath, DebugLogRollCallback* rollCallback)
{
    return DebugLogStart(Widen(sourceIdent).c_str(), Widen(keyPath).c_str(), rootFlag,
                         Widen(logFilePath).c_str(), rollCallback);
}

bool DebugLogStart(const DebugLogSettings& settings)
{
    DebugLogger* logger = g_logger.load();
    return logger != nullptr && logger->StartRecord(settings);
}

void DebugLogStop()
{
    if (DebugLogger* logger = g_logger.load())
        logger->StopLogging();
}

int DebugLogSetDefaultLevel(int level)
{
    DebugLogger* logger = g_logger.load();
    return logger != nullptr ? logger->SetDefaultLevel(level) : level;
}

bool DebugLogSetLevel(int level)
{
    DebugLogger* logger = g_logger.load();
    return logger != nullptr && logger->SetLevel(level);
}

int DebugLogGetLevel()
{
    DebugLogger* logger = g_logger.load();
    // With no logger the answer is 3, the file level a new logger starts with; the other level
    // getters follow the same pattern.
    return logger != nullptr ? logger->FileLevel() : 3;
}

int DebugLogSetInstance(int instance)
{
    DebugLogger* logger = g_logger.load();
    return logger != nullptr ? logger->SetInstance(instance) : instance;
}

void DebugLogSetFileIdent(const wchar_t* ident)
{
    if (DebugLogger* logger = g_logger.load())
        logger->SetFileIdent(ident);
}

void DebugLogSetFileIdent(const char* ident)
{
    DebugLogSetFileIdent(Widen(ident).c_str());
}

void DebugLogSetEventMessageModule(const wchar_t* moduleName)
{
    if (DebugLogger* logger = g_logger.load())
        logger->SetEventMessageModule(moduleName);
}

void DebugLogSetEventMessageModule(const char* moduleName)
{
    DebugLogSetEventMessageModule(Widen(moduleName).c_str());
}

void DebugLogSetRollCallback(DebugLogRollCallback* callback)
{
    if (DebugLogger* logger = g_logger.load())
        logger->SetRollCallback(callback);
}

void DebugLogSetSink(DebugLogSink* sink)
{
    if (DebugLogger* logger = g_logger.load())
        logger->SetSink(sink);
}

bool DebugLogSetSplitLines(bool splitLines)
{
    // False can mean that splitting was off before or that there is no logger.
    DebugLogger* logger = g_logger.load();
    return logger != nullptr && logger->SetSplitLines(splitLines);
}

bool DebugLogIsRunning()
{
    DebugLogger* logger = g_logger.load();
    return logger != nullptr && logger->IsRunning();
}

bool DebugLogIsLevelEnabled(int level)
{
    DebugLogger* logger = g_logger.load();
    return logger != nullptr && logger->IsLevelEnabled(level);
}

bool DebugLogIsFileOpen()
{
    DebugLogger* logger = g_logger.load();
    return logger != nullptr && logger->IsFileOpen();
}

int DebugLogGetFileName(wchar_t* buffer, int size)
{
    DebugLogger* logger = g_logger.load();
    if (logger == nullptr) {
        // Without a logger the buffer still becomes an empty string, so the caller can read it
        // whatever the result.
        if (buffer != nullptr && size > 0)
            buffer[0] = 0;
        return 0;
    }
    return logger->GetFileName(buffer, size);
}

int DebugLogGetEventLogLevel()
{
    DebugLogger* logger = g_logger.load();
    return logger != nullptr ? logger->EventLogLevel() : 2;
}

int DebugLogGetSysLogLevel()
{
    DebugLogger* logger = g_logger.load();
    return logger != nullptr ? logger->SysLogLevel() : 3;
}

int DebugLogGetConsoleLevel()
{
    DebugLogger* logger = g_logger.load();
    return logger != nullptr ? logger->ConsoleLevel() : 3;
}

unsigned long DebugLogGetQueueLength()
{
    DebugLogger* logger = g_logger.load();
    return logger != nullptr ? logger->QueueLength() : 0;
}

bool DebugLogHasSink()
{
    DebugLogger* logger = g_logger.load();
    return logger != nullptr && logger->HasSink();
}

void DebugLogPrint(int level, const wchar_t* format, ...)
{
    // The free prints stop here when nothing is running, before any formatting. The level is not
    // tested either; callers with costly arguments can ask DebugLogIsLevelEnabled first.
    DebugLogger* logger = RunningLogger();
    if (logger == nullptr)
        return;
    va_list args;
    va_start(args, format);
    logger->QueueFormatted(true, level, 0, GetCurrentThreadId(), vmo::VMOString(), format, args);
    va_end(args);
}

void DebugLogPrint(const wchar_t* prefix, int level, const wchar_t* format, ...)
{
    DebugLogger* logger = RunningLogger();
    if (logger == nullptr)
        return;
    va_list args;
    va_start(args, format);
    logger->QueueFormatted(true, level, 0, GetCurrentThreadId(), WidePrefix(prefix), format, args);
    va_end(args);
}

void DebugLogPrint(int level, const char* format, ...)
{
    DebugLogger* logger = RunningLogger();
    if (logger == nullptr)
        return;
    va_list args;
    va_start(args, format);
    logger->QueueFormatted(true, level, 0, GetCurrentThreadId(), vmo::VMOString(), format, args);
    va_end(args);
}

void DebugLogPrint(const char* prefix, int level, const char* format, ...)
{
    DebugLogger* logger = RunningLogger();
    if (logger == nullptr)
        return;
    va_list args;
    va_start(args, format);
    logger->QueueFormatted(true, level, 0, GetCurrentThreadId(), NarrowPrefix(prefix), format, args);
    va_end(args);
}

// As DebugLogPrint, with a code that travels with the message to the outputs; the plain prints
// send 0.
void DebugLogPrintCode(int level, unsigned long code, const wchar_t* format, ...)
{
    DebugLogger* logger = RunningLogger();
    if (logger == nullptr)
        return;
    va_list args;
    va_start(args, format);
    logger->QueueFormatted(true, level, code, GetCurrentThreadId(), vmo::VMOString(), format, args);
    va_end(args);
}

void DebugLogPrintCode(int level, unsigned long code, const char* format, ...)
{
    DebugLogger* logger = RunningLogger();
    if (logger == nullptr)
        return;
    va_list args;
    va_start(args, format);
    logger->QueueFormatted(true, level, code, GetCurrentThreadId(), vmo::VMOString(), format, args);
    va_end(args);
}

void DebugLogPrintCode(const wchar_t* prefix, int level, unsigned long code, const wchar_t* format, ...)
{
    DebugLogger* logger = RunningLogger();
    if (logger == nullptr)
        return;
    va_list args;
    va_start(args, format);
    logger->QueueFormatted(true, level, code, GetCurrentThreadId(), WidePrefix(prefix), format, args);
    va_end(args);
}

void DebugLogPrintCode(const char* prefix, int level, unsigned long code, const char* format, ...)
{
    DebugLogger* logger = RunningLogger();
    if (logger == nullptr)
        return;
    va_list args;
    va_start(args, format);
    logger->QueueFormatted(true, level, code, GetCurrentThreadId(), NarrowPrefix(prefix), format, args);
    va_end(args);
}

// Queues finished text, so a percent sign in it stays as it is. The thread id comes from the
// caller, which allows a line to be logged on behalf of another thread.
void DebugLogWrite(int level, unsigned long code, unsigned long threadId, const wchar_t* text,
                   const wchar_t* prefix)
{
    DebugLogger* logger = RunningLogger();
    if (logger == nullptr || text == nullptr)
        return;
    size_t length = wcslen(text);
    // Cut to kLogTextMax first and trimmed afterwards, so white space or other trimmed characters
    // left at the cut are treated like those at a natural end.
    if (length > vmo::kLogTextMax)
        length = vmo::kLogTextMax;
    logger->QueueText(true, level, code, threadId, WidePrefix(prefix), text,
                      vmo::LogTrimmedLength(text, length));
}

void DebugLogWrite(int level, unsigned long code, unsigned long threadId, const char* text,
                   const char* prefix)
{
    DebugLogger* logger = RunningLogger();
    if (logger == nullptr || text == nullptr)
        return;
    std::wstring wide = Widen(text);
    // The limit is applied after widening, as it counts wide characters and not the bytes of the
    // narrow text.
    size_t length = wide.size() > vmo::kLogTextMax ? vmo::kLogTextMax : wide.size();
    logger->QueueText(true, level, code, threadId, NarrowPrefix(prefix), wide.c_str(),
                      vmo::LogTrimmedLength(wide.c_str(), length));
    // The widened text is a second copy of the line and is wiped here in full, including what lies
    // past the cut.
    if (!wide.empty())
        SecureZeroMemory(&wide[0], wide.size() * sizeof(wchar_t));
}

// Uses g_logger and not RunningLogger, so a line is accepted before a start and waits in the
// queue. The caller owns args and ends it with va_end.
bool DebugLogPrintUnchecked(int level, const wchar_t* format, va_list args, const wchar_t* prefix)
{
    DebugLogger* logger = g_logger.load();
    return logger != nullptr &&
           logger->QueueFormatted(false, level, 0, GetCurrentThreadId(), WidePrefix(prefix), format, args);
}

bool DebugLogPrintUnchecked(int level, const char* format, va_list args, const char* prefix)
{
    DebugLogger* logger = g_logger.load();
    return logger != nullptr &&
           logger->QueueFormatted(false, level, 0, GetCurrentThreadId(), NarrowPrefix(prefix), format, args);
}
