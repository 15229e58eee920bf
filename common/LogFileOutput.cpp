#include "common/LogFileOutput.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <share.h>

#include "common/CodePageConversion.h"
#include "common/LogFileEncoding.h"
#include "common/LogLineFormat.h"
#include "common/LogStreamFacets.h"
#include "common/ThreadNameRegistry.h"

namespace vmo {

namespace {

// Opens an existing file for reading its bytes, sharing it with every writer.
HANDLE OpenForReading(const std::wstring& name)
{
    return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The encoding of an existing file from its first bytes. A file that is not there is
// new (its open then fails and says why); one that cannot be read counts as unknown.
int DetectFileEncoding(const std::wstring& name)
{
    HANDLE file = OpenForReading(name);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kLogFileEmpty : kLogFileUnknown;
    }
    unsigned char head[400];
    DWORD read = 0;
    BOOL ok = ReadFile(file, head, sizeof(head), &read, nullptr);
    CloseHandle(file);
    return ok ? DetectLogFileEncoding(head, read) : kLogFileUnknown;
}

// Byte offset of the first line that begins with the end marker, -1 when none.
long long FindEndMarker(const std::wstring& name, int encoding)
{
    HANDLE file = OpenForReading(name);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    EndMarkerScanner scanner(encoding);
    std::vector<unsigned char> chunk(65536);
    DWORD read = 0;
    while (scanner.Found() < 0 &&
           ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr) && read > 0)
        scanner.Feed(chunk.data(), read);
    CloseHandle(file);
    return scanner.Found();
}

// Creates every missing folder along name (each prefix up to a backslash).
void CreateFolders(const std::wstring& name)
{
    size_t start = 0;
    if (name.compare(0, 2, L"\\\\") == 0) {
        // \\server\share\ is there or not: folders begin after it.
        size_t server = name.find(L'\\', 2);
        start = server == std::wstring::npos ? name.size() : name.find(L'\\', server + 1);
        if (start == std::wstring::npos)
            return;
    }
    for (size_t pos = name.find(L'\\', start + 1); pos != std::wstring::npos;
         pos = name.find(L'\\', pos + 1)) {
        std::wstring folder = name.substr(0, pos);
        if (folder.empty() || folder.back() == L':')
            continue;
        if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES)
            CreateDirectoryW(folder.c_str(), nullptr);
    }
}

void CreateFileIfMissing(const std::wstring& name)
{
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

bool DateLater(const SYSTEMTIME& time, const LogDate& date)
{
    if (time.wYear != date.year)
        return time.wYear > date.year;
    if (time.wMonth != date.month)
        return time.wMonth > date.month;
    return time.wDay > date.day;
}

std::wstring ComputerName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? std::wstring(name, size) : std::wstring();
}

// Takes back, from cut on, what a write that the disk did not take whole added to the file,
// and goes back to the position before the write: no piece of a line stays to look written
// (the count of lost lines tells of it), nor to be glued to the next one.
void CutBack(HANDLE file, long long cut, long long position)
{
    LARGE_INTEGER at;
    at.QuadPart = cut;
    if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN))
        SetEndOfFile(file);
    at.QuadPart = position;
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
}

// Tries once more for a file in another encoding, then gives up: a few tries cover
// another process taking the new numbers at the same time.
const int kOpenTries = 8;

}  // namespace

LogFileOutput::LogFileOutput(const LogSettings& settings, const LogFileNamingSettings& naming,
                             LogClock& clock, LogFileHost& host)
    : m_settings(settings),
      m_naming(naming),
      m_clock(clock),
      m_host(host),
      m_lister(&m_fileSystem),
      m_descriptor(-1),
      m_handle(INVALID_HANDLE_VALUE),
      m_facet(nullptr),
      m_open(false),
      m_encoding(0),
      m_position(0),
      m_end(0),
      m_lost(0),
      m_lostError(0),
      m_headerDue(false),
      m_fileDate{0, 0, 0}
{
}

LogFileOutput::~LogFileOutput()
{
    m_endOfDay.Cancel();
    CloseStream();
}

