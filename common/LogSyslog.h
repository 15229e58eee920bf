// The logger's syslog output: the target list from "SysLogHost", connect attempts for
// closed targets (at each turn of the logger loop, and at the next line after a lost
// connection), and one line per message to every connected target, within what a turn of
// the logger loop lets the stream targets take. Runs on the logger thread only; its
// diagnostic lines go through DebugLogPrint like any message.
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

// What the waits of all stream targets together (their sends and connects) may take of
// the logger thread in one turn of its loop (the stop ends the turn it falls in). A
// collector that reads slowly takes every line within the send bound, so without a budget
// the waits add up without limit, with every collector a user adds, and the file, the
// other targets and the stop wait for them. A send or connect waits only for what is left
// of the budget. Past it a stream target takes a line only when it needs no wait;
// otherwise the line is lost for it alone, as on would-block, until the next turn. A send
// cut short by the budget also ends the connection, as any send that timed out.
const unsigned long kSyslogTurnSendBudgetMs = kSyslogSendTimeoutMs;

// Longest wait for the answer to a connect. A collector that listens and never accepts
// lets a connect wait for minutes (the system's own retries); past this bound the
// attempt fails. As long as a send may wait, for the same reason.
const unsigned long kSyslogConnectTimeoutMs = kSyslogSendTimeoutMs;

// A target whose connect or send ran into its bound (a stalled collector) is left alone
// this long. Its next connect then waits for nothing: the answer is looked for at later
// lines and turns, so a collector that stays stuck holds the logger thread, and with it
// the file and the other outputs, once rather than at every attempt.
const unsigned long kSyslogStallPauseMs = kSyslogConnectTimeoutMs;

// A lost connection is made again at the next line, but no sooner than this after it was
// made: a collector that ends every connection at once is then tried about as often as
// the logger loop turns, not at every line (each attempt logs lines of its own, which
// would be lines to send in turn).
const unsigned long kSyslogReconnectSpacingMs = 200;

struct SyslogTarget
{
    enum State { kNew = -1, kNotConnected = 0, kConnected = 1 };
    // When a target that is not connected is tried again: at every loop turn, and with
    // kAtLine also at a line from retryTick on. A stalled target waits for retryTick at
    // the turns too.
    enum Retry {
        kAtTurn,  // its connect failed
        kAtLine,  // its connection was lost, or it stalled
    };

    int lastError = 0;
    int state = kNew;
    SyslogSocket socket = kNoSocket;
    bool stream = false;     // TCP; else a UDP datagram target
    int protocol = 0;        // 0, or IPPROTO_TCP for stream targets
    unsigned long address = 0;  // IPv4, network byte order
    unsigned short port = 0;    // network byte order
    std::string host;           // as written in the list
    Retry retry = kAtTurn;
    unsigned long retryTick = 0;  // kAtLine: no attempt at a line before this tick
    bool stalled = false;         // its last connect or send ran into its bound: connects do not wait
    bool connecting = false;      // a connect on socket awaits its answer
    unsigned long since = 0;      // tick when that connect began, or when it was answered
    bool blocking = false;          // connected with sends that wait for room
    bool waiting = false;           // its socket blocks now (not past the budget)
    unsigned long sendTimeout = 0;  // the socket's send bound now, ms
    bool losing = false;            // lines are lost to it past the budget (reported once)
};

// What one line carries besides the message.
struct SyslogLineSettings
{
    int level = 3;           // the output's level
    unsigned long facility = 0;
    bool header = true;
    std::wstring source;
    bool blocking = true;    // for a target that the line connects again
};

class LogSyslog
{
public:
    LogSyslog();
    virtual ~LogSyslog();

    // Starts the socket library and builds the target list; nothing when already started
    // or when the list is empty. False when nothing was started.
    bool Start(const std::string& hostList);
    // A new turn of the logger loop: the stream targets' budget is full again.
    void BeginTurn();
    // One attempt for every target that is not connected and not pausing after a stall.
    void Connect(bool blocking);
    // Sends one line to every connected target, when the level test passes, after trying
    // again the targets whose retry is due at a line; the sequence number advances whether
    // or not a target is connected.
    void Log(const SyslogLineSettings& settings, const SYSTEMTIME& time, DWORD threadId, int level,
             const wchar_t* text, size_t length, unsigned long code);
    // Closes every socket and ends the socket library.
    void Stop();

    bool IsStarted() const { return m_started; }
    const std::vector<SyslogTarget>& Targets() const { return m_targets; }
    const std::string& LocalHostName() const { return m_localHost; }
    int Sequence() const { return m_sequence; }
    // What the stream targets' sends and connects took of the thread, in ms, the budget's
    // own count: in all since construction, and in the turn that took the most.
    unsigned long WaitedMs() const;
    unsigned long LongestTurnMs() const;

protected:
    // The send of one line; tests put a short send in its place.
    virtual int SendBytes(SyslogSocket socket, const char* bytes, int length);

private:
    LogSyslog(const LogSyslog&) = delete;
    LogSyslog& operator=(const LogSyslog&) = delete;

    // Starts a connect, or looks for the answer to the one under way: waiting for it up to
    // kSyslogConnectTimeoutMs, or not at all after a stall.
    void ConnectTarget(SyslogTarget& target, bool blocking);
    void Connected(SyslogTarget& target, bool blocking);
    void ConnectFailed(SyslogTarget& target, int error);
    void CloseTarget(SyslogTarget& target);
    void SetSendTimeout(SyslogTarget& target, unsigned long timeoutMs);
    // A blocking target's socket blocks, or not while past the budget.
    void SetWaiting(SyslogTarget& target, bool waiting);
    // What is left of the turn's budget, in whole ms; and the time since start taken from it.
    unsigned long BudgetLeftMs() const;
    void Spend(const LARGE_INTEGER& start);
    // A line that a stream target could not take within its budget: the first of a run of
    // such lines is reported; the run ends at the next line that goes out.
    void LostToBudget(SyslogTarget& target);
    // After a send that failed: the target is closed, to be connected again.
    void ConnectionLost(SyslogTarget& target, int error);

    std::vector<SyslogTarget> m_targets;
    LONGLONG m_turnSpent;     // performance-counter ticks the stream targets waited this turn
    LONGLONG m_turnWaited;    // the same, kept apart: a change to how the budget is reckoned
                              // (a budget per target) still shows in what a turn waited
    LONGLONG m_longestTurn;   // the most of any turn before this one
    LONGLONG m_spent;         // in all
    LONGLONG m_ticksPerSecond;
    std::string m_localHost;  // up to 256 bytes
    int m_sequence;
    bool m_started;
};

}  // namespace vmo
