/*
 * Collects facts about the process, the machine and the installed system components and writes
 * them to the debug log as lines marked [ENV]. Report drives the run: it logs process, host and
 * version details itself, calls ReportMachine part way through and ReportProcesses last. The
 * functions in namespace vmo format text or walk a block of registry performance data by offsets,
 * with kPerfNone as the offset that marks a failed step. GetSystemUpTimeSeconds and
 * ReportProcesses fetch such blocks and hand them over as a PerfSpan, which only borrows the
 * vector's memory. The one state kept between calls is the start time taken by the constructor.
 */
#include "common/ReportEnvironment.h"

#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>
#include <winperf.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/DebugLogger.h"
#include "common/RegistryKey.h"
#include "common/StringUtilities.h"

namespace {

// Passes its arguments on as a va_list. Text read from the system must be given as an argument to
// "%s", as the callers do, because a percent sign inside format itself would be taken as a
// conversion.
void Env(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    DebugLogPrintUnchecked(level, format, args, nullptr);
    va_end(args);
}

// Builds a line of at most 1023 characters; longer text is cut, not refused.
std::string Printf(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = _vsnprintf(buffer, sizeof(buffer) - 1, format, args);
    va_end(args);
    // _vsnprintf returns a negative number when the text does not fit, so that case is turned into
    // the full length of 1023.
    if (n < 0 || n > static_cast<int>(sizeof(buffer) - 1))
        n = static_cast<int>(sizeof(buffer) - 1);
    // _vsnprintf writes no terminator when the text fills the whole count, so it is set here in
    // every case.
    buffer[n] = 0;
    return buffer;
}

// A record of type T at offset in the block, when all of it lies inside.
template <class T>
bool ReadRecord(vmo::PerfSpan block, size_t offset, T& record)
{
    // The offset is compared with the size before the subtraction, which could otherwise wrap
    // round to a huge number. With a block of 100 bytes and offset 90, 10 bytes remain, so a
    // 16-byte record is refused. Accepting kPerfNone as input lets callers chain steps and test
    // only the last one.
    if (offset == vmo::kPerfNone || offset > block.size || block.size - offset < sizeof(T))
        return false;
    // Copied rather than read through a cast pointer, since an offset taken from the data need not
    // be aligned for T.
    memcpy(&record, block.data + offset, sizeof(T));
    return true;
}

// offset + length as the next record's offset, when a T fits there.
template <class T>
size_t Advance(vmo::PerfSpan block, size_t offset, size_t length)
{
    // A length of zero is refused because a walk would then stay on the same record. Testing
    // length against the size first keeps block.size - length from wrapping.
    if (offset == vmo::kPerfNone || length == 0 || length > block.size || offset > block.size - length)
        return vmo::kPerfNone;
    size_t next = offset + length;
    // In a block of 100 bytes, offset 60 and length 30 give 90; a 16-byte T no longer fits there,
    // so the result is kPerfNone.
    return block.size - next >= sizeof(T) ? next : vmo::kPerfNone;
}

// Size of the path buffers handed to GetFileVersionNumbers, which may write up to 256 characters
// back into them.
const int kVersionPathSize = 260;

// Works on a local copy because GetFileVersionNumbers may replace the path with its expanded form.
// That copy is returned in expanded on failure too, while the four numbers are then left as they
// were.
bool FileVersionLine(const char* path, int& a, int& b, int& c, int& d, std::string& expanded)
{
    char buffer[kVersionPathSize] = {};
    lstrcpynA(buffer, path, kVersionPathSize);
    bool ok = ReportEnvironment::GetFileVersionNumbers(buffer, a, b, c, d);
    expanded = buffer;
    return ok;
}

}  // namespace

