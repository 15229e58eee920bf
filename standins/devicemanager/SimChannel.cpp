/*
 * Plays the device's end of a packet channel and the object through which the PC uses it.
 * OpenChannel checks name, device state and password, wraps a new Session in a Channel and starts
 * the session's thread. WritePacket fills m_in; Run takes packets from there and feeds them to
 * m_service, whose answers come back through Write, EndMessage or WriteRaw to Emit, which fills
 * m_out for ReadPacket. A session's queues and flags are under m_lock, the device's shared state
 * under the World lock. The two are taken one after the other, not nested, and callbacks to the PC
 * run with neither held.
 */
#include "standins/devicemanager/SimChannel.h"

#include <algorithm>

#include "standins/devicemanager/CardPaths.h"
#include "standins/devicemanager/SimCom.h"

namespace sim {

namespace {

// Answers the PC may leave unread before the device waits for it to catch up; once
// waiting, the device goes on only when the PC has read the window down to the low mark,
// so that it refills in bursts and not one packet per packet read.
const ULONG kOutLimit = 4u << 20;
// With these numbers a device that finds 4 MiB unread stops sending and resumes once 2 MiB or less
// is left.
const ULONG kOutLowMark = kOutLimit / 2;
// The PC's packets the device's endpoint holds before WritePacket waits for room (a real
// endpoint pushes back too); above the 1 MiB at which the client's upload pauses, so that
// pacing, not this bound, governs a well-behaved writer.
const ULONG kInLimit = 2u << 20;
const ULONG kInLowMark = kInLimit / 2;

// The PC's acknowledgement of a notice: one packet of exactly these bytes.
const char kAcknowledgement[] = "DFTP/1.0 200\r\n\r\n";

// The PC's handle on a Session. It shares ownership with the device thread, so the session
// outlives whichever of the two ends first. Calls that consult World::Fault do so before checking
// arguments or touching the session, so an injected failure leaves the queues unchanged.
class Channel : public IChannelQueue, public ComBase
{
public:
    explicit Channel(const std::shared_ptr<Session>& session) : m_session(session) {}
    // ClosedByPc joins the device thread, so the last Release normally blocks until Run has
    // finished its clean-up.
    ~Channel() override { m_session->ClosedByPc(); }

    void* Find(REFIID iid) override
    {
        // One pointer serves all three identifiers, because IChannelQueue derives from IChannel.
        if (iid == IID_IUnknown || iid == IID_IChannel || iid == IID_IChannelQueue)
            return static_cast<IChannelQueue*>(this);
        return nullptr;
    }
    SIM_IUNKNOWN()

