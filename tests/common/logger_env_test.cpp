// Pieces of the environment report: its formatted lines, the service path, the counter
// list, the performance-block walkers over synthetic blocks, and file versions.
#include <gtest/gtest.h>

#include <windows.h>
#include <winperf.h>

#include <cstring>
#include <vector>

#include "common/DebugLogger.h"
#include "common/DebugLoggerThread.h"
#include "common/ReportEnvironment.h"

using namespace vmo;

namespace {

// A performance-data block with one object and the given counters (name index, value),
// built the way the platform lays it out.
class PerfBlock
{
public:
    // The bytes run header, object type, counter definitions, counter block, values. All the sizes
    // are worked out first so that the buffer is allocated once, zero-filled, and fields not set
    // below read as zero.
    PerfBlock(LONGLONG perfTime, LONGLONG perfFreq, const std::vector<std::pair<DWORD, LONGLONG>>& counters)
    {
        const DWORD header = sizeof(PERF_DATA_BLOCK);
        const DWORD definition = sizeof(PERF_OBJECT_TYPE) + static_cast<DWORD>(counters.size()) * sizeof(PERF_COUNTER_DEFINITION);
        const DWORD counterBlock = sizeof(PERF_COUNTER_BLOCK) + static_cast<DWORD>(counters.size()) * 8;
        bytes.assign(header + definition + counterBlock, 0);

        PERF_DATA_BLOCK block = {};
        // The signature holds four wide characters, so eight bytes copy "PERF" without its
        // terminator.
        memcpy(block.Signature, L"PERF", 8);
        block.HeaderLength = header;
        block.TotalByteLength = static_cast<DWORD>(bytes.size());
        block.NumObjectTypes = 1;
        memcpy(bytes.data(), &block, sizeof(block));

        PERF_OBJECT_TYPE object = {};
        object.TotalByteLength = definition + counterBlock;
        object.DefinitionLength = definition;
        object.HeaderLength = sizeof(PERF_OBJECT_TYPE);
        object.NumCounters = static_cast<DWORD>(counters.size());
        // PERF_NO_INSTANCES means that the counter block follows the definitions directly. With a
        // count of zero or more, a reader would expect instance definitions in that place.
        object.NumInstances = PERF_NO_INSTANCES;
        object.PerfTime.QuadPart = perfTime;
        object.PerfFreq.QuadPart = perfFreq;
        memcpy(bytes.data() + header, &object, sizeof(object));

        PERF_COUNTER_BLOCK values = {};
        values.ByteLength = counterBlock;
        memcpy(bytes.data() + header + definition, &values, sizeof(values));
        for (size_t i = 0; i < counters.size(); ++i) {
            PERF_COUNTER_DEFINITION counter = {};
            counter.ByteLength = sizeof(PERF_COUNTER_DEFINITION);
            counter.CounterNameTitleIndex = counters[i].first;
            counter.CounterSize = 8;
            // A counter's offset counts from the start of the counter block, not of the object or
            // the buffer. The first value therefore lies just behind the block's own header and
            // the second eight bytes further on.
            counter.CounterOffset = static_cast<DWORD>(sizeof(PERF_COUNTER_BLOCK) + i * 8);
            memcpy(bytes.data() + header + sizeof(PERF_OBJECT_TYPE) + i * sizeof(counter), &counter, sizeof(counter));
            // The values are copied bytewise because their place in the buffer need not be aligned
            // for an eight-byte integer.
            memcpy(bytes.data() + header + definition + counter.CounterOffset, &counters[i].second, 8);
        }
    }
    // The span borrows the buffer: it holds as long as this object lives and its bytes are not
    // resized.
    PerfSpan Span() const { return PerfSpan{bytes.data(), bytes.size()}; }
    template <class T>
    T* At(size_t offset) { return reinterpret_cast<T*>(bytes.data() + offset); }

    std::vector<unsigned char> bytes;
};

// Offsets from the start of the buffer, matching the constructor's layout: the object follows the
// header, and its first counter definition follows the object type.
const size_t kObject = sizeof(PERF_DATA_BLOCK);
const size_t kFirstCounter = kObject + sizeof(PERF_OBJECT_TYPE);

}  // namespace

