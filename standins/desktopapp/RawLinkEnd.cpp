/*
 * Two processes exchange packets through named shared memory, one buffer per direction, each with
 * a send event and a completion event. Listen creates this side's three objects and puts their
 * names in the connect string. AcceptPeer then takes the first packet from the own buffer as the
 * handshake and opens the peer's objects by the names in it. Only after that can Send and WriteRaw
 * work, since they write into the peer's view, while Receive needs only Listen. Close releases
 * both sets.
 */
#include "standins/desktopapp/RawLinkEnd.h"

#include "desktoplink/ConnectString.h"
#include "desktoplink/InterProcessCommunication.h"
#include "desktoplink/StringTagPacket.h"

namespace {

const DWORD kSendTimeoutMs = 5000;

void CloseHandleOf(HANDLE& handle)
{
    if (handle)
        CloseHandle(handle);
    // Nulling the handle lets Close run again, as the destructor does after an explicit Close,
    // without closing it twice.
    handle = nullptr;
}

void Unmap(unsigned char*& view)
{
    if (view)
        UnmapViewOfFile(view);
    view = nullptr;
}

} // namespace

RawLinkEnd::~RawLinkEnd()
{
    Close();
}

void RawLinkEnd::Close()
{
    Unmap(m_peerView);
    CloseHandleOf(m_peerMapping);
    CloseHandleOf(m_peerSend);
    CloseHandleOf(m_peerSendComplete);
    Unmap(m_ownView);
    CloseHandleOf(m_ownMapping);
    CloseHandleOf(m_ownSend);
    CloseHandleOf(m_ownSendComplete);
}

bool RawLinkEnd::Listen(std::string& connectString)
{
    HandshakeNames names;
    names.sendBuffer = MakeGuidString();
    names.sendEvent = MakeGuidString();
    names.sendCompleteEvent = MakeGuidString();
    if (names.sendBuffer.empty() || names.sendEvent.empty() || names.sendCompleteEvent.empty())
        return false;
    m_ownMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(kLinkBufferBytes), names.sendBuffer.c_str());
    // Creating a mapping under a name in use still returns a handle, to the existing object, so
    // only the last error reveals the clash.
    if (!m_ownMapping || GetLastError() == ERROR_ALREADY_EXISTS)
        return false;
    m_ownView = static_cast<unsigned char*>(MapViewOfFile(m_ownMapping, FILE_MAP_ALL_ACCESS, 0, 0, kLinkBufferBytes));
    // Both events reset themselves and start unsignalled, so each signal releases one wait.
    m_ownSend = CreateEventA(nullptr, FALSE, FALSE, names.sendEvent.c_str());
    m_ownSendComplete = CreateEventA(nullptr, FALSE, FALSE, names.sendCompleteEvent.c_str());
    if (!m_ownView || !m_ownSend || !m_ownSendComplete)
        return false;
    connectString = EncodeConnectString(names);
    return true;
}

bool RawLinkEnd::Receive(stringtagpacket& packet, DWORD timeoutMs)
{
    if (!m_ownView || WaitForSingleObject(m_ownSend, timeoutMs) != WAIT_OBJECT_0)
        return false;
    // The length word is little-endian: bytes 10 01 00 00 (hex) give 0x110, or 272.
    const uint32_t length = static_cast<uint32_t>(m_ownView[0]) | (static_cast<uint32_t>(m_ownView[1]) << 8) |
                            (static_cast<uint32_t>(m_ownView[2]) << 16) | (static_cast<uint32_t>(m_ownView[3]) << 24);
    // The peer supplies this length, so it is bounded to 10236 before the copy reads past the
    // view's end.
    if (length > kLinkMaxPacketBytes)
        return false;
    std::vector<uint8_t> bytes(m_ownView + 4, m_ownView + 4 + length);
    // The completion is signalled once the bytes are copied out, even if they then fail to parse,
    // because the peer may reuse the buffer from here on.
    SetEvent(m_ownSendComplete);
    return packet.Parse(bytes.data(), bytes.size());
}

bool RawLinkEnd::AcceptPeer(DWORD timeoutMs)
{
    stringtagpacket handshake;
    HandshakeNames peer;
    if (!Receive(handshake, timeoutMs) || !HandshakeNamesFromPacket(handshake, peer))
        return false;
    m_peerMapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, peer.sendBuffer.c_str());
    if (!m_peerMapping)
        return false;
    m_peerView = static_cast<unsigned char*>(MapViewOfFile(m_peerMapping, FILE_MAP_ALL_ACCESS, 0, 0, kLinkBufferBytes));
    m_peerSend = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, peer.sendEvent.c_str());
    m_peerSendComplete = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, peer.sendCompleteEvent.c_str());
    return m_peerView && m_peerSend && m_peerSendComplete;
}

bool RawLinkEnd::WriteRaw(uint32_t lengthWord, const std::vector<uint8_t>& bytes)
{
    // Only the byte count is bounded; the length word goes out as given and may disagree with it.
    if (!m_peerView || bytes.size() > kLinkMaxPacketBytes)
        return false;
    for (int i = 0; i < 4; ++i)
        m_peerView[i] = static_cast<unsigned char>(lengthWord >> (8 * i));
    if (!bytes.empty())
        memcpy(m_peerView + 4, bytes.data(), bytes.size());
    // The event is set last, so that the reader it wakes finds the length and bytes in place.
    return SetEvent(m_peerSend) != FALSE;
}

bool RawLinkEnd::Send(const stringtagpacket& packet)
{
    std::vector<uint8_t> bytes;
    packet.Serialize(bytes);
    if (bytes.size() > kLinkMaxPacketBytes)
        return false;
    // A completion left over from an earlier packet, for instance one that timed out, would
    // otherwise end the wait below at once.
    ResetEvent(m_peerSendComplete);
    return WriteRaw(static_cast<uint32_t>(bytes.size()), bytes) &&
           WaitForSingleObject(m_peerSendComplete, kSendTimeoutMs) == WAIT_OBJECT_0;
}
