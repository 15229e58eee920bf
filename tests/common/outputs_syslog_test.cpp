// The syslog output: the host list, the priority value, both line forms, and the wire
// behaviour against UDP and TCP receivers on 127.0.0.1, directly and through the logger.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "common/DebugLogger.h"
#include "common/DebugLoggerThread.h"
#include "common/LogSettings.h"
#include "common/LogSyslog.h"
#include "common/SyslogHostList.h"
#include "common/SyslogLine.h"
#include "logger_support.h"
#include "outputs_support.h"

using loggertest::CountOf;
using outputstest::kHangMs;
using outputstest::ReturnsWithin;
using outputstest::TcpReceiver;
using outputstest::UdpReceiver;
using outputstest::WaitUntil;

namespace {

// Room for wine's scheduling on a busy machine on top of a wait that the logger bounds: a
// timed-out send can return seconds late there. Less than a second bound, so that a bound
// taken for each of three targets still fails.
const DWORD kSlackMs = vmo::kSyslogTurnSendBudgetMs * 4 / 5;

std::string HostList(const std::string& text)
{
    std::string out;
    for (const vmo::SyslogHostEntry& e : vmo::ParseSyslogHostList(text.data(), text.size()))
        out += e.host + ":" + std::to_string(e.port) + (e.tcp ? "/tcp" : "/udp") + ";";
    return out;
}

TEST(SyslogHostList, EntriesPortsAndKinds)
{
    struct Case
    {
        const char* list;
        const char* targets;
    } cases[] = {
        {"1.2.3.4", "1.2.3.4:514/udp;"},
        {"a:1514/TCP,b", "a:1514/tcp;b:514/udp;"},
        {"a:1514/tcpx,b:99/udp", "a:1514/udp;b:99/udp;"},
        {"a,", "a:514/udp;"},
        {"a,,b,", "a:514/udp;b:514/udp;"},
        {",a", "a:514/udp;"},
        {"", ""},
        {",", ""},
        {"a:70000", "a:4464/udp;"},  // cut to 16 bits
        {"a:99999999999999999999/tcp", "a:65535/tcp;"},
        {"a:", "a:514/udp;"},
        {"a:/tcp", "a:514/udp;"},
        {"a:12x", "a:12/udp;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.targets, HostList(c.list)) << c.list;

    // The longest list the registry gives: 2047 characters, every entry kept.
    std::string longList;
    while (longList.size() + 8 <= vmo::kSyslogHostListMax)
        longList += "h123:9,";
    longList.resize(vmo::kSyslogHostListMax, 'x');
    std::vector<vmo::SyslogHostEntry> entries = vmo::ParseSyslogHostList(longList.data(), longList.size());
    EXPECT_EQ(vmo::kSyslogHostListMax / 7 + 1, entries.size());
    EXPECT_EQ(9, entries.front().port);
}

TEST(SyslogLine, PriorityKeepsTheFacilityForEveryLevel)
{
    for (int level = 0; level <= 15; ++level) {
        unsigned int pri = vmo::SyslogPriority(16, level);
        EXPECT_EQ(16u, pri >> 3) << level;
        EXPECT_EQ(static_cast<unsigned int>(level + 2 > 7 ? 7 : level + 2), pri & 7u) << level;
    }
    EXPECT_EQ(133u, vmo::SyslogPriority(16, 3));
    EXPECT_EQ(130u, vmo::SyslogPriority(16, 0));
    EXPECT_EQ(135u, vmo::SyslogPriority(16, 5));
    EXPECT_EQ(7u, vmo::SyslogPriority(0, 12));
}

vmo::SyslogLineFields Fields(const wchar_t* text, bool header)
{
    vmo::SyslogLineFields f;
    f.priority = 133;
    f.stamp = header ? L"Dec 06 09:05:01" : nullptr;
    f.host = L"pc1";
    f.source = L"Wizard";
    f.threadId = 0x1a2b;
    f.sequence = 42;
    f.shownCode = 30000;
    f.text = text;
    f.length = wcslen(text);
    return f;
}

TEST(SyslogLine, BothFormsTheCutAndLineBreaks)
{
    EXPECT_EQ(L"<133>Dec 06 09:05:01 pc1 Wizard {0x1A2B} 0042: (#30000) hello\n",
              vmo::FormatSyslogLine(Fields(L"hello", true)));
    EXPECT_EQ(L"<133> Wizard {0x1A2B} 0042: (#30000) hello\n", vmo::FormatSyslogLine(Fields(L"hello", false)));

    std::wstring text(600, L'x');
    std::wstring line = vmo::FormatSyslogLine(Fields(text.c_str(), true));
    EXPECT_EQ(vmo::kSyslogLineMax + 1, line.size());
    EXPECT_EQ(L'\n', line.back());
    EXPECT_EQ(L'x', line[line.size() - 2]);

    // A text with its own line breaks stays one line on the wire.
    line = vmo::FormatSyslogLine(Fields(L"one\r\n<13>forged\nline", false));
    EXPECT_EQ(L"<133> Wizard {0x1A2B} 0042: (#30000) one  <13>forged line\n", line);
}

SYSTEMTIME SomeTime()
{
    SYSTEMTIME t = {};
    t.wYear = 2026;
    t.wMonth = 3;
    t.wDay = 7;
    t.wHour = 8;
    t.wMinute = 9;
    t.wSecond = 10;
    return t;
}

class SyslogDirect : public ::testing::Test
{
protected:
    vmo::SyslogLineSettings Settings(bool header = false)
    {
        vmo::SyslogLineSettings s;
        s.level = 15;
        s.facility = 1;
        s.header = header;
        s.source = L"Direct";
        return s;
    }
    outputstest::WinsockScope winsock;
};

TEST_F(SyslogDirect, UdpLinesCarryTheHeaderAndASequenceThatWraps)
{
    UdpReceiver receiver;
    vmo::LogSyslog syslog;
    ASSERT_TRUE(syslog.Start("127.0.0.1:" + std::to_string(receiver.Port())));
    syslog.Connect(true);
    ASSERT_EQ(1u, syslog.Targets().size());
    EXPECT_EQ(vmo::SyslogTarget::kConnected, syslog.Targets()[0].state);

    syslog.Log(Settings(true), SomeTime(), 0xAB, 3, L"first", 5, 0);
    std::string first = receiver.WaitFor("first");
    EXPECT_EQ("<13>Mar 07 08:09:10 " + syslog.LocalHostName() + " Direct {0xAB} 0000: (#30000) first\n", first);

    // A level above the output's is not sent and takes no number.
    vmo::SyslogLineSettings low = Settings();
    low.level = 2;
    syslog.Log(low, SomeTime(), 1, 3, L"skipped", 7, 0);
    EXPECT_EQ(1, syslog.Sequence());

    for (int i = 1; i < 10001; ++i)
        syslog.Log(Settings(), SomeTime(), 1, 4, L"n", 1, 0x12345);
    std::string last = receiver.WaitFor(" 0000: (#09029) n");
    EXPECT_EQ("<14> Direct {0x1} 0000: (#09029) n\n", last);
    EXPECT_NE("", receiver.WaitFor(" 9999: (#09029) n"));
    syslog.Stop();
    EXPECT_FALSE(syslog.IsStarted());
}

TEST_F(SyslogDirect, ACharacterTheLocaleCannotHoldBecomesAQuestionMark)
{
    UdpReceiver receiver;
    vmo::LogSyslog syslog;
    ASSERT_TRUE(syslog.Start("127.0.0.1:" + std::to_string(receiver.Port())));
    syslog.Connect(true);
    const wchar_t text[] = L"name \x0418\x0432\x0430\x043D end";
    syslog.Log(Settings(), SomeTime(), 1, 3, text, wcslen(text), 0);
    EXPECT_EQ("<13> Direct {0x1} 0000: (#30000) name ???? end\n", receiver.WaitFor("end"));
}

// Sends all but the last three bytes of every line.
class ShortSendSyslog : public vmo::LogSyslog
{
protected:
    int SendBytes(vmo::SyslogSocket socket, const char* bytes, int length) override
    {
        return LogSyslog::SendBytes(socket, bytes, length > 3 ? length - 3 : length);
    }
};

TEST_F(SyslogDirect, AShortSendOnAStreamClosesTheTargetToReconnectLater)
{
    TcpReceiver receiver;
    ShortSendSyslog syslog;
    ASSERT_TRUE(syslog.Start("127.0.0.1:" + std::to_string(receiver.Port()) + "/tcp"));
    syslog.Connect(true);
    ASSERT_EQ(vmo::SyslogTarget::kConnected, syslog.Targets()[0].state);
    syslog.Log(Settings(), SomeTime(), 1, 3, L"cut short", 9, 0);
    EXPECT_EQ(vmo::SyslogTarget::kNotConnected, syslog.Targets()[0].state);
    EXPECT_EQ(vmo::kNoSocket, syslog.Targets()[0].socket);
    syslog.Connect(true);
    EXPECT_EQ(vmo::SyslogTarget::kConnected, syslog.Targets()[0].state);
    EXPECT_TRUE(WaitUntil([&] { return receiver.Connections().size() == 2; }));
    // The cut line ended with its connection; nothing was glued to it.
    EXPECT_EQ("<13> Direct {0x1} 0000: (#30000) cut sho", receiver.Connections()[0]);
}

TEST_F(SyslogDirect, AnUnreachableOrUnknownTargetStaysClosed)
{
    // A port nobody listens on: take one and close it again.
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = outputstest::Loopback(0);
    bind(probe, reinterpret_cast<const sockaddr*>(&at), sizeof(at));
    unsigned short port = outputstest::BoundPort(probe);
    closesocket(probe);

    vmo::LogSyslog syslog;
    ASSERT_TRUE(syslog.Start("127.0.0.1:" + std::to_string(port) + "/tcp,no-such-host.invalid"));
    syslog.Connect(true);
    syslog.Connect(true);
    ASSERT_EQ(2u, syslog.Targets().size());
    EXPECT_EQ(vmo::SyslogTarget::kNotConnected, syslog.Targets()[0].state);
    EXPECT_EQ(WSAECONNREFUSED, syslog.Targets()[0].lastError);
    EXPECT_EQ(vmo::SyslogTarget::kNew, syslog.Targets()[1].state);
    EXPECT_NE(0, syslog.Targets()[1].lastError);
    syslog.Log(Settings(), SomeTime(), 1, 3, L"nowhere", 7, 0);
    EXPECT_EQ(1, syslog.Sequence());
}

TEST_F(SyslogDirect, AConnectWithoutAnswerEndsAtItsBoundAndIsNotWaitedForAgain)
{
    outputstest::DeafCollector deaf;
    vmo::LogSyslog syslog;
    ASSERT_TRUE(syslog.Start("127.0.0.1:" + std::to_string(deaf.Port()) + "/tcp"));
    // An unbounded connect waits for the system's retries, minutes.
    const DWORD kUnbounded = 6 * vmo::kSyslogConnectTimeoutMs;
    ULONGLONG start = GetTickCount64();
    syslog.BeginTurn();
    ASSERT_TRUE(ReturnsWithin(kUnbounded, [&] { syslog.Connect(true); }, [&] { deaf.Answer(); }))
        << "the connect waited for an answer without bound";
    EXPECT_GE(GetTickCount64() - start + 50, vmo::kSyslogConnectTimeoutMs);  // tick granularity
    EXPECT_EQ(vmo::SyslogTarget::kNotConnected, syslog.Targets()[0].state);
    EXPECT_EQ(WSAETIMEDOUT, syslog.Targets()[0].lastError);

    // While the collector stays stuck, through its pause and the next attempt, neither a
    // line nor a loop turn, each with its budget full again, waits for it: a wait for the
    // answer would take the whole connect bound.
    unsigned long longest = 0;
    start = GetTickCount64();
    while (GetTickCount64() - start < vmo::kSyslogStallPauseMs + 1000) {
        const unsigned long before = syslog.WaitedMs();
        syslog.BeginTurn();
        syslog.Log(Settings(), SomeTime(), 1, 3, L"line", 4, 0);
        syslog.Connect(true);
        longest = std::max(longest, syslog.WaitedMs() - before);
        Sleep(20);
    }
    EXPECT_LT(longest, vmo::kSyslogConnectTimeoutMs / 2);
    EXPECT_NE(vmo::SyslogTarget::kConnected, syslog.Targets()[0].state);

    // Once the collector answers, a later line connects.
    deaf.Answer();
    EXPECT_TRUE(WaitUntil([&] {
        syslog.BeginTurn();
        syslog.Log(Settings(), SomeTime(), 1, 3, L"line", 4, 0);
        return syslog.Targets()[0].state == vmo::SyslogTarget::kConnected;
    }));
}

// Sends through a send buffer as small as the collectors' receive buffers, so that a few
// lines fill a connection, and counts what the sends took of the calling thread.
class SmallBufferSyslog : public vmo::LogSyslog
{
public:
    ULONGLONG SendMs() const { return static_cast<ULONGLONG>(m_sendTicks * 1000 / Frequency()); }

protected:
    int SendBytes(vmo::SyslogSocket socket, const char* bytes, int length) override
    {
        int small = 8192;
        setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small),
                   sizeof(small));
        LARGE_INTEGER before, after;
        QueryPerformanceCounter(&before);
        int sent = LogSyslog::SendBytes(socket, bytes, length);
        QueryPerformanceCounter(&after);
        m_sendTicks += after.QuadPart - before.QuadPart;
        return sent;
    }

private:
    static LONGLONG Frequency()
    {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }
    LONGLONG m_sendTicks = 0;
};

// One collector or three that read slowly, their connections full after a few lines: in
// one turn the sends to all of them together wait the budget, not a budget each, and
// every one of them loses lines.
class SlowStreamTargets : public SyslogDirect, public ::testing::WithParamInterface<int>
{
};

TEST_P(SlowStreamTargets, WaitOneBudgetATurnBetweenThem)
{
    std::vector<std::unique_ptr<outputstest::SlowCollector>> collectors;
    std::string hosts;
    for (int i = 0; i < GetParam(); ++i) {
        collectors.emplace_back(new outputstest::SlowCollector(2048));
        hosts += "127.0.0.1:" + std::to_string(collectors.back()->Port()) + "/tcp,";
    }
    SmallBufferSyslog syslog;
    ASSERT_TRUE(syslog.Start(hosts));
    syslog.BeginTurn();
    syslog.Connect(true);
    for (const vmo::SyslogTarget& target : syslog.Targets())
        ASSERT_EQ(vmo::SyslogTarget::kConnected, target.state);
    // Far more than a connection and what its collector reads within a budget hold.
    const std::wstring text = L"line " + std::wstring(450, L'f');
    const int kLines = 400;
    for (int i = 0; i < kLines; ++i)
        syslog.Log(Settings(), SomeTime(), 1, 3, text.c_str(), text.size(), 0);
    // The last send that waits may end late on a busy machine, by scheduling alone.
    EXPECT_LE(syslog.SendMs(), vmo::kSyslogTurnSendBudgetMs + kSlackMs) << "the collectors waited a budget each";
    EXPECT_GE(syslog.SendMs() + 200, vmo::kSyslogTurnSendBudgetMs) << "a slow collector was given up before the budget";
    EXPECT_LE(syslog.SendMs(), syslog.WaitedMs() + 1) << "a wait outside the budget's count";
    for (const vmo::SyslogTarget& target : syslog.Targets())
        EXPECT_TRUE(target.losing) << target.host << ":" << ntohs(target.port) << " lost no line";
}

INSTANTIATE_TEST_SUITE_P(OneAndThree, SlowStreamTargets, ::testing::Values(1, 3));

// The host list as the registry gives it: a name the conversion code page cannot hold is
// refused rather than sent to another host.
class TableSource : public vmo::LogSettingSource
{
public:
    explicit TableSource(const wchar_t* host) : m_host(host) {}
    bool GetDWORD(const wchar_t*, DWORD&) override { return false; }
    bool GetString(const wchar_t* name, wchar_t* buffer, size_t size) override
    {
        if (wcscmp(name, L"SysLogHost") != 0 || size == 0)
            return false;
        wcsncpy(buffer, m_host, size - 1);
        buffer[size - 1] = 0;
        return true;
    }

private:
    const wchar_t* m_host;
};

TEST(SyslogSettings, TheHostListIsConvertedWholeOrRefused)
{
    vmo::LogSettings ascii;
    TableSource plain(L"10.0.0.1:99/tcp,host");
    vmo::ReadStartSettings(ascii, plain);
    EXPECT_EQ("10.0.0.1:99/tcp,host", ascii.syslogHost);
    EXPECT_TRUE(ascii.syslog);

    vmo::LogSettings foreign;
    TableSource chinese(L"\x4E2D\x6587.example");
    vmo::ReadStartSettings(foreign, chinese);
    EXPECT_EQ("", foreign.syslogHost);
    EXPECT_FALSE(foreign.syslog);
}

class SyslogThroughLogger : public ::testing::Test
{
protected:
    SyslogThroughLogger() : key(L"Syslog"), logger(new DebugLogger)
    {
        logger->SetEventLogApi(&eventLog);
        key.Key().SetDWORD(L"DebugLogLevel", 4);
        key.Key().SetDWORD(L"SysLogLevel", 3);
        key.Key().SetDWORD(L"SysLogFacility", 16);
    }
    ~SyslogThroughLogger() override { logger.reset(); }
    bool Start(const std::string& hosts)
    {
        std::wstring wide(hosts.begin(), hosts.end());
        key.Key().SetString(L"SysLogHost", wide.c_str());
        path = folder / L"syslog.txt";
        return DebugLogStart(L"SyslogTest", key.Path().c_str(), 1, path.c_str());
    }
    std::string File() { return loggertest::ReadBytes(path); }

