// Receivers of the syslog tests on 127.0.0.1 (port 0: the system picks a free one): a
// UDP one that collects datagrams and a TCP one that collects the bytes of each
// connection, each on a thread of its own, collectors that read slowly, never read or
// never accept (the recording event log is the logger tests').
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logger_support.h"

namespace outputstest {

class WinsockScope
{
public:
    WinsockScope()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockScope() { WSACleanup(); }
};

inline unsigned short BoundPort(SOCKET s)
{
    sockaddr_in at = {};
    int size = sizeof(at);
    getsockname(s, reinterpret_cast<sockaddr*>(&at), &size);
    return ntohs(at.sin_port);
}

inline sockaddr_in Loopback(unsigned short port)
{
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    return at;
}

// A TCP socket listening on a free loopback port. Its receive buffer is small, so that a
// listener that stops reading soon holds its sender.
inline SOCKET SmallBufferListener(int backlog)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int small = 8192;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof(small));
    sockaddr_in at = Loopback(0);
    bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof(at));
    listen(s, backlog);
    return s;
}

// A thread that accepts the connections of listener one after another and hands each to
// take; it ends when the listener is closed.
template <class Take>
std::thread AcceptEach(SOCKET listener, Take take)
{
    return std::thread([listener, take] {
        for (;;) {
            SOCKET s = accept(listener, nullptr, nullptr);
            if (s == INVALID_SOCKET)
                return;
            take(s);
        }
    });
}

// The limit of a wait for what must come: only a hang reaches it, however busy the machine.
const DWORD kHangMs = 120000;

template <class Condition>
bool WaitUntil(Condition condition, DWORD timeoutMs = kHangMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() >= end)
            return condition();
        Sleep(10);
    }
    return true;
}

// Runs call on a thread of its own. When it has not returned within boundMs, release is
// called to end it (a hang becomes a failure, not a stuck test) and the result is false.
template <class Call, class Release>
bool ReturnsWithin(DWORD boundMs, Call call, Release release)
{
    std::atomic<bool> done(false);
    std::thread runner([&] {
        call();
        done = true;
    });
    bool inTime = WaitUntil([&] { return done.load(); }, boundMs);
    if (!inTime)
        release();
    runner.join();
    return inTime;
}

class UdpReceiver
{
public:
    UdpReceiver()
    {
        m_socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        int big = 8 << 20;
        setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&big), sizeof(big));
        sockaddr_in at = Loopback(0);
        bind(m_socket, reinterpret_cast<const sockaddr*>(&at), sizeof(at));
        m_port = BoundPort(m_socket);
        m_thread = std::thread([this] { Receive(); });
    }
    ~UdpReceiver()
    {
        m_stop = true;
        closesocket(m_socket);
        m_thread.join();
    }
    unsigned short Port() const { return m_port; }
    std::vector<std::string> Datagrams()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_datagrams;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_datagrams.size();
    }
    // The first datagram that holds part, waiting for it. The search copies no datagram
    // but the one found: a copy of all under the lock would stall the receiving thread
    // behind a stream of datagrams, and the system would drop some.
    std::string WaitFor(const std::string& part, DWORD timeoutMs = kHangMs)
    {
        std::string found;
        WaitUntil([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const std::string& d : m_datagrams)
                if (d.find(part) != std::string::npos) {
                    found = d;
                    return true;
                }
            return false;
        }, timeoutMs);
        return found;
    }

private:
    void Receive()
    {
        char buffer[65536];
        while (!m_stop) {
            int n = recv(m_socket, buffer, sizeof(buffer), 0);
            if (n < 0) {
                if (m_stop)
                    return;
                Sleep(1);  // a refused earlier send shows here on some stacks
                continue;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_datagrams.emplace_back(buffer, static_cast<size_t>(n));
        }
    }

    SOCKET m_socket;
    unsigned short m_port;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_datagrams;
    std::thread m_thread;
};

// Accepts connections one after another. Each connection's bytes are kept apart. A
// receiver told to stop reading leaves the bytes in the socket; one told to close after
// n bytes reads that many and closes the connection (and goes on accepting).
class TcpReceiver
{
public:
    TcpReceiver()
    {
        m_listen = SmallBufferListener(4);
        m_port = BoundPort(m_listen);
        m_thread = std::thread([this] { Accept(); });
    }
    ~TcpReceiver()
    {
        m_stop = true;
        closesocket(m_listen);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_current != INVALID_SOCKET)
                closesocket(m_current);
        }
        m_thread.join();
    }
    unsigned short Port() const { return m_port; }
    void StopReading(bool stop) { m_paused = stop; }
    void CloseAfter(long bytes) { m_closeAfter = bytes; }
    // Ends the connection now (the receiver keeps listening).
    void CloseCurrent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_current != INVALID_SOCKET) {
            closesocket(m_current);
            m_current = INVALID_SOCKET;
        }
    }
    std::vector<std::string> Connections()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections;
    }
    std::string All()
    {
        std::string all;
        for (const std::string& c : Connections())
            all += c;
        return all;
    }