TEST(ReportEnvironmentText, UpTimeAndTimeZoneLines)
{
    // The sum is 90061 seconds, one of each unit. Days are printed without padding, the other
    // units with two digits.
    EXPECT_EQ("[ENV] System up time: 1 days 01 hrs 01 mins 01 secs", FormatUpTimeLine(86400 + 3600 + 60 + 1));
    EXPECT_EQ("[ENV] System up time: 0 days 00 hrs 00 mins 59 secs", FormatUpTimeLine(59));
    // The last argument counts seconds west of Greenwich, so its sign is the reverse of the
    // printed one: 18000 / 3600 = 5 gives GMT-05:00, and -19800 gives GMT+05:30. The first name
    // wins when it has text; an empty or null one falls back to the second.
    EXPECT_EQ("[ENV] Local Time Zone: EST (GMT-05:00)", FormatTimeZoneLine("", "EST", 18000));
    EXPECT_EQ("[ENV] Local Time Zone: CEST (GMT+01:00)", FormatTimeZoneLine("CEST", "CET", -3600));
    EXPECT_EQ("[ENV] Local Time Zone: GMT (GMT+00:00)", FormatTimeZoneLine(nullptr, "GMT", 0));
    EXPECT_EQ("[ENV] Local Time Zone: IST (GMT+05:30)", FormatTimeZoneLine("", "IST", -19800));
    // With both names null the name is simply empty, which leaves two spaces before the bracket.
    EXPECT_EQ("[ENV] Local Time Zone:  (GMT+00:00)", FormatTimeZoneLine(nullptr, nullptr, 0));
}

TEST(ReportEnvironmentText, ServicePathAndCounterIndex)
{
    // The program path ends at the first ".exe" in either case, so arguments, surrounding quotes
    // and even a second ".exe" fall away.
    EXPECT_EQ("C:\\Windows\\svc.exe", ServiceProgramPath("\"C:\\Windows\\svc.exe\" -k netsvcs"));
    EXPECT_EQ("C:\\PROGRA~1\\X.EXE", ServiceProgramPath("C:\\PROGRA~1\\X.EXE /run"));
    EXPECT_EQ("C:\\a.exe", ServiceProgramPath("C:\\a.exe.exe"));

    // The list alternates index and name, each zero-terminated. The last explicit zero and the
    // literal's own terminator form the empty string that closes it, and sizeof counts both.
    const char list[] = "1\0" "1847\0" "2\0" "System\0" "230\0" "Process\0" "232\0" "Thread\0";
    EXPECT_EQ("230", FindCounterIndex(list, sizeof(list), "process"));
    EXPECT_EQ("2", FindCounterIndex(list, sizeof(list), "SYSTEM"));
    EXPECT_EQ("", FindCounterIndex(list, sizeof(list), "230"));  // an index is not a name
    EXPECT_EQ("", FindCounterIndex(list, sizeof(list), "Memory"));
    // The buffer ends in the middle of a name, so the search has to stop at the given size instead
    // of looking for a zero behind it.
    const char cut[] = {'2', '3', '0', 0, 'P', 'r', 'o'};  // not terminated
    EXPECT_EQ("", FindCounterIndex(cut, sizeof(cut), "Process"));
}

TEST(ReportEnvironmentPerf, UpTimeIsReadFromTheCounterOfTheSystemObject)
{
    // The up time is (object time - counter value) / frequency: the value lies 90061 * 100 ticks
    // before the object's time, and at 100 ticks a second that gives 90061. Counter 674 stands
    // between two others, so the walk has to step past a definition and use the right offset.
    PerfBlock block(1000000 * 100, 100, {{10, 5}, {674, 1000000 * 100 - 90061 * 100}, {20, 7}});
    std::string error;
    EXPECT_EQ(90061, UpTimeFromPerfBlock(block.Span(), error));
    EXPECT_EQ("", error);

    // A well-formed block without counter 674 gives -1 and no error text, which sets it apart from
    // a damaged block.
    PerfBlock without(100, 1, {{10, 5}});
    EXPECT_EQ(-1, UpTimeFromPerfBlock(without.Span(), error));
    EXPECT_EQ("", error);
}