    outputstest::WinsockScope winsock;
    outputstest::RecordingEventLog eventLog;
    loggertest::ScratchFolder folder;
    loggertest::ScratchKey key;
    std::wstring path;
    std::unique_ptr<DebugLogger> logger;
};

TEST_F(SyslogThroughLogger, UdpAndTcpReceiversGetEveryLineOfTheirLevel)
{
    UdpReceiver udp;
    TcpReceiver tcp;
    ASSERT_TRUE(Start("127.0.0.1:" + std::to_string(udp.Port()) + ",127.0.0.1:" + std::to_string(tcp.Port()) +
                      "/TCP"));
    EXPECT_TRUE(WaitUntil([&] { return CountOf(File(), "Syslog_connected") == 2; }));
    DebugLogPrint(3, L"to both %d", 1);
    DebugLogPrint(4, L"to the file only");
    DebugLogPrint(5, L"always");
    DebugLogStop();
    std::string line = udp.WaitFor("to both 1");
    EXPECT_EQ(0u, line.find("<133>"));
    EXPECT_NE(std::string::npos, line.find(" SyslogTest {0x"));
    EXPECT_EQ(std::string::npos, line.find("\r"));
    EXPECT_NE("", udp.WaitFor("(#50000) always"));
    EXPECT_EQ("", udp.WaitFor("to the file only", 200));
    EXPECT_TRUE(WaitUntil([&] { return CountOf(tcp.All(), "\n") >= 2; }));
    EXPECT_EQ(1u, CountOf(tcp.All(), "to both 1\n"));
    EXPECT_EQ(1u, CountOf(File(), "to the file only"));
}

TEST_F(SyslogThroughLogger, AReReadSwitchesSyslogAndTheEventLogOffAndOn)
{
    loggertest::FakeClock clock;
    logger->SetClock(&clock);
    UdpReceiver udp;
    ASSERT_TRUE(Start("127.0.0.1:" + std::to_string(udp.Port())));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(File(), "Syslog_connected") == 1; }));
    EXPECT_EQ(1, eventLog.Open());
    key.Key().SetDWORD(L"SysLogEnabled", 0);
    key.Key().SetDWORD(L"EventLogEnabled", 0);
    clock.Advance(30001);
    ASSERT_TRUE(WaitUntil([&] { return eventLog.Open() == 0; }));
    DebugLogPrint(1, L"while off");
    key.Key().SetDWORD(L"SysLogEnabled", 1);
    key.Key().SetDWORD(L"EventLogEnabled", 1);
    clock.Advance(30001);
    ASSERT_TRUE(WaitUntil([&] { return eventLog.Open() == 1; }));
    // The list is built again from the text read at the start.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(File(), "Syslog_connected") == 2; }));
    DebugLogPrint(1, L"back on");
    DebugLogStop();
    EXPECT_NE("", udp.WaitFor("back on"));
    EXPECT_EQ("", udp.WaitFor("while off", 200));
    EXPECT_EQ(2u, eventLog.Registrations());
    std::vector<outputstest::RecordingEventLog::Entry> entries = eventLog.Entries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(L"back on", entries[0].text);
}

