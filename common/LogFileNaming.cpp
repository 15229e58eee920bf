/*
 * Builds log file names, and picks out expired files by taking names apart into the same pieces.
 * Both schemes form a head from the path or the naming fields, list the folder through the lister
 * and read the digits between head and extension to find the largest number in use. The expiry
 * functions rebuild the head without the date and only return paths; deleting is left to the
 * caller. Names are compared without regard to case, and cut-offs are local ticks like the listed
 * times.
 */
#include "common/LogFileNaming.h"

#include <cwchar>

namespace vmo {

namespace {

size_t LastSeparator(const std::wstring& path)
{
    return path.find_last_of(L"\\/");
}

std::wstring LeafOf(const std::wstring& path)
{
    size_t sep = LastSeparator(path);
    return sep == std::wstring::npos ? path : path.substr(sep + 1);
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& start)
{
    return text.size() >= start.size() &&
           _wcsnicmp(text.c_str(), start.c_str(), start.size()) == 0;
}

bool EndsWithNoCase(const std::wstring& text, const std::wstring& end)
{
    return text.size() >= end.size() &&
           _wcsnicmp(text.c_str() + text.size() - end.size(), end.c_str(), end.size()) == 0;
}

bool AllDigits(const std::wstring& text, size_t pos, size_t count)
{
    if (count == 0 || pos + count > text.size())
        return false;
    for (size_t i = pos; i < pos + count; ++i)
        if (text[i] < L'0' || text[i] > L'9')
            return false;
    return true;
}

// Whether count characters at pos are a number as ClassicLogFileName writes it ("%03ld"):
// three digits, or more without a leading zero.
bool IsWrittenSequence(const std::wstring& text, size_t pos, size_t count)
{
    return AllDigits(text, pos, count) && (count == 3 || (count > 3 && text[pos] != L'0'));
}

// The number in name when it is exactly head + digits (at least minDigits) + tail, else -1.
long SequenceOf(const std::wstring& name, const std::wstring& head, const std::wstring& tail,
                size_t minDigits)
{
    // Rules out names so short that head and tail would overlap, which also keeps the subtraction
    // below from wrapping.
    if (name.size() < head.size() + tail.size() + minDigits)
        return -1;
    if (!StartsWithNoCase(name, head) || !EndsWithNoCase(name, tail))
        return -1;
    size_t count = name.size() - head.size() - tail.size();
    // Nine digits at most keep the value, and the value plus one, within a 32-bit long.
    if (count > 9 || !AllDigits(name, head.size(), count))
        return -1;
    return wcstol(name.substr(head.size(), count).c_str(), nullptr, 10);
}

// As SequenceOf, but head may be preceded by any text (a "*" before it).
long SequenceOfAnyPrefix(const std::wstring& name, const std::wstring& head,
                         const std::wstring& tail, size_t minDigits)
{
    // The digits run backwards from the tail; head must end right before them.
    if (name.size() < head.size() + tail.size() + minDigits || !EndsWithNoCase(name, tail))
        return -1;
    size_t end = name.size() - tail.size();
    size_t start = end;
    // With head "PC_app_01_", "xPC_app_01_0007.txt" gives 7, but "PC_app_01_20240305_0007.txt"
    // gives -1, because the date stands right before 0007. Dated and undated files are thus
    // numbered apart.
    while (start > 0 && name[start - 1] >= L'0' && name[start - 1] <= L'9')
        --start;
    size_t count = end - start;
    if (count < minDigits || count > 9 || start < head.size())
        return -1;
    if (_wcsnicmp(name.c_str() + start - head.size(), head.c_str(), head.size()) != 0)
        return -1;
    return wcstol(name.substr(start, count).c_str(), nullptr, 10);
}

std::wstring Printf(const wchar_t* format, ...)
{
    wchar_t buffer[kLogFileNameMax + 64];
    va_list args;
    va_start(args, format);
    // When the text does not fit, the result is negative and the buffer may have no terminator;
    // the text is then cut to 319 characters and ended by hand.
    int n = _vsnwprintf(buffer, kLogFileNameMax + 63, format, args);
    va_end(args);
    if (n < 0 || n > static_cast<int>(kLogFileNameMax + 63))
        n = static_cast<int>(kLogFileNameMax + 63);
    buffer[n] = 0;
    return buffer;
}

std::wstring CutName(std::wstring name)
{
    if (name.size() > kLogFileNameMax)
        name.resize(kLogFileNameMax);
    return name;
}

// Base and extension of a classic path: the extension starts at the last full stop of the
// file's own name (a full stop in a folder name is not an extension).
void SplitExtension(const std::wstring& path, std::wstring& base, std::wstring& ext)
{
    size_t sep = LastSeparator(path);
    size_t dot = path.find_last_of(L'.');
    if (dot == std::wstring::npos || (sep != std::wstring::npos && dot < sep)) {
        base = path;
        ext.clear();
    } else {
        base = path.substr(0, dot);
        ext = path.substr(dot);
    }
}

// Base "app" with instance 2 gives "app-002", or "app-002-" when a date is to follow. Instance 0
// adds nothing, so its dated name is "app20240305".
std::wstring ClassicStem(const std::wstring& base, int instance, bool daily)
{
    std::wstring stem = base;
    if (instance != 0) {
        stem += Printf(L"-%03d", instance);
        if (daily)
            stem += L"-";
    }
    return stem;
}

std::wstring DateText(const LogDate& date)
{
    return Printf(L"%04d%02d%02d", date.year, date.month, date.day);
}

std::wstring LogRootHead(const LogRootNaming& naming)
{
    return Printf(L"%s_%s_%02d_", naming.computer.c_str(), naming.ident.c_str(), naming.instance);
}

// No time zone is applied: local fields in, local ticks out. A date that Windows rejects gives 0.
ULONGLONG LocalTicks(const SYSTEMTIME& time)
{
    FILETIME ft;
    if (!SystemTimeToFileTime(&time, &ft))
        return 0;
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

// "C:\app.log" gives "C:", to which the file system lister adds "\*".
std::wstring LogFolderOf(const std::wstring& path)
{
    size_t sep = LastSeparator(path);
    if (sep == std::wstring::npos)
        return L".";
    if (sep == 0)
        return path.substr(0, 1);
    return path.substr(0, sep);
}

std::wstring ClassicLogFileName(const std::wstring& path, int instance, bool daily,
                                bool newNumber, const LogDate& date, LogFolderLister& lister)
{
    std::wstring base, ext;
    SplitExtension(path, base, ext);
    std::wstring stem = ClassicStem(base, instance, daily);
    if (daily)
        stem += DateText(date);
    if (newNumber) {
        std::wstring head = LeafOf(stem) + L"_";
        // Starting at -1 makes the first number 000, also when the folder cannot be read. With
        // "app_000.log" and "app_007.log" present the next is "app_008.log"; gaps are not filled.
        long largest = -1;
        for (const LogFolderEntry& entry : lister.List(LogFolderOf(stem))) {
            if (entry.isFolder)
                continue;
            long n = SequenceOf(entry.name, head, ext, 3);
            if (n > largest)
                largest = n;
        }
        stem += Printf(L"_%03ld", largest + 1);
    }
    return CutName(stem + ext);
}

std::wstring LogRootLogFileName(const LogRootNaming& naming, bool daily, bool newNumber,
                                const LogDate& date, LogFolderLister& lister)
{
    std::wstring place = naming.folder;
    if (naming.dailyFolder)
        place += L"\\" + DateText(date);
    std::wstring head = LogRootHead(naming);
    if (daily)
        head += DateText(date) + L"_";
    // Numbers start at 1 here, so 0 means no file was found. The prefix is not part of head, so
    // files with other prefixes count too. A largest number of 12 gives 0012 to continue or 0013
    // as new.
    long largest = 0;
    for (const LogFolderEntry& entry : lister.List(place)) {
        if (entry.isFolder)
            continue;
        long n = SequenceOfAnyPrefix(entry.name, head, L".txt", 4);
        if (n > largest)
            largest = n;
    }
    long sequence = newNumber ? largest + 1 : (largest < 1 ? 1 : largest);
    return CutName(place + L"\\" + naming.prefix + head + Printf(L"%04ld", sequence) + L".txt");
}

ULONGLONG DailyFileCutOff(const LogDate& fileDate, unsigned long maxAgeDays)
{
    SYSTEMTIME midnight = {};
    midnight.wYear = static_cast<WORD>(fileDate.year);
    midnight.wMonth = static_cast<WORD>(fileDate.month);
    midnight.wDay = static_cast<WORD>(fileDate.day);
    ULONGLONG ticks = LocalTicks(midnight);
    // Days in 100 ns units. For a file date of 10 March and an age of 3 the cut-off is the start
    // of 7 March: a last write on 6 March is older, one on 7 March is not.
    ULONGLONG age = static_cast<ULONGLONG>(maxAgeDays) * 86400ULL * 10000000ULL;
    // No listed time is below a cut-off of 0, so a date that could not be converted expires
    // nothing.
    return ticks > age ? ticks - age : 0;
}

std::vector<std::wstring> ClassicExpiredDailyFiles(const std::wstring& path, int instance,
                                                   ULONGLONG cutOff, LogFolderLister& lister)
{
    std::wstring base, ext;
    SplitExtension(path, base, ext);
    std::vector<std::wstring> expired;
    // Without a name of its own before the extension, the logger's daily files are named
    // by the date alone, like anyone's: none of them can be told to be the logger's.
    if (LeafOf(base).empty())
        return expired;
    // The same stem as in ClassicLogFileName, with the date due right after it. For instance 0 the
    // head "app" does not catch "app-002-20240305.log" of another instance, since "-" is not a
    // digit.
    std::wstring stem = ClassicStem(base, instance, true);
    std::wstring head = LeafOf(stem);
    std::wstring folder = LogFolderOf(stem);
    for (const LogFolderEntry& entry : lister.List(folder)) {
        if (entry.isFolder || entry.lastWriteLocal >= cutOff)
            continue;
        const std::wstring& name = entry.name;
        if (name.size() < head.size() + 8 + ext.size() || !StartsWithNoCase(name, head) ||
            !EndsWithNoCase(name, ext) || !AllDigits(name, head.size(), 8))
            continue;
        // What lies between date and extension: nothing in "app20240305.log", four characters in
        // "app20240305_012.log". "_12" is too short and "_0012" has a leading zero, so such files
        // are kept. The length test above keeps this from wrapping.
        size_t rest = name.size() - head.size() - 8 - ext.size();
        bool dateOnly = rest == 0;
        bool dateAndSequence = rest >= 4 && name[head.size() + 8] == L'_' &&
                               IsWrittenSequence(name, head.size() + 9, rest - 1);
        // The folder part is taken from stem as written, separator included, so a path without a
        // folder yields a bare name.
        if (dateOnly || dateAndSequence)
            expired.push_back(stem.substr(0, stem.size() - head.size()) + name);
    }
    return expired;
}

// Neither prefix nor dailyFolder is read, and LogFileOutput leaves both unset for this call: the
// folder itself and its day folders are searched whichever layout is in use.
LogRootExpired LogRootExpiredDailyFiles(const LogRootNaming& naming, ULONGLONG cutOff,
                                        LogFolderLister& lister)
{
    // A daily name: any prefix, then C_I_NN_, an eight-digit date, "_", the sequence.
    std::wstring head = LogRootHead(naming);
    auto isDailyName = [&head](const std::wstring& name) {
        const size_t tail = 8 + 1 + 4 + 4;  // YYYYMMDD_SSSS.txt
        if (name.size() < head.size() + tail || !EndsWithNoCase(name, L".txt"))
            return false;
        size_t date = name.size() - tail;
        return AllDigits(name, date, 8) && name[date + 8] == L'_' &&
               AllDigits(name, date + 9, 4) &&
               _wcsnicmp(name.c_str() + date - head.size(), head.c_str(), head.size()) == 0;
    };

    LogRootExpired result;
    std::vector<LogFolderEntry> top = lister.List(naming.folder);
    for (const LogFolderEntry& entry : top) {
        if (!entry.isFolder || entry.name.size() != 8 || !AllDigits(entry.name, 0, 8))
            continue;
        std::wstring day = naming.folder + L"\\" + entry.name;
        // In day folders the creation time decides, in the folder itself the last write.
        for (const LogFolderEntry& file : lister.List(day))
            if (!file.isFolder && file.creationLocal < cutOff && isDailyName(file.name))
                result.files.push_back(day + L"\\" + file.name);
        // Added even when some of its files are kept. The caller removes folders after files, so
        // one emptied by this run can go at once.
        result.folders.push_back(day);
    }
    for (const LogFolderEntry& entry : top)
        if (!entry.isFolder && entry.lastWriteLocal < cutOff && isDailyName(entry.name))
            result.files.push_back(naming.folder + L"\\" + entry.name);
    return result;
}

ULONGLONG MillisecondsToMidnight(const SYSTEMTIME& now)
{
    // The milliseconds of now are left out, so the wait can end up to 999 ms after midnight but
    // not before it: 23:59:58.400 gives 2000. Midnight itself gives the full 86400000, not 0.
    long seconds = 86400L - now.wHour * 3600L - now.wMinute * 60L - now.wSecond;
    return static_cast<ULONGLONG>(seconds) * 1000ULL;
}

std::vector<LogFolderEntry> FileSystemFolderLister::List(const std::wstring& folder)
{
    std::vector<LogFolderEntry> entries;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return entries;
    do {
        if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0)
            continue;
        FILETIME write, created;
        // If the conversion fails the unconverted time is used, so an entry does not carry an
        // unset one.
        if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &write))
            write = data.ftLastWriteTime;
        if (!FileTimeToLocalFileTime(&data.ftCreationTime, &created))
            created = data.ftCreationTime;
        LogFolderEntry entry;
        entry.name = data.cFileName;
        entry.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.lastWriteLocal = (static_cast<ULONGLONG>(write.dwHighDateTime) << 32) | write.dwLowDateTime;
        entry.creationLocal = (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
        entries.push_back(entry);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return entries;
}

}  // namespace vmo
