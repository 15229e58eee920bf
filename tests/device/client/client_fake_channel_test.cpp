// The client against a scripted channel of our own: the exact packets it writes, and
// what it does with a channel that misreports its reads.
#include "ClientFixture.h"

#include <deque>
#include <functional>

#include "support/Watchdog.h"

namespace clienttest {
namespace {

// Reference counting and the free-threaded marshaler, which lets the global interface
// table hand the object to any thread.
template <class I>
class Fake : public I
{
public:
    // The marshaler is aggregated: this object is its outer unknown, and m_ftm holds the inner
    // one. If creation fails, m_ftm stays null and IMarshal is answered like any other interface.
    Fake() { CoCreateFreeThreadedMarshaler(static_cast<IUnknown*>(this), &m_ftm); }
    // Virtual because Release deletes through this base, and derived fakes such as FakeDevice give
    // up their channel reference in their own destructors.
    virtual ~Fake()
    {
        if (m_ftm)
            m_ftm->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        // Handed to the inner unknown, which returns the marshaler's interface with its reference
        // counted on this object.
        if (iid == IID_IMarshal && m_ftm)
            return m_ftm->QueryInterface(iid, out);
        if (iid == IID_IUnknown || Answers(iid)) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The decremented value is kept in a local because m_refs is gone after the delete and may
        // be changed by another thread before it.
        const LONG left = InterlockedDecrement(&m_refs);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

protected:
    virtual bool Answers(REFIID iid) = 0;

private:
    // Starts at 1 for whoever calls new, so a fresh fake can be handed out through an out
    // parameter without AddRef.
    volatile LONG m_refs = 1;
    IUnknown* m_ftm = nullptr;
};

// A test scripts the device through this class. WritePacket records a packet and runs onWrite on
// the writing thread; that handler may call Deliver, which queues a reply and tells the client,
// and the client then fetches it with ReadPacket.
class FakeChannel : public Fake<IChannelQueue>
{
public:
    HRESULT STDMETHODCALLTYPE GetPacketSizes(USHORT* send, USHORT* receive) override
    {
        *send = sendSize;
        *receive = receiveSize;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Poll(ULONG* state) override
    {
        *state = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadPacket(BYTE* buffer, ULONG size, ULONG* count) override
    {
        // The handler is copied under the lock but run outside it. It may block, as one test's
        // does, and holding the mutex meanwhile would stop Deliver and WritePacket.
        std::function<void()> handler;
        {
            std::lock_guard<std::mutex> guard(lock);
            handler = onRead;
        }
        if (handler)
            handler();
        std::lock_guard<std::mutex> guard(lock);
        // An empty queue is no failure: S_FALSE with a count of 0.
        if (incoming.empty()) {
            *count = 0;
            return S_FALSE;
        }
        // The packet leaves the queue whole, so bytes beyond the caller's buffer are dropped and
        // not kept for the next read.
        const std::string packet = incoming.front();
        incoming.pop_front();
        // The copy is limited to the caller's buffer. overstate is added only to the reported
        // count, so the misreport never writes past the end.
        const ULONG n = packet.size() < size ? static_cast<ULONG>(packet.size()) : size;
        memcpy(buffer, packet.data(), n);
        *count = n + overstate;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE WritePacket(const BYTE* data, ULONG length) override
    {
        const std::string packet(reinterpret_cast<const char*>(data), length);
        std::function<void(const std::string&)> handler;
        {
            // Recorded before the handler runs, so a reply cannot lead to a later packet being
            // listed ahead of this one. The lock is released first because the handler may call
            // Deliver, which takes the same non-recursive mutex.
            std::lock_guard<std::mutex> guard(lock);
            written.push_back(packet);
            handler = onWrite;
        }
        if (handler)
            handler(packet);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPending(ULONG* packets, ULONG* bytes) override
    {
        *packets = 0;
        *bytes = 0;
        return S_OK;
    }

    // Queues one packet from the device and announces it.
    void Deliver(const std::string& packet)
    {
        {
            // The lock ends before the announcement, so the client may read at once, even from
            // within OnDataAvailable.
            std::lock_guard<std::mutex> guard(lock);
            incoming.push_back(packet);
        }
        // Null until OpenChannel has supplied the client's callback; a packet delivered earlier is
        // only queued.
        if (events)
            events->OnDataAvailable();
    }

    // Guards both queues and the copying of the handlers, since reads and writes come from the
    // client's threads while the test looks on.
    std::mutex lock;
    std::deque<std::string> incoming;
    std::vector<std::string> written;
    std::function<void(const std::string&)> onWrite;
    std::function<void()> onRead;  // on the reading thread, before the packet is taken
    IChannelEvents* events = nullptr;  // not owned: the client outlives the test's use
    // The largest packet the client may write. The upload test's 40000 bytes therefore go out as
    // 16000, 16000 and 8000.
    USHORT sendSize = 16000;
    USHORT receiveSize = 4096;
    ULONG overstate = 0;

protected:
    bool Answers(REFIID iid) override { return iid == IID_IChannel || iid == IID_IChannelQueue; }
};

class FakeProperty : public Fake<IDeviceProperty>
{
public:
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* value) override
    {
        // Whichever property is asked for, the value is the integer 1. The device thus has a
        // non-zero PIN, and connect with an empty PIN text finds it.
        value->vt = VT_I4;
        value->lVal = 1;
        return S_OK;
    }

protected:
    bool Answers(REFIID) override { return false; }
};

class FakeProperties : public Fake<IDeviceProperties>
{
public:
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Item(VARIANT, IDeviceProperty** property) override
    {
        *property = new FakeProperty;
        return S_OK;
    }

protected:
    bool Answers(REFIID) override { return false; }
};

class FakeDevice : public Fake<IDevice>
{
public:
    explicit FakeDevice(FakeChannel* channel) : m_channel(channel) { m_channel->AddRef(); }
    ~FakeDevice() override { m_channel->Release(); }
    HRESULT STDMETHODCALLTYPE get_Properties(IDeviceProperties** properties) override
    {
        *properties = new FakeProperties;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenChannel(BSTR, IChannelEvents* events, IChannel** channel) override
    {
        // Each opening returns the same channel and replaces the callback, so after a reconnect
        // the recorded packets and handlers carry on. The reference added next belongs to the
        // caller.
        m_channel->events = events;
        m_channel->AddRef();
        *channel = m_channel;
        return S_OK;
    }

protected:
    bool Answers(REFIID) override { return false; }

private:
    FakeChannel* m_channel;
};

class FakeDevices : public Fake<IDevices>
{
public:
    // Takes no reference of its own: the fixture's reference keeps the channel alive until after
    // the client has been released.
    explicit FakeDevices(FakeChannel* channel) : m_channel(channel) {}
    HRESULT STDMETHODCALLTYPE get_Count(long* count) override
    {
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Item(long, IDevice** device) override
    {
        *device = new FakeDevice(m_channel);
        return S_OK;
    }

protected:
    bool Answers(REFIID) override { return false; }

private:
    FakeChannel* m_channel;
};

class FakeManager : public Fake<IDeviceManager>
{
public:
    explicit FakeManager(FakeChannel* channel) : m_channel(channel) { m_channel->AddRef(); }
    ~FakeManager() override { m_channel->Release(); }
    HRESULT STDMETHODCALLTYPE get_Devices(IDevices** devices) override
    {
        *devices = new FakeDevices(m_channel);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IDeviceManagerEvents*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }

protected:
    bool Answers(REFIID iid) override { return iid == IID_IDeviceManager; }

private:
    FakeChannel* m_channel;
};

class FakeFactory : public device_manager_factory
{
public:
    explicit FakeFactory(FakeChannel* channel) : m_channel(channel) {}
    HRESULT create_manager(IDeviceManager** manager) override
    {
        *manager = new FakeManager(m_channel);
        return S_OK;
    }

private:
    FakeChannel* m_channel;
};

class FakeChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // S_FALSE, for a thread already initialized, counts as success too, and it must equally be
        // matched by CoUninitialize.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_TRUE(initialize_device_file_access());
        channel = new FakeChannel;
        factory = new FakeFactory(channel);
        client = create_device_file_access(&notify, factory, ShortTimeouts());
        folder = TempFolder(L"fake");
    }
    void TearDown() override
    {
        // The order matters: the connection ends and the client goes before the factory and
        // channel it uses, and COM is left last, after every interface has been released.
        client->disconnect();
        client->Release();
        delete factory;
        channel->Release();
        RemoveTree(folder);
        CoUninitialize();
    }

    Notify notify;
    FakeChannel* channel = nullptr;
    FakeFactory* factory = nullptr;
    device_file_access* client = nullptr;
    std::wstring folder;
};

TEST_F(FakeChannelTest, UploadWritesTheHeadThenTheBodyInSendSizedPackets)
{
    // The client lists the roots before it uploads. This reply shows 100000000 bytes with none
    // used, ample for the 40000 to come.
    const std::string roots = "<list><root><name>SDCard</name><totalsize>100000000</totalsize>"
                              "<usedsize>0</usedsize><attrib>N</attrib></root></list>";
    const std::string bytes = Pattern(40000, 9);
    size_t bodyLeft = 0;
    channel->onWrite = [&](const std::string& packet) {
        if (packet.compare(0, 5, "LIST ") == 0) {
            channel->Deliver("DFTP/1.0 200\r\nContent-type: text/xml\r\nContent-length: " +
                             std::to_string(roots.size()) + "\r\n\r\n" + roots);
        } else if (packet.compare(0, 4, "PUT ") == 0) {
            // The head gets no answer, so the client must send the body without waiting for one.
            // The count then runs 40000, 24000, 8000, 0, and the reply goes out only at 0.
            bodyLeft = 40000;
        } else if (bodyLeft > 0) {
            bodyLeft -= packet.size();
            if (bodyLeft == 0)
                channel->Deliver("DFTP/1.0 200\r\n\r\n");
        }
    };
    ASSERT_EQ(DFA_OK, client->connect(L"", 0));
    WriteFileBytes(folder + L"\\up", bytes);
    ASSERT_EQ(DFA_OK, client->put_file(P(folder + L"\\up"), L"/SDCard/a b.bin", nullptr));

    std::lock_guard<std::mutex> guard(channel->lock);
    ASSERT_EQ(5u, channel->written.size());
    EXPECT_EQ("LIST / DFTP/1.0\r\n\r\n", channel->written[0]);
    EXPECT_EQ("PUT /SDCard/a%20b.bin DFTP/1.0\r\nContent-length: 40000\r\n\r\n", channel->written[1]);
    EXPECT_EQ(16000u, channel->written[2].size());
    EXPECT_EQ(16000u, channel->written[3].size());
    EXPECT_EQ(8000u, channel->written[4].size());
    EXPECT_EQ(bytes, channel->written[2] + channel->written[3] + channel->written[4]);
}

TEST_F(FakeChannelTest, OtherRequestsAndTheAcknowledgement)
{
    channel->onWrite = [&](const std::string& packet) {
        // The client's own acknowledgement also passes through here. Answering it would deliver a
        // response that no command is waiting for.
        if (packet.compare(0, 4, "DFTP") != 0)
            channel->Deliver("DFTP/1.0 200\r\n\r\n");
    };
    ASSERT_EQ(DFA_OK, client->connect(L"", 0));
    ASSERT_EQ(DFA_OK, client->create_directory(L"/SDCard/New"));
    // The request line names the destination and the header the source, the reverse of the
    // argument order.
    ASSERT_EQ(DFA_OK, client->move_file(L"/SDCard/a b", L"/SDCard/c"));
    ASSERT_EQ(DFA_OK, client->copy_file(L"/SDCard/c", L"/SDCard/d#"));
    // Given without a leading slash, which the client must add; the # becomes %23 so that it stays
    // part of the path.
    ASSERT_EQ(DFA_OK, client->delete_file(L"SDCard/d#"));
    // No command is running, so the client must acknowledge this notice by itself. The loop below
    // allows it about a second to write the fifth packet.
    channel->Deliver("UPDATE /SDCard/x DFTP/1.0\r\nX: 1\r\n\r\n");
    for (int i = 0; i < 100; ++i) {
        {
            // Held only for the look at the list: kept through the sleep, it would block the
            // WritePacket being waited for.
            std::lock_guard<std::mutex> guard(channel->lock);
            if (channel->written.size() == 5)
                break;
        }
        Sleep(10);
    }
    std::lock_guard<std::mutex> guard(channel->lock);
    const std::vector<std::string> expected = {
        "MKDIR /SDCard/New/ DFTP/1.0\r\n\r\n",
        "MOVE /SDCard/c DFTP/1.0\r\nOriginal-filename: /SDCard/a%20b\r\n\r\n",
        "COPY /SDCard/d%23 DFTP/1.0\r\nOriginal-filename: /SDCard/c\r\n\r\n",
        "DELETE /SDCard/d%23 DFTP/1.0\r\n\r\n",
        "DFTP/1.0 200\r\n\r\n",
    };
    EXPECT_EQ(expected, channel->written);
}

TEST_F(FakeChannelTest, AReadCountBeyondTheBufferIsAChannelError)
{
    channel->onWrite = [&](const std::string&) { channel->Deliver("DFTP/1.0 200\r\n\r\n"); };
    ASSERT_EQ(DFA_OK, client->connect(L"", 0));
    // The reply is 16 bytes long, so the read claims 4112, more than the 4096 the channel gave as
    // its receive size. It is set after connecting so that only the command's read is affected.
    channel->overstate = 4096;  // claims more than the receive buffer holds
    EXPECT_EQ(DFA_CHANNEL_ERROR, client->delete_file(L"/SDCard/a"));
    EXPECT_FALSE(client->is_connected());
}

TEST_F(FakeChannelTest, ACommandThatFindsTheConnectionEndedReturnsUnconnected)
{
    // The device closes while the worker is still inside a read: the next command's
    // request finds the connection ended. When the command returns, the client must say
    // so, and a new connection must start at once.
    HANDLE reading = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Both events are manual-reset: once set they stay set, so a second SetEvent does no harm and
    // a late wait still passes.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> held{false};
    channel->onRead = [&] {
        // exchange returns the old value, so just the first read is held. Later ones, including
        // those of the second connection, pass straight through.
        if (held.exchange(true))
            return;
        SetEvent(reading);
        WaitForSingleObject(release, 20000);
    };
    channel->onWrite = [&](const std::string& packet) {
        if (packet.compare(0, 4, "DFTP") != 0)
            channel->Deliver("DFTP/1.0 200\r\n\r\n");
    };
    ASSERT_EQ(DFA_OK, client->connect(L"", 0));
    // A bare line end is enough to bring the worker into ReadPacket. The wait that follows makes
    // sure it is held there before the close arrives.
    channel->Deliver("\r\n");
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(reading, 10000));
    channel->events->OnClose();

    // The worker is let go only from inside a wait of this thread (such waits dispatch
    // its messages): a command that returns without waiting for the worker finds it
    // still running.
    Runner runner;
    runner.Post([&] { SetEvent(release); });
    testsupport::Watchdog watchdog;
    watchdog.Arm("the command after the close", 20000);
    EXPECT_EQ(DFA_CLOSED, client->delete_file(L"/SDCard/a"));
    // Sampled before the event is set again, because from then on the worker could finish by
    // itself and hide a command that returned too early.
    const bool connected = client->is_connected();
    SetEvent(release);
    EXPECT_FALSE(connected);
    EXPECT_EQ(DFA_OK, client->connect(L"", 0));
    EXPECT_EQ(DFA_OK, client->delete_file(L"/SDCard/a"));
    watchdog.Disarm();
    // The device's close must be reported once, although both the callback and the command came
    // upon it.
    EXPECT_EQ(1, notify.closes.load());
    {
        // Cleared under the lock that ReadPacket copies it under. The client disconnects only in
        // TearDown, when these locals no longer exist and a read could still call the handler.
        std::lock_guard<std::mutex> guard(channel->lock);
        channel->onRead = nullptr;  // it holds this frame's locals
    }
    CloseHandle(reading);
    CloseHandle(release);
}

} // namespace
} // namespace clienttest
