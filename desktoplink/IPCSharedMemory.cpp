/*
 * Moves packets by writing a length word and the serialized bytes into the peer's buffer, setting
 * the peer's send event and waiting for its acknowledgement. At the receiving end Run wakes on
 * that event, copies the packet out, acknowledges it and queues it for Receive. The listening end
 * learns its peer's names from the first packet, the handshake that Connect sends. The receiver
 * thread and the callers share state, queue and peer objects under m_lock, which is released
 * before each wait. Idle means no link: Send and Receive fail in it and Run ends, so Listen or
 * Connect must come first.
 */
#include "desktoplink/IPCSharedMemory.h"

#include <rpc.h>

#include <cstring>
#include <utility>
#include <vector>

#include "common/MemoryBuffer.h"
#include "desktoplink/ConnectString.h"
#include "desktoplink/StringTagPacket.h"

// A local-only GUID is good enough, since both ends of the link run on one machine. Failure gives
// an empty string, which callers must check for or pass to a name check as Init does.
std::string MakeGuidString()
{
    UUID uuid;
    const RPC_STATUS made = UuidCreate(&uuid);
    if (made != RPC_S_OK && made != RPC_S_UUID_LOCAL_ONLY)
        return std::string();
    RPC_CSTR text = nullptr;
    if (UuidToStringA(&uuid, &text) != RPC_S_OK || !text)
        return std::string();
    std::string guid(reinterpret_cast<const char*>(text));
    RpcStringFreeA(&text);
    for (char& c : guid) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return guid;
}

InterProcessCommunication* CreateIPCSharedMemory(int32_t option)
{
    const std::string sendComplete = MakeGuidString();
    const std::string send = MakeGuidString();
    return new IPCSharedMemory(send.c_str(), sendComplete.c_str(), option);
}

IPCSharedMemory::IPCSharedMemory(const char* sendEventName, const char* sendCompleteEventName, int32_t option)
    : m_peerSendEvent(nullptr), m_peerSendCompleteEvent(nullptr), m_state(kIdle), m_valid(true), m_option(option)
{
    Init(sendEventName, sendCompleteEventName, MakeGuidString());
}

IPCSharedMemory::IPCSharedMemory(const char* sendEventName, const char* sendCompleteEventName, int32_t option,
                                 const std::string& bufferName)
    : m_peerSendEvent(nullptr), m_peerSendCompleteEvent(nullptr), m_state(kIdle), m_valid(true), m_option(option)
{
    Init(sendEventName, sendCompleteEventName, bufferName);
}

void IPCSharedMemory::Init(const char* sendEventName, const char* sendCompleteEventName,
                           const std::string& bufferName)
{
    // Made before the names are checked, so that even an invalid object has the event that Receive
    // waits on and Close sets.
    m_messageAvailable.Create(false, false);
    m_sendEventName = sendEventName ? sendEventName : "";
    m_sendCompleteEventName = sendCompleteEventName ? sendCompleteEventName : "";
    m_bufferName = bufferName;
    // Our names go to the peer in the handshake; the peer accepts GUID texts only.
    if (!IsGuidText(m_sendEventName) || !IsGuidText(m_sendCompleteEventName) || !IsGuidText(m_bufferName)) {
        m_valid = false;
        return;
    }
    m_sendEvent.Create(m_sendEventName.c_str(), false, false);
    m_sendCompleteEvent.Create(m_sendCompleteEventName.c_str(), false, false);
    // A name someone already holds is not ours to receive in.
    if (!m_ownBuffer.Create(kIpcBufferBytes, m_bufferName.c_str(), nullptr, 0) || !m_ownBuffer.IsCreated())
        m_valid = false;
}

IPCSharedMemory::~IPCSharedMemory()
{
    // The receiver stops first because Run reads m_ownBuffer and fills the queue, both taken down
    // next. Leaving this to the base destructor would be too late: the members of this class are
    // destroyed before it runs.
    tmpThread::Stop();
    Close();
    m_peerBuffer.Close();
    m_ownBuffer.Close();
}