namespace vmo {

// Splits the seconds by whole days, then hours, then minutes. For example 93784 is 1 day with 7384
// left, then 2 hours with 184 left, which gives "1 days 02 hrs 03 mins 04 secs".
std::string FormatUpTimeLine(long seconds)
{
    long days = seconds / 86400;
    long rest = seconds % 86400;
    long hours = rest / 3600;
    rest %= 3600;
    return Printf("[ENV] System up time: %d days %02d hrs %02d mins %02d secs", static_cast<int>(days),
                  static_cast<int>(hours), static_cast<int>(rest / 60), static_cast<int>(rest % 60));
}

// The daylight name is used whenever it is not empty, otherwise the standard name, and a null
// standard name counts as empty. The sign is turned round because the input counts seconds west of
// GMT: 18000 gives GMT-05:00, -19800 gives GMT+05:30 and 0 gives GMT+00:00.
std::string FormatTimeZoneLine(const char* daylightName, const char* standardName, long secondsWest)
{
    const char* name = (daylightName != nullptr && daylightName[0] != 0) ? daylightName
                       : (standardName != nullptr ? standardName : "");
    long offset = secondsWest < 0 ? -secondsWest : secondsWest;
    return Printf("[ENV] Local Time Zone: %s (GMT%s%02d:%02d)", name, secondsWest > 0 ? "-" : "+",
                  static_cast<int>(offset / 3600), static_cast<int>((offset % 3600) / 60));
}

// Reduces a service's command line to its program file: a leading quote is dropped and everything
// after the first ".exe", in any letter case, is cut. A line of "C:\App\svc.exe" in quotes
// followed by -k run becomes C:\App\svc.exe. Without ".exe" the rest is returned whole, arguments
// included.
std::string ServiceProgramPath(const std::string& commandLine)
{
    std::string path = commandLine;
    if (!path.empty() && path[0] == '"')
        path.erase(0, 1);
    // Written as i + 4 <= size because size - 4 would wrap for text shorter than four characters.
    for (size_t i = 0; i + 4 <= path.size(); ++i)
        if (_strnicmp(path.c_str() + i, ".exe", 4) == 0)
            return path.substr(0, i + 4);
    return path;
}

// Walks a list of zero-terminated strings that alternate between an index and its name, and
// returns the index that came just before the matching name. In the list 2, System, 4, Memory a
// search for "memory" returns "4". An empty string ends the list, and an empty result means the
// name was not found.
std::string FindCounterIndex(const char* list, size_t size, const char* name)
{
    size_t pos = 0;
    std::string index;
    bool isName = false;
    while (pos < size && list[pos] != 0) {
        // Bounded by the bytes that remain, so a last string without a terminator is still read
        // inside the list.
        size_t length = strnlen(list + pos, size - pos);
        std::string text(list + pos, length);
        // Only strings in a name position are compared, so an index can never match by chance.
        if (isName && _stricmp(text.c_str(), name) == 0)
            return index;
        if (!isName)
            index = text;
        isName = !isName;
        pos += length + 1;
    }
    return std::string();
}

size_t PerfFirstObject(PerfSpan block)
{
    PERF_DATA_BLOCK header;
    // A header that claims to be as long as the whole block leaves no room for an object.
    if (!ReadRecord(block, 0, header) || header.HeaderLength >= header.TotalByteLength)
        return kPerfNone;
    return Advance<PERF_OBJECT_TYPE>(block, 0, header.HeaderLength);
}

// Steps over the object with everything that belongs to it, since TotalByteLength spans its
// definitions, instances and counter data.
size_t PerfNextObject(PerfSpan block, size_t object)
{
    PERF_OBJECT_TYPE type;
    if (!ReadRecord(block, object, type))
        return kPerfNone;
    return Advance<PERF_OBJECT_TYPE>(block, object, type.TotalByteLength);
}

size_t PerfFirstCounter(PerfSpan block, size_t object)
{
    PERF_OBJECT_TYPE type;
    if (!ReadRecord(block, object, type))
        return kPerfNone;
    // HeaderLength covers only the object's own record, and its counter definitions start right
    // behind it.
    return Advance<PERF_COUNTER_DEFINITION>(block, object, type.HeaderLength);
}

size_t PerfNextCounter(PerfSpan block, size_t counter)
{
    PERF_COUNTER_DEFINITION definition;
    if (!ReadRecord(block, counter, definition))
        return kPerfNone;
    return Advance<PERF_COUNTER_DEFINITION>(block, counter, definition.ByteLength);
}

size_t PerfFirstInstance(PerfSpan block, size_t object)
{
    PERF_OBJECT_TYPE type;
    if (!ReadRecord(block, object, type))
        return kPerfNone;
    // DefinitionLength covers the object's record and all its counter definitions, so this step
    // lands on the first instance.
    return Advance<PERF_INSTANCE_DEFINITION>(block, object, type.DefinitionLength);
}

// Takes two steps, because each instance definition is followed by its own counter block. An
// instance at 1000 with ByteLength 64 has its counter block at 1064; if that is 40 bytes long, the
// next instance is at 1104.
size_t PerfNextInstance(PerfSpan block, size_t instance)
{
    PERF_INSTANCE_DEFINITION definition;
    if (!ReadRecord(block, instance, definition))
        return kPerfNone;
    size_t counters = Advance<PERF_COUNTER_BLOCK>(block, instance, definition.ByteLength);
    PERF_COUNTER_BLOCK counterBlock;
    if (!ReadRecord(block, counters, counterBlock))
        return kPerfNone;
    return Advance<PERF_INSTANCE_DEFINITION>(block, counters, counterBlock.ByteLength);
}

// Looks in the first object of the block for the counter with title index 674 and turns its value
// into seconds. Returns -1 on failure with a message in error, except when the object simply has
// no such counter: then error stays empty and only the -1 tells.
long UpTimeFromPerfBlock(PerfSpan block, std::string& error)
{
    static const char kFault[] =
        "[ENV] Exception occurred while collecting performance data from the registry for System uptime";
    error.clear();
    PERF_DATA_BLOCK header;
    if (!ReadRecord(block, 0, header)) {
        error = kFault;
        return -1;
    }
    // Tested here as well as in PerfFirstObject so that this case gets a message with the two
    // lengths.
    if (header.HeaderLength >= header.TotalByteLength) {
        error = Printf("[ENV] Error occurred while collecting performance data from the registry for "
                       "System uptime (HeaderLength = %d, TotalByteLength = %d)",
                       static_cast<int>(header.HeaderLength), static_cast<int>(header.TotalByteLength));
        return -1;
    }
    size_t object = PerfFirstObject(block);
    PERF_OBJECT_TYPE type;
    if (!ReadRecord(block, object, type)) {
        error = kFault;
        return -1;
    }
    size_t counter = PerfFirstCounter(block, object);
    for (DWORD i = 0; i < type.NumCounters; ++i) {
        PERF_COUNTER_DEFINITION definition;
        if (!ReadRecord(block, counter, definition)) {
            error = kFault;
            return -1;
        }
        if (definition.CounterNameTitleIndex == 674) {
            // The counter data of this object begins where its definitions end, and CounterOffset
            // is counted from that point.
            size_t data = Advance<char>(block, object, type.DefinitionLength);
            LONGLONG value;
            // CounterOffset is checked against the bytes left before it is added, so the sum
            // cannot wrap. The frequency is the divisor below and must be positive.
            if (data == kPerfNone || definition.CounterOffset > block.size - data ||
                !ReadRecord(block, data + definition.CounterOffset, value) ||
                type.PerfFreq.QuadPart <= 0) {
                error = kFault;
                return -1;
            }
            // The counter holds a moment on the same clock as PerfTime. With PerfTime 5000, a
            // value of 2000 and a frequency of 100 ticks per second the result is 30 seconds.
            return static_cast<long>((type.PerfTime.QuadPart - value) / type.PerfFreq.QuadPart);
        }
        // When no further definition fits this becomes kPerfNone, which is an error only if
        // NumCounters promises another counter.
        counter = PerfNextCounter(block, counter);
    }
    return -1;
}

// Returns the instance names of the block's first object, so the caller must have asked for the
// process object. A damaged block yields the names read up to that point, or an empty list.
std::vector<std::string> ProcessNamesFromPerfBlock(PerfSpan block)
{
    std::vector<std::string> names;
    size_t object = PerfFirstObject(block);
    PERF_OBJECT_TYPE type;
    if (!ReadRecord(block, object, type) || type.NumInstances <= 0)
        return names;
    size_t instance = PerfFirstInstance(block, object);
    // Stops after 256 instances whatever count the data claims.
    for (LONG i = 0; i < type.NumInstances && i < 256; ++i) {
        PERF_INSTANCE_DEFINITION definition;
        if (!ReadRecord(block, instance, definition))
            break;
        size_t nameAt = instance + definition.NameOffset;
        // The first test must come first: it proves that nameAt lies inside the block, which the
        // subtraction in the second test relies on. An instance whose name falls outside is
        // skipped and the walk goes on.
        if (definition.NameOffset <= block.size - instance && definition.NameLength <= block.size - nameAt) {
            // NameLength counts bytes of UTF-16 text, so it is halved, and one extra zero element
            // ends the string. A length of 21 copies 20 bytes, 10 characters, into 11 elements.
            std::vector<wchar_t> wide(definition.NameLength / 2 + 1, L'\0');
            memcpy(wide.data(), block.data + nameAt, (definition.NameLength / 2) * 2);
            char narrow[260] = {};
            // The last byte is kept out of the conversion so that it stays zero as the terminator.
            WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, narrow, sizeof(narrow) - 1, nullptr, nullptr);
            names.push_back(narrow);
        }
        instance = PerfNextInstance(block, instance);
    }
    return names;
}

}  // namespace vmo