private:
    void Accept()
    {
        while (!m_stop) {
            SOCKET s = accept(m_listen, nullptr, nullptr);
            if (s == INVALID_SOCKET)
                return;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_current = s;
                m_connections.emplace_back();
            }
            Read(s);
        }
    }
    void Read(SOCKET s)
    {
        char buffer[4096];
        long total = 0;
        while (!m_stop) {
            if (m_paused) {
                Sleep(5);
                continue;
            }
            int want = sizeof(buffer);
            long limit = m_closeAfter;
            if (limit >= 0 && total + want > limit)
                want = static_cast<int>(limit - total);
            int n = want > 0 ? recv(s, buffer, want, 0) : 0;
            std::lock_guard<std::mutex> lock(m_mutex);
            if (n > 0) {
                m_connections.back().append(buffer, static_cast<size_t>(n));
                total += n;
            }
            if (n <= 0 || (limit >= 0 && total >= limit)) {
                if (m_current == s) {
                    closesocket(s);
                    m_current = INVALID_SOCKET;
                }
                m_closeAfter = -1;
                return;
            }
        }
    }

    SOCKET m_listen;
    SOCKET m_current = INVALID_SOCKET;
    unsigned short m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paused{false};
    std::atomic<long> m_closeAfter{-1};
    std::mutex m_mutex;
    std::vector<std::string> m_connections;
    std::thread m_thread;
};

// A collector that accepts every connection and never reads from any: once a
// connection's buffers are full, a blocking send to it waits. CloseAll ends them all.
class SilentCollector
{
public:
    SilentCollector()
    {
        m_listen = SmallBufferListener(16);
        m_port = BoundPort(m_listen);
        m_thread = AcceptEach(m_listen, [this](SOCKET s) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_accepted.push_back(s);
        });
    }
    ~SilentCollector()
    {
        closesocket(m_listen);
        m_thread.join();
        CloseAll();
    }
    unsigned short Port() const { return m_port; }
    size_t Accepted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_accepted.size() + m_closed;
    }
    void CloseAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (SOCKET s : m_accepted)
            closesocket(s);
        m_closed += m_accepted.size();
        m_accepted.clear();
    }

private:
    SOCKET m_listen;
    unsigned short m_port;
    std::mutex m_mutex;
    std::vector<SOCKET> m_accepted;
    size_t m_closed = 0;
    std::thread m_thread;
};

// A collector that accepts one connection at a time and reads it at bytesPerSecond, in a
// few small reads each second: once the buffers are full, a blocking send to it waits for
// room again and again. ReadFast lets it read at full speed from then on. It counts the
// lines it read and the connections that ended.
class SlowCollector
{
public:
    explicit SlowCollector(int bytesPerSecond) : m_chunk(bytesPerSecond / kReadsPerSecond)
    {
        m_listen = SmallBufferListener(4);
        m_port = BoundPort(m_listen);
        m_thread = AcceptEach(m_listen, [this](SOCKET s) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_current = s;
                ++m_accepted;
            }
            char buffer[4096];
            int n;
            do {
                int want = m_fast ? static_cast<int>(sizeof(buffer)) : m_chunk;
                n = recv(s, buffer, want, 0);
                for (int i = 0; i < n; ++i)
                    m_lines += buffer[i] == '\n';
                if (!m_fast && n > 0)
                    Sleep(1000 / kReadsPerSecond);
            } while (n > 0 && !m_stop);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_current = INVALID_SOCKET;
            closesocket(s);
            ++m_ended;
        });
    }
    ~SlowCollector()
    {
        m_stop = true;
        closesocket(m_listen);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_current != INVALID_SOCKET)
                shutdown(m_current, SD_BOTH);
        }
        m_thread.join();
    }
    unsigned short Port() const { return m_port; }
    void ReadFast() { m_fast = true; }
    size_t Lines() const { return m_lines; }
    // Every connection it accepted has ended (the sender closed it).
    bool AllEnded()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_accepted > 0 && m_ended == m_accepted;
    }

private:
    static const int kReadsPerSecond = 10;
    const int m_chunk;
    std::atomic<size_t> m_lines{0};
    int m_accepted = 0;
    int m_ended = 0;
    SOCKET m_listen;
    std::mutex m_mutex;
    SOCKET m_current = INVALID_SOCKET;
    unsigned short m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_fast{false};
    std::thread m_thread;
};

// A collector that listens and never accepts. A connection of its own fills its queue at
// once, so the system leaves every later connect unanswered (it drops the request and the
// connecting side retries for minutes). Answer starts accepting and closing connections,
// which lets a waiting connect through at its next retry.
class DeafCollector
{
public:
    DeafCollector()
    {
        m_listen = SmallBufferListener(0);
        m_port = BoundPort(m_listen);
        m_filler = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at = Loopback(m_port);
        connect(m_filler, reinterpret_cast<const sockaddr*>(&at), sizeof(at));
    }
    ~DeafCollector()
    {
        closesocket(m_filler);
        closesocket(m_listen);
        if (m_thread.joinable())
            m_thread.join();
    }
    unsigned short Port() const { return m_port; }
    void Answer()
    {
        if (m_thread.joinable())
            return;
        m_thread = AcceptEach(m_listen, [](SOCKET s) { closesocket(s); });
    }

private:
    SOCKET m_listen;
    SOCKET m_filler;
    unsigned short m_port;
    std::thread m_thread;
};

using loggertest::RecordingEventLog;

}  // namespace outputstest
