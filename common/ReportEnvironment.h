// The environment report: "[ENV] " lines describing the process and the machine (user,
// system, processor, memory, disk, up time, time zone, addresses, component versions,
// running processes), queued to the logger while a log file opens. It only reads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class ReportEnvironment
{
public:
    // Records the start time (seconds since 1970, UTC): the logger is a global object,
    // so this stands for the start of the process.
    ReportEnvironment();
    virtual ~ReportEnvironment();

    // Writes the whole report through the logger's unchecked narrow print, at level 3.
    void Report();

    // The four parts of a file's version. path is a narrow buffer of at least 260 bytes;
    // when the version cannot be had and the path holds "%", the path is replaced by its
    // expansion and tried again.
    static bool GetFileVersionNumbers(char* path, int& major, int& minor, int& build, int& revision);
    // The program's path and the account ("domain\name") the process runs as; failures
    // are written at level 1 and leave the account empty.
    void GetProcessUser(std::string& programPath, std::string& account);
    // Seconds since the machine started, or -1.
    long GetSystemUpTimeSeconds();
    // Now minus the up time, in seconds since 1970; 0 when the up time cannot be had.
    long long GetBootTime();
    // The version of a service's program file (its path up to and including ".exe").
    bool GetServiceFileVersion(const char* service, std::string& path, int& major, int& minor,
                               int& build, int& revision);
    void ReportMachine();
    void ReportProcesses();

    long long GetStartTime() const { return m_startTime; }

private:
    long long m_startTime;
};

// Pure pieces of the report, over values and byte spans.
namespace vmo {

// "[ENV] System up time: %d days %02d hrs %02d mins %02d secs".
std::string FormatUpTimeLine(long seconds);
// "[ENV] Local Time Zone: %s (GMT%s%02d:%02d)" from the runtime's zone names and its
// offset in seconds west of Greenwich.
std::string FormatTimeZoneLine(const char* daylightName, const char* standardName, long secondsWest);
// A service's program path: up to and including the first ".exe", without a leading quote.
std::string ServiceProgramPath(const std::string& commandLine);
// The index text that stands before the name "process" (case ignored) in a counter list
// of terminated texts (index, name, ...) ended by an empty text; empty when absent.
std::string FindCounterIndex(const char* list, size_t size, const char* name);

// Walkers over a performance-data block given as bytes: each returns the offset of the
// record, or kPerfNone when the record would lie outside the block (every offset and length
// is checked against the size, so no walk reads outside it).
const size_t kPerfNone = static_cast<size_t>(-1);
struct PerfSpan
{
    const unsigned char* data;
    size_t size;
};
size_t PerfFirstObject(PerfSpan block);
size_t PerfNextObject(PerfSpan block, size_t object);
size_t PerfFirstCounter(PerfSpan block, size_t object);
size_t PerfNextCounter(PerfSpan block, size_t counter);
size_t PerfFirstInstance(PerfSpan block, size_t object);
size_t PerfNextInstance(PerfSpan block, size_t instance);

// The up time from a block of the system object: -1 when the header is not shorter than
// the block, or when the counter 674 is missing or out of bounds. error receives the
// failure line (empty for a missing counter).
long UpTimeFromPerfBlock(PerfSpan block, std::string& error);
// The instance names of the first object (at most 256), converted to the ANSI code page.
std::vector<std::string> ProcessNamesFromPerfBlock(PerfSpan block);

}  // namespace vmo
