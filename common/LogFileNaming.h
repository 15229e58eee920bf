// Names of the logger's files (classic and LogRoot schemes), the choice of the old daily
// files to delete, and the time left until midnight. Pure: every folder is seen through
// a LogFolderLister, so the rules run over listings given by the caller.
#pragma once

#include <windows.h>
#include <string>
#include <vector>

namespace vmo {

// Longest log file name, in characters.
const size_t kLogFileNameMax = 256;

struct LogDate
{
    int year;
    int month;
    int day;
};

// One entry of a folder; times are local file times (100 ns units).
struct LogFolderEntry
{
    std::wstring name;  // leaf name
    bool isFolder;
    ULONGLONG lastWriteLocal;
    ULONGLONG creationLocal;
};

class LogFolderLister
{
public:
    virtual ~LogFolderLister() {}
    // The entries of folder ("." and ".." left out); empty when it cannot be read.
    virtual std::vector<LogFolderEntry> List(const std::wstring& folder) = 0;
};

// The folder part of a path (before its last backslash or slash), "." when it has none.
std::wstring LogFolderOf(const std::wstring& path);

// Classic naming: the log file path with the instance, date and sequence pieces inserted
// before its extension. newNumber (auto-roll, or a forced new file) takes one more than
// the largest sequence number found in the folder.
std::wstring ClassicLogFileName(const std::wstring& path, int instance, bool daily,
                                bool newNumber, const LogDate& date, LogFolderLister& lister);

// The fields of LogRoot naming.
struct LogRootNaming
{
    std::wstring folder;    // F
    std::wstring prefix;    // P
    std::wstring computer;  // C
    std::wstring ident;     // I
    int instance;           // NN
    bool dailyFolder;
};

// LogRoot naming: F\[YYYYMMDD\]PC_I_NN_[YYYYMMDD_]SSSS.txt. Without newNumber the newest
// file (at least number 1) is continued; with it, the next number is taken.
std::wstring LogRootLogFileName(const LogRootNaming& naming, bool daily, bool newNumber,
                                const LogDate& date, LogFolderLister& lister);

// Local midnight of the file date minus maxAgeDays days, as a local file time.
ULONGLONG DailyFileCutOff(const LogDate& fileDate, unsigned long maxAgeDays);

// The old daily files to delete in classic mode: full paths of files next to the log file
// path whose names are its base (with the instance part) followed by an all-digit date
// (and optionally "_" and a sequence number as the naming writes it) and its extension,
// last written before the cut-off. None when the base has no file name of its own.
std::vector<std::wstring> ClassicExpiredDailyFiles(const std::wstring& path, int instance,
                                                   ULONGLONG cutOff, LogFolderLister& lister);

// The old daily files and day folders to remove in LogRoot mode.
struct LogRootExpired
{
    std::vector<std::wstring> files;    // delete, in this order
    std::vector<std::wstring> folders;  // then try to remove (succeeds only when empty)
};
LogRootExpired LogRootExpiredDailyFiles(const LogRootNaming& naming, ULONGLONG cutOff,
                                        LogFolderLister& lister);

// Milliseconds from the local time now until the next local midnight.
ULONGLONG MillisecondsToMidnight(const SYSTEMTIME& now);

// The lister over the real file system.
class FileSystemFolderLister : public LogFolderLister
{
public:
    std::vector<LogFolderEntry> List(const std::wstring& folder) override;
};

}  // namespace vmo