// Report takes this moment as the process's start time, so its uptime counts from the construction
// of this object.
ReportEnvironment::ReportEnvironment() : m_startTime(static_cast<long long>(_time64(nullptr))) {}

ReportEnvironment::~ReportEnvironment() {}

// Reads the four parts of a file's version. path is both input and output: it must point to a
// writable buffer of at least 256 characters, because environment variables in it are replaced in
// place. The numbers are set only when true is returned.
bool ReportEnvironment::GetFileVersionNumbers(char* path, int& major, int& minor, int& build, int& revision)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    // Expansion is a second try, made only after the path as given has failed, so a file with a
    // percent sign in its real name is still found.
    if (size == 0 && strchr(path, '%') != nullptr) {
        char expanded[kVersionPathSize] = {};
        DWORD n = ExpandEnvironmentStringsA(path, expanded, kVersionPathSize);
        // n counts the terminator, so 256 is the longest result that the copy below can take
        // without cutting it.
        if (n > 0 && n <= 256) {
            lstrcpynA(path, expanded, 256);
            size = GetFileVersionInfoSizeA(path, &handle);
        }
    }
    if (size == 0)
        return false;
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // info is set to point into data, so data has to live until the numbers below are read.
    if (!GetFileVersionInfoA(path, 0, size, data.data()) ||
        !VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO))
        return false;
    // Each 32-bit half holds two parts, the higher one first: 0x00060001 gives major 6 and minor
    // 1.
    major = HIWORD(info->dwFileVersionMS);
    minor = LOWORD(info->dwFileVersionMS);
    build = HIWORD(info->dwFileVersionLS);
    revision = LOWORD(info->dwFileVersionLS);
    return true;
}

