// A packet channel of the simulated device: the PC's side (the IChannel object) and the
// device's side (a thread of its own that takes the PC's packets, runs the file service
// and queues its answers, announcing each packet with OnDataAvailable).
#pragma once

#include <windows.h>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceManager.h"
#include "standins/devicemanager/DftpService.h"
#include "standins/devicemanager/SimWorld.h"

namespace sim {

class Session : public DftpHost, public std::enable_shared_from_this<Session>
{
public:
    Session(const std::shared_ptr<DeviceState>& device, IChannelEvents* events, USHORT sendSize,
            USHORT receiveSize);
    ~Session() override;

    void Start();

    // The PC's side.
    HRESULT WritePacket(const BYTE* data, ULONG length);
    HRESULT ReadPacket(BYTE* buffer, ULONG size, ULONG* count);
    void Pending(ULONG* packets, ULONG* bytes);
    ULONG Readable();
    void ClosedByPc();

    // The device closes the channel (removal, knobs); OnClose comes on the device thread.
    void CloseFromDevice();
    // Queues a whole message to send between messages (notices).
    void QueueNotice(const std::string& message);

    USHORT SendSize() const { return m_sendSize; }
    USHORT ReceiveSize() const { return m_receiveSize; }

    // DftpHost
    void Settings(SimDeviceSettings* settings) override;
    bool TakeFault(const std::string& verb, ULONG* status, ULONG* details) override;
    bool TakeRaw(std::string* bytes, ULONG* packetSize) override;
    void Write(const char* data, size_t length) override;
    void EndMessage() override;
    void WriteRaw(const std::string& bytes, ULONG packetSize) override;
    void Changed(const std::wstring& devicePath) override;
    void Acknowledged(bool exact) override;
    void CountRequest() override;
    bool InterceptVerb(const std::string& verb) override;
    void Drop() override;
    bool Stopped() override;

private:
    void Run();
    void Emit(const char* data, size_t length);
    void CloseNow();
    void LinkDelay(size_t bytes);

    std::shared_ptr<DeviceState> m_device;
    IChannelEvents* m_events;  // released when the device thread ends
    const USHORT m_sendSize;
    const USHORT m_receiveSize;
    DftpService m_service;

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_room;       // a writer waits here for the endpoint to drain
    bool m_writerWaiting = false;
    bool m_senderWaiting = false;         // the device waits for the PC to read
    std::deque<std::vector<BYTE>> m_in;   // written by the PC, not yet taken by the device
    ULONG m_inBytes = 0;
    std::deque<std::vector<BYTE>> m_out;  // sent by the device, not yet read by the PC
    ULONG m_outBytes = 0;
    std::deque<std::string> m_notices;
    bool m_pcClosed = false;
    bool m_closeRequested = false;
    bool m_closed = false;   // the device closed the channel
    bool m_closing = false;  // the device is closing it: nothing more goes either way
    bool m_stalled = false;
    ULONG m_packetsSent = 0;
    ULONG m_outstandingNotices = 0;

    std::string m_packet;    // the partial packet of the current message (device thread)
    ULONGLONG m_linkDebtUs = 0;
    std::thread m_thread;
};

// The IChannel object handed to the PC; its last release closes the channel.
IChannelQueue* NewChannelObject(const std::shared_ptr<Session>& session);

// IDevice::OpenChannel: the name check, the password challenge on the caller's thread,
// then a new channel.
HRESULT OpenChannel(const std::shared_ptr<DeviceState>& device, BSTR name, IChannelEvents* events,
                    IChannel** channel);

} // namespace sim
