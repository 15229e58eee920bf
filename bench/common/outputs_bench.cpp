// Prints its figures: the microseconds a caller spends in one DebugLogPrint with the
// file output alone (the baseline) and with syslog over UDP (to a receiver in this
// program) and the event log enabled as well, with 1 and 8 printing threads, in rounds
// that take turns; medians and the added cost in percent.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/PrintTiming.h"
#include "common/DebugLogger.h"
#include "common/DebugLoggerThread.h"

namespace {

// Reads and drops what the logger sends, so that no send is refused.
class UdpSink
{
public:
    UdpSink()
    {
        m_socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_socket, reinterpret_cast<const sockaddr*>(&at), sizeof(at));
        int size = sizeof(at);
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&at), &size);
        m_port = ntohs(at.sin_port);
        m_thread = std::thread([this] {
            char buffer[2048];
            for (;;) {
                int n = recv(m_socket, buffer, sizeof(buffer), 0);
                if (m_stop)
                    break;
                if (n >= 0)
                    ++received;
            }
        });
    }
    ~UdpSink()
    {
        m_stop = true;
        closesocket(m_socket);
        m_thread.join();
    }
    unsigned short Port() const { return m_port; }
    std::atomic<long> received{0};

private:
    SOCKET m_socket;
    unsigned short m_port;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The median print cost of one round, in microseconds.
double Round(int threads, int printsPerThread, const char* syslogHost)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring path = std::wstring(temp) + L"vmo-outputs-bench.txt";
    DeleteFileW(path.c_str());
    DebugLogSettings settings;
    settings.fileLevel = 3;
    settings.eventLogLevel = syslogHost != nullptr ? 3 : 0;
    settings.syslogLevel = 3;
    settings.consoleLevel = -1;
    lstrcpynW(settings.sourceIdent, L"OutputsBench", DebugLogSettings::kSourceIdentSize);
    lstrcpynW(settings.logFilePath, path.c_str(), DebugLogSettings::kLogFilePathSize);
    if (syslogHost != nullptr)
        lstrcpynA(settings.syslogHost, syslogHost, DebugLogSettings::kSyslogHostSize);
    if (!DebugLogStart(settings))
        return -1;
    Sleep(300);  // the first loop turn connects the target
    const std::vector<LONGLONG> all = bench::TimeConcurrentPrints(threads, printsPerThread);
    DebugLogStop();
    DeleteFileW(path.c_str());
    return all[all.size() / 2] * 1e6 / bench::TicksPerSecond();
}

}  // namespace

int main()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    DebugLogger logger;
    UdpSink sink;
    const std::string host = "127.0.0.1:" + std::to_string(sink.Port());
    const int rounds = 5;
    for (int threads : {1, 8}) {
        const int prints = threads == 1 ? 20000 : 4000;
        std::vector<double> fileOnly, allOutputs;
        for (int r = 0; r < rounds; ++r) {
            fileOnly.push_back(Round(threads, prints, nullptr));
            allOutputs.push_back(Round(threads, prints, host.c_str()));
        }
        const double base = bench::Median(fileOnly), with = bench::Median(allOutputs);
        printf("print cost, %d thread(s): file alone (baseline) median %.2f us, file + syslog UDP + event log "
               "median %.2f us, added %+.0f%% (median of %d rounds each)\n",
               threads, base, with, (with / base - 1.0) * 100.0, rounds);
    }
    printf("datagrams received by the syslog sink: %ld\n", sink.received.load());
    WSACleanup();
    return 0;
}
