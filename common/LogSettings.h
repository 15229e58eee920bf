// The logger's settings: their initial values, the registry values read at start and
// again every 30 seconds, with their types, defaults and ranges. Pure: values come
// through a LogSettingSource (the registry key, or a table in a test).
#pragma once

#include <windows.h>
#include <string>

namespace vmo {

class LogSettingSource
{
public:
    virtual ~LogSettingSource() {}
    // A DWORD value; false when absent or of another type.
    virtual bool GetDWORD(const wchar_t* name, DWORD& value) = 0;
    // A string value into buffer (size characters, terminated); false when absent or of
    // another type.
    virtual bool GetString(const wchar_t* name, wchar_t* buffer, size_t size) = 0;
};

const int kLogLevelMax = 15;
const DWORD kLogReReadInterval = 30000;

struct LogSettings
{
    int defaultLevel = 3;
    int fileLevel = 3;
    int eventLogLevel = 2;
    int syslogLevel = 3;
    int consoleLevel = 3;
    bool periodicReRead = true;

    bool fileOutput = false;  // "DebugLogEnabled"; on when a log file path is set
    bool eventLog = true;
    bool syslog = true;
    bool console = false;

    std::wstring logFilePath;  // up to 256 characters
    std::wstring ident;        // "DebugLogIdent", up to 15 characters

    std::string syslogHost;  // narrow, up to 2047 bytes
    DWORD syslogFacility = 0;
    bool syslogBlocking = true;
    bool syslogHeader = true;

    long sizeLimit = 2000000;  // 0 or less: none
    bool autoRoll = false;
    bool dailyFile = false;
    DWORD maxDailyFileAge = 0;
    long maxEventQueue = 0;  // 0 or less: none
    int encoding = 0;
};

// Which output switches a re-read changed.
struct LogOutputChanges
{
    bool file = false;
    bool eventLog = false;
    bool syslog = false;
};

// The values read at start, in table order; absent values take their start defaults.
void ReadStartSettings(LogSettings& settings, LogSettingSource& source);

// The values read again; absent values take their re-read defaults.
LogOutputChanges ReReadSettings(LogSettings& settings, LogSettingSource& source);

// True when the settings are due to be read again at tick now.
bool SettingsReReadDue(bool periodicReRead, bool haveKeyPath, DWORD now, DWORD lastRead);

// The LogRoot start form's values under the parent of the key path. parent and key are
// null when they cannot be opened (or the key path has no parent).
struct LogRootStartValues
{
    std::wstring folder;       // as given; "LogRoot" replaces it
    bool dailyFolder = false;  // "DailyLogFileFolder", on when absent
    std::wstring prefix;       // "LogFilePrefix", up to 255 characters
};
void ReadLogRootValues(LogRootStartValues& values, LogSettingSource* parent,
                       LogSettingSource* key);

// The path that enables LogRoot mode's file output: folder\_file_source.txt, cut at 256.
std::wstring LogRootEnablingPath(const std::wstring& folder, const std::wstring& fileIdent,
                                 const std::wstring& sourceIdent);

// The parent key path (cut at the last backslash), empty when there is none.
std::wstring ParentKeyPath(const std::wstring& keyPath);

// Text cut to at most max characters.
std::wstring CutText(const std::wstring& text, size_t max);
std::wstring CutText(const wchar_t* text, size_t max);

}  // namespace vmo