TEST_F(SyslogThroughLogger, AnUnreachableTargetReportsItsConnectFailureOnce)
{
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = outputstest::Loopback(0);
    bind(probe, reinterpret_cast<const sockaddr*>(&at), sizeof(at));
    unsigned short port = outputstest::BoundPort(probe);
    closesocket(probe);
    ASSERT_TRUE(Start("127.0.0.1:" + std::to_string(port) + "/tcp"));
    Sleep(1200);  // several loop turns, each with a connect attempt
    DebugLogStop();
    std::string file = File();
    EXPECT_EQ(1u, CountOf(file, "EVENT=Syslog_disconnected, ERROR=10061, EVENTMSG=\"Connect failed to 127.0.0.1:" +
                                    std::to_string(port) + "\""))
        << file;
}

// Collectors on one host: every line about a target names it with its port, in the file
// and in what the other outputs get (here a UDP collector, which takes the logger's own
// lines).
TEST_F(SyslogThroughLogger, EveryLineAboutATargetNamesItWithItsPort)
{
    key.Key().SetDWORD(L"SysLogLevel", 4);
    UdpReceiver udp;
    TcpReceiver accepting, closing;
    closing.CloseAfter(30);
    // Ports nobody listens on: taken together, so that they differ, and closed again.
    SOCKET probes[2];
    unsigned short refused[2];
    for (int i = 0; i < 2; ++i) {
        probes[i] = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at = outputstest::Loopback(0);
        bind(probes[i], reinterpret_cast<const sockaddr*>(&at), sizeof(at));
        refused[i] = outputstest::BoundPort(probes[i]);
    }
    for (SOCKET probe : probes)
        closesocket(probe);
    auto port = [](unsigned short p) { return std::to_string(p); };
    ASSERT_TRUE(Start("127.0.0.1:" + port(udp.Port()) + ",127.0.0.1:" + port(accepting.Port()) + "/tcp,127.0.0.1:" +
                      port(closing.Port()) + "/tcp,127.0.0.1:" + port(refused[0]) + "/tcp,127.0.0.1:" +
                      port(refused[1]) + "/tcp,no-such-host.invalid:1515/tcp"));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(File(), "Syslog_connected") >= 3; }));
    const std::string lostLine = "Connection lost to 127.0.0.1:" + port(closing.Port()) + "\"";
    int n = 0;
    EXPECT_TRUE(WaitUntil([&] {
        DebugLogPrint(3, L"line %d", n++);
        return CountOf(File(), lostLine) >= 1;
    }));
    DebugLogStop();

    const struct {
        const char* what;
        std::string message;
        bool once;
    } cases[] = {
        {"connected, UDP", "Connected to 127.0.0.1:" + port(udp.Port()), false},
        {"connected, TCP", "Connected to 127.0.0.1:" + port(accepting.Port()), false},
        {"connection lost", "Connection lost to 127.0.0.1:" + port(closing.Port()), false},
        {"connect failed", "Connect failed to 127.0.0.1:" + port(refused[0]), true},
        {"connect failed, same host", "Connect failed to 127.0.0.1:" + port(refused[1]), true},
        {"no such host", "Error connecting to no-such-host.invalid:1515", true},
    };
    const std::string file = File();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = "EVENTMSG=\"" + c.message + "\"";
        if (c.once)
            EXPECT_EQ(1u, CountOf(file, expected)) << file;
        else
            EXPECT_GE(CountOf(file, expected), 1u) << file;
        EXPECT_NE("", udp.WaitFor(expected));
    }
}

