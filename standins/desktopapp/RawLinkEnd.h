// The desktop application's own end of the desktop link, written from the wire format
// alone: one receive buffer and two events of its own, the peer's opened from the peer's
// handshake. Raw access lets the stand-in also write what a faulty peer would.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

class stringtagpacket;

class RawLinkEnd
{
public:
    RawLinkEnd() = default;
    ~RawLinkEnd();

    // Makes the own buffer and events; the connect string names them.
    bool Listen(std::string& connectString);
    // Waits for the peer's handshake and opens the peer's buffer and events.
    bool AcceptPeer(DWORD timeoutMs);
    // The next packet the peer writes; false on time-out or a packet that does not parse.
    bool Receive(stringtagpacket& packet, DWORD timeoutMs);
    // Writes a packet into the peer's buffer and waits for the peer to copy it out.
    bool Send(const stringtagpacket& packet);
    // Writes any length word and bytes into the peer's buffer and sets its send event.
    bool WriteRaw(uint32_t lengthWord, const std::vector<uint8_t>& bytes);
    void Close();

private:
    RawLinkEnd(const RawLinkEnd&) = delete;
    RawLinkEnd& operator=(const RawLinkEnd&) = delete;

    HANDLE m_ownMapping = nullptr;
    unsigned char* m_ownView = nullptr;
    HANDLE m_ownSend = nullptr;
    HANDLE m_ownSendComplete = nullptr;
    HANDLE m_peerMapping = nullptr;
    unsigned char* m_peerView = nullptr;
    HANDLE m_peerSend = nullptr;
    HANDLE m_peerSendComplete = nullptr;
};

// Every buffer of the link and the largest packet it carries (the rest is the length word).
const size_t kLinkBufferBytes = 10240;
const size_t kLinkMaxPacketBytes = kLinkBufferBytes - 4;