TEST(ReportEnvironmentPerf, ABareHeaderGivesTheHeaderLengthLine)
{
    // What wine answers: a header of 96 bytes and no objects.
    std::vector<unsigned char> bare(sizeof(PERF_DATA_BLOCK), 0);
    PERF_DATA_BLOCK header = {};
    header.HeaderLength = 96;
    header.TotalByteLength = 96;
    memcpy(bare.data(), &header, sizeof(header));
    std::string error;
    // Here -1 comes with a text, unlike the case of the missing counter: a block without objects
    // is reported with both lengths from its header.
    EXPECT_EQ(-1, UpTimeFromPerfBlock(PerfSpan{bare.data(), bare.size()}, error));
    EXPECT_EQ("[ENV] Error occurred while collecting performance data from the registry for System uptime "
              "(HeaderLength = 96, TotalByteLength = 96)",
              error);
    EXPECT_EQ(kPerfNone, PerfFirstObject(PerfSpan{bare.data(), bare.size()}));
}

TEST(ReportEnvironmentPerf, OffsetsOutsideTheBlockAreRefusedNotRead)
{
    // The text expected when a length, offset or count leads out of the block. Each case below
    // starts from a good block and damages what its walk depends on.
    const std::string fault =
        "[ENV] Exception occurred while collecting performance data from the registry for System uptime";
    std::string error;
    {
        PerfBlock block(100, 1, {{674, 5}});
        // The definition itself is intact; its value would lie almost 2 GB behind the counter
        // block.
        block.At<PERF_COUNTER_DEFINITION>(kFirstCounter)->CounterOffset = 0x7FFFFFF0;
        EXPECT_EQ(-1, UpTimeFromPerfBlock(block.Span(), error));
        EXPECT_EQ(fault, error);
    }
    {
        // Counter 674 comes second, so it can be reached only through the first definition's
        // ByteLength. Added in 32 bits, 0xFFFFFF00 would step back 256 bytes, so a check on the
        // sum alone could be passed by the wrap.
        PerfBlock block(100, 1, {{10, 5}, {674, 5}});
        block.At<PERF_COUNTER_DEFINITION>(kFirstCounter)->ByteLength = 0xFFFFFF00;
        EXPECT_EQ(-1, UpTimeFromPerfBlock(block.Span(), error));
        EXPECT_EQ(fault, error);
    }
    {
        PerfBlock block(100, 1, {{674, 5}});
        block.At<PERF_OBJECT_TYPE>(kObject)->NumCounters = 1000;  // more than there are
        // Renaming the one real counter keeps the search from ending early. It then goes on
        // towards the claimed 1000 definitions and meets the end of the block.
        block.At<PERF_COUNTER_DEFINITION>(kFirstCounter)->CounterNameTitleIndex = 1;
        EXPECT_EQ(-1, UpTimeFromPerfBlock(block.Span(), error));
        EXPECT_EQ(fault, error);
    }
    {
        // The frequency is the divisor, so zero has to be caught before the division.
        PerfBlock block(100, 0, {{674, 5}});  // no frequency
        EXPECT_EQ(-1, UpTimeFromPerfBlock(block.Span(), error));
    }
    PerfBlock block(100, 1, {{674, 5}});
    // The span keeps the header and eight bytes of the object type, too few for the object's
    // fields to be read.
    PerfSpan cut{block.bytes.data(), kObject + 8};  // the object runs past the end
    EXPECT_EQ(kPerfNone, PerfFirstObject(cut));
    EXPECT_EQ(-1, UpTimeFromPerfBlock(cut, error));
    EXPECT_EQ(kPerfNone, PerfNextObject(block.Span(), kObject));  // the only object
    EXPECT_EQ(kFirstCounter, PerfFirstCounter(block.Span(), kObject));
    // A walker given kPerfNone returns it again, so a failed step can be passed on to the next
    // walker without a check between them.
    EXPECT_EQ(kPerfNone, PerfFirstCounter(block.Span(), kPerfNone));
}