    HRESULT STDMETHODCALLTYPE GetPacketSizes(USHORT* sendSize, USHORT* receiveSize) override
    {
        HRESULT hr = World::Get().Fault("IChannel::GetPacketSizes");
        if (FAILED(hr))
            return hr;
        if (!sendSize || !receiveSize)
            return E_POINTER;
        *sendSize = m_session->SendSize();
        *receiveSize = m_session->ReceiveSize();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Poll(ULONG* state) override
    {
        HRESULT hr = World::Get().Fault("IChannel::Poll");
        if (FAILED(hr))
            return hr;
        // The state is a count of unread packets, not of bytes; a null pointer is accepted and
        // simply gets nothing.
        if (state)
            *state = m_session->Readable();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadPacket(BYTE* buffer, ULONG size, ULONG* count) override
    {
        HRESULT hr = World::Get().Fault("IChannel::ReadPacket");
        if (FAILED(hr))
            return hr;
        return m_session->ReadPacket(buffer, size, count);
    }
    HRESULT STDMETHODCALLTYPE WritePacket(const BYTE* data, ULONG length) override
    {
        HRESULT hr = World::Get().Fault("IChannel::WritePacket");
        if (FAILED(hr))
            return hr;
        return m_session->WritePacket(data, length);
    }
    HRESULT STDMETHODCALLTYPE GetPending(ULONG* packets, ULONG* bytes) override
    {
        HRESULT hr = World::Get().Fault("IChannelQueue::GetPending");
        if (FAILED(hr))
            return hr;
        if (!packets || !bytes)
            return E_POINTER;
        m_session->Pending(packets, bytes);
        return S_OK;
    }

private:
    std::shared_ptr<Session> m_session;
};

// An empty knob matches no verb, so a setting left blank has no effect; otherwise the comparison
// is exact and case-sensitive.
bool SameVerb(const char* knob, const std::string& verb)
{
    return knob[0] && verb == knob;
}

} // namespace

IChannelQueue* NewChannelObject(const std::shared_ptr<Session>& session)
{
    return Make<Channel>(session);
}

// Takes its own reference on the callback object, which Run gives back when it ends. No thread
// runs yet: shared_from_this works only once a shared_ptr owns the object, so starting is left to
// Start.
Session::Session(const std::shared_ptr<DeviceState>& device, IChannelEvents* events, USHORT sendSize,
                 USHORT receiveSize)
    : m_device(device), m_events(events), m_sendSize(sendSize), m_receiveSize(receiveSize), m_service(this)
{
    m_events->AddRef();
    InterlockedIncrement(&g_liveObjects);
}

Session::~Session()
{
    // Destroying a joinable std::thread terminates the process. Joining is no option here, since
    // the last reference may be the one held by the thread's own lambda.
    if (m_thread.joinable())
        m_thread.detach();
    // Still set only if Run never reached its clean-up, which takes the pointer out of the member.
    if (m_events)
        m_events->Release();
    InterlockedDecrement(&g_liveObjects);
}

void Session::Start()
{
    // The lambda's copy keeps the session alive for as long as Run executes, even after the PC has
    // released its Channel.
    std::shared_ptr<Session> self = shared_from_this();
    m_thread = std::thread([self]() { self->Run(); });
}

// The device thread's loop. Each pass handles one thing: a close first, then a notice, then one
// packet from the PC. Since m_service.OnPacket also runs here, a notice cannot land in the middle
// of an answer it is writing. Leaving the loop by any break leads to the clean-up below.
void Session::Run()
{
    // The channel's callbacks come from a thread of the multithreaded apartment.
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (;;) {
        // The lock is taken afresh in each pass and dropped before calling the service or the PC,
        // because both can come back to methods that lock m_lock, and std::mutex is not recursive.
        std::unique_lock<std::mutex> hold(m_lock);
        // No notice goes out while an upload's body comes in: its acknowledgement would
        // arrive among the body's packets.
        m_wake.wait(hold, [this]() {
            // A stalled or closed session sleeps here whatever is queued, until the PC lets go of
            // the channel or a close is requested.
            return m_pcClosed || m_closeRequested ||
                   (!m_stalled && !m_closed && (!m_in.empty() || (!m_notices.empty() && !m_service.Receiving())));
        });
        if (m_pcClosed || m_closed)
            break;
        if (m_closeRequested) {
            hold.unlock();
            CloseNow();
            break;
        }
        // Counting the notice as outstanding lets Acknowledged tell an expected acknowledgement
        // from a stray one.
        if (!m_notices.empty() && !m_service.Receiving()) {
            std::string notice = m_notices.front();
            m_notices.pop_front();
            ++m_outstandingNotices;
            hold.unlock();
            {
                std::lock_guard<std::recursive_mutex> world(World::Get().lock);
                ++m_device->counters.noticesSent;
            }
            Write(notice.data(), notice.size());
            EndMessage();
            continue;
        }
        // Only the size is read here; the packet stays at the front of m_in during the delay, so
        // GetPending still reports it. Writers append at the back and only this thread removes, so
        // the front is the same packet afterwards.
        size_t size = m_in.front().size();
        hold.unlock();
        // The packet counts as pending until the link has carried it.
        LinkDelay(size);
        hold.lock();
        if (m_pcClosed || m_in.empty())
            break;
        std::vector<BYTE> packet;
        packet.swap(m_in.front());
        m_in.pop_front();
        m_inBytes -= (ULONG)packet.size();
        // A writer blocked near 2 MiB is woken only at 1 MiB or less, not after each packet taken.
        if (m_writerWaiting && m_inBytes <= kInLowMark)
            m_room.notify_all();
        // A notice sent just before an upload began is acknowledged among its body packets:
        // that packet is the acknowledgement, not part of the file.
        bool acknowledgement = m_service.Receiving() && m_outstandingNotices > 0 &&
                               packet.size() == sizeof(kAcknowledgement) - 1 &&
                               memcmp(packet.data(), kAcknowledgement, packet.size()) == 0;
        hold.unlock();
        if (acknowledgement)
            Acknowledged(true);
        else
            m_service.OnPacket(packet.data(), packet.size());
    }
    m_service.Abort();  // an unfinished upload goes with its temporary file
    // The pointer is taken out under the lock but released outside it, as the release may run the
    // PC's code. Setting m_closed makes later writes fail, and reads too once m_out is empty.
    IChannelEvents* events = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        events = m_events;
        m_events = nullptr;
        m_closed = true;
        m_room.notify_all();
    }
    {
        std::lock_guard<std::recursive_mutex> world(World::Get().lock);
        if (m_device->counters.channelsOpen)
            --m_device->counters.channelsOpen;
    }
    if (events)
        events->Release();
    // Only a successful CoInitializeEx may be balanced, and only after the callback object has
    // been released on this thread.
    if (SUCCEEDED(com))
        CoUninitialize();
}

// Queues one packet of 1 to m_sendSize bytes for the device thread, blocking the caller while the
// endpoint is full. S_OK means queued, not processed.
HRESULT Session::WritePacket(const BYTE* data, ULONG length)
{
    if (!data)
        return E_POINTER;
    if (length == 0 || length > m_sendSize)
        return E_INVALIDARG;
    std::unique_lock<std::mutex> hold(m_lock);
    // With 2,096,000 bytes held, a packet of 4,096 would make 2,100,096, above the limit of
    // 2,097,152, so the writer waits until at most 1,048,576 are left.
    if (m_inBytes + length > kInLimit && !m_closed && !m_closing && !m_closeRequested && !m_pcClosed && !m_stalled) {
        m_writerWaiting = true;
        // A stalled device takes nothing: the writer is not held then (its own time-out
        // must see the stall).
        m_room.wait(hold, [this]() {
            return m_closed || m_closing || m_closeRequested || m_pcClosed || m_stalled || m_inBytes <= kInLowMark;
        });
        m_writerWaiting = false;
    }
    // Tested after the wait because a close also wakes the writer, and its packet must then be
    // refused.
    if (m_closed || m_closing || m_closeRequested || m_pcClosed)
        return HRESULT_FROM_WIN32(ERROR_PIPE_NOT_CONNECTED);
    m_in.emplace_back(data, data + length);
    m_inBytes += length;
    m_wake.notify_all();
    return S_OK;
}

HRESULT Session::ReadPacket(BYTE* buffer, ULONG size, ULONG* count)
{
    if (!buffer || !count)
        return E_POINTER;
    *count = 0;
    std::lock_guard<std::mutex> hold(m_lock);
    // Packets queued before a close remain readable; the error appears only when none is left. An
    // open channel with nothing to read gives S_FALSE and a count of 0.
    if (m_out.empty())
        return m_closed ? HRESULT_FROM_WIN32(ERROR_PIPE_NOT_CONNECTED) : S_FALSE;
    // The packet stays at the front, so the PC can retry with a larger buffer and lose nothing.
    if (m_out.front().size() > size)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    // This is a reference into the queue, so the copy and the byte count must be done before
    // pop_front destroys the packet.
    std::vector<BYTE>& packet = m_out.front();
    memcpy(buffer, packet.data(), packet.size());
    *count = (ULONG)packet.size();
    m_outBytes -= (ULONG)packet.size();
    m_out.pop_front();
    if (m_senderWaiting && m_outBytes <= kOutLowMark)
        m_wake.notify_all();
    return S_OK;
}

void Session::Pending(ULONG* packets, ULONG* bytes)
{
    std::lock_guard<std::mutex> hold(m_lock);
    *packets = (ULONG)m_in.size();
    *bytes = m_inBytes;
}

ULONG Session::Readable()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return (ULONG)m_out.size();
}

// Sets the flag that ends the waits in Run, Emit and WritePacket, then waits for the thread. The
// lock's scope ends before the join, because Run needs m_lock to finish and would otherwise
// deadlock.
void Session::ClosedByPc()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_pcClosed = true;
        m_wake.notify_all();
        m_room.notify_all();
    }
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();  // released from inside a callback: the thread ends by itself
    else
        m_thread.join();
}

