#include <winsock2.h>

#include "common/LogSyslog.h"

#include <algorithm>
#include <cwchar>
#include <ctime>

#include "common/DebugLogger.h"
#include "common/LogConsole.h"
#include "common/LogLineFormat.h"
#include "common/SyslogHostList.h"
#include "common/SyslogLine.h"

namespace vmo {

namespace {

const size_t kLocalHostMax = 256;

void Diag(const char* format, ...)
{
    // The lines are messages of the logger like any other: queued, then written to every
    // output, the syslog targets still up included.
    char text[512];
    va_list args;
    va_start(args, format);
    int n = _vsnprintf(text, sizeof(text) - 1, format, args);
    va_end(args);
    text[n < 0 ? sizeof(text) - 1 : static_cast<size_t>(n)] = 0;
    DebugLogPrint(4, "%s", text);
}

std::wstring Stamp(const SYSTEMTIME& time)
{
    std::tm tm = {};
    tm.tm_year = time.wYear - 1900;
    tm.tm_mon = time.wMonth - 1;
    tm.tm_mday = time.wDay;
    tm.tm_hour = time.wHour;
    tm.tm_min = time.wMinute;
    tm.tm_sec = time.wSecond;
    tm.tm_wday = time.wDayOfWeek;
    wchar_t out[64];
    size_t n = std::wcsftime(out, 64, L"%b %d %H:%M:%S", &tm);
    return std::wstring(out, n);
}

std::wstring WideHost(const std::string& host)
{
    if (host.empty())
        return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, host.data(), static_cast<int>(host.size()), nullptr, 0);
    std::wstring out(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, host.data(), static_cast<int>(host.size()), &out[0], n);
    return out;
}

bool Reached(unsigned long tick)
{
    return static_cast<long>(GetTickCount() - tick) >= 0;
}

// Whether a target that is not connected is tried now: at a line, or at a loop turn. A
// connect under way is always looked at; a stalled target only after its pause.
bool RetryDue(const SyslogTarget& target, bool atLine)
{
    if (target.state == SyslogTarget::kConnected)
        return false;
    if (target.connecting)
        return true;
    if (target.stalled)
        return Reached(target.retryTick);
    return !atLine || (target.retry == SyslogTarget::kAtLine && Reached(target.retryTick));
}

// A connect or send that ran into its bound (WSAETIMEDOUT) met a stalled collector: it is
// left alone for a pause, and then tried at a line without waiting for the answer.
bool Stalled(SyslogTarget& target, int error)
{
    target.stalled = error == WSAETIMEDOUT;
    if (target.stalled) {
        target.retry = SyslogTarget::kAtLine;
        target.retryTick = GetTickCount() + kSyslogStallPauseMs;
    }
    return target.stalled;
}

LARGE_INTEGER Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

// The target as the host list names it, with its port, in every line about it: collectors
// on one host are told apart, and each line names the target the others do.
std::string TargetName(const SyslogTarget& target)
{
    return target.host + ":" + std::to_string(ntohs(target.port));
}

// The send bound for what is left of the budget, in steps of a tenth of a second while
// more than one is left: each change of the bound is a call, and the bound never reaches
// past the budget.
unsigned long SendBound(unsigned long leftMs)
{
    if (leftMs >= kSyslogSendTimeoutMs)
        return kSyslogSendTimeoutMs;
    return leftMs >= 100 ? leftMs / 100 * 100 : leftMs;
}

}  // namespace

LogSyslog::LogSyslog()
    : m_turnSpent(0), m_turnWaited(0), m_longestTurn(0), m_spent(0), m_ticksPerSecond(1), m_sequence(0), m_started(false)
{
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
        m_ticksPerSecond = frequency.QuadPart;
}

LogSyslog::~LogSyslog()
{
    Stop();
}

