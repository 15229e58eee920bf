// The desktop link's transport: tagged packets between two processes of one machine.
// One end listens and publishes a connect string, the other connects with it.
#pragma once

#include <cstdint>
#include <string>

class stringtagpacket;

class InterProcessCommunication
{
public:
    // The operations stay in this order.
    virtual ~InterProcessCommunication() {}
    // The connect string for the peer; starts waiting for its handshake.
    virtual bool Listen(std::string& connectString) = 0;
    // State 0; a waiting Receive returns. Not while a Send runs on another thread.
    virtual void Close() = 0;
    virtual bool Connect(const std::string& connectString) = 0;
    // Waits up to 5000 ms for the peer to take the packet; one Send at a time.
    virtual bool Send(const stringtagpacket& packet) = 0;
    // The oldest received packet; false on time-out (ms, INFINITE for none) or state 0.
    virtual bool Receive(stringtagpacket& packet, uint32_t timeoutMs) = 0;
    // The calling thread's last platform error.
    virtual uint32_t GetLastError() = 0;
};

// A new shared-memory transport, possibly invalid (Listen and Connect then fail). The
// caller deletes it. option is kept and not used.
InterProcessCommunication* CreateIPCSharedMemory(int32_t option);

// A new GUID as 36 lowercase characters, no braces; empty when none can be made.
std::string MakeGuidString();