std::wstring LogFileOutput::ComposeName(bool newNumber)
{
    if (!m_naming.logRootMode)
        return ClassicLogFileName(m_settings.logFilePath, m_naming.instance, m_settings.dailyFile,
                                  newNumber || m_settings.autoRoll, m_fileDate, *m_lister);
    LogRootNaming naming;
    naming.folder = m_naming.logRootFolder;
    naming.prefix = m_naming.filePrefix;
    naming.computer = ComputerName();
    naming.ident = m_settings.ident;
    naming.instance = m_naming.instance;
    naming.dailyFolder = m_naming.dailyFolder;
    return LogRootLogFileName(naming, m_settings.dailyFile, newNumber || m_settings.autoRoll,
                              m_fileDate, *m_lister);
}

void LogFileOutput::DeleteOldDailyFiles()
{
    ULONGLONG cutOff = DailyFileCutOff(m_fileDate, m_settings.maxDailyFileAge);
    if (!m_naming.logRootMode) {
        for (const std::wstring& file :
             ClassicExpiredDailyFiles(m_settings.logFilePath, m_naming.instance, cutOff, *m_lister))
            DeleteFileW(file.c_str());
        return;
    }
    LogRootNaming naming;
    naming.folder = m_naming.logRootFolder;
    naming.computer = ComputerName();
    naming.ident = m_settings.ident;
    naming.instance = m_naming.instance;
    LogRootExpired expired = LogRootExpiredDailyFiles(naming, cutOff, *m_lister);
    for (const std::wstring& file : expired.files)
        DeleteFileW(file.c_str());
    for (const std::wstring& folder : expired.folders)
        RemoveDirectoryW(folder.c_str());
}

bool LogFileOutput::OpenStream(const std::wstring& name, int encoding)
{
    CloseStream();
    m_conversion = std::locale(std::locale::classic(), MakeLogFileFacet(encoding, ConversionCodePage()));
    m_facet = &std::use_facet<LogCodeCvtBase>(m_conversion);
    m_position = 0;
    m_end = 0;
    m_descriptor = _wsopen(name.c_str(), _O_RDWR | _O_BINARY, _SH_DENYNO);
    if (m_descriptor < 0)
        return false;
    m_handle = reinterpret_cast<HANDLE>(_get_osfhandle(m_descriptor));
    return true;
}

void LogFileOutput::CloseStream()
{
    if (m_descriptor >= 0)
        _close(m_descriptor);
    m_descriptor = -1;
    m_handle = INVALID_HANDLE_VALUE;
}

unsigned long LogFileOutput::WriteRaw(const wchar_t* text, size_t length)
{
    if (length == 0)
        return 0;
    const LogCodeCvtBase& conversion = *m_facet;
    m_bytes.resize(length * static_cast<size_t>(conversion.max_length()));
    std::mbstate_t state = std::mbstate_t();
    const wchar_t* next = text;
    char* end = &m_bytes[0];
    if (conversion.out(state, text, text + length, next, &m_bytes[0], &m_bytes[0] + m_bytes.size(), end) ==
        std::codecvt_base::error)
        return ERROR_NO_UNICODE_TRANSLATION;
    const DWORD size = static_cast<DWORD>(end - &m_bytes[0]);
    DWORD written = 0;
    const BOOL ok = WriteFile(m_handle, m_bytes.data(), size, &written, nullptr);
    const DWORD writeError = GetLastError();
    SecureZeroMemory(&m_bytes[0], size);
    if (!ok || written != size) {
        // A full disk may take part of the bytes and call it done.
        const DWORD error = !ok && writeError != 0 ? writeError : ERROR_DISK_FULL;
        // Over older lines of the ring only what lay past the end is taken back: the next
        // line overwrites the rest, as it overwrites the older lines.
        CutBack(m_handle, m_position > m_end ? m_position : m_end, m_position);
        return error;
    }
    m_position += size;
    if (m_position > m_end)
        m_end = m_position;
    return 0;
}