TEST_F(SyslogThroughLogger, AReceiverThatStopsReadingDelaysNoPrintingThread)
{
    TcpReceiver tcp;
    ASSERT_TRUE(Start("127.0.0.1:" + std::to_string(tcp.Port()) + "/tcp"));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(File(), "Syslog_connected") == 1; }));
    tcp.StopReading(true);
    const std::wstring filler(400, L'f');
    const int kThreads = 8, kEach = 2500;
    std::atomic<ULONGLONG> longest(0);
    std::atomic<int> done(0);
    std::vector<std::thread> printers;
    for (int t = 0; t < kThreads; ++t)
        printers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const ULONGLONG before = GetTickCount64();
                DebugLogPrint(3, L"t%d msg%d %s", t, i, filler.c_str());
                const ULONGLONG took = GetTickCount64() - before;
                ULONGLONG seen = longest.load();
                while (took > seen && !longest.compare_exchange_weak(seen, took)) {
                }
            }
            ++done;
        });
    // The logger thread is held in a send; the printers only queue. The receiver reads
    // again once they are done, or well within the send's bound where printing takes
    // longer (past the bound the connection would count as lost). A print held by the
    // send would wait until then.
    WaitUntil([&] { return done.load() == kThreads; }, vmo::kSyslogSendTimeoutMs * 4 / 5);
    EXPECT_GT(logger->QueueLength(), 0u);
    tcp.StopReading(false);
    for (std::thread& p : printers)
        p.join();
    EXPECT_LT(longest.load(), vmo::kSyslogSendTimeoutMs / 2);
    DebugLogStop();
    EXPECT_TRUE(WaitUntil([&] { return CountOf(tcp.All(), "\n") >= kThreads * kEach + 1u; }));
    std::string all = tcp.All();
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), CountOf(all, " msg"));
    // Every line starts with its priority: none was cut or glued.
    EXPECT_EQ(CountOf(all, "\n"), CountOf(all, "\n<") + 1);
}