// Only raises the flag, so it can be called from any thread. m_wake reaches Run, or Emit waiting
// for the PC to read, and m_room reaches a blocked writer; Run then calls CloseNow.
void Session::CloseFromDevice()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_closeRequested = true;
    m_wake.notify_all();
    m_room.notify_all();
}

void Session::QueueNotice(const std::string& message)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_closed || m_closing || m_pcClosed)
        return;
    m_notices.push_back(message);
    m_wake.notify_all();
}

// Closes in two steps. m_closing stops writes and new packets at once, while ReadPacket looks only
// at m_closed and so does not fail until OnClose has returned. The early return on either flag
// keeps OnClose from being sent twice.
void Session::CloseNow()
{
    IChannelEvents* events = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_closed || m_closing)
            return;
        m_closing = true;
        events = m_events;
        if (events)
            events->AddRef();
        m_wake.notify_all();
        m_room.notify_all();
    }
    // The PC hears of the close before its reads fail, so that a read cut short by the
    // close reports the close rather than a bare channel error.
    if (events) {
        events->OnClose();
        events->Release();
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_closed = true;
    m_wake.notify_all();
}

// Charges bytes against linkRate, in bytes per second, for both directions. Sleep counts whole
// milliseconds, so the remainder is carried over: at 1,000,000 bytes per second, 1,500 bytes cost
// 1,500 µs, of which 1 ms is slept and 500 µs kept for the next packet. A rate of 0 means no
// delay.
void Session::LinkDelay(size_t bytes)
{
    SimDeviceSettings s;
    Settings(&s);
    if (!s.linkRate)
        return;
    m_linkDebtUs += (ULONGLONG)bytes * 1000000ull / s.linkRate;
    if (m_linkDebtUs >= 1000) {
        Sleep((DWORD)(m_linkDebtUs / 1000));
        m_linkDebtUs %= 1000;
    }
}