// programPath is filled before anything can fail. account is emptied first and stays empty on
// every failure, each of which is logged at level 1.
void ReportEnvironment::GetProcessUser(std::string& programPath, std::string& account)
{
    char path[260] = {};
    GetModuleFileNameA(nullptr, path, sizeof(path) - 1);
    programPath = path;
    account.clear();

    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        Env(1, "OpenProcessToken Error:%d", static_cast<int>(GetLastError()));
        return;
    }
    DWORD size = 0;
    // This call is expected to fail, as it has no buffer; it serves to learn the size. Only a size
    // still at zero is a real error.
    if (!GetTokenInformation(token, TokenUser, nullptr, 0, &size) && size == 0) {
        Env(1, "GetTokenInformation Error:%d", static_cast<int>(GetLastError()));
        CloseHandle(token);
        return;
    }
    std::vector<BYTE> buffer;
    // The exception is caught here because the token handle has to be closed before leaving.
    try {
        buffer.resize(size);
    } catch (...) {
        Env(1, "Cannot allocate buffer for token information");
        CloseHandle(token);
        return;
    }
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        Env(1, "GetTokenInformation Error:%d", static_cast<int>(GetLastError()));
        CloseHandle(token);
        return;
    }
    // The handle can go now, but buffer must stay: the SID pointer in TOKEN_USER points into it
    // and is used by the lookup below.
    CloseHandle(token);
    TOKEN_USER* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
    char name[1024] = {}, domain[1024] = {};
    DWORD nameSize = sizeof(name), domainSize = sizeof(domain);
    SID_NAME_USE use;
    if (!LookupAccountSidA(nullptr, user->User.Sid, name, &nameSize, domain, &domainSize, &use)) {
        Env(1, "LookupAccountSid Error:%d", static_cast<int>(GetLastError()));
        return;
    }
    account = std::string(domain) + "\\" + name;
}