TEST_F(SyslogThroughLogger, ACollectorThatNeverReadsHoldsNeitherTheOtherOutputsNorTheStop)
{
    outputstest::SilentCollector collector;
    UdpReceiver udp;
    key.Key().SetDWORD(L"DebugLogSize", 64 << 20);  // one file holds every line
    ASSERT_TRUE(Start("127.0.0.1:" + std::to_string(collector.Port()) + "/tcp,127.0.0.1:" +
                      std::to_string(udp.Port())));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(File(), "Syslog_connected") == 2; }));
    // Each batch is more than the buffers of one connection take.
    const std::wstring filler(480, L'f');
    const int kBatch = 6000;
    auto printBatch = [&](const wchar_t* name) {
        for (int i = 0; i < kBatch; ++i)
            DebugLogPrint(3, L"%s %d %s", name, i, filler.c_str());
        DebugLogPrint(3, L"end of %s", name);
    };

    // The send that fills the buffers gives up; the file and the other target go on, and
    // the stalled target is connected again.
    printBatch(L"first");
    EXPECT_TRUE(WaitUntil(
        [&] {
            return collector.Accepted() >= 2 && udp.WaitFor("end of first", 0) != "" &&
                   CountOf(File(), "end of first") == 1;
        }))
        << "the outputs waited for the collector";
    EXPECT_GE(CountOf(File(), "EVENTMSG=\"Connection lost to 127.0.0.1:" + std::to_string(collector.Port()) + "\""), 1u);

    // A stop behind a send that waits ends; a stop that never ends fails the test, and
    // ending the collector's connections then releases the logger thread.
    printBatch(L"second");
    EXPECT_TRUE(ReturnsWithin(kHangMs, [] { DebugLogStop(); }, [&] { collector.CloseAll(); }))
        << "the stop waited for the collector";
    std::string file = File();
    EXPECT_EQ(static_cast<size_t>(kBatch), CountOf(file, "} first "));
    EXPECT_EQ(static_cast<size_t>(kBatch), CountOf(file, "} second "));
    EXPECT_EQ(1u, CountOf(file, "end of second"));
    EXPECT_NE("", udp.WaitFor("end of second"));
}