void LogFileOutput::SeekTo(long long position)
{
    LARGE_INTEGER at;
    at.QuadPart = position;
    SetFilePointerEx(m_handle, at, nullptr, FILE_BEGIN);
    m_position = position;
}

void LogFileOutput::LineLost(unsigned long error)
{
    if (m_lost++ == 0) {
        m_lostError = error;
        m_host.OnLinesLost(error, m_name.c_str());
    }
}

void LogFileOutput::WriteHeader()
{
    m_headerDue = *LogFileHeader(m_encoding) != 0;
    WriteDueHeader();
}

unsigned long LogFileOutput::WriteDueHeader()
{
    if (!m_headerDue)
        return 0;
    const wchar_t* header = LogFileHeader(m_encoding);
    if (unsigned long error = WriteRaw(header, wcslen(header)))
        return error;
    m_headerDue = false;
    return 0;
}

unsigned long LogFileOutput::WriteDue(const SYSTEMTIME& time)
{
    if (unsigned long error = WriteDueHeader())
        return error;
    if (m_lost == 0)
        return 0;
    wchar_t text[kLogTextBuffer];
    int n = _snwprintf(text, kLogTextMax,
                       L"[DIAG] EVENT=DebugLog_lines_lost, ERROR=%lu, EVENTMSG=\"%lu lines lost to the log "
                       L"file: it could not be written\"",
                       m_lostError, m_lost);
    text[(n < 0 || n > static_cast<int>(kLogTextMax)) ? kLogTextMax : n] = 0;
    wchar_t told[kLogLineBuffer];
    size_t toldLength = FormatLogFileLine(told, LogShownCode(0, 0), time, GetCurrentThreadId(), nullptr,
                                          LogTextPiece{text, wcslen(text)});
    if (unsigned long error = WriteRaw(told, toldLength))
        return error;
    m_lost = 0;
    return 0;
}

void LogFileOutput::WriteFormatted(const wchar_t* line, size_t length, const SYSTEMTIME& time)
{
    unsigned long error = WriteDue(time);
    if (error == 0)
        error = WriteRaw(line, length);
    if (error != 0)
        LineLost(error);
}

void LogFileOutput::Open()
{
    if (!m_settings.fileOutput || m_open || m_settings.logFilePath.empty())
        return;
    SYSTEMTIME now;
    m_clock.LocalTime(now);
    m_fileDate = LogDate{now.wYear, now.wMonth, now.wDay};
    if (m_settings.dailyFile && m_settings.maxDailyFileAge >= 1)
        DeleteOldDailyFiles();

    const int encoding = NormaliseLogEncoding(static_cast<unsigned long>(m_settings.encoding));
    bool newNumber = false;
    for (int attempt = 0; attempt < kOpenTries && !m_open; ++attempt) {
        std::wstring name = ComposeName(newNumber);
        CreateFolders(name);
        CreateFileIfMissing(name);
        // Only an empty file is new; a file in another encoding, or one we cannot read,
        // is left alone and the next number is taken.
        LogFileOpenAction action = DecideLogFileOpen(encoding, DetectFileEncoding(name));
        if (action == LogFileOpenAction::NextNumber) {
            newNumber = true;
            continue;
        }
        errno = 0;
        if (!OpenStream(name, encoding)) {
            m_host.OnOpenError(errno, name.c_str());
            return;
        }
        m_open = true;
        m_encoding = encoding;
        m_name = name;
        m_lost = 0;
        m_headerDue = false;
        // On a full disk the header waits, and the lines with it.
        if (action == LogFileOpenAction::WriteHeader)
            WriteHeader();
        LARGE_INTEGER size;
        m_end = GetFileSizeEx(m_handle, &size) ? size.QuadPart : 0;
        SeekTo(m_end);
        if (m_settings.sizeLimit >= 1) {
            long long marker = FindEndMarker(name, encoding);
            if (marker >= 0)
                SeekTo(marker);
        }
    }
    if (!m_open) {
        m_host.OnOpenError(EEXIST, ComposeName(true).c_str());
        return;
    }
    WriteOpeningLines();
    m_clock.LocalTime(now);
    m_endOfDay.Arm(static_cast<LONGLONG>(MillisecondsToMidnight(now)));
}