bool LogSyslog::Start(const std::string& hostList)
{
    if (m_started || hostList.empty())
        return false;
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return false;
    m_localHost = "LocalHost";
    char name[kLocalHostMax + 1] = {};
    if (gethostname(name, static_cast<int>(kLocalHostMax)) == 0) {
        name[kLocalHostMax] = 0;
        m_localHost = name;
    }
    m_targets.clear();
    for (const SyslogHostEntry& entry : ParseSyslogHostList(hostList.data(), hostList.size())) {
        SyslogTarget target;
        target.stream = entry.tcp;
        target.protocol = entry.tcp ? IPPROTO_TCP : 0;
        target.port = htons(entry.port);
        target.host = entry.host;
        m_targets.push_back(target);
    }
    m_started = true;
    return true;
}

void LogSyslog::BeginTurn()
{
    m_longestTurn = std::max(m_longestTurn, m_turnWaited);
    m_turnSpent = 0;
    m_turnWaited = 0;
}

unsigned long LogSyslog::BudgetLeftMs() const
{
    const LONGLONG budget = static_cast<LONGLONG>(kSyslogTurnSendBudgetMs) * m_ticksPerSecond / 1000;
    return m_turnSpent < budget ? static_cast<unsigned long>((budget - m_turnSpent) * 1000 / m_ticksPerSecond) : 0;
}

void LogSyslog::Spend(const LARGE_INTEGER& start)
{
    const LONGLONG spent = Now().QuadPart - start.QuadPart;
    m_turnSpent += spent;
    m_turnWaited += spent;
    m_spent += spent;
}

unsigned long LogSyslog::WaitedMs() const
{
    return static_cast<unsigned long>(m_spent * 1000 / m_ticksPerSecond);
}

unsigned long LogSyslog::LongestTurnMs() const
{
    return static_cast<unsigned long>(std::max(m_longestTurn, m_turnWaited) * 1000 / m_ticksPerSecond);
}

void LogSyslog::Connect(bool blocking)
{
    if (!m_started)
        return;
    for (SyslogTarget& target : m_targets) {
        if (RetryDue(target, false))
            ConnectTarget(target, blocking);
    }
}

void LogSyslog::ConnectTarget(SyslogTarget& target, bool blocking)
{
    if (!target.connecting) {
        unsigned long address = inet_addr(target.host.c_str());
        bool resolved = address != INADDR_NONE;
        if (!resolved) {
            hostent* entry = gethostbyname(target.host.c_str());
            if (entry != nullptr && entry->h_addrtype == AF_INET && entry->h_addr_list[0] != nullptr) {
                memcpy(&address, entry->h_addr_list[0], sizeof(address));
                resolved = true;
            }
        }
        SOCKET s = INVALID_SOCKET;
        if (resolved)
            s = socket(AF_INET, target.stream ? SOCK_STREAM : SOCK_DGRAM, target.protocol);
        if (s == INVALID_SOCKET) {
            int error = WSAGetLastError();
            if (error != target.lastError) {
                target.lastError = error;
                Diag("[DIAG] EVENT=Error_connecting_to_Syslog, ERROR=%d, EVENTMSG=\"Error connecting to %s\"",
                     error, TargetName(target).c_str());
            }
            target.retry = SyslogTarget::kAtTurn;
            target.stalled = false;
            return;
        }
        target.address = address;
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = address;
        to.sin_port = target.port;
        // Started without blocking, so that the wait for the answer has a bound.
        u_long on = 1;
        ioctlsocket(s, FIONBIO, &on);
        target.socket = static_cast<SyslogSocket>(s);
        if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0) {
            Connected(target, blocking);
            return;
        }
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            ConnectFailed(target, error);
            return;
        }
        target.connecting = true;
        target.since = GetTickCount();
    }

    SOCKET s = static_cast<SOCKET>(target.socket);
    unsigned long spent = GetTickCount() - target.since;
    unsigned long wait = 0;
    if (!target.stalled && spent < kSyslogConnectTimeoutMs)
        wait = kSyslogConnectTimeoutMs - spent;
    // A stream target's wait comes out of the turn's budget; a connect it cuts short stays
    // under way, to be looked at again.
    if (target.stream && wait > BudgetLeftMs())
        wait = BudgetLeftMs();
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval limit = {static_cast<long>(wait / 1000), static_cast<long>((wait % 1000) * 1000)};
    const LARGE_INTEGER start = Now();
    int ready = select(0, nullptr, &writable, &failed, &limit);
    if (target.stream)
        Spend(start);
    if (ready == SOCKET_ERROR) {
        ConnectFailed(target, WSAGetLastError());
    } else if (ready > 0) {
        int error = 0;
        int size = sizeof(error);
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
            error = WSAGetLastError();
        if (error == 0 && FD_ISSET(s, &writable))
            Connected(target, blocking);
        else
            ConnectFailed(target, error != 0 ? error : WSAECONNREFUSED);
    } else if (GetTickCount() - target.since >= kSyslogConnectTimeoutMs) {
        ConnectFailed(target, WSAETIMEDOUT);
    }
    // Otherwise the connect stays under way; a later line or turn looks again.
}