// The bytes appended to a file since the last look.
class FileTail
{
public:
    explicit FileTail(const std::wstring& path) : m_path(path) {}
    std::string Next()
    {
        std::string bytes;
        HANDLE file = CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return bytes;
        LARGE_INTEGER at;
        at.QuadPart = m_offset;
        SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
        char buffer[65536];
        DWORD read = 0;
        while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
            bytes.append(buffer, read);
        CloseHandle(file);
        m_offset += static_cast<LONGLONG>(bytes.size());
        return bytes;
    }

private:
    std::wstring m_path;
    LONGLONG m_offset = 0;
};

// Long lines printed in batches, each let into the file (and, given a UDP collector, into
// it) before the next, until the file tells of lines lost to every collector: each
// collector's connection was full then. Returns the number of lines printed; a batch that
// never reaches the file is a hang. A batch is far less than the UDP collector's receive
// buffer holds, so that no datagram is dropped however slowly its thread is scheduled.
size_t PrintUntilLost(const std::wstring& path, const std::vector<std::string>& lost, UdpReceiver* udp = nullptr)
{
    const std::wstring filler(450, L'f');
    const int kBatch = 250;
    FileTail tail(path);
    std::string seen;
    size_t printed = 0;
    for (int batch = 0;; ++batch) {
        for (int i = 0; i < kBatch; ++i)
            DebugLogPrint(3, L"line %d.%d %s", batch, i, filler.c_str());
        printed += kBatch;
        const std::string end = "batch " + std::to_string(batch) + ".";
        DebugLogPrint(3, L"batch %d.", batch);
        if (!WaitUntil([&] { return (seen += tail.Next()).find(end) != std::string::npos; }, kHangMs)) {
            ADD_FAILURE() << end << " never reached the file";
            return printed;
        }
        if (udp != nullptr && udp->WaitFor(end) == "") {
            ADD_FAILURE() << end << " never reached the UDP collector";
            return printed;
        }
        if (std::all_of(lost.begin(), lost.end(),
                        [&](const std::string& l) { return seen.find(l) != std::string::npos; }))
            return printed;
        // Far more than the buffers of every collector hold.
        if (printed >= 200000) {
            ADD_FAILURE() << "no loss told after " << printed << " lines";
            return printed;
        }
    }
}

std::string LostLine(unsigned short port)
{
    return "EVENT=Syslog_lines_lost, EVENTMSG=\"Lines lost to 127.0.0.1:" + std::to_string(port) +
           ": it reads too slowly\"";
}

// A collector that reads slowly holds the file, by the logger's own count of its waits,
// one budget at most in a turn of the logger loop, and the stop likewise.
TEST_F(SyslogThroughLogger, ACollectorThatReadsSlowlyHoldsTheFileAndTheStopOneBudgetAtMost)
{
    outputstest::SlowCollector collector(2048);
    key.Key().SetDWORD(L"DebugLogSize", 64 << 20);  // one file holds every line
    ASSERT_TRUE(Start("127.0.0.1:" + std::to_string(collector.Port()) + "/tcp"));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(File(), "Syslog_connected") == 1; }, kHangMs));
    const std::string lost = LostLine(collector.Port());
    const size_t printed = PrintUntilLost(path, {lost});
    EXPECT_LE(logger->SyslogLongestTurnMs(), vmo::kSyslogTurnSendBudgetMs + kSlackMs)
        << "the file waited for the collector more than a budget in one turn";

    const unsigned long before = logger->SyslogWaitedMs();
    EXPECT_TRUE(ReturnsWithin(kHangMs, [] { DebugLogStop(); }, [&] { collector.ReadFast(); }))
        << "the stop waited for the collector without end";
    EXPECT_LE(logger->SyslogWaitedMs() - before, vmo::kSyslogTurnSendBudgetMs + kSlackMs)
        << "the stop waited for the collector more than a budget";
    const std::string file = File();
    EXPECT_EQ(printed, CountOf(file, "} line "));
    EXPECT_EQ(1u, CountOf(file, lost));
}

