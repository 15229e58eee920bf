// Prints its figures: the logger thread's time per line, from the first print until the
// stop returns with every line written, for the file alone and with one or three TCP
// collectors that read at full speed (in this program) and a UDP receiver beside them;
// lines of 450 characters, medians of rounds that take turns.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "common/DebugLogger.h"
#include "common/DebugLoggerThread.h"

namespace {

sockaddr_in Loopback()
{
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return at;
}

unsigned short PortOf(SOCKET s)
{
    sockaddr_in at = {};
    int size = sizeof(at);
    getsockname(s, reinterpret_cast<sockaddr*>(&at), &size);
    return ntohs(at.sin_port);
}

// Accepts connections one after another and reads each at full speed until it ends.
class TcpSink
{
public:
    TcpSink()
    {
        m_listen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at = Loopback();
        bind(m_listen, reinterpret_cast<const sockaddr*>(&at), sizeof(at));
        listen(m_listen, 4);
        m_port = PortOf(m_listen);
        m_thread = std::thread([this] {
            for (;;) {
                SOCKET s = accept(m_listen, nullptr, nullptr);
                if (s == INVALID_SOCKET)
                    return;
                char buffer[65536];
                int n;
                while ((n = recv(s, buffer, sizeof(buffer), 0)) > 0)
                    bytes += n;
                closesocket(s);
            }
        });
    }
    ~TcpSink()
    {
        closesocket(m_listen);
        m_thread.join();
    }
    unsigned short Port() const { return m_port; }
    std::atomic<long long> bytes{0};

private:
    SOCKET m_listen;
    unsigned short m_port;
    std::thread m_thread;
};

// Reads and drops datagrams.
class UdpSink
{
public:
    UdpSink()
    {
        m_socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in at = Loopback();
        bind(m_socket, reinterpret_cast<const sockaddr*>(&at), sizeof(at));
        m_port = PortOf(m_socket);
        m_thread = std::thread([this] {
            char buffer[2048];
            while (!m_stop)
                recv(m_socket, buffer, sizeof(buffer), 0);
        });
    }
    ~UdpSink()
    {
        m_stop = true;
        closesocket(m_socket);
        m_thread.join();
    }
    unsigned short Port() const { return m_port; }

private:
    SOCKET m_socket;
    unsigned short m_port;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Microseconds of the logger thread per line for one round, or -1 when the logger did not start.
double Round(const std::string& hosts, int lines)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"vmo-syslog-bench.txt";
    DeleteFileW(path.c_str());
    DebugLogSettings settings;
    settings.fileLevel = 3;
    settings.eventLogLevel = 0;
    settings.syslogLevel = 3;
    settings.consoleLevel = -1;
    lstrcpynW(settings.sourceIdent, L"SyslogBench", DebugLogSettings::kSourceIdentSize);
    lstrcpynW(settings.logFilePath, path.c_str(), DebugLogSettings::kLogFilePathSize);
    lstrcpynA(settings.syslogHost, hosts.c_str(), DebugLogSettings::kSyslogHostSize);
    if (!DebugLogStart(settings))
        return -1;
    Sleep(300);  // the first loop turn connects the targets
    const std::wstring filler(450, L'f');
    const double start = bench::Seconds();
    for (int i = 0; i < lines; ++i)
        DebugLogPrint(3, L"line %d %s", i, filler.c_str());
    DebugLogStop();
    const double seconds = bench::Seconds() - start;
    DeleteFileW(path.c_str());
    return seconds * 1e6 / lines;
}

}  // namespace

int main()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    DebugLogger logger;
    std::vector<std::unique_ptr<TcpSink>> tcp;
    for (int i = 0; i < 3; ++i)
        tcp.emplace_back(new TcpSink);
    UdpSink udp;
    auto target = [](unsigned short port, bool stream) {
        return "127.0.0.1:" + std::to_string(port) + (stream ? "/tcp," : ",");
    };
    struct Setup
    {
        const char* name;
        std::string hosts;
    } setups[] = {
        {"file alone", ""},
        {"file + 1 TCP collector", target(tcp[0]->Port(), true)},
        {"file + 3 TCP collectors", target(tcp[0]->Port(), true) + target(tcp[1]->Port(), true) +
                                        target(tcp[2]->Port(), true)},
        {"file + 3 TCP collectors + UDP", target(tcp[0]->Port(), true) + target(tcp[1]->Port(), true) +
                                              target(tcp[2]->Port(), true) + target(udp.Port(), false)},
    };
    const int kRounds = 5, kLines = 5000;
    std::vector<std::vector<double>> figures(sizeof(setups) / sizeof(setups[0]));
    for (int r = 0; r < kRounds; ++r)
        for (size_t s = 0; s < figures.size(); ++s)
            figures[s].push_back(Round(setups[s].hosts, kLines));
    for (size_t s = 0; s < figures.size(); ++s)
        printf("logger thread per line of 450 characters, %s: median %.1f us (%d lines, %d rounds)\n",
               setups[s].name, bench::Median(figures[s]), kLines, kRounds);
    long long received = 0;
    for (auto& t : tcp)
        received += t->bytes;
    printf("bytes received by the TCP collectors: %lld\n", received);
    WSACleanup();
    return 0;
}