// Hands out a copy made under the World lock, so callers work on one consistent set of values even
// if the settings change meanwhile.
void Session::Settings(SimDeviceSettings* settings)
{
    std::lock_guard<std::recursive_mutex> world(World::Get().lock);
    *settings = m_device->settings;
}

bool Session::TakeFault(const std::string& verb, ULONG* status, ULONG* details)
{
    std::lock_guard<std::recursive_mutex> world(World::Get().lock);
    // The entry is read and left in place, so it applies to later requests with the same verb too.
    auto it = m_device->faults.find(verb);
    if (it == m_device->faults.end())
        return false;
    *status = it->second.first;
    *details = it->second.second;
    return true;
}

bool Session::TakeRaw(std::string* bytes, ULONG* packetSize)
{
    std::lock_guard<std::recursive_mutex> world(World::Get().lock);
    if (!m_device->rawArmed)
        return false;
    // Raw bytes serve one answer: disarming them here makes the next call return false until they
    // are armed again. The clear discards whatever the caller's string held before the swap.
    m_device->rawArmed = false;
    bytes->swap(m_device->raw);
    m_device->raw.clear();
    *packetSize = m_device->rawPacketSize;
    return true;
}

// Cuts a message into packets of m_receiveSize, gathering successive calls in m_packet. With a
// size of 4,096, a message of 10,000 bytes sends two full packets and keeps 1,808 bytes for
// EndMessage. A full packet is emitted at once, so there is room for at least one byte on each
// turn and the loop advances.
void Session::Write(const char* data, size_t length)
{
    while (length > 0 && !Stopped()) {
        size_t take = std::min(length, (size_t)m_receiveSize - m_packet.size());
        m_packet.append(data, take);
        data += take;
        length -= take;
        if (m_packet.size() == m_receiveSize) {
            Emit(m_packet.data(), m_packet.size());
            m_packet.clear();
        }
    }
}

void Session::EndMessage()
{
    // A message that ended exactly on a packet boundary has nothing left over, and no empty packet
    // is sent for it.
    if (!m_packet.empty())
        Emit(m_packet.data(), m_packet.size());
    m_packet.clear();
}