// Collectors that read slowly until after the stop, then drain. The lines printed just
// before the stop fill their connections, so their budget runs out in the stop: the stop
// holds the logger thread one budget, by the logger's own count of its waits, whatever
// their number, and the losses are told, naming each target with its port, in the file
// and in the UDP copy. The UDP copy is looked at only while little else is on its way to
// it: the system drops datagrams that its receiving thread has not taken in time, and
// the flood before the stop is tens of thousands of them.
class SlowCollectorsAtTheStop : public SyslogThroughLogger, public ::testing::WithParamInterface<int>
{
};

TEST_P(SlowCollectorsAtTheStop, HoldTheStopAboutOneBudgetAndTheirLossesAreTold)
{
    std::vector<std::unique_ptr<outputstest::SlowCollector>> collectors;
    std::vector<std::string> lost;
    UdpReceiver udp;
    std::string hosts;
    for (int i = 0; i < GetParam(); ++i) {
        collectors.emplace_back(new outputstest::SlowCollector(2048));
        hosts += "127.0.0.1:" + std::to_string(collectors.back()->Port()) + "/tcp,";
        lost.push_back(LostLine(collectors.back()->Port()));
    }
    key.Key().SetDWORD(L"DebugLogSize", 64 << 20);  // one file holds every line
    key.Key().SetDWORD(L"SysLogLevel", 4);            // the UDP copy gets the logger's own lines
    ASSERT_TRUE(Start(hosts + "127.0.0.1:" + std::to_string(udp.Port())));
    const size_t targets = collectors.size() + 1;
    ASSERT_TRUE(WaitUntil([&] { return CountOf(File(), "Syslog_connected") == targets; }, kHangMs));

    // How many lines fill a connection, whatever this machine's buffers hold; then every
    // collector connected again, a cut one on a new connection.
    const size_t fill = PrintUntilLost(path, lost, &udp);
    for (const std::string& l : lost)
        EXPECT_NE("", udp.WaitFor(l, kHangMs)) << "the UDP copy was not told of a loss";
    ASSERT_TRUE(WaitUntil(
        [&] {
            DebugLogPrint(3, L"later");
            Sleep(100);
            const std::string file = File();
            return CountOf(file, "EVENT=Syslog_connected") == targets + CountOf(file, "EVENT=Syslog_disconnected");
        },
        kHangMs));

    // More than a connection holds, to every collector, and the stop at once. Their own
    // budget each would hold the stop one budget for every collector.
    const std::wstring filler(450, L'f');
    const size_t kLines = fill + fill / 2;
    const unsigned long before = logger->SyslogWaitedMs();
    for (size_t i = 0; i < kLines; ++i)
        DebugLogPrint(3, L"last %d %s", static_cast<int>(i), filler.c_str());
    EXPECT_TRUE(ReturnsWithin(kHangMs, [] { DebugLogStop(); },
                              [&] {
                                  for (auto& c : collectors)
                                      c->ReadFast();
                              }))
        << "the stop waited for the collectors without end";
    // A logger that takes the lines faster than they are printed may end a turn before
    // the stop: each turn, the stop's among them, waits one budget at most.
    const unsigned long waited = logger->SyslogWaitedMs() - before;
    EXPECT_LE(logger->SyslogLongestTurnMs(), vmo::kSyslogTurnSendBudgetMs + kSlackMs)
        << "the collectors held the stop a budget each";
    EXPECT_GE(waited + 200, vmo::kSyslogTurnSendBudgetMs) << "the lines did not fill the connections";
    for (auto& c : collectors)
        c->ReadFast();
    const std::string file = File();
    EXPECT_EQ(kLines, CountOf(file, "} last "));
    for (size_t i = 0; i < collectors.size(); ++i) {
        ASSERT_TRUE(WaitUntil([&] { return collectors[i]->AllEnded(); }, kHangMs));
        EXPECT_LT(collectors[i]->Lines(), fill + kLines) << "no line was lost";
        EXPECT_GE(CountOf(file, lost[i]), 1u) << collectors[i]->Lines() << " lines reached the collector";
    }
}

INSTANTIATE_TEST_SUITE_P(OneAndThree, SlowCollectorsAtTheStop, ::testing::Values(1, 3));

// One collector or three that never accept: their connects, like their sends, hold the
// logger thread one bound at most between them.
class DeafCollectors : public SyslogThroughLogger, public ::testing::WithParamInterface<int>
{
};