TEST(ReportEnvironmentPerf, ProcessNamesFromInstances)
{
    // One object, two instances each followed by its counter block.
    std::vector<unsigned char> bytes;
    // Appends raw bytes. The vector may move as it grows, so pointers into it are taken only after
    // the last call.
    auto put = [&bytes](const void* data, size_t size) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), p, p + size);
    };
    const wchar_t* names[] = {L"explorer", L"app"};
    std::vector<unsigned char> instances;
    PERF_DATA_BLOCK header = {};
    header.HeaderLength = sizeof(header);
    PERF_OBJECT_TYPE object = {};
    object.HeaderLength = sizeof(object);
    object.DefinitionLength = sizeof(object);
    object.NumInstances = 2;
    put(&header, sizeof(header));
    put(&object, sizeof(object));
    for (const wchar_t* name : names) {
        PERF_INSTANCE_DEFINITION instance = {};
        DWORD nameBytes = static_cast<DWORD>((wcslen(name) + 1) * 2);
        instance.NameOffset = sizeof(instance);
        instance.NameLength = nameBytes;
        // ByteLength covers the definition and the name padded to a multiple of eight: "explorer"
        // takes 18 bytes with its terminator and is padded to 24, "app" takes 8 and stays at 8.
        // The instance's counter block starts right behind that.
        instance.ByteLength = sizeof(instance) + ((nameBytes + 7) & ~7u);
        put(&instance, sizeof(instance));
        std::vector<unsigned char> padded(instance.ByteLength - sizeof(instance), 0);
        memcpy(padded.data(), name, nameBytes);
        put(padded.data(), padded.size());
        PERF_COUNTER_BLOCK counters = {};
        // The counter block's length includes its one eight-byte value; the next instance is found
        // by adding it to the end of this one.
        counters.ByteLength = sizeof(counters) + 8;
        put(&counters, sizeof(counters));
        put("\0\0\0\0\0\0\0\0", 8);
    }
    PERF_DATA_BLOCK* h = reinterpret_cast<PERF_DATA_BLOCK*>(bytes.data());
    // The total is known only once the instances have been appended, so it is patched into the
    // header afterwards.
    h->TotalByteLength = static_cast<DWORD>(bytes.size());
    std::vector<std::string> expected = {"explorer", "app"};
    EXPECT_EQ(expected, ProcessNamesFromPerfBlock(PerfSpan{bytes.data(), bytes.size()}));
    // Claiming more instances than the block holds stops at its end.
    reinterpret_cast<PERF_OBJECT_TYPE*>(bytes.data() + sizeof(header))->NumInstances = 50;
    EXPECT_EQ(expected, ProcessNamesFromPerfBlock(PerfSpan{bytes.data(), bytes.size()}));
}

TEST(ReportEnvironmentFiles, FileVersionsAndEnvironmentExpansion)
{
    // The buffer is both input and output, so it has to be writable and have room for the expanded
    // path.
    char path[260] = "%SystemRoot%\\system32\\msxml3.dll";
    int a = -1, b = -1, c = -1, d = -1;
    ASSERT_TRUE(ReportEnvironment::GetFileVersionNumbers(path, a, b, c, d));
    EXPECT_EQ(nullptr, strchr(path, '%'));  // the expanded path replaces the given one
    EXPECT_NE(nullptr, strstr(path, "msxml3.dll"));
    // The numbers start at -1, so values left unset would add up to -4 and fail here.
    EXPECT_GT(a + b + c + d, 0);

    char missing[260] = "C:\\no\\such\\file.dll";
    EXPECT_FALSE(ReportEnvironment::GetFileVersionNumbers(missing, a, b, c, d));
}