HandshakeNames IPCSharedMemory::OwnNames() const
{
    HandshakeNames names;
    names.sendBuffer = m_bufferName;
    names.sendEvent = m_sendEventName;
    names.sendCompleteEvent = m_sendCompleteEventName;
    return names;
}

int IPCSharedMemory::GetState()
{
    tmpLockGuard guard(m_lock);
    return m_state;
}

bool IPCSharedMemory::Listen(std::string& connectString)
{
    if (!m_valid)
        return false;
    connectString = EncodeConnectString(OwnNames());
    {
        tmpLockGuard guard(m_lock);
        // Set before the thread starts: Run returns when it finds the state idle, and it takes the
        // first packet as the handshake only while connecting.
        m_state = kConnecting;
    }
    return tmpThread::Start();
}

bool IPCSharedMemory::Connect(const std::string& connectString)
{
    stringtagpacket handshake;
    {
        tmpLockGuard guard(m_lock);
        if (!m_valid || m_state != kIdle)
            return false;
        m_state = kConnecting;
        HandshakeNames peer;
        if (!DecodeConnectString(connectString.data(), connectString.size(), peer) || !OpenPeer(peer)) {
            m_state = kIdle;
            return false;
        }
        BuildHandshakePacket(OwnNames(), handshake);
    }
    // Sent with the lock released, as Send waits for the peer. The receiver starts only after the
    // handshake is taken; a reply that comes sooner leaves m_sendEvent set until Run waits on it.
    if (!Send(handshake)) {
        tmpLockGuard guard(m_lock);
        m_peerBuffer.Close();
        m_state = kIdle;
        return false;
    }
    {
        tmpLockGuard guard(m_lock);
        m_state = kConnected;
    }
    return tmpThread::Start();
}

// Both callers hold m_lock. Creating the mapping under the peer's name either opens the existing
// one or makes a new one, and IsCreated tells which.
bool IPCSharedMemory::OpenPeer(const HandshakeNames& peer)
{
    if (!m_peerBuffer.Create(kIpcBufferBytes, peer.sendBuffer.c_str(), nullptr, 0))
        return false;
    if (m_peerBuffer.IsCreated()) {
        // No peer holds that buffer: nobody would read what we write.
        m_peerBuffer.Close();
        return false;
    }
    // A Connect whose handshake failed leaves its events behind, so they are deleted before new
    // ones take their place.
    delete m_peerSendEvent;
    delete m_peerSendCompleteEvent;
    m_peerSendEvent = new tmpEvent;
    m_peerSendCompleteEvent = new tmpEvent;
    // A missing event is made manual-reset, as the other end of the link does.
    m_peerSendEvent->Create(peer.sendEvent.c_str(), true, false);
    m_peerSendCompleteEvent->Create(peer.sendCompleteEvent.c_str(), true, false);
    return true;
}

