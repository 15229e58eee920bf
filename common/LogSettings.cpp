/*
 * Fills the logger's settings from a source of named values and decides what applies when a value
 * is missing or rejected. ReadStartSettings does the full read, and ReReadSettings later refreshes
 * part of it and reports which outputs were switched; SettingsReReadDue tells when that is due.
 * The small Read helpers leave their target untouched on failure, so each caller chooses between a
 * fallback and the value already there. The remaining functions derive log folders, file paths and
 * key paths.
 */
#include "common/LogSettings.h"

#include <vector>

#include "common/CodePageConversion.h"

namespace vmo {

namespace {

bool ReadLevel(LogSettingSource& source, const wchar_t* name, int& level)
{
    DWORD value;
    // The range is tested before the cast to int, so a value such as 0xFFFFFFFF cannot become a
    // negative level.
    if (!source.GetDWORD(name, value) || value > static_cast<DWORD>(kLogLevelMax))
        return false;
    level = static_cast<int>(value);
    return true;
}

bool ReadFlag(LogSettingSource& source, const wchar_t* name, bool& flag)
{
    DWORD value;
    if (!source.GetDWORD(name, value))
        return false;
    flag = value != 0;
    return true;
}

bool ReadString(LogSettingSource& source, const wchar_t* name, size_t max, std::wstring& text)
{
    // The extra element is for the terminator forced in below, so the text has at most max
    // characters and the copy stops inside the buffer.
    std::vector<wchar_t> buffer(max + 1, L'\0');
    if (!source.GetString(name, buffer.data(), buffer.size()))
        return false;
    buffer[max] = 0;
    text = buffer.data();
    return true;
}

// The host list as narrow text in the conversion code page, sized by the platform so
// that characters of any width fit. A name with a character that the code page cannot
// hold would resolve to another host: such a list is refused (empty).
std::string ToNarrow(const std::wstring& text, size_t maxBytes)
{
    if (text.empty())
        return std::string();
    const UINT codePage = ConversionCodePage();
    // For UTF-8 and UTF-7, WideCharToMultiByte fails when it is given a used-default pointer or
    // the no-best-fit flag, so both are left out for them.
    const bool noDefault = codePage == CP_UTF8 || codePage == CP_UTF7;
    // Without this flag a character could be replaced by a similar one without usedDefault being
    // set, and the altered host name would pass the test below.
    const DWORD flags = noDefault ? 0 : WC_NO_BEST_FIT_CHARS;
    const int length = static_cast<int>(text.size());
    BOOL usedDefault = FALSE;
    // This call only measures. The second one must use the same flags and text for the size to be
    // right.
    int n = WideCharToMultiByte(codePage, flags, text.c_str(), length, nullptr, 0, nullptr,
                                noDefault ? nullptr : &usedDefault);
    if (n <= 0)
        return std::string();
    std::vector<char> buffer(static_cast<size_t>(n), '\0');
    n = WideCharToMultiByte(codePage, flags, text.c_str(), length, buffer.data(), n, nullptr,
                            noDefault ? nullptr : &usedDefault);
    if (n <= 0 || usedDefault)
        return std::string();
    std::string out(buffer.data(), static_cast<size_t>(n));
    if (out.size() > maxBytes)
        out.resize(maxBytes);
    return out;
}

// Console level and switch: a valid "ConsoleLogLevel" sets the level and switches the
// console on; "ConsoleLogEnabled", read after it, wins.
void ReadConsole(LogSettings& s, LogSettingSource& source, bool reRead)
{
    int level;
    if (ReadLevel(source, L"ConsoleLogLevel", level)) {
        s.consoleLevel = level;
        s.console = true;
    } else if (reRead) {
        // On a re-read a missing or invalid level puts the console back to level 3 and off. At
        // start the values already in s stay.
        s.consoleLevel = 3;
        s.console = false;
    }
    // The result is ignored on purpose: without this value the switch set above stands.
    ReadFlag(source, L"ConsoleLogEnabled", s.console);
}

}  // namespace

std::wstring CutText(const std::wstring& text, size_t max)
{
    return text.size() > max ? text.substr(0, max) : text;
}

std::wstring CutText(const wchar_t* text, size_t max)
{
    return text != nullptr ? CutText(std::wstring(text), max) : std::wstring();
}

// The caller has to set defaultLevel and logFilePath first, since fallbacks here depend on them.
void ReadStartSettings(LogSettings& s, LogSettingSource& source)
{
    if (!ReadLevel(source, L"DebugLogLevel", s.fileLevel))
        s.fileLevel = s.defaultLevel;
    // A missing level keeps what s already holds, whereas the re-read falls back to 2.
    ReadLevel(source, L"EventLogLevel", s.eventLogLevel);
    if (!ReadLevel(source, L"SysLogLevel", s.syslogLevel))
        s.syslogLevel = s.defaultLevel;
    ReadConsole(s, source, false);

    std::wstring host;
    // The host has to be read before "SysLogEnabled", whose fallback is on only with a non-empty
    // host. A refused host list therefore leaves syslog off unless it is enabled explicitly.
    s.syslogHost = ReadString(source, L"SysLogHost", 2047, host) ? ToNarrow(host, 2047) : std::string();
    if (!source.GetDWORD(L"SysLogFacility", s.syslogFacility))
        s.syslogFacility = 0;
    if (!ReadFlag(source, L"BlockingSyslog", s.syslogBlocking))
        s.syslogBlocking = true;
    if (!ReadFlag(source, L"AddSyslogHeader", s.syslogHeader))
        s.syslogHeader = true;
    if (!ReadFlag(source, L"SysLogEnabled", s.syslog))
        s.syslog = !s.syslogHost.empty();

    DWORD value;
    // The 2000000 applies only when the value is missing; a stored 0 is taken as it is.
    s.sizeLimit = source.GetDWORD(L"DebugLogSize", value) ? static_cast<long>(value) : 2000000L;
    if (!ReadFlag(source, L"DebugLogAutoRoll", s.autoRoll))
        s.autoRoll = false;
    if (!ReadFlag(source, L"DebugLogEnabled", s.fileOutput))
        s.fileOutput = !s.logFilePath.empty();
    if (!ReadFlag(source, L"DebugLogDailyFile", s.dailyFile))
        s.dailyFile = false;
    if (!source.GetDWORD(L"DebugLogMaxDailyFileAge", s.maxDailyFileAge))
        s.maxDailyFileAge = 0;
    // The fallback of 0 is what LogQueueLimit::Step treats as no limit.
    s.maxEventQueue = source.GetDWORD(L"DebugLogMaxEventQueue", value) ? static_cast<long>(value) : 0L;
    s.encoding = source.GetDWORD(L"DebugLogEncoding", value) ? static_cast<int>(value) : 0;
    if (!ReadFlag(source, L"EventLogEnabled", s.eventLog))
        s.eventLog = true;
    std::wstring ident;
    if (ReadString(source, L"DebugLogIdent", 15, ident))
        s.ident = ident;
}

// Syslog host and facility, size limit, auto-roll, daily file switch, queue limit and ident are
// not read again and keep their values from the start.
LogOutputChanges ReReadSettings(LogSettings& s, LogSettingSource& source)
{
    // The old switches must be saved before the reads below overwrite them, or no change could be
    // detected.
    const bool file = s.fileOutput, eventLog = s.eventLog, syslog = s.syslog;

    if (!ReadLevel(source, L"DebugLogLevel", s.fileLevel))
        s.fileLevel = s.defaultLevel;
    if (!ReadLevel(source, L"EventLogLevel", s.eventLogLevel))
        s.eventLogLevel = 2;
    if (!ReadLevel(source, L"SysLogLevel", s.syslogLevel))
        s.syslogLevel = s.defaultLevel;
    ReadConsole(s, source, true);
    if (!ReadFlag(source, L"BlockingSyslog", s.syslogBlocking))
        s.syslogBlocking = true;
    if (!ReadFlag(source, L"AddSyslogHeader", s.syslogHeader))
        s.syslogHeader = true;
    if (!ReadFlag(source, L"SysLogEnabled", s.syslog))
        s.syslog = !s.syslogHost.empty();
    if (!ReadFlag(source, L"DebugLogEnabled", s.fileOutput))
        s.fileOutput = !s.logFilePath.empty();
    if (!source.GetDWORD(L"DebugLogMaxDailyFileAge", s.maxDailyFileAge))
        s.maxDailyFileAge = 0;
    DWORD value;
    s.encoding = source.GetDWORD(L"DebugLogEncoding", value) ? static_cast<int>(value) : 0;
    if (!ReadFlag(source, L"EventLogEnabled", s.eventLog))
        s.eventLog = true;

    // Only the on/off switches of these three outputs are compared; a new level, encoding or
    // console state is not reported.
    LogOutputChanges changes;
    changes.file = file != s.fileOutput;
    changes.eventLog = eventLog != s.eventLog;
    changes.syslog = syslog != s.syslog;
    return changes;
}

// With lastRead 0xFFFFFF00 and now 0x100 the difference is 0x200, or 512 ticks. A difference equal
// to the interval is not yet due.
bool SettingsReReadDue(bool periodicReRead, bool haveKeyPath, DWORD now, DWORD lastRead)
{
    // Unsigned difference: right across the wrap of the tick count.
    return periodicReRead && haveKeyPath && static_cast<DWORD>(now - lastRead) > kLogReReadInterval;
}

// Either source may be null. "LogRoot" from the parent comes first, and the folder of
// "DebugLogFile" is used only while the folder is still empty. Without a parent, dailyFolder and
// prefix keep the caller's values.
void ReadLogRootValues(LogRootStartValues& values, LogSettingSource* parent,
                       LogSettingSource* key)
{
    if (parent != nullptr) {
        std::wstring root;
        if (ReadString(*parent, L"LogRoot", 256, root))
            values.folder = root;
        if (!ReadFlag(*parent, L"DailyLogFileFolder", values.dailyFolder))
            values.dailyFolder = true;
        std::wstring prefix;
        values.prefix = ReadString(*parent, L"LogFilePrefix", 255, prefix) ? prefix : std::wstring();
    }
    if (values.folder.empty() && key != nullptr) {
        std::wstring file;
        if (ReadString(*key, L"DebugLogFile", 256, file)) {
            // "C:\Logs\app.txt" gives "C:\Logs"; a bare file name gives an empty folder.
            size_t sep = file.find_last_of(L'\\');
            values.folder = sep == std::wstring::npos ? std::wstring() : file.substr(0, sep);
        }
    }
}

std::wstring LogRootEnablingPath(const std::wstring& folder, const std::wstring& fileIdent,
                                 const std::wstring& sourceIdent)
{
    // Folder "C:\Logs" with idents "a" and "b" gives "C:\Logs\_a_b.txt". The limit covers the
    // whole path, so an overlong one loses its end.
    return CutText(folder + L"\\_" + fileIdent + L"_" + sourceIdent + L".txt", 256);
}

std::wstring ParentKeyPath(const std::wstring& keyPath)
{
    // "A\B\C" gives "A\B"; a path without a backslash has no parent and gives an empty string.
    size_t sep = keyPath.find_last_of(L'\\');
    return sep == std::wstring::npos ? std::wstring() : keyPath.substr(0, sep);
}

}  // namespace vmo