// Fetches performance object 2, enlarging the buffer until the data fits, and lets
// UpTimeFromPerfBlock compute the seconds. Returns -1 when the time cannot be found.
long ReportEnvironment::GetSystemUpTimeSeconds()
{
    static const char kError[] =
        "[ENV] Error occurred while collecting performance data from the registry for System uptime";
    DWORD size = 8192;
    std::vector<unsigned char> block;
    LONG result;
    for (;;) {
        // Running out of memory is turned into an error code, so the function still reaches the
        // common logging and the closing of the key.
        try {
            block.assign(size, 0);
        } catch (...) {
            result = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        // Set again in each round, since the query overwrites it.
        DWORD type = 0, got = size;
        result = RegQueryValueExA(HKEY_PERFORMANCE_DATA, "2", nullptr, &type, block.data(), &got);
        if (result != ERROR_MORE_DATA) {
            // Cut to the bytes received, so that the parser's bounds checks end at real data and
            // not at the zero padding.
            if (result == ERROR_SUCCESS)
                block.resize(got);
            break;
        }
        // The size reported with ERROR_MORE_DATA is not the size needed; grow past it.
        size = (got > size ? got : size) + 1024;
    }
    long seconds = -1;
    if (result != ERROR_SUCCESS) {
        Env(3, "%s", kError);
    } else {
        std::string error;
        seconds = vmo::UpTimeFromPerfBlock(vmo::PerfSpan{block.data(), block.size()}, error);
        if (!error.empty())
            Env(3, "%s", error.c_str());
    }
    // The query opens this predefined key implicitly; closing it lets the system release the
    // performance data providers.
    RegCloseKey(HKEY_PERFORMANCE_DATA);
    return seconds;
}

// Current time less the up time, in seconds since 1970. Failure is 0 here, unlike the -1 of
// GetSystemUpTimeSeconds.
long long ReportEnvironment::GetBootTime()
{
    long up = GetSystemUpTimeSeconds();
    return up < 0 ? 0 : static_cast<long long>(_time64(nullptr)) - up;
}

// Finds a service's program through its configuration and reads that file's version. path and the
// numbers change only on success, and path then holds the expanded form.
bool ReportEnvironment::GetServiceFileVersion(const char* service, std::string& path, int& major,
                                              int& minor, int& build, int& revision)
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return false;
    bool ok = false;
    if (SC_HANDLE handle = OpenServiceA(manager, service, SERVICE_QUERY_CONFIG)) {
        DWORD needed = 0;
        // Called without a buffer only to learn the size needed; needed stays 0 if even that
        // fails.
        QueryServiceConfigA(handle, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed > 0 ? needed : 1);
        QUERY_SERVICE_CONFIGA* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
        if (needed > 0 && QueryServiceConfigA(handle, config, needed, &needed) &&
            config->lpBinaryPathName != nullptr) {
            char file[kVersionPathSize] = {};
            // Copied into a full-size writable buffer, as GetFileVersionNumbers may expand
            // variables in it.
            lstrcpynA(file, vmo::ServiceProgramPath(config->lpBinaryPathName).c_str(), kVersionPathSize);
            ok = GetFileVersionNumbers(file, major, minor, build, revision);
            if (ok)
                path = file;
        }
        CloseServiceHandle(handle);
    }
    CloseServiceHandle(manager);
    return ok;
}

