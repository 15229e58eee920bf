// The logger's syslog output: the target list from "SysLogHost", a connect attempt for
// every closed target at each turn of the logger loop, and one line per message to every
// connected target. Runs on the logger thread only; its diagnostic lines go through
// DebugLogPrint like any message.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vmo {

// A socket handle kept without the socket headers (SOCKET is an unsigned pointer-sized
// integer); kNoSocket is INVALID_SOCKET.
typedef uintptr_t SyslogSocket;
const SyslogSocket kNoSocket = ~static_cast<SyslogSocket>(0);

// Longest narrow line sent, in bytes, with its "\n".
const size_t kSyslogNarrowMax = 1023;

// Longest wait of one blocking send. A receiver that accepts and never reads fills the
// socket's buffer, and then an unbounded send would hold the logger thread (every other
// output and the stop with it) for good; a send that times out counts as a lost
// connection. Long enough for a receiver that only falls behind for a while.
const unsigned long kSyslogSendTimeoutMs = 5000;

struct SyslogTarget
{
    enum State { kNew = -1, kNotConnected = 0, kConnected = 1 };

    int lastError = 0;
    int state = kNew;
    SyslogSocket socket = kNoSocket;
    bool stream = false;     // TCP; else a UDP datagram target
    int protocol = 0;        // 0, or IPPROTO_TCP for stream targets
    unsigned long address = 0;  // IPv4, network byte order
    unsigned short port = 0;    // network byte order
    std::string host;           // as written in the list
};

// What one line carries besides the message.
struct SyslogLineSettings
{
    int level = 3;           // the output's level
    unsigned long facility = 0;
    bool header = true;
    std::wstring source;
};

class LogSyslog
{
public:
    LogSyslog();
    virtual ~LogSyslog();

    // Starts the socket library and builds the target list; nothing when already started
    // or when the list is empty. False when nothing was started.
    bool Start(const std::string& hostList);
    // One attempt for every target whose socket is closed.
    void Connect(bool blocking);
    // Sends one line to every connected target, when the level test passes; the sequence
    // number advances whether or not a target is connected.
    void Log(const SyslogLineSettings& settings, const SYSTEMTIME& time, DWORD threadId, int level,
             const wchar_t* text, size_t length, unsigned long code);
    // Closes every socket and ends the socket library.
    void Stop();

    bool IsStarted() const { return m_started; }
    const std::vector<SyslogTarget>& Targets() const { return m_targets; }
    const std::string& LocalHostName() const { return m_localHost; }
    int Sequence() const { return m_sequence; }

protected:
    // The send of one line; tests put a short send in its place.
    virtual int SendBytes(SyslogSocket socket, const char* bytes, int length);

private:
    LogSyslog(const LogSyslog&) = delete;
    LogSyslog& operator=(const LogSyslog&) = delete;

    void ConnectTarget(SyslogTarget& target, bool blocking);
    void CloseTarget(SyslogTarget& target);

    std::vector<SyslogTarget> m_targets;
    std::string m_localHost;  // up to 256 bytes
    int m_sequence;
    bool m_started;
};

}  // namespace vmo