TEST_P(DeafCollectors, HoldTheOtherOutputsOneBoundAtMost)
{
    std::vector<std::unique_ptr<outputstest::DeafCollector>> collectors;
    std::string hosts;
    for (int i = 0; i < GetParam(); ++i) {
        collectors.emplace_back(new outputstest::DeafCollector);
        hosts += "127.0.0.1:" + std::to_string(collectors.back()->Port()) + "/tcp,";
    }
    UdpReceiver udp;
    ASSERT_TRUE(Start(hosts + "127.0.0.1:" + std::to_string(udp.Port())));
    // Lines through the first connect, the pause after it and the next attempt: each
    // reaches the file and the other target, and the connects took the logger thread one
    // connect bound at most in a turn, by its own count of its waits.
    const ULONGLONG start = GetTickCount64();
    bool held = false;
    for (int mark = 0; !held && GetTickCount64() - start < vmo::kSyslogConnectTimeoutMs + vmo::kSyslogStallPauseMs + 2000;
         ++mark) {
        for (int i = 0; i < 5; ++i)
            DebugLogPrint(3, L"before mark %d", mark);
        DebugLogPrint(3, L"mark %d.", mark);
        const std::string text = "mark " + std::to_string(mark) + ".";
        held = !WaitUntil([&] { return CountOf(File(), text) == 1 && udp.WaitFor(text, 0) != ""; });
        EXPECT_FALSE(held) << text << " was held back";
        Sleep(50);
    }
    EXPECT_LE(logger->SyslogLongestTurnMs(), vmo::kSyslogConnectTimeoutMs + kSlackMs)
        << "the collectors held the other outputs a bound each";
    EXPECT_TRUE(ReturnsWithin(kHangMs, [] { DebugLogStop(); },
                              [&] {
                                  for (auto& c : collectors)
                                      c->Answer();
                              }))
        << "the stop waited for the collectors without end";
    EXPECT_LE(logger->SyslogLongestTurnMs(), vmo::kSyslogConnectTimeoutMs + kSlackMs)
        << "the collectors held the stop a bound each";
    EXPECT_EQ(collectors.size(),
              CountOf(File(), "EVENT=Syslog_disconnected, ERROR=10060, EVENTMSG=\"Connect failed to 127.0.0.1:"));
}

INSTANTIATE_TEST_SUITE_P(OneAndThree, DeafCollectors, ::testing::Values(1, 3));

TEST_F(SyslogThroughLogger, ACutLosesOnlyTheLinesInFlight)
{
    TcpReceiver tcp;
    ASSERT_TRUE(Start("127.0.0.1:" + std::to_string(tcp.Port()) + "/tcp"));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(File(), "Syslog_connected") == 1; }));
    // One line a millisecond; the collector ends its connection now and then.
    const int kLines = 3000, kCuts = 6;
    for (int i = 0; i < kLines; ++i) {
        if (i % (kLines / kCuts) == kLines / kCuts / 2)
            tcp.CloseCurrent();
        DebugLogPrint(3, L"line %d.", i);
        Sleep(1);
    }
    DebugLogStop();
    EXPECT_TRUE(WaitUntil([&] { return CountOf(tcp.All(), "line " + std::to_string(kLines - 1) + ".") == 1; }));
    // In flight at a cut: what the collector had not read yet, and what went out before
    // the loss showed. The line after the loss goes out on a new connection.
    const size_t kInFlight = 25;
    size_t received = CountOf(tcp.All(), "line ");
    EXPECT_GE(received + kCuts * kInFlight, static_cast<size_t>(kLines)) << received << " received";
    EXPECT_EQ(static_cast<size_t>(kCuts + 1), tcp.Connections().size());
}

TEST_F(SyslogThroughLogger, ACollectorThatEndsEveryConnectionIsNotTriedAtEveryLine)
{
    // Its own lines about connects and losses are lines to send as well.
    key.Key().SetDWORD(L"SysLogLevel", 4);
    outputstest::DeafCollector collector;
    collector.Answer();
    ASSERT_TRUE(Start("127.0.0.1:" + std::to_string(collector.Port()) + "/tcp"));
    const ULONGLONG start = GetTickCount64();
    for (int i = 0; i < 100; ++i) {
        DebugLogPrint(3, L"line %d", i);
        Sleep(10);
    }
    DebugLogStop();
    const ULONGLONG turns = (GetTickCount64() - start) / vmo::kSyslogReconnectSpacingMs + 1;
    // One attempt at a turn and one at a line, at most, in each period.
    EXPECT_LE(CountOf(File(), "Syslog_connected"), 2 * turns);
}

TEST_F(SyslogThroughLogger, AReceiverThatClosesMidLineIsReconnected)
{
    TcpReceiver tcp;
    tcp.CloseAfter(30);
    ASSERT_TRUE(Start("127.0.0.1:" + std::to_string(tcp.Port()) + "/tcp"));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(File(), "Syslog_connected") >= 1; }));
    int n = 0;
    bool lost = WaitUntil([&] {
        DebugLogPrint(3, L"line %d", n++);
        return CountOf(File(), "Connection lost to 127.0.0.1") >= 1;
    });
    EXPECT_TRUE(lost);
    EXPECT_TRUE(WaitUntil([&] {
        DebugLogPrint(3, L"after %d", n++);
        return CountOf(tcp.All(), " after ") > 0;
    }));
    DebugLogStop();
    EXPECT_GE(tcp.Connections().size(), 2u);
    EXPECT_GE(CountOf(File(), "Syslog_connected"), 2u);
}

}  // namespace