void ReportEnvironment::ReportMachine()
{
    RegistryKey cpu("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", false);
    // Without this key the method ends at once, so the memory, disk, up time and time zone lines
    // are left out as well.
    if (!cpu.Open(false))
        return;
    char text[100];
    if (cpu.GetString("Identifier", text, sizeof(text)))
        Env(3, "[ENV] Processor Identifier: %s", text);
    if (cpu.GetString("VendorIdentifier", text, sizeof(text)))
        Env(3, "[ENV] Processor Vendor Identifier: %s", text);
    if (cpu.GetString("ProcessorNameString", text, sizeof(text))) {
        std::string name = text;
        TrimBlanks(name);
        Env(3, "[ENV] Processor Name String: %s", name.c_str());
    }
    DWORD mhz = 0;
    if (cpu.GetDWORD("~MHz", &mhz))
        Env(3, "[ENV] Processor Speed: %d", static_cast<int>(mhz));
    cpu.Close();

    SYSTEM_INFO system;
    GetSystemInfo(&system);
    Env(3, "[ENV] Number of Processors: %d", static_cast<int>(system.dwNumberOfProcessors));

    // Looked up at run time rather than linked, so the program still loads where kernel32 lacks
    // the function; the older GlobalMemoryStatus then takes over.
    typedef BOOL(WINAPI * MemoryStatusEx)(LPMEMORYSTATUSEX);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    MemoryStatusEx statusEx =
        kernel ? reinterpret_cast<MemoryStatusEx>(reinterpret_cast<void*>(GetProcAddress(kernel, "GlobalMemoryStatusEx")))
               : nullptr;
    if (statusEx != nullptr) {
        MEMORYSTATUSEX memory = {};
        // The call fails unless the structure's size is filled in beforehand.
        memory.dwLength = sizeof(memory);
        if (statusEx(&memory)) {
            Env(3, "[ENV] %ld percent of memory in use.", static_cast<long>(memory.dwMemoryLoad));
            Env(3, "[ENV] Total size of physical memory: %I64d KB", static_cast<long long>(memory.ullTotalPhys / 1024));
            Env(3, "[ENV] Size of physical memory available: %I64d KB", static_cast<long long>(memory.ullAvailPhys / 1024));
            Env(3, "[ENV] Size of the committed memory limit: %I64d KB", static_cast<long long>(memory.ullTotalPageFile / 1024));
            Env(3, "[ENV] Size of available memory to commit: %I64d KB", static_cast<long long>(memory.ullAvailPageFile / 1024));
            Env(3, "[ENV] Total size of the user mode portion of the virtual address space of the JVQ process: %I64d KB",
                static_cast<long long>(memory.ullTotalVirtual / 1024));
            Env(3, "[ENV] Size of unreserved and uncommitted memory in the user mode portion of the virtual address space of the JVQ process: %I64d KB",
                static_cast<long long>(memory.ullAvailVirtual / 1024));
        }
    } else {
        MEMORYSTATUS memory = {};
        memory.dwLength = sizeof(memory);
        GlobalMemoryStatus(&memory);
        Env(3, "[ENV] Total size of physical memory: %7ld KB", static_cast<long>(memory.dwTotalPhys / 1024));
        Env(3, "[ENV] Size of physical memory available: %7ld KB", static_cast<long>(memory.dwAvailPhys / 1024));
        Env(3, "[ENV] Size of the committed memory limit: %7ld KB", static_cast<long>(memory.dwTotalPageFile / 1024));
        Env(3, "[ENV] Size of available memory to commit: %7ld KB", static_cast<long>(memory.dwAvailPageFile / 1024));
        Env(3, "[ENV] Total size of the user mode portion of the virtual address space of the JVQ process: %7ld KB",
            static_cast<long>(memory.dwTotalVirtual / 1024));
        Env(3, "[ENV] Size of unreserved and uncommitted memory in the user mode portion of the virtual address space of the JVQ process: %7ld KB",
            static_cast<long>(memory.dwAvailVirtual / 1024));
    }

    // A null path stands for the disk of the current directory.
    ULARGE_INTEGER available, total, free;
    if (GetDiskFreeSpaceExA(nullptr, &available, &total, &free)) {
        Env(3, "[ENV] Total HD bytes: %I64d, Total free bytes = %I64d", static_cast<long long>(total.QuadPart),
            static_cast<long long>(free.QuadPart));
    } else {
        DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
        if (GetDiskFreeSpaceA(nullptr, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
            // Widened before multiplying, because the products exceed 32 bits: 512 bytes times 8
            // sectors times 10,000,000 clusters is 40,960,000,000.
            long long unit = static_cast<long long>(bytesPerSector) * sectorsPerCluster;
            Env(3, "[ENV] Total HD bytes: %I64d, Total free bytes = %I64d", unit * clusters, unit * freeClusters);
        }
    }

    long up = GetSystemUpTimeSeconds();
    if (up == -1)
        Env(3, "[ENV] Could not get System up time information.");
    else
        Env(3, "%s", vmo::FormatUpTimeLine(up).c_str());

    // Sets _tzname and _timezone, so it must run before they are read. Element 1 is the daylight
    // name and element 0 the standard one.
    _tzset();
    Env(3, "%s", vmo::FormatTimeZoneLine(_tzname[1], _tzname[0], _timezone).c_str());
}

// Lists processes from a tool-help snapshot where kernel32 offers all three functions, and
// otherwise from the registry's performance data.
void ReportEnvironment::ReportProcesses()
{
    typedef HANDLE(WINAPI * Snapshot)(DWORD, DWORD);
    typedef BOOL(WINAPI * Walk)(HANDLE, LPPROCESSENTRY32);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto find = [kernel](const char* name) {
        return kernel ? reinterpret_cast<void*>(GetProcAddress(kernel, name)) : nullptr;
    };
    Snapshot snapshot = reinterpret_cast<Snapshot>(find("CreateToolhelp32Snapshot"));
    Walk first = reinterpret_cast<Walk>(find("Process32First"));
    Walk next = reinterpret_cast<Walk>(find("Process32Next"));
    if (snapshot != nullptr && first != nullptr && next != nullptr) {
        HANDLE all = snapshot(TH32CS_SNAPALL, 0);
        // A failed snapshot ends the listing; the performance data is used only when the functions
        // are absent.
        if (all == INVALID_HANDLE_VALUE)
            return;
        PROCESSENTRY32 entry = {};
        // Process32First refuses an entry whose size has not been set.
        entry.dwSize = sizeof(entry);
        if (first(all, &entry)) {
            while (next(all, &entry))
                Env(3, "[ENV] Running Process: %s", entry.szExeFile);
        }
        CloseHandle(all);
        return;
    }

    // Systems without tool-help: the process object of the performance data.
    char path[300];
    // The number is written as three hexadecimal digits, so the key opened ends in perflib\009.
    _snprintf(path, sizeof(path) - 1, "%s\\%03x", "software\\microsoft\\windows nt\\currentversion\\perflib", 9);
    path[sizeof(path) - 1] = 0;
    HKEY perflib = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &perflib) != ERROR_SUCCESS) {
        Env(3, "[ENV] Could not open performance registry key!");
        return;
    }
    DWORD size = 0;
    // Asks for the size alone, so the buffer below can be allocated to fit.
    if (RegQueryValueExA(perflib, "Counters", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        Env(3, "[ENV] Could not open counter registry key!");
        RegCloseKey(perflib);
        return;
    }
    std::vector<char> counters(size + 2, 0);
    if (RegQueryValueExA(perflib, "Counters", nullptr, nullptr, reinterpret_cast<BYTE*>(counters.data()), &size) !=
        ERROR_SUCCESS) {
        Env(3, "[ENV] Could Not Read the counter Names!");
        RegCloseKey(perflib);
        return;
    }
    // The counter list gives the number of the process object as text, which is the form the
    // performance query takes as its value name.
    std::string index = vmo::FindCounterIndex(counters.data(), size, "process");
    if (index.empty())
        index = path;
    DWORD blockSize = 51200;
    std::vector<unsigned char> block;
    LONG result;
    for (;;) {
        block.assign(blockSize, 0);
        DWORD got = blockSize;
        result = RegQueryValueExA(HKEY_PERFORMANCE_DATA, index.c_str(), nullptr, nullptr, block.data(), &got);
        if (result != ERROR_MORE_DATA) {
            if (result == ERROR_SUCCESS)
                block.resize(got);
            break;
        }
        // Grows by at least 25600 bytes a round, from 51200 to 76800 and so on, even when the
        // reported size is no larger than the present one.
        blockSize = (got > blockSize ? got : blockSize) + 25600;
    }
    // Valid data begins with the letters PERF in UTF-16, which are 8 bytes; the size is checked
    // first so that the comparison stays inside the block.
    if (result != ERROR_SUCCESS || block.size() < 8 || memcmp(block.data(), L"PERF", 8) != 0) {
        Env(3, "[ENV] Could Not Obtain Performance Data!");
    } else {
        for (const std::string& name : vmo::ProcessNamesFromPerfBlock(vmo::PerfSpan{block.data(), block.size()}))
            Env(3, "[ENV] Running Process: %s", name.c_str());
    }
    RegCloseKey(HKEY_PERFORMANCE_DATA);
    RegCloseKey(perflib);
}