void LogFileOutput::WriteOpeningLines()
{
    if (m_settings.fileLevel < 3)
        return;
    SYSTEMTIME now;
    m_clock.LocalTime(now);
    const DWORD self = GetCurrentThreadId();
    wchar_t text[kLogTextBuffer];
    _snwprintf(text, kLogTextMax, L"Current Date: %04d/%02d/%02d", m_fileDate.year,
               m_fileDate.month, m_fileDate.day);
    text[kLogTextMax] = 0;
    WriteLine(now, self, 3, text, wcslen(text), 0, nullptr);

    if (ThreadNameRegistry* registry = ThreadNameRegistry::Process()) {
        ThreadNameRegistry::Cursor cursor;
        DWORD id;
        std::wstring name;
        for (bool more = registry->First(cursor, id, name); more;
             more = registry->Next(cursor, id, name)) {
            int n = _snwprintf(text, kLogTextMax,
                               L"[DIAG] EVENT=Thread_report, THREADID=0x%X, THREADNAME=\"%s\"",
                               static_cast<unsigned>(id), name.c_str());
            text[(n < 0 || n > static_cast<int>(kLogTextMax)) ? kLogTextMax : n] = 0;
            WriteLine(now, self, 3, text, wcslen(text), 0, nullptr);
        }
    }
    m_host.OnOpenedForReport();
}

void LogFileOutput::Close()
{
    if (!m_open)
        return;
    if (m_lost > 0) {
        // Lost after the last line that fitted: told now, or by the other outputs when the
        // file has no room for it either.
        SYSTEMTIME now;
        m_clock.LocalTime(now);
        const unsigned long lost = m_lost;
        if (WriteDue(now) != 0)
            m_host.OnLostCountUntold(lost, m_lostError, m_name.c_str());
        m_lost = 0;
    }
    if (m_settings.sizeLimit > 0 && !m_headerDue) {
        std::wstring marker = std::wstring(kLogEndMarker) + L"\r\n";
        WriteRaw(marker.c_str(), marker.size());
    }
    CloseStream();
    m_open = false;
    m_name.clear();
}

bool LogFileOutput::Roll()
{
    Close();
    Open();
    m_host.OnRolled();
    return m_open;
}

long long LogFileOutput::WriteLine(const SYSTEMTIME& time, DWORD threadId, int level,
                                   const wchar_t* text, size_t length, unsigned long code,
                                   const wchar_t* prefix)
{
    if (!m_open)
        return -1;
    const unsigned long shown = LogShownCode(level, code);
    long long position = -1;
    wchar_t line[kLogLineBuffer];
    size_t used = 0;
    auto writePiece = [&](const LogTextPiece& piece) {
        size_t n = FormatLogFileLine(line, shown, time, threadId, prefix, piece);
        if (n > used)
            used = n;
        WriteFormatted(line, n, time);
        position = m_position;
    };
    if (!m_naming.splitLines) {
        writePiece(LogTextPiece{text, length});
    } else {
        for (const LogTextPiece& piece : SplitLogText(text, length, true))
            writePiece(piece);
    }
    SecureZeroMemory(line, (used + 1) * sizeof(wchar_t));
    return position;
}

void LogFileOutput::Log(const SYSTEMTIME& time, DWORD threadId, int level, const wchar_t* text,
                        size_t length, unsigned long code, const wchar_t* prefix)
{
    if (!m_settings.fileOutput || (level > m_settings.fileLevel && level != 5))
        return;
    // Only a later date rolls: a message stamped before midnight and written after the
    // roll goes into the new file.
    if (m_settings.dailyFile && DateLater(time, m_fileDate)) {
        if (!Roll())
            return;
    }
    long long position = WriteLine(time, threadId, level, text, length, code, prefix);
    if (m_settings.sizeLimit > 0 && position > m_settings.sizeLimit) {
        if (m_settings.autoRoll) {
            Roll();
        } else {
            SeekTo(0);
            WriteHeader();
        }
    }
}

}  // namespace vmo