void Session::WriteRaw(const std::string& bytes, ULONG packetSize)
{
    // Bypasses m_packet, so the pieces may have sizes that Write would not produce: 10 bytes with
    // a packetSize of 4 go out as 4, 4 and 2. Zero falls back to the channel's own size.
    size_t size = packetSize ? packetSize : m_receiveSize;
    for (size_t at = 0; at < bytes.size() && !Stopped(); at += size)
        Emit(bytes.data() + at, std::min(size, bytes.size() - at));
}

void Session::Emit(const char* data, size_t length)
{
    if (Stopped())
        return;
    LinkDelay(length);
    IChannelEvents* events = nullptr;
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // The test comes before the packet is added, so m_outBytes can pass the limit by up to one
        // packet.
        if (m_outBytes >= kOutLimit) {
            m_senderWaiting = true;
            m_wake.wait(hold, [this]() {
                return m_pcClosed || m_closeRequested || m_closing || m_closed || m_outBytes <= kOutLowMark;
            });
            m_senderWaiting = false;
        }
        if (m_pcClosed || m_closed || m_closing)
            return;
        m_out.emplace_back(data, data + length);
        m_outBytes += (ULONG)length;
        ++m_packetsSent;
        // The extra reference keeps the callback object alive outside the lock. OnDataAvailable
        // must run unlocked, since the PC may call ReadPacket from inside it.
        events = m_events;
        events->AddRef();
    }
    events->OnDataAvailable();
    events->Release();

    SimDeviceSettings s;
    Settings(&s);
    // Tested after the packet is queued and announced: with dropAfterPackets at 3, the third
    // packet can still be read and the channel then closes. Zero turns either knob off, and a drop
    // wins over a stall.
    if (s.dropAfterPackets && m_packetsSent >= s.dropAfterPackets)
        CloseNow();
    else if (s.stallAfterPackets && m_packetsSent >= s.stallAfterPackets) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stalled = true;
        m_room.notify_all();
    }
}

void Session::Changed(const std::wstring& devicePath)
{
    SimDeviceSettings s;
    Settings(&s);
    std::string bytes;
    if (!s.sendNotices || !WideToAnsi(devicePath, &bytes))
        return;
    std::string notice = "UPDATE " + EscapePath(bytes) + " DFTP/1.0\r\n\r\n";
    // Strong references are collected under the World lock and used after it is released, so no
    // session's m_lock is taken while it is held. The list covers all live sessions of the device,
    // this one included.
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard<std::recursive_mutex> world(World::Get().lock);
        for (auto& weak : m_device->sessions)
            if (auto session = weak.lock())
                sessions.push_back(session);
    }
    for (auto& session : sessions)
        session->QueueNotice(notice);
}

// An inexact acknowledgement, or an exact one with no notice outstanding, counts as bad and leaves
// the outstanding count alone.
void Session::Acknowledged(bool exact)
{
    bool expected = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (exact && m_outstandingNotices > 0) {
            --m_outstandingNotices;
            expected = true;
        }
    }
    std::lock_guard<std::recursive_mutex> world(World::Get().lock);
    if (expected)
        ++m_device->counters.acksReceived;
    else
        ++m_device->counters.badAcks;
}

void Session::CountRequest()
{
    std::lock_guard<std::recursive_mutex> world(World::Get().lock);
    ++m_device->counters.requests;
}

// Returns true when the verb is dropped, stalled or abandoned at the gate, and false when it
// should be handled as usual.
bool Session::InterceptVerb(const std::string& verb)
{
    SimDeviceSettings s;
    Settings(&s);
    if (SameVerb(s.dropAtVerb, verb)) {
        CloseNow();
        return true;
    }
    if (SameVerb(s.stallAtVerb, verb)) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stalled = true;
        m_room.notify_all();
        return true;
    }
    if (verb == "GET" || verb == "PUT") {
        // The gate is copied out so that the World lock is not held while a transfer waits in
        // Pass; Stopped tells Pass when to give up.
        std::shared_ptr<TransferGate> gate;
        {
            std::lock_guard<std::recursive_mutex> world(World::Get().lock);
            gate = m_device->gate;
        }
        // A transfer held at the gate is left unanswered when the channel closes meanwhile.
        if (gate && !gate->Pass([this]() { return Stopped(); }))
            return true;
    }
    return false;
}

void Session::Drop()
{
    CloseNow();
}