TEST(ReportEnvironmentFiles, ServiceFileVersionAndBootTime)
{
    ReportEnvironment report;
    std::string path;
    int a = 0, b = 0, c = 0, d = 0;
    // Wine's service programs carry no version resource, so only the failure is seen here.
    EXPECT_FALSE(report.GetServiceFileVersion("NoSuchServiceHere", path, a, b, c, d));

    // A negative up time stands for unknown, and the boot time is then 0. Otherwise it is the
    // current time less the up time; the tolerance covers the moments between the separate clock
    // readings.
    long up = report.GetSystemUpTimeSeconds();
    long long boot = report.GetBootTime();
    if (up < 0)
        EXPECT_EQ(0, boot);  // here: the performance data has no objects
    else
        EXPECT_NEAR(static_cast<double>(_time64(nullptr) - up), static_cast<double>(boot), 5.0);
}

TEST(ReportEnvironmentFiles, ProcessUserNamesTheProgramAndItsAccount)
{
    ReportEnvironment report;
    std::string program, account;
    report.GetProcessUser(program, account);
    EXPECT_NE(std::string::npos, program.find(".exe"));
    // The account is expected with its domain or machine name in front, divided by a backslash.
    EXPECT_NE(std::string::npos, account.find('\\'));
    EXPECT_LE(report.GetStartTime(), static_cast<long long>(_time64(nullptr)));
}

namespace {

class LineSink : public DebugLogSink
{
public:
    // The text is copied, so the collected lines do not depend on the caller's buffer.
    void OnLogMessage(const wchar_t* text) override { lines.push_back(std::wstring(text)); }
    std::vector<std::wstring> lines;
};

bool HasLine(const std::vector<std::wstring>& lines, const std::wstring& start)
{
    // compare looks at no more characters than the line has, so a line shorter than the wanted
    // start is simply unequal.
    for (const std::wstring& line : lines)
        if (line.compare(0, start.size(), start) == 0)
            return true;
    return false;
}

}  // namespace

TEST(ReportEnvironmentFiles, TheWholeReportInItsOrder)
{
    // A logger with a sink takes the report's lines as they are printed.
    DebugLogger logger;
    LineSink sink;
    DebugLogSetSink(&sink);
    // The runtime takes over a changed TZ when _tzset runs, so both calls come before the report
    // and again after it, where the empty value removes the variable for later tests.
    _putenv("TZ=EST5EDT");
    _tzset();
    ReportEnvironment report;
    report.Report();
    _putenv("TZ=");
    _tzset();

    ASSERT_GT(sink.lines.size(), 10u);
    // Position zero ties these texts to the start of their lines, and the fixed indexes check the
    // order of the first three. Later lines are looked up by their start, as their number depends
    // on the machine.
    EXPECT_EQ(0u, sink.lines[0].find(L"[ENV] Current Process: "));
    EXPECT_EQ(0u, sink.lines[1].find(L"[ENV] Current Process logged on as: "));
    EXPECT_EQ(L"[ENV] Current Process id: " + std::to_wstring(GetCurrentProcessId()), sink.lines[2]);
    EXPECT_TRUE(HasLine(sink.lines, L"[ENV] Computer Host Name: "));
    EXPECT_TRUE(HasLine(sink.lines, L"[ENV] Number of Processors: "));
    EXPECT_TRUE(HasLine(sink.lines, L"[ENV] Total HD bytes: "));
    // The runtime's daylight name for EST5EDT (wine's reads "ED"), and five hours west.
    bool zone = false;
    for (const std::wstring& line : sink.lines)
        zone = zone || (line.find(L"[ENV] Local Time Zone: E") == 0 && line.find(L" (GMT-05:00)") != std::wstring::npos);
    EXPECT_TRUE(zone);
    // Here the performance data has no objects: the up-time line takes its failure path.
    EXPECT_TRUE(HasLine(sink.lines, L"[ENV] Could not get System up time information.") ||
                HasLine(sink.lines, L"[ENV] System up time: "));
    EXPECT_TRUE(HasLine(sink.lines, L"[ENV] Microsoft XML Parser "));
    EXPECT_TRUE(HasLine(sink.lines, L"[ENV] Running Process: "));
    for (const std::wstring& line : sink.lines)
        EXPECT_EQ(0u, line.find(L"[ENV] ")) << std::string(line.begin(), line.end());
}
