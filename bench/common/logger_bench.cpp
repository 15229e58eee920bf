// Prints its figures:
//   print cost: microseconds a caller spends in one DebugLogPrint, with 1 and 8 printing
//     threads (median and 99th percentile);
//   line rate: lines per second the file output writes in each encoding, and the ratio
//     to a plain WriteFile loop writing the same bytes line by line in the same run.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/PrintTiming.h"
#include "common/DebugLogger.h"
#include "common/DebugLoggerThread.h"
#include "common/LogFileEncoding.h"
#include "common/LogFileOutput.h"

namespace {

std::wstring TempFile(const wchar_t* leaf)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + leaf;
}

void PrintCost(int threads, int printsPerThread)
{
    std::wstring path = TempFile(L"vmo-logger-bench-print.txt");
    DeleteFileW(path.c_str());
    DebugLogSettings settings;
    settings.fileLevel = 3;
    lstrcpynW(settings.logFilePath, path.c_str(), DebugLogSettings::kLogFilePathSize);
    if (!DebugLogStart(settings)) {
        printf("print cost: the logger did not start\n");
        return;
    }
    const std::vector<LONGLONG> all = bench::TimeConcurrentPrints(threads, printsPerThread);
    DebugLogStop();
    DeleteFileW(path.c_str());
    const double us = 1e6 / bench::TicksPerSecond();
    printf("print cost, %d thread(s), %zu prints: median %.2f us, p99 %.2f us\n", threads, all.size(),
           all[all.size() / 2] * us, all[all.size() * 99 / 100] * us);
}

class NullHost : public vmo::LogFileHost
{
public:
    void OnOpenError(int, const wchar_t*) override {}
    void OnOpenedForReport() override {}
    void OnRolled() override {}
    void OnLinesLost(unsigned long, const wchar_t*) override {}
    void OnLostCountUntold(unsigned long, unsigned long, const wchar_t*) override {}
};

// One round: seconds for our lines and for the plain loop; the bytes of a line.
void LineRateRound(int encoding, int lines, double& ours, double& direct, size_t& lineBytes)
{
    std::wstring path = TempFile(L"vmo-logger-bench-rate.txt");
    std::wstring plain = TempFile(L"vmo-logger-bench-plain.txt");
    DeleteFileW(path.c_str());
    DeleteFileW(plain.c_str());
    vmo::LogSettings settings;
    settings.fileOutput = true;
    settings.fileLevel = 2;
    settings.sizeLimit = 0;
    settings.encoding = encoding;
    settings.logFilePath = path;
    vmo::LogFileNamingSettings naming;
    NullHost host;
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::wstring text = L"[BENCH] a line of about the usual length, with a path C:\\Users\\someone\\file.dat";
    {
        vmo::LogFileOutput output(settings, naming, vmo::LogClock::Platform(), host);
        output.Open();
        LONGLONG start = bench::Ticks();
        for (int i = 0; i < lines; ++i)
            output.Log(now, 0x1234, 1, text.c_str(), text.size(), 0, nullptr);
        ours = (bench::Ticks() - start) / bench::TicksPerSecond();
        output.Close();
    }

    // The same bytes, one WriteFile per line.
    HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(in, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(in);
    const size_t header = vmo::LogFileHeaderBytes(encoding).size();
    lineBytes = (bytes.size() - header) / lines;
    HANDLE out = CreateFileW(plain.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(out, bytes.data(), static_cast<DWORD>(header), &written, nullptr);
    LONGLONG start = bench::Ticks();
    for (int i = 0; i < lines; ++i)
        WriteFile(out, bytes.data() + header + i * lineBytes, static_cast<DWORD>(lineBytes), &written, nullptr);
    direct = (bench::Ticks() - start) / bench::TicksPerSecond();
    CloseHandle(out);
    DeleteFileW(path.c_str());
    DeleteFileW(plain.c_str());
}

// Rounds of ours and the plain loop in turn; the medians, since the machine is shared.
void LineRate(int encoding, int lines, int rounds)
{
    std::vector<double> ours, direct, ratio;
    size_t lineBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        double o = 0, d = 0;
        LineRateRound(encoding, lines, o, d, lineBytes);
        ours.push_back(o);
        direct.push_back(d);
        ratio.push_back(d / o);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(direct.begin(), direct.end());
    std::sort(ratio.begin(), ratio.end());
    printf("line rate, encoding %d: %.0f lines/s (%zu bytes a line), plain WriteFile %.0f lines/s, "
           "ratio %.2f (median of %d rounds)\n",
           encoding, lines / ours[rounds / 2], lineBytes, lines / direct[rounds / 2], ratio[rounds / 2], rounds);
}

}  // namespace

int main()
{
    DebugLogger logger;
    PrintCost(1, 20000);
    PrintCost(8, 5000);
    for (int encoding : {0, 1, 2})
        LineRate(encoding, 20000, 7);
    return 0;
}