bool IPCSharedMemory::Send(const stringtagpacket& packet)
{
    tmpEvent* complete = nullptr;
    {
        tmpLockGuard guard(m_lock);
        if (m_state == kIdle || !m_peerBuffer.IsOpen() || !m_peerSendEvent || !m_peerSendCompleteEvent)
            return false;
        std::vector<uint8_t> bytes;
        packet.Serialize(bytes);
        if (bytes.size() > kIpcMaxPacketBytes) {
            WipeBytes(bytes.data(), bytes.size());
            return false;
        }
        const uint32_t length = static_cast<uint32_t>(bytes.size());
        // Lowest byte first, as Run reassembles it: a packet of 300 bytes (0x12C) gives 2C 01 00
        // 00, and its data follows at offset 4.
        const uint8_t word[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                 static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
        size_t written = 0;
        m_peerBuffer.Write(word, sizeof word, written, 0);
        m_peerBuffer.Write(bytes.data(), bytes.size(), written, 4);
        WipeBytes(bytes.data(), bytes.size());
        // Set only after word and packet are both in the buffer, because the peer starts reading
        // on this event.
        m_peerSendEvent->Set();
        complete = m_peerSendCompleteEvent;
    }
    const bool taken = complete->Wait(kIpcSendTimeoutMs) == 1;
    if (!taken) {
        tmpLockGuard guard(m_lock);
        // The peer may still not have copied the packet. With the state idle, a later Send fails
        // at once instead of overwriting it.
        DropLink();
    }
    return taken;
}

bool IPCSharedMemory::Receive(stringtagpacket& packet, uint32_t timeoutMs)
{
    if (m_messageAvailable.Wait(timeoutMs) == 0)
        return false;
    tmpLockGuard guard(m_lock);
    if (m_state == kIdle || m_queue.empty())
        return false;
    stringtagpacket* oldest = m_queue.front();
    m_queue.pop_front();
    // Each wait consumes the auto-reset signal, and Run sets it only when the queue leaves empty.
    // With two packets queued after one signal, the first Receive must set it again or the second
    // would time out beside a waiting packet.
    if (!m_queue.empty())
        m_messageAvailable.Set();
    packet = std::move(*oldest);
    delete oldest;
    return true;
}

void IPCSharedMemory::Close()
{
    tmpLockGuard guard(m_lock);
    m_state = kIdle;
    m_messageAvailable.Set();
    delete m_peerSendEvent;
    m_peerSendEvent = nullptr;
    delete m_peerSendCompleteEvent;
    m_peerSendCompleteEvent = nullptr;
    DeleteQueue();
}

void IPCSharedMemory::DropLink()
{
    m_state = kIdle;
    // A Receive waiting now would otherwise sit out its whole time-out.
    m_messageAvailable.Set();
}

void IPCSharedMemory::DeleteQueue()
{
    for (stringtagpacket* queued : m_queue)
        delete queued;
    m_queue.clear();
}

uint32_t IPCSharedMemory::GetLastError()
{
    // The leading :: selects the platform function; without it the method would call itself.
    return ::GetLastError();
}

void IPCSharedMemory::Run()
{
    std::vector<uint8_t> block;
    // Reserving the largest accepted length means the later resize never reallocates, so no stale
    // copy of a packet escapes the wipe.
    block.reserve(kIpcMaxPacketBytes);
    for (;;) {
        tmpEvent* events[2] = {&m_stopEvent, &m_sendEvent};
        if (tmpWaitForObjects(2, events, INFINITE, false) != 2)
            return;
        // The peer writes this word: read it once, unsigned, and use only that copy.
        volatile unsigned char* view = m_ownBuffer.View();
        const uint32_t length = static_cast<uint32_t>(view[0]) | (static_cast<uint32_t>(view[1]) << 8) |
                                (static_cast<uint32_t>(view[2]) << 16) | (static_cast<uint32_t>(view[3]) << 24);

        tmpLockGuard guard(m_lock);
        if (m_state == kIdle)
            return;
        if (length > kIpcMaxPacketBytes) {
            // Not copied and not acknowledged: the peer's Send times out.
            DropLink();
            return;
        }
        block.resize(length);
        size_t read = 0;
        if (length > 0)
            m_ownBuffer.Read(block.data(), length, read, 4);
        // Once this is set the peer may overwrite the buffer, so it comes after the copy and all
        // later work uses block. It confirms the copy only: a packet that then fails to parse was
        // still reported as taken to the sender.
        m_sendCompleteEvent.Set();
        stringtagpacket* packet = new stringtagpacket;
        const bool parsed = packet->Parse(block.data(), block.size());
        WipeBytes(block.data(), block.size());
        if (!parsed) {
            delete packet;
            DropLink();
            return;
        }
        // After Listen the first packet must carry the peer's names. It is consumed here and never
        // reaches Receive.
        if (m_state == kConnecting) {
            HandshakeNames peer;
            if (HandshakeNamesFromPacket(*packet, peer) && OpenPeer(peer))
                m_state = kConnected;
            else
                DropLink();
            delete packet;
            continue;
        }
        m_queue.push_back(packet);
        if (m_queue.size() == 1)
            m_messageAvailable.Set();
    }
}