// Writes the whole report in a fixed order. Most parts that fail log a line saying so or are left
// out, and the report goes on with the next one.
void ReportEnvironment::Report()
{
    std::string program, account;
    GetProcessUser(program, account);
    Env(3, "[ENV] Current Process: %s", program.c_str());

    __time64_t start = static_cast<__time64_t>(m_startTime);
    char startText[64] = {};
    // If the time cannot be converted, startText stays empty and the line is logged without it.
    if (struct tm* local = _localtime64(&start))
        strftime(startText, sizeof(startText), "%b %d %Y %H:%M:%S", local);
    Env(3, "[ENV] Current Process logged on as: %s, Start Time: %s, Uptime (seconds): %.f", account.c_str(),
        startText, difftime(static_cast<time_t>(_time64(nullptr)), static_cast<time_t>(start)));
    Env(3, "[ENV] Current Process id: %d", static_cast<int>(GetCurrentProcessId()));

    char computer[256] = {};
    DWORD computerSize = sizeof(computer);
    if (!GetComputerNameA(computer, &computerSize))
        lstrcpynA(computer, "Unknown", sizeof(computer));
    OSVERSIONINFOEXA versionEx = {};
    versionEx.dwOSVersionInfoSize = sizeof(versionEx);
    // The extended structure begins with the fields of the plain one, which permits the cast; its
    // size field tells the system which is meant. If it is refused, the plain structure is tried
    // without service pack numbers.
    if (GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&versionEx))) {
        Env(3, "[ENV] Computer Host Name: %s, OS Version: %d.%d, Build number %d, ServicePack Major %d, ServicePack Minor %d",
            computer, static_cast<int>(versionEx.dwMajorVersion), static_cast<int>(versionEx.dwMinorVersion),
            static_cast<int>(versionEx.dwBuildNumber), static_cast<int>(versionEx.wServicePackMajor),
            static_cast<int>(versionEx.wServicePackMinor));
    } else {
        OSVERSIONINFOA version = {};
        version.dwOSVersionInfoSize = sizeof(version);
        if (GetVersionExA(&version))
            Env(3, "[ENV] Computer Host Name: %s, OS Version: %d.%d, Build number %d", computer,
                static_cast<int>(version.dwMajorVersion), static_cast<int>(version.dwMinorVersion),
                static_cast<int>(version.dwBuildNumber));
    }

    ReportMachine();

    // Reused by the version lookups below. A failed lookup can leave older numbers here, so they
    // are logged only after a success.
    int a = 0, b = 0, c = 0, d = 0;
    std::string expanded;
    {
        RegistryKey provider("SYSTEM\\CurrentControlSet\\Services\\Tcpip\\ServiceProvider", false);
        char file[260] = {};
        if (provider.Open(false) && provider.GetString("ProviderPath", file, sizeof(file)) &&
            FileVersionLine(file, a, b, c, d, expanded))
            Env(3, "[ENV] TCP/IP provider (Winsock) File Version: %d.%d.%d.%d (%s)", a, b, c, d, expanded.c_str());
        else
            Env(3, "[ENV] Unable to find TCP/IP provider (Winsock) file or read its version information");
    }

    char host[256] = {};
    // Winsock must already have been started in this process, or this call fails. The count of 255
    // leaves the last zero byte in place.
    if (gethostname(host, 255) != 0) {
        Env(3, "[ENV] Unable to provide HostName ");
    } else if (hostent* entry = gethostbyname(host)) {
        // The address list ends with a null pointer.
        for (int i = 0; entry->h_addr_list != nullptr && entry->h_addr_list[i] != nullptr; ++i) {
            in_addr address;
            memcpy(&address, entry->h_addr_list[i], sizeof(address));
            // inet_ntoa returns a buffer that its next call in this thread overwrites, so the text
            // is logged at once.
            Env(3, "[ENV] Local machine IP Address = %s", inet_ntoa(address));
        }
    } else {
        Env(3, "[ENV] HOSTINFO_ERROR");
    }

    {
        bool found = false;
        std::string display, library;
        int va = 0, vb = 0, vc = 0, vd = 0;
        RegistryKey parameters("SYSTEM\\CurrentControlSet\\Services\\Winsock2\\Parameters", false);
        char catalog[256] = {};
        // The value names the catalog in use, and its entries are sub-keys of that catalog's
        // Catalog_Entries key.
        if (parameters.Open(false) && parameters.GetString("Current_NameSpace_Catalog", catalog, sizeof(catalog))) {
            std::string entries = std::string("SYSTEM\\CurrentControlSet\\Services\\Winsock2\\Parameters\\") +
                                  catalog + "\\Catalog_Entries";
            RegistryKey list(entries.c_str(), false);
            DWORD count = 0;
            if (list.Open(false) && list.GetSubKeyCount(&count)) {
                for (DWORD i = 0; i < count && i < 50; ++i) {
                    char full[512] = {};
                    // EnumKey returns the path already joined with the list's own, so it can open
                    // the entry directly; the bare name is not needed.
                    if (!list.EnumKey(i, full, sizeof(full), nullptr, 0))
                        continue;
                    RegistryKey entry(full, false);
                    char name[260] = {}, path[260] = {};
                    if (!entry.Open(false) || !entry.GetString("DisplayString", name, sizeof(name)) ||
                        !entry.GetString("LibraryPath", path, sizeof(path)))
                        continue;
                    found = FileVersionLine(path, va, vb, vc, vd, library);
                    display = name;
                }
            }
        }
        if (found)
            Env(3, "[ENV] Winsock2 file: %s, Version: %d.%d.%d.%d (%s)", display.c_str(), va, vb, vc, vd,
                library.c_str());
        else
            Env(3, "[ENV] Unable to find Winsock2 files or read their version information");
    }

    char system[260] = {};
    GetSystemDirectoryA(system, sizeof(system));
    std::string msxml4 = std::string(system) + "\\msxml4.dll";
    std::string msxml3 = std::string(system) + "\\msxml3.dll";
    // Version 3 is looked for only when version 4 gives no version information, so at most one
    // parser is logged.
    if (FileVersionLine(msxml4.c_str(), a, b, c, d, expanded))
        Env(3, "[ENV] Microsoft XML Parser 4.0: %s, Version: %d.%d.%d.%d", expanded.c_str(), a, b, c, d);
    else if (FileVersionLine(msxml3.c_str(), a, b, c, d, expanded))
        Env(3, "[ENV] Microsoft XML Parser 3.0: %s, Version: %d.%d.%d.%d", expanded.c_str(), a, b, c, d);
    else
        Env(3, "[ENV] Unable to find Microsoft XML Parser Version information");

    {
        RegistryKey access("SOFTWARE\\Microsoft\\DataAccess", false);
        char version[256] = {};
        if (access.Open(false) && access.GetString("FullInstallVer", version, sizeof(version)))
            Env(3, "[ENV] MDAC version: %s", version);
    }
    {
        RegistryKey ado("SOFTWARE\\Classes\\CLSID\\{00000507-0000-0010-8000-00AA006D2EA4}\\InprocServer32", false);
        // A missing key logs nothing, while a key without a readable file version logs the line
        // below.
        if (ado.Open(false)) {
            char path[259] = {};
            if (ado.GetString("", path, sizeof(path)) && FileVersionLine(path, a, b, c, d, expanded))
                Env(3, "[ENV] MSADO15.DLL: %s, Version: %d.%d.%d.%d", expanded.c_str(), a, b, c, d);
            else
                Env(3, "[ENV] Unable to find MSADO15.DLL Version information");
        }
    }

    ReportProcesses();
}