// Takes m_lock itself, so it must not be called with that lock held. A stall counts as stopped
// too, which ends the loops in Write and WriteRaw.
bool Session::Stopped()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_closed || m_closing || m_pcClosed || m_stalled || m_closeRequested;
}

HRESULT OpenChannel(const std::shared_ptr<DeviceState>& device, BSTR name, IChannelEvents* events, IChannel** channel)
{
    if (!channel)
        return E_POINTER;
    *channel = nullptr;
    World& world = World::Get();
    HRESULT hr = world.Fault("IDevice::OpenChannel");
    if (FAILED(hr))
        return hr;
    if (!events)
        return E_POINTER;
    if (!name || wcscmp(name, VMO_DFTP_CHANNEL_NAME) != 0)
        return VMO_E_CHANNEL_REFUSED;

    USHORT sendSize = 0, receiveSize = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(world.lock);
        if (!device->attached)
            return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
        if (device->locked)
            return VMO_E_CHANNEL_REFUSED;
        sendSize = device->settings.sendSize;
        receiveSize = device->settings.receiveSize;
    }
    // A receive size of 0 would leave Write with no room in a packet, and its loop would never
    // advance.
    if (sendSize == 0 || receiveSize == 0)
        return E_UNEXPECTED;

    // A device with a password challenges before it opens the channel, on the opener's
    // thread; each wrong digest costs a try, and the last one locks the device.
    IChannelEventsEx* eventsEx = nullptr;
    if (FAILED(events->QueryInterface(IID_IChannelEventsEx, reinterpret_cast<void**>(&eventsEx))))
        eventsEx = nullptr;
    // The password state is read again in each round because the lock is released during the
    // callback. With three tries allowed and left, wrong digests take the count to 2, 1 and 0, and
    // the third locks the device; a match restores the full count.
    for (;;) {
        long allowed = 0, left = 0;
        BYTE expected[20];
        {
            std::lock_guard<std::recursive_mutex> hold(world.lock);
            if (!device->hasPassword)
                break;
            allowed = device->triesAllowed;
            left = device->triesLeft;
            memcpy(expected, device->digest, sizeof(expected));
            ++device->counters.challenges;
        }
        BYTE answer[20] = {};
        HRESULT answered = eventsEx ? eventsEx->OnChallengeEx(allowed, left, answer) : events->OnChallenge(left, answer);
        bool match = SUCCEEDED(answered) && memcmp(answer, expected, sizeof(answer)) == 0;
        // SecureZeroMemory is used because a compiler may drop a plain memset on buffers that are
        // not read again.
        SecureZeroMemory(answer, sizeof(answer));
        SecureZeroMemory(expected, sizeof(expected));
        // A callback that fails ends the opening without costing a try.
        if (FAILED(answered)) {
            if (eventsEx)
                eventsEx->Release();
            return VMO_E_CHANNEL_REFUSED;
        }
        std::lock_guard<std::recursive_mutex> hold(world.lock);
        if (match) {
            device->triesLeft = device->triesAllowed;
            break;
        }
        if (device->triesLeft > 0)
            --device->triesLeft;
        if (device->triesLeft == 0) {
            device->locked = true;
            if (eventsEx)
                eventsEx->Release();
            return VMO_E_CHANNEL_REFUSED;
        }
    }
    if (eventsEx)
        eventsEx->Release();

    std::shared_ptr<Session> session;
    try {
        session = std::make_shared<Session>(device, events, sendSize, receiveSize);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    IChannelQueue* object = NewChannelObject(session);
    if (!object)
        return E_OUTOFMEMORY;
    {
        std::lock_guard<std::recursive_mutex> hold(world.lock);
        // The list holds weak pointers, so it does not keep closed channels alive; expired ones
        // are swept out at each opening.
        auto& list = device->sessions;
        list.erase(std::remove_if(list.begin(), list.end(), [](const std::weak_ptr<Session>& w) { return w.expired(); }),
                   list.end());
        list.push_back(session);
        ++device->counters.channelsOpened;
        ++device->counters.channelsOpen;
    }
    // Started only after channelsOpen has been raised, because Run lowers that count when it ends
    // and could otherwise do so first.
    session->Start();
    *channel = object;
    return S_OK;
}

} // namespace sim
