// The hand-off between the worker and the commands, and every breach of the protocol,
// through the simulated device's raw answers.
#include "ClientFixture.h"

#include <psapi.h>

#include <random>
#include <thread>

namespace clienttest {
namespace {


// Makes the simulated device answer in unusual ways, through raw bytes or changed settings, then
// sends an ordinary command and checks its result and whether the connection survived. Head and
// Listing build well-formed answers, RawCases mixes them with broken ones in a table of expected
// outcomes, and RunCommand sends the command that a row belongs to. One test walks the table row
// by row at three packet sizes, another picks rows at random and cuts some of them. After a lost
// connection, the setting that broke it is put back and Connect called before further commands.
std::string Head(const char* status, const std::string& headers = "")
{
    return std::string("DFTP/1.0 ") + status + "\r\n" + headers + "\r\n";
}

// Content-length is counted from the body itself, so only the part a case means to break is wrong.
// The one-file listing in RawCases, for instance, is sent with a length of 54.
std::string Listing(const std::string& xml, const char* type = "text/xml")
{
    return Head("200", std::string("Content-type: ") + type + "\r\nContent-length: " + std::to_string(xml.size()) +
                           "\r\n") +
           xml;
}

enum Command { DELETE_CMD, LIST_CMD, STAT_CMD };

// One row of the table: the command to send, the bytes the device gives back for it, and what the
// caller must then see.
struct RawCase
{
    const char* what;
    Command command;
    // May hold more than the answer, such as a notice or a stray line in front of it.
    std::string bytes;
    device_file_access_error result;
    bool connected;  // after the command
};

// The last two columns follow one rule: a breach of the protocol ends the connection, while a
// well-formed refusal such as the 404 keeps it, once its body has been read off. A new row has to
// keep to this or state a new rule.
std::vector<RawCase> RawCases()
{
    const std::string xml = "<list><file><name>a</name><size>1</size></file></list>";
    // Several numbers sit just past a limit: 4294967296 is 2^32, one more than 32 bits hold, and
    // 524289 is 512 KiB plus one byte. The line without end has 0x10400 = 66560 bytes, 1 KiB more
    // than 64 KiB.
    return {
        {"plain 200", DELETE_CMD, Head("200"), DFA_OK, true},
        {"reason text", DELETE_CMD, Head("200 OK fine"), DFA_OK, true},
        {"lower-case line dropped up to its empty line", DELETE_CMD, "dftp/1.0 200\r\nx: y\r\n\r\n" + Head("200"),
         DFA_OK, true},
        {"stray empty line", DELETE_CMD, "\r\n" + Head("200"), DFA_OK, true},
        {"other version", DELETE_CMD, "DFTP/1.1 200\r\n\r\n", DFA_BAD_VERSION, false},
        {"version with a further digit", DELETE_CMD, "DFTP/1.01 200\r\n\r\n", DFA_BAD_VERSION, false},
        {"short status line", DELETE_CMD, "DFTP/1.0 20\r\n\r\n", DFA_BAD_RESPONSE, false},
        {"status 0", DELETE_CMD, "DFTP/1.0 000\r\n\r\n", DFA_BAD_RESPONSE, false},
        {"status too large", DELETE_CMD, "DFTP/1.0 4294967295\r\n\r\n", DFA_BAD_RESPONSE, false},
        {"no blank after the version", DELETE_CMD, "DFTP/1.0_200x\r\n\r\n", DFA_BAD_RESPONSE, false},
        {"not DFTP/", DELETE_CMD, "DFTPX1.0 200\r\n\r\n", DFA_BAD_RESPONSE, false},
        {"CR without LF", DELETE_CMD, "DFTP/1.0 200\rX\n\r\n", DFA_BAD_RESPONSE, false},
        {"unknown header", DELETE_CMD, Head("200", "Server: x\r\n"), DFA_BAD_RESPONSE, false},
        {"header without colon", DELETE_CMD, Head("200", "Content-length\r\n"), DFA_BAD_RESPONSE, false},
        {"header with empty value", DELETE_CMD, Head("200", "Content-type: \r\n"), DFA_BAD_RESPONSE, false},
        {"blank before the colon", DELETE_CMD, Head("200", "Content-length : 0\r\n"), DFA_BAD_RESPONSE, false},
        {"length beyond 32 bits", DELETE_CMD, Head("200", "Content-length: 4294967296\r\n"), DFA_BAD_RESPONSE,
         false},
        {"line without end", DELETE_CMD, std::string(0x10400, 'x'), DFA_BAD_RESPONSE, false},
        {"body where none belongs", DELETE_CMD, Head("200", "Content-length: 3\r\n") + "abc", DFA_BAD_RESPONSE,
         false},
        {"refusal with a body is drained", DELETE_CMD,
         Head("404", "Error-details: 3\r\nContent-length: 5\r\n") + "xxxxx", DFA_REQUEST_FAILED, true},
        {"notice then response in one packet", DELETE_CMD, "UPDATE /SDCard/a DFTP/1.0\r\nX: 1\r\n\r\n" + Head("200"),
         DFA_OK, true},
        {"notice without path", DELETE_CMD, "UPDATE  DFTP/1.0\r\n\r\n" + Head("200"), DFA_BAD_RESPONSE, false},
        {"notice without version", DELETE_CMD, "UPDATE /SDCard/a\r\n\r\n" + Head("200"), DFA_BAD_RESPONSE, false},
        {"notice path empty once unescaped", DELETE_CMD, "UPDATE %00 DFTP/1.0\r\n\r\n" + Head("200"),
         DFA_BAD_RESPONSE, false},
        {"listing", LIST_CMD, Listing(xml), DFA_OK, true},
        {"listing type in other case", LIST_CMD, Listing(xml, "TEXT/XML"), DFA_OK, true},
        {"listing of another type", LIST_CMD, Listing(xml, "text/plain"), DFA_BAD_RESPONSE, false},
        {"listing type with parameters", LIST_CMD, Listing(xml, "text/xml; charset=x"), DFA_BAD_RESPONSE, false},
        {"listing without length", LIST_CMD, Head("200", "Content-type: text/xml\r\n"), DFA_BAD_RESPONSE, false},
        {"listing too long", LIST_CMD, Head("200", "Content-type: text/xml\r\nContent-length: 524289\r\n"),
         DFA_BAD_RESPONSE, false},
        {"listing with a declaration", LIST_CMD, Listing("<?xml version=\"1.0\"?>" + xml), DFA_BAD_RESPONSE, false},
        {"listing with a doctype named list", LIST_CMD, Listing("<!DOCTYPE list>" + xml), DFA_BAD_RESPONSE, false},
        {"listing naming the parent", LIST_CMD, Listing("<list><directory><name>..</name></directory></list>"),
         DFA_BAD_RESPONSE, false},
        {"STAT", STAT_CMD, Listing("<file><name>/SDCard/a</name></file>"), DFA_OK, true},
        {"STAT with two entries", STAT_CMD,
         Listing("<file><name>/SDCard/a</name></file><file><name>/SDCard/b</name></file>"), DFA_BAD_RESPONSE, false},
        {"STAT with none", STAT_CMD, Listing("<other/>"), DFA_BAD_RESPONSE, false},
    };
}

// Results other than the error code are thrown away. The default branch serves STAT_CMD, so a
// command added to the enum needs its own case or it would be sent as a STAT.
device_file_access_error RunCommand(device_file_access* client, Command command)
{
    std::vector<device_file_object> entries;
    device_file_object entry;
    switch (command) {
    case DELETE_CMD:
        return client->delete_file(L"/SDCard/a");
    case LIST_CMD:
        return client->list_directory(L"/SDCard", &entries);
    default:
        return client->get_file_stat(L"/SDCard/a", entry);
    }
}

TEST_F(ClientTest, RawAnswersWholeAndCutAtEveryByte)
{
    // Registered once, before the first Connect, and still expected to hear notices after the many
    // reconnections of the loop below.
    Listener listener;
    client->register_change_notification(L"/SDCard", &listener);
    // 0 sends the answer in one piece; 1 and 7 split it into packets of that many bytes, so line
    // ends, header names and bodies arrive in parts.
    for (ULONG packet : {0ul, 1ul, 7ul}) {
        for (const RawCase& c : RawCases()) {
            if (packet != 0 && c.bytes.size() > 2000)
                continue;  // long answers only whole: cut small they outlast the wait
            if (!client->is_connected())
                Connect();
            Raw(c.bytes, packet);
            EXPECT_EQ(c.result, RunCommand(client, c.command)) << c.what << " in packets of " << packet;
            EXPECT_EQ(c.connected, client->is_connected()) << c.what << " in packets of " << packet;
            // Whatever happened, the connection works afterwards.
            if (!client->is_connected())
                Connect();
            // Bytes left over from the raw answer would be taken for the start of this one, so a
            // good listing also shows that a kept connection stopped reading at the right place.
            std::vector<device_file_object> entries;
            EXPECT_EQ(DFA_OK, client->list_directory(L"/SDCard", &entries)) << c.what << " then LIST";
        }
    }
    // Just one row has a valid notice, and it is short enough to run at all three packet sizes: 1
    // x 3 = 3. The rows with malformed notices must not reach the listener.
    EXPECT_EQ(3, listener.changes.load());
}

TEST_F(ClientTest, LongPathsAreCountedForTheCaller)
{
    Connect();
    // The names lie on either side of the limit: behind "/SDCard/", which is 8 characters, they
    // make paths of 265 and 266. The first is kept, the second is left out and counted.
    const std::string keep(257, 'k');
    const std::string drop(258, 'd');
    Raw(Listing("<list><file><name>" + keep + "</name></file><file><name>" + drop + "</name></file></list>"));
    std::vector<device_file_object> entries;
    ASSERT_EQ(DFA_OK, client->list_directory(L"/SDCard", &entries));
    EXPECT_EQ(1u, entries.size());
    EXPECT_EQ(1u, get_dropped_entry_count(client));
    // The raw answer served one command only; this listing is the device's own. The count belongs
    // to the latest listing, so it falls back to 0 instead of adding up.
    ASSERT_EQ(DFA_OK, client->list_directory(L"/SDCard", &entries));
    EXPECT_EQ(0u, get_dropped_entry_count(client));
}

TEST_F(ClientTest, NoAnswerTimesOutAndDisconnects)
{
    Connect();
    Update([](SimDeviceSettings& s) { lstrcpyA(s.stallAtVerb, "DELETE"); });
    const DWORD start = GetTickCount();
    EXPECT_EQ(DFA_TIMEOUT, client->delete_file(L"/SDCard/a"));
    const DWORD elapsed = GetTickCount() - start;
    // Both bounds matter: the command must neither give up early nor hang. The lower one leaves
    // some room, as GetTickCount advances in steps of 10 to 16 ms.
    EXPECT_GE(elapsed, 2900u);
    EXPECT_LT(elapsed, 8000u);
    EXPECT_FALSE(client->is_connected());
    Update([](SimDeviceSettings& s) { s.stallAtVerb[0] = 0; });
    Connect();
    // The test puts no such file on the card, so a refusal is the good outcome here: it proves
    // that the device answered on the new connection.
    EXPECT_EQ(DFA_REQUEST_FAILED, client->delete_file(L"/SDCard/a"));
}

TEST_F(ClientTest, CloseDuringAWaitEndsItAtOnce)
{
    // The listing's own 15 s wait: the close must end it long before.
    client->Release();
    client = NewClient(device_file_access_timeouts());
    Connect();
    Update([](SimDeviceSettings& s) {
        lstrcpyA(s.dropAtVerb, "LIST");
        s.responseDelayMs = 500;
    });
    const DWORD start = GetTickCount();
    std::vector<device_file_object> entries;
    EXPECT_EQ(DFA_CLOSED, client->list_directory(L"/SDCard", &entries));
    // Well under the 15 s of the wait, yet far above the device's delay of 500 ms, so a slow
    // machine does not fail the test.
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_FALSE(client->is_connected());
    EXPECT_EQ(1, notify.closes.load());
}

TEST_F(ClientTest, CloseDuringABody)
{
    WriteFileBytes(card + L"\\big", Pattern(200000, 2));
    Connect();
    Update([](SimDeviceSettings& s) { s.dropAfterPackets = 3; });
    // A download into a file reports the lost link as DFA_CLOSED, whereas the stream further down
    // reports DFA_CHANNEL_ERROR from its read.
    EXPECT_EQ(DFA_CLOSED, client->get_file(L"/SDCard/big", P(local + L"\\big"), nullptr));
    EXPECT_FALSE(client->is_connected());

    // Put back before Connect, so the new connection is not dropped as well.
    Update([](SimDeviceSettings& s) { s.dropAfterPackets = 0; });
    Connect();
    // Slow packets: the head is handed over well before the device closes.
    Update([](SimDeviceSettings& s) {
        s.dropAfterPackets = 3;
        s.linkRate = 100000;
    });
    device_file_access::device_rfstream* stream = nullptr;
    ASSERT_EQ(DFA_OK, client->get_file(L"/SDCard/big", &stream));
    std::vector<char> buffer(200000);
    uint32_t got = 0;
    EXPECT_EQ(DFA_CHANNEL_ERROR, stream->read(&buffer[0], 200000, &got));
    // The read fails as a whole, but the count still tells how much came before the close.
    EXPECT_LT(got, 200000u);
    // An open stream keeps the client busy for its thread, so it has to go before the next
    // command, even after a failed read.
    delete stream;
    EXPECT_FALSE(client->is_connected());
    Update([](SimDeviceSettings& s) {
        s.dropAfterPackets = 0;
        s.linkRate = 0;
    });
    Connect();
    std::vector<device_file_object> entries;
    EXPECT_EQ(DFA_OK, client->list_directory(L"/SDCard", &entries));
}

TEST_F(ClientTest, NoticeWhileACommandWaits)
{
    Connect();
    Listener listener;
    client->register_change_notification(L"/SDCard/DCIM", &listener);
    // The sender below waits 100 ms and the answer takes 400, which puts the notice about 300 ms
    // ahead of the answer, in the middle of the command's wait.
    Update([](SimDeviceSettings& s) { s.responseDelayMs = 400; });
    ISimulatedDeviceManager* control = sim;
    const long handle = device;
    std::thread sender([control, handle] {
        Sleep(100);
        control->SendNotice(handle, "/SDCard/DCIM/x", nullptr);
    });
    std::vector<device_file_object> entries;
    EXPECT_EQ(DFA_OK, client->list_directory(L"/SDCard", &entries));
    sender.join();
    // The listener may be called after the command has returned, so it gets up to 50 x 20 ms, one
    // second, to hear the notice.
    for (int i = 0; i < 50 && listener.changes == 0; ++i)
        Sleep(20);
    EXPECT_EQ(1, listener.changes.load());
    EXPECT_TRUE(client->is_connected());
}

// PagefileUsage is the memory committed by the process; unlike the working set it does not shrink
// when pages are trimmed.
size_t PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PagefileUsage;
}

TEST_F(ClientTest, RandomCutsOfGoodAndBrokenAnswers)
{
    // Cut answers leave the command waiting: quicker waits keep the run short.
    device_file_access_timeouts quick = ShortTimeouts();
    quick.list_ms = quick.stat_ms = quick.delete_ms = 700;
    quick.read_ms = 500;
    client->Release();
    client = NewClient(quick);
    // A fixed seed gives the same rounds in each run, so a failure can be repeated.
    std::mt19937 random(20261216);
    const std::vector<RawCase> cases = RawCases();
    // A cut answer may end in any of these. DFA_BUSY is left out on purpose: it would mean that an
    // earlier command never finished.
    const device_file_access_error listed[] = {DFA_OK, DFA_BAD_RESPONSE, DFA_BAD_VERSION, DFA_REQUEST_FAILED,
                                               DFA_TIMEOUT, DFA_CHANNEL_ERROR, DFA_CLOSED};
    const size_t before = PrivateBytes();
    for (int round = 0; round < 120; ++round) {
        if (!client->is_connected())
            Connect();
        const RawCase& c = cases[random() % cases.size()];
        std::string bytes = c.bytes;
        // Now and then cut the answer short or drop a byte of it.
        const unsigned mutation = random() % 4;
        // The new length is 0 to size - 1, so the cut can leave nothing at all; an empty answer is
        // replaced by a bare line end further down.
        if (mutation == 1 && bytes.size() > 1)
            bytes.resize(random() % bytes.size());
        else if (mutation == 2 && bytes.size() > 1)
            bytes.erase(random() % bytes.size(), 1);
        const ULONG packet = 1 + random() % 64;
        if (bytes.empty())
            bytes = "\r\n";
        Raw(bytes, packet);
        const DWORD start = GetTickCount();
        const device_file_access_error result = RunCommand(client, c.command);
        EXPECT_LT(GetTickCount() - start, 4000u) << c.what;
        bool known = false;
        for (device_file_access_error code : listed)
            known = known || code == result;
        EXPECT_TRUE(known) << c.what << ": " << result;
        // The table's result holds only for unaltered bytes, and the 66560-byte line is excepted
        // because in packets of at most 64 bytes it needs over a thousand of them.
        if (mutation == 0 && bytes.size() <= 2000) {
            EXPECT_EQ(c.result, result) << c.what << " in packets of " << packet;
        }
        if (result == DFA_TIMEOUT) {
            EXPECT_FALSE(client->is_connected());
        }
    }
    // Allows 64 MiB of growth over the 120 rounds, enough for ordinary heap noise but not for
    // large buffers lost in round after round.
    EXPECT_LT(PrivateBytes(), before + (64u << 20));
    if (!client->is_connected())
        Connect();
    std::vector<device_file_object> entries;
    EXPECT_EQ(DFA_OK, client->list_directory(L"/SDCard", &entries));
}

} // namespace
} // namespace clienttest
