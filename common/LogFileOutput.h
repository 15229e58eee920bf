// The logger's file output: naming and opening the log file, its header and encoding,
// the line format, the size limit (ring or roll-over), daily files with the roll at
// midnight, the clean-up of old daily files, and the end marker at close. Runs on the
// logger thread, which holds the logger's settings lock around every call.
#pragma once

#include <windows.h>

#include <locale>
#include <string>

#include "common/EventHandle.h"
#include "common/LogClock.h"
#include "common/LogFileNaming.h"
#include "common/LogSettings.h"
#include "common/LogStreamFacets.h"
#include "common/Timer.h"

namespace vmo {

// The end-of-day timer: its expiry, on the timer thread, only sets its manual-reset event,
// which the logger thread reads before its next message.
class LogEndOfDayTimer : public Timer
{
public:
    LogEndOfDayTimer() : m_event(true, false) {}
    void Expire() override { m_event.Set(); }
    EventHandle& Event() { return m_event; }

private:
    EventHandle m_event;
};

// What the file output asks of the logger.
class LogFileHost
{
public:
    virtual ~LogFileHost() {}
    // The open-error line, queued to the other outputs.
    virtual void OnOpenError(int error, const wchar_t* name) = 0;
    // A file was opened at a file level of 3 or more: queue the environment report.
    virtual void OnOpenedForReport() = 0;
    // A roll to a new file has finished.
    virtual void OnRolled() = 0;
    // The first line of a run of lines that the file could not take: the other outputs
    // hear of it now (the file tells the count before its next line).
    virtual void OnLinesLost(unsigned long error, const wchar_t* name) = 0;
    // The file closes with lost lines whose count it has no room for: the other outputs
    // are told the count instead.
    virtual void OnLostCountUntold(unsigned long count, unsigned long error, const wchar_t* name) = 0;
};

// File naming settings besides the registry values.
struct LogFileNamingSettings
{
    bool logRootMode = false;
    std::wstring logRootFolder;
    std::wstring filePrefix;  // "LogFilePrefix"
    bool dailyFolder = false; // "DailyLogFileFolder"
    int instance = 0;
    bool splitLines = false;
};

class LogFileOutput
{
public:
    LogFileOutput(const LogSettings& settings, const LogFileNamingSettings& naming,
                  LogClock& clock, LogFileHost& host);
    ~LogFileOutput();

    void Open();
    void Close();
    bool Roll();
    // One message as one or more lines; the position after the write, -1 with no file.
    long long WriteLine(const SYSTEMTIME& time, DWORD threadId, int level, const wchar_t* text,
                        size_t length, unsigned long code, const wchar_t* prefix);
    // A message with the level test, the daily check and the size limit.
    void Log(const SYSTEMTIME& time, DWORD threadId, int level, const wchar_t* text,
             size_t length, unsigned long code, const wchar_t* prefix);

    bool IsOpen() const { return m_open; }
    // The name of the file open now (empty when none).
    const std::wstring& OpenFileName() const { return m_name; }
    LogEndOfDayTimer& EndOfDayTimer() { return m_endOfDay; }

private:
    LogFileOutput(const LogFileOutput&) = delete;
    LogFileOutput& operator=(const LogFileOutput&) = delete;

    std::wstring ComposeName(bool newNumber);
    void DeleteOldDailyFiles();
    bool OpenStream(const std::wstring& name, int encoding);
    void CloseStream();
    // Writes the text in the file's encoding at the write position, in one write. When the
    // disk takes less than all of it, what it took is cut off again, the position stays,
    // and the result is the error; 0 when written.
    unsigned long WriteRaw(const wchar_t* text, size_t length);
    void SeekTo(long long position);
    // What has to come before the next line: the header of a file that has none yet, then
    // the count of the lines lost since the last line that fitted. 0 when all is written.
    unsigned long WriteDue(const SYSTEMTIME& time);
    // The header at the write position; a header that does not fit stays due.
    void WriteHeader();
    unsigned long WriteDueHeader();
    // One formatted line, after what is due. A line that cannot follow it is lost too.
    void WriteFormatted(const wchar_t* line, size_t length, const SYSTEMTIME& time);
    void LineLost(unsigned long error);
    void WriteOpeningLines();

    const LogSettings& m_settings;
    const LogFileNamingSettings& m_naming;
    LogClock& m_clock;
    LogFileHost& m_host;
    FileSystemFolderLister m_fileSystem;
    LogFolderLister* m_lister;

    int m_descriptor;  // the runtime's, whose open sets errno
    HANDLE m_handle;   // its handle, which every write goes through
    // The conversion of the open file's encoding, and its facet, which it keeps.
    std::locale m_conversion;
    const LogCodeCvtBase* m_facet;
    std::string m_bytes;
    bool m_open;
    int m_encoding;  // of the open file
    // The write position and the end of the file in bytes, kept from what each write
    // adds, so a line costs one write and no position query.
    long long m_position;
    long long m_end;
    // Lines that the file could not take since the last one it took, and the error of the
    // first of them.
    unsigned long m_lost;
    unsigned long m_lostError;
    // The file's header (encodings with one) is not written yet: nothing else goes in
    // before it, so every file begins with its byte-order mark and header.
    bool m_headerDue;
    std::wstring m_name;
    LogDate m_fileDate;
    LogEndOfDayTimer m_endOfDay;
};

}  // namespace vmo
