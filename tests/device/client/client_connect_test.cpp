// Connecting: finding the device by its PIN, the channel, the password challenge, and
// what a failed connection reports.
#include "ClientFixture.h"

#include <thread>

#include "device/Sha1.h"

namespace clienttest {
namespace {

TEST(ClientFactory, NeedsANotifyObjectAndStartsEmpty)
{
    // A null notify object is refused by returning null, so there is no client to release on this
    // path.
    EXPECT_EQ(nullptr, create_device_file_access(nullptr));
    Notify notify;
    device_file_access* client = create_device_file_access(&notify);
    ASSERT_NE(nullptr, client);
    EXPECT_FALSE(client->is_connected());
    EXPECT_EQ(0u, client->get_last_error().status);
    EXPECT_EQ(0u, client->get_last_error().details);
    Listener listener;
    // The cookie is the listener's own address. This listener was never registered, so the revoke
    // answers 1 instead of finding something to remove.
    EXPECT_EQ(1, client->revoke_change_notification(reinterpret_cast<device_change_cookie>(&listener)));
    // The creator holds the only reference, so AddRef gives 2 and Release returns to 1. A larger
    // count would mean that creation left a reference behind.
    EXPECT_EQ(2u, client->AddRef());
    EXPECT_EQ(1u, client->Release());
    client->disconnect();  // allowed when not connected
    client->Release();
}

TEST(Sha1, KnownDigests)
{
    // The lengths matter for the padding: 0, 3, 56 and 1000000 bytes. At 56 bytes the end mark and
    // the 8-byte length no longer fit in the 64-byte block, so a second block is needed. 1000000
    // is exactly 15625 blocks, so the padding gets a block to itself.
    const struct
    {
        std::string input;
        const char* hex;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases) {
        uint8_t digest[20];
        sha1_digest(c.input.data(), c.input.size(), digest);
        // Forty digits and a terminator. Each sprintf writes two digits and a null that the next
        // one overwrites; the last null lands in hex[40].
        char hex[41];
        for (int i = 0; i < 20; ++i)
            sprintf(hex + 2 * i, "%02x", digest[i]);
        EXPECT_STREQ(c.hex, hex) << c.input.size();
    }
}

TEST_F(ClientTest, PinTexts)
{
    SimDeviceSettings second;
    SimDefaultSettings(&second);
    second.pin = 0x9ABCDEF0;
    lstrcpynW(second.cardFolder, card.c_str(), MAX_PATH);
    ASSERT_NE(0, sim->AttachDevice(second));

    // 0x1234 is 4660 and 0x9abcdef0 is 2596069104, so each device is found by both spellings. A
    // text that yields no usable number is an invalid argument, while a readable number that no
    // attached device carries is DFA_NO_DEVICE.
    const struct
    {
        const wchar_t* pin;
        device_file_access_error result;
    } cases[] = {
        {L"0x1234", DFA_OK},
        {L"4660", DFA_OK},
        {L"0x9abcdef0", DFA_OK},
        {L"2596069104", DFA_OK},     // above 0x7FFFFFFF
        {L"", DFA_OK},               // the first device with a PIN
        {L"4660xyz", DFA_OK},        // read up to the first non-digit
        {L"0x", DFA_INVALID_ARGUMENT},
        {L"0X1234", DFA_INVALID_ARGUMENT},  // decimal: reads as 0
        {L"abc", DFA_INVALID_ARGUMENT},
        {L"0x4321", DFA_NO_DEVICE},
        {L"1", DFA_NO_DEVICE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, client->connect(c.pin, 0)) << testing::PrintToString(std::wstring(c.pin));
        EXPECT_EQ(c.result == DFA_OK, client->is_connected());
        // Needed between cases: after a case that connected, the next connect would return
        // DFA_BUSY whatever its PIN text.
        client->disconnect();
        EXPECT_FALSE(client->is_connected());
    }
}

TEST_F(ClientTest, ConnectWhileConnectedIsBusyAndKeepsTheConnection)
{
    Connect();
    EXPECT_EQ(DFA_BUSY, client->connect(L"0x1234", 0));
    EXPECT_TRUE(client->is_connected());
    std::vector<device_file_object> entries;
    EXPECT_EQ(DFA_OK, client->list_directory(L"/SDCard", &entries));
    // The refused connect must be turned away before it opens a channel, so the count stays at the
    // first connection's one.
    EXPECT_EQ(1u, Counters().channelsOpened);
}

TEST_F(ClientTest, ConnectsFromTwoThreadsAtOnceMakeOneConnection)
{
    // Both threads are let go together, so that both find the client unconnected unless
    // connect admits one caller at a time.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // channelsOpened is a running total over all rounds, so each round compares with its own
        // starting value. channelsOpen, checked at the end, counts those open now.
        const ULONG opened = Counters().channelsOpened;
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        device_file_access_error results[2] = {DFA_OK, DFA_OK};
        auto connecting = [&](int i) {
            // COM is initialized per thread, so each thread enters and leaves it for itself.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            ++ready;
            // Spinning instead of sleeping lets both threads reach connect within moments of each
            // other once go is set.
            while (!go)
                YieldProcessor();
            results[i] = client->connect(L"0x1234", 0);
            CoUninitialize();
        };
        std::thread first(connecting, 0), second(connecting, 1);
        while (ready < 2)
            Sleep(0);
        go = true;
        first.join();
        second.join();
        // Either thread may win, so the results are counted, not compared by position. OK and BUSY
        // give 1 and 1; two admitted callers would give 2 and 0.
        const int ok = (results[0] == DFA_OK) + (results[1] == DFA_OK);
        const int busy = (results[0] == DFA_BUSY) + (results[1] == DFA_BUSY);
        ASSERT_EQ(1, ok) << results[0] << " " << results[1];
        ASSERT_EQ(1, busy);
        ASSERT_TRUE(client->is_connected());
        ASSERT_EQ(opened + 1, Counters().channelsOpened);
        std::vector<device_file_object> entries;
        // The thread that connected has ended by now, so this also checks that the connection does
        // not depend on it.
        ASSERT_EQ(DFA_OK, client->list_directory(L"/SDCard", &entries));
        client->disconnect();
        // Checked without waiting: disconnect must have closed the channel by the time it returns.
        ASSERT_EQ(0u, Counters().channelsOpen);
    }
}

TEST_F(ClientTest, NoDevicesAndManagerFailures)
{
    // The manager still works and merely has no device to offer, so the result is DFA_NO_DEVICE
    // and not DFA_NO_MANAGER.
    sim->RemoveDevice(device);
    EXPECT_EQ(DFA_NO_DEVICE, client->connect(L"", 0));

    SimDeviceSettings s;
    SimDefaultSettings(&s);
    s.pin = 0x1234;
    lstrcpynW(s.cardFolder, card.c_str(), MAX_PATH);
    // The last three cases fail at the device or its channel, so a matching device must be
    // attached for connect to get that far.
    device = sim->AttachDevice(s);

    // The cases follow the order in which connect makes the calls. OpenChannel appears twice
    // because its HRESULT decides the result: VMO_E_CHANNEL_REFUSED is reported as a refusal,
    // E_ACCESSDENIED as a general channel error.
    const struct
    {
        const char* operation;
        HRESULT hr;
        device_file_access_error result;
    } cases[] = {
        {"CreateInstance", E_OUTOFMEMORY, DFA_NO_MANAGER},
        {"IDeviceManager::get_Devices", E_UNEXPECTED, DFA_NO_MANAGER},
        {"IDevices::get_Count", RPC_E_DISCONNECTED, DFA_NO_MANAGER},
        {"IDevice::OpenChannel", VMO_E_CHANNEL_REFUSED, DFA_CHANNEL_REFUSED},
        {"IDevice::OpenChannel", E_ACCESSDENIED, DFA_CHANNEL_ERROR},
        {"IChannel::GetPacketSizes", E_FAIL, DFA_CHANNEL_ERROR},
    };
    for (const auto& c : cases) {
        sim->SetComFailure(c.operation, c.hr, -1);
        EXPECT_EQ(c.result, client->connect(L"0x1234", 0)) << c.operation;
        // Several HRESULTs share one result, such as the three behind DFA_NO_MANAGER, so the exact
        // one must stay readable here.
        EXPECT_EQ(c.hr, client->get_last_hresult()) << c.operation;
        EXPECT_FALSE(client->is_connected());
        // Lifted before the listing, so the result checked there can only be the one remembered
        // from connect. Left in place, it would also stop the next case too early.
        sim->SetComFailure(c.operation, S_OK, 0);
        // Unconnected commands fail at once with why the connection failed.
        std::vector<device_file_object> entries;
        EXPECT_EQ(c.result, client->list_directory(L"/SDCard", &entries)) << c.operation;
    }
    // A good connection clears the last result.
    Connect();
    EXPECT_EQ(S_OK, client->get_last_hresult());
}

TEST_F(ClientTest, FactoryFailureIsNoManager)
{
    class Failing : public device_manager_factory
    {
    public:
        HRESULT create_manager(IDeviceManager** manager) override
        {
            *manager = nullptr;
            return REGDB_E_CLASSNOTREG;
        }
    } failing;
    // The factory is a local passed by address, so the client is released before the test's scope
    // ends.
    device_file_access* other = create_device_file_access(&notify, &failing, ShortTimeouts());
    EXPECT_EQ(DFA_NO_MANAGER, other->connect(L"", 0));
    EXPECT_EQ(REGDB_E_CLASSNOTREG, other->get_last_hresult());
    other->Release();
}

TEST_F(ClientTest, PasswordChallenge)
{
    ASSERT_TRUE(sim->SetPassword(device, L"s\u00E9same", 3));

    // Right at once; the request names the device by its PIN text (decimal here).
    notify.answers = {L"s\u00E9same"};
    Connect();
    client->disconnect();
    ASSERT_EQ(1u, notify.pins.size());
    EXPECT_EQ(L"4660", notify.pins[0]);
    // The pair is the tries allowed, then the tries left. No try has been used at the first
    // question.
    EXPECT_EQ(std::make_pair(3, 3), notify.counts[0]);

    // Wrong, then right.
    notify.pins.clear();
    notify.counts.clear();
    notify.answers = {L"wrong", L"s\u00E9same"};
    Connect();
    client->disconnect();
    ASSERT_EQ(2u, notify.counts.size());
    // One wrong answer takes the tries left from 3 to 2. The successful connection before it cost
    // none.
    EXPECT_EQ(std::make_pair(3, 2), notify.counts[1]);

    // An empty answer is no answer: the device refuses the channel.
    notify.answers = {L""};
    EXPECT_EQ(DFA_CHANNEL_REFUSED, client->connect(L"0x1234", 0));
    EXPECT_EQ(VMO_E_CHANNEL_REFUSED, client->get_last_hresult());
    notify.answers.clear();
    EXPECT_EQ(DFA_CHANNEL_REFUSED, client->connect(L"0x1234", 0));

    // Every try used up: locked, refused without a question.
    notify.answers = {L"a", L"b", L"c"};
    EXPECT_EQ(DFA_CHANNEL_REFUSED, client->connect(L"0x1234", 0));
    // The result is DFA_CHANNEL_REFUSED for an unanswered challenge too, so the lock itself has to
    // be read from the simulator.
    long allowed = 0, left = 0;
    bool locked = false;
    ASSERT_TRUE(sim->GetPasswordState(device, &allowed, &left, &locked));
    EXPECT_TRUE(locked);
    notify.counts.clear();
    // The right password stands ready, so a refusal with no recorded question shows that the lock
    // decided it.
    notify.answers = {L"s\u00E9same"};
    EXPECT_EQ(DFA_CHANNEL_REFUSED, client->connect(L"0x1234", 0));
    EXPECT_TRUE(notify.counts.empty());
}

TEST_F(ClientTest, HighPinIsNamedInHexadecimal)
{
    sim->RemoveDevice(device);
    SimDeviceSettings s;
    SimDefaultSettings(&s);
    s.pin = 0xC0FFEE01;
    lstrcpynW(s.cardFolder, card.c_str(), MAX_PATH);
    device = sim->AttachDevice(s);
    ASSERT_TRUE(sim->SetPassword(device, L"pw", 5));
    notify.answers = {L"pw"};
    // The empty PIN text picks the device, so the name given to the notify object must come from
    // the device and not from the argument.
    ASSERT_EQ(DFA_OK, client->connect(L"", 0));
    ASSERT_EQ(1u, notify.pins.size());
    // Above 0x7FFFFFFF the name is in hexadecimal without a prefix, while 0x1234 is named 4660.
    // Given back to connect, this text would need a 0x in front.
    EXPECT_EQ(L"C0FFEE01", notify.pins[0]);
}

TEST_F(ClientTest, ChallengeFaceAnswersWithoutNotifyOrPassword)
{
    // The callback face itself: QueryInterface and the two challenge forms.
    device_file_access_impl* impl = dynamic_cast<device_file_access_impl*>(client);
    ASSERT_NE(nullptr, impl);
    IUnknown* unknown = nullptr;
    // Each successful QueryInterface adds a reference to the client, so both pointers are released
    // below.
    ASSERT_EQ(S_OK, impl->QueryInterface(IID_IChannelEventsEx, reinterpret_cast<void**>(&unknown)));
    IChannelEvents* events = nullptr;
    EXPECT_EQ(S_OK, unknown->QueryInterface(IID_IChannelEvents, reinterpret_cast<void**>(&events)));
    events->Release();
    // Starts as a non-null value so that the check after the failed query proves the pointer was
    // cleared.
    void* none = &none;
    EXPECT_EQ(E_NOINTERFACE, unknown->QueryInterface(IID_IChannel, &none));
    EXPECT_EQ(nullptr, none);
    unknown->Release();

    BYTE digest[20] = {};
    notify.answers = {L""};
    EXPECT_EQ(E_FAIL, impl->OnChallengeEx(3, 3, digest));
    notify.answers = {L"abc"};
    // This form carries only the tries left, so the notify object is told 0 for the tries allowed,
    // hence the pair (0, 2) below.
    EXPECT_EQ(S_OK, impl->OnChallenge(2, digest));
    uint8_t expected[20];
    // The digest covers three single bytes, without a terminator. Hashing the wide text as it
    // stands would cover six bytes and not match.
    sha1_digest("abc", 3, expected);
    EXPECT_EQ(0, memcmp(expected, digest, 20));
    EXPECT_EQ(std::make_pair(0, 2), notify.counts.back());
}

TEST_F(ClientTest, DisconnectAndReconnect)
{
    for (int i = 0; i < 3; ++i) {
        Connect();
        std::vector<device_file_object> roots;
        EXPECT_EQ(DFA_OK, client->list_directory(L"/", &roots));
        client->disconnect();
        EXPECT_FALSE(client->is_connected());
    }
    EXPECT_EQ(3u, Counters().channelsOpened);
    EXPECT_EQ(0u, Counters().channelsOpen);
}

TEST_F(ClientTest, DeviceRemovalClosesTheConnection)
{
    Connect();
    sim->RemoveDevice(device);
    // The removal reaches the client on another thread, so the test polls for up to 100 times 20
    // ms, two seconds.
    for (int i = 0; i < 100 && client->is_connected(); ++i)
        Sleep(20);
    EXPECT_FALSE(client->is_connected());
    EXPECT_GE(notify.closes.load(), 1);
    std::vector<device_file_object> entries;
    EXPECT_EQ(DFA_CLOSED, client->list_directory(L"/SDCard", &entries));
}

// A connection the device ended is over once the client says so: a connect at once after
// that (the device back) connects, however soon, rather than finding the ending worker busy.
TEST_F(ClientTest, AConnectAsSoonAsTheDeviceEndedTheConnectionConnects)
{
    SimDeviceSettings s;
    SimDefaultSettings(&s);
    s.pin = 0x1234;
    lstrcpynW(s.cardFolder, card.c_str(), MAX_PATH);
    for (int i = 0; i < 20; ++i) {
        Connect();
        sim->RemoveDevice(device);
        // Attached again before the client has noticed the removal, so the connect below cannot
        // fail for want of a device.
        device = sim->AttachDevice(s);
        // Yields instead of sleeping, to leave the loop as soon as is_connected turns false. A
        // sleep would give the ending worker time to finish and hide a DFA_BUSY. The bound keeps a
        // missed close from hanging the test.
        for (int wait = 0; wait < 200000 && client->is_connected(); ++wait)
            SwitchToThread();
        ASSERT_FALSE(client->is_connected());
        ASSERT_EQ(DFA_OK, client->connect(L"0x1234", 0)) << "round " << i;
        client->disconnect();
    }
}

} // namespace
} // namespace clienttest
