// The shared-memory transport. Each end owns one receive buffer that only its peer
// writes (length word, then one packet), a send event the peer sets after writing and a
// send-complete event this end sets once the packet is copied out. A receiver thread
// queues what arrives.
#pragma once

#include <windows.h>

#include <deque>
#include <string>

#include "desktoplink/InterProcessCommunication.h"
#include "desktoplink/SharedMemory.h"
#include "desktoplink/TmpSync.h"
#include "desktoplink/TmpThread.h"

class stringtagpacket;
struct HandshakeNames;

// Every receive buffer; the largest packet leaves room for its 32-bit length word.
const size_t kIpcBufferBytes = 10240;
const size_t kIpcMaxPacketBytes = kIpcBufferBytes - 4;
// How long a Send waits for the peer to copy the packet out.
const DWORD kIpcSendTimeoutMs = 5000;

class IPCSharedMemory : public InterProcessCommunication, public tmpThread
{
public:
    enum State { kIdle = 0, kConnecting = 1, kConnected = 2 };

    IPCSharedMemory(const char* sendEventName, const char* sendCompleteEventName, int32_t option);
    // The same with the own buffer's name given rather than made.
    IPCSharedMemory(const char* sendEventName, const char* sendCompleteEventName, int32_t option,
                    const std::string& bufferName);
    ~IPCSharedMemory() override;

    bool Listen(std::string& connectString) override;
    void Close() override;
    bool Connect(const std::string& connectString) override;
    bool Send(const stringtagpacket& packet) override;
    bool Receive(stringtagpacket& packet, uint32_t timeoutMs) override;
    uint32_t GetLastError() override;

    int GetState();
    // False when the own buffer could not be made, or its name was already taken.
    bool IsValid() const { return m_valid; }

protected:
    void Run() override;

private:
    void Init(const char* sendEventName, const char* sendCompleteEventName, const std::string& bufferName);
    HandshakeNames OwnNames() const;
    bool OpenPeer(const HandshakeNames& peer);
    // Ends the link (state idle) and wakes a waiting Receive, which then fails. Under m_lock.
    void DropLink();
    void DeleteQueue();

    std::deque<stringtagpacket*> m_queue;  // owned, oldest first
    tmpEvent m_messageAvailable;           // auto-reset; set when the queue leaves empty
    tmpEvent m_sendEvent;                  // the peer sets it after writing our buffer
    tmpEvent m_sendCompleteEvent;          // we set it after copying a packet out
    tmpEvent* m_peerSendEvent;             // owned; null before the handshake
    tmpEvent* m_peerSendCompleteEvent;
    tmpCriticalSection m_lock;             // state, queue and the peer's buffer
    CSharedMemory m_ownBuffer;
    CSharedMemory m_peerBuffer;
    std::string m_sendEventName;
    std::string m_sendCompleteEventName;
    std::string m_bufferName;
    int m_state;
    bool m_valid;
    int32_t m_option;
};