void LogSyslog::Connected(SyslogTarget& target, bool blocking)
{
    Diag("[DIAG] EVENT=Syslog_connected, EVENTMSG=\"Connected to %s\"", TargetName(target).c_str());
    target.connecting = false;
    target.stalled = false;
    target.since = GetTickCount();
    target.lastError = 0;
    target.state = SyslogTarget::kConnected;
    target.blocking = blocking;
    target.waiting = blocking;
    if (blocking) {
        SOCKET s = static_cast<SOCKET>(target.socket);
        u_long off = 0;
        ioctlsocket(s, FIONBIO, &off);
        target.sendTimeout = 0;
        SetSendTimeout(target, kSyslogSendTimeoutMs);
    }
}

void LogSyslog::ConnectFailed(SyslogTarget& target, int error)
{
    if (target.state == SyslogTarget::kNew)
        Diag("[DIAG] EVENT=Syslog_disconnected, ERROR=%d, EVENTMSG=\"Connect failed to %s\"", error,
             TargetName(target).c_str());
    target.lastError = error;
    CloseTarget(target);
    if (!Stalled(target, error))
        target.retry = SyslogTarget::kAtTurn;
}

void LogSyslog::CloseTarget(SyslogTarget& target)
{
    if (target.socket != kNoSocket)
        closesocket(static_cast<SOCKET>(target.socket));
    target.socket = kNoSocket;
    target.connecting = false;
    target.state = SyslogTarget::kNotConnected;
}

int LogSyslog::SendBytes(SyslogSocket socket, const char* bytes, int length)
{
    return send(static_cast<SOCKET>(socket), bytes, length, 0);
}

