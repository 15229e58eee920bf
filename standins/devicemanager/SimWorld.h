// The simulated device manager's process-wide state: attached devices with their cards,
// knobs and password, the manager's ports and options, armed COM failures, and the
// event sinks with the message-only windows that deliver events on advising threads.
#pragma once

#include <windows.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standins/devicemanager/SimControl.h"
#include "standins/devicemanager/TransferGate.h"

struct IDeviceManagerEvents;

namespace sim {

class Session;

struct DeviceState
{
    long handle = 0;
    SimDeviceSettings settings;
    bool attached = true;
    bool bypass = false;

    bool hasPassword = false;
    BYTE digest[20] = {};
    long triesAllowed = 0;
    long triesLeft = 0;
    bool locked = false;

    std::map<std::string, std::pair<ULONG, ULONG>> faults;  // verb: status, details
    bool rawArmed = false;
    std::string raw;
    ULONG rawPacketSize = 0;

    SimDeviceCounters counters = {};
    std::vector<std::weak_ptr<Session>> sessions;
    std::shared_ptr<TransferGate> gate;  // null: every transfer is answered at once
};

struct PortState
{
    long speed = 115200;
    bool enabled = false;
    bool usbToSerial = false;
};

enum EventKind { EVENT_ARRIVED, EVENT_REMOVED, EVENT_QUERY };

class World
{
public:
    static World& Get();

    // Guards every member; never held while calling out of the server.
    std::recursive_mutex lock;
    std::vector<std::shared_ptr<DeviceState>> devices;  // attached, in order of arrival
    // Removed devices still answer by handle, as a real manager's entry outlives the
    // removal event that its sinks are handling; they are no longer listed.
    std::vector<std::shared_ptr<DeviceState>> departed;
    long nextHandle = 1;
    std::map<long, PortState> ports;
    bool supportsUsb = true;
    std::map<long, VARIANT> options;
    std::map<std::string, std::pair<HRESULT, long>> comFailures;
    long queryOk = 0;
    long queryFailed = 0;

    // S_OK, or the failure armed for the operation (which uses up one of its count).
    HRESULT Fault(const char* operation);
    std::shared_ptr<DeviceState> Find(long handle);

    void Reset();
    bool LoadConfiguration(const std::wstring& path);
    long Attach(const SimDeviceSettings& settings);
    bool Remove(long handle);

    // Sinks: owner is the manager object that took the advice. Delivery is by a posted
    // message to a window of the advising thread, which must run a message loop.
    HRESULT AddSink(void* owner, bool dispatch, IUnknown* sink, DWORD* cookie);
    HRESULT RemoveSink(void* owner, bool dispatch, DWORD cookie);
    void RemoveSinksOf(void* owner);
    void Fire(EventKind kind, const std::shared_ptr<DeviceState>& device, long code);

    // Delivers one posted event on the window's thread.
    void Deliver(void* item);

private:
    World();
    struct Sink
    {
        DWORD cookie;
        void* owner;
        bool dispatch;
        IUnknown* sink;
        DWORD thread;
        HWND window;
    };
    HWND WindowOfThisThread();
    void DefaultPorts();

    std::vector<Sink> m_sinks;
    DWORD m_nextCookie = 1;
    std::map<DWORD, HWND> m_windows;  // advising thread: its window
};

// SHA-1 of the bytes (CryptoAPI); false when the provider cannot be had.
bool Sha1(const void* data, size_t length, BYTE digest[20]);

// A COM object for one device (IDevice, IManagedDevice, IDeviceBypass) with one reference.
IUnknown* NewDeviceObject(const std::shared_ptr<DeviceState>& device);

ISimulatedDeviceManager* Control();

} // namespace sim