void LogSyslog::Log(const SyslogLineSettings& settings, const SYSTEMTIME& time, DWORD threadId,
                    int level, const wchar_t* text, size_t length, unsigned long code)
{
    if (level > settings.level && level != 5)
        return;
    for (SyslogTarget& target : m_targets) {
        if (RetryDue(target, true))
            ConnectTarget(target, settings.blocking);
    }
    const int sequence = m_sequence;
    m_sequence = (m_sequence + 1) % kSyslogSequenceLimit;
    bool anyConnected = false;
    for (const SyslogTarget& target : m_targets)
        anyConnected = anyConnected || (target.socket != kNoSocket && target.state == SyslogTarget::kConnected);
    if (!anyConnected)
        return;

    SyslogLineFields fields;
    fields.priority = SyslogPriority(settings.facility, level);
    std::wstring stamp, host;
    if (settings.header) {
        stamp = Stamp(time);
        host = WideHost(m_localHost);
        fields.stamp = stamp.c_str();
        fields.host = host.c_str();
    }
    fields.source = settings.source.c_str();
    fields.threadId = threadId;
    fields.sequence = sequence;
    fields.shownCode = LogShownCode(level, code);
    fields.text = text != nullptr ? text : L"";
    fields.length = text != nullptr ? length : 0;
    std::wstring line = FormatSyslogLine(fields);
    std::string bytes = NarrowForOutput(line.data(), line.size());
    if (bytes.size() > kSyslogNarrowMax) {
        bytes.resize(kSyslogNarrowMax - 1);
        bytes += '\n';
    }

    for (SyslogTarget& target : m_targets) {
        if (target.socket == kNoSocket || target.state != SyslogTarget::kConnected)
            continue;
        // A blocking stream target's send waits for room, within what is left of the
        // turn's budget, and all it takes of the logger thread comes out of the budget.
        // Past the budget a line goes out to it only when it needs no wait; once one did
        // not, the target is left alone until the next turn.
        const bool waits = target.stream && target.blocking;
        const LARGE_INTEGER start = Now();
        bool pastBudget = false;
        if (waits) {
            const unsigned long left = BudgetLeftMs();
            pastBudget = left == 0;
            if (pastBudget && target.losing)
                continue;
            SetWaiting(target, !pastBudget);
            if (!pastBudget)
                SetSendTimeout(target, SendBound(left));
        }
        int sent = SendBytes(target.socket, bytes.data(), static_cast<int>(bytes.size()));
        int error = sent < 0 ? WSAGetLastError() : 0;
        if (waits)
            Spend(start);
        if (sent == static_cast<int>(bytes.size())) {
            target.losing = false;
            continue;
        }
        if (pastBudget && (sent >= 0 || error == WSAEWOULDBLOCK)) {
            // No room for the line: lost for it alone. A part of the line on the stream
            // ends the connection, as a send that ran into its bound.
            LostToBudget(target);
            if (sent >= 0)
                error = WSAETIMEDOUT;
        }
        if (sent < 0 && error == WSAEWOULDBLOCK)
            continue;  // the line is lost for this target alone
        // Cut short by the budget: lines are lost to this target from now on.
        if (waits && error == WSAETIMEDOUT && target.sendTimeout < kSyslogSendTimeoutMs)
            LostToBudget(target);
        // A short send leaves part of a line on a stream: the next line would be glued to
        // it, so the connection counts as lost. So does a send that timed out
        // (WSAETIMEDOUT): the socket is not to be used after it, and the target is
        // connected again after a stall's pause.
        ConnectionLost(target, error);
    }
}

void LogSyslog::SetWaiting(SyslogTarget& target, bool waiting)
{
    if (target.waiting == waiting)
        return;
    u_long nonBlocking = waiting ? 0 : 1;
    ioctlsocket(static_cast<SOCKET>(target.socket), FIONBIO, &nonBlocking);
    target.waiting = waiting;
}

void LogSyslog::SetSendTimeout(SyslogTarget& target, unsigned long timeoutMs)
{
    if (target.sendTimeout == timeoutMs)
        return;
    DWORD timeout = timeoutMs;
    setsockopt(static_cast<SOCKET>(target.socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof(timeout));
    target.sendTimeout = timeoutMs;
}

void LogSyslog::ConnectionLost(SyslogTarget& target, int error)
{
    Diag("[DIAG] EVENT=Syslog_disconnected, ERROR=%d, EVENTMSG=\"Connection lost to %s\"", error,
         TargetName(target).c_str());
    CloseTarget(target);
    if (!Stalled(target, error)) {
        // A cut: the next line connects again, so that only what was in flight is lost.
        target.retry = SyslogTarget::kAtLine;
        target.retryTick = target.since + kSyslogReconnectSpacingMs;
    }
}

void LogSyslog::LostToBudget(SyslogTarget& target)
{
    if (target.losing)
        return;
    target.losing = true;
    Diag("[DIAG] EVENT=Syslog_lines_lost, EVENTMSG=\"Lines lost to %s: it reads too slowly\"",
         TargetName(target).c_str());
}

void LogSyslog::Stop()
{
    if (!m_started)
        return;
    for (SyslogTarget& target : m_targets) {
        CloseTarget(target);
        target.lastError = 0;
    }
    WSACleanup();
    m_started = false;
}

}  // namespace vmo
