// The device monitor: lists the devices attached to the device manager and its COM ports,
// switches ports on, tells its owner when devices arrive or go, sets the manager's
// port-page option and switches a device's bypass mode.
//
// A monitor is used on the thread that created and initialised it; device events reach
// its owner on that thread, through the thread's apartment (a single-threaded apartment
// must run a message loop for them to arrive).
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

// One attached device, copied by value. A number the manager cannot give is 0.
struct DeviceInfo
{
    DeviceInfo() : NetworkType(0), ConnectorType(0), Port(0), Pin(0), Version(0), Handle(0) {}

    int32_t NetworkType;
    int32_t ConnectorType;  // 2: USB
    int32_t Port;
    uint32_t Pin;
    uint16_t Version;       // the manager's "VERSION" with its two low bytes swapped
    std::wstring Guid;      // empty when the manager gives none
    int32_t Handle;         // the device manager's handle of the device
};

// One COM port of the device manager's configuration.
struct ComPortSettings
{
    ComPortSettings() : Port(0), Speed(0), Enabled(false), UsbToSerial(false) {}

    int32_t Port;
    int32_t Speed;
    bool Enabled;
    bool UsbToSerial;
};

// Implemented by the monitor's owner; called on the monitor's thread.
class IDeviceMonitorNotification
{
public:
    virtual void OnDeviceArrived(DeviceInfo device) = 0;
    virtual void OnDeviceRemoved(DeviceInfo device) = 0;

protected:
    ~IDeviceMonitorNotification() {}
};

class CDeviceMonitor
{
public:
    // Every operation but Initialize does nothing and answers false (EnableEvents: the
    // current state) while the monitor holds no device manager.
    virtual bool EnumerateDevices(std::vector<DeviceInfo>& devices) = 0;
    virtual bool GetComPortSettings(std::vector<ComPortSettings>& ports) = 0;
    // Passes its four values unchanged to the manager's port configuration.
    virtual bool ConfigureComPort(int32_t a, bool b, int32_t c, bool d) = 0;
    virtual bool GetComPorts(std::vector<int32_t>& ports) = 0;
    virtual bool EnableComPort(int32_t port, bool on, int32_t speed) = 0;
    // Switches on at 115200 every configured port (all) or the given ones (may be null);
    // the monitor switches the ports it switched on off again when it is deleted.
    virtual bool EnableComPorts(bool all, const std::vector<int32_t>* ports) = 0;
    // Binds the monitor to a new device manager and starts its events; false when the
    // manager cannot be had or its configuration read, and on a second call.
    virtual bool Initialize(IDeviceMonitorNotification* notification, bool extendedEnumeration) = 0;
    virtual bool SupportsUsb() = 0;
    // Answers the events state afterwards.
    virtual bool EnableEvents(bool on) = 0;
    // Sets or clears the bypass mode of every attached device with the PIN. A monitor that
    // holds no manager uses one of its own for the call.
    virtual void EnableBypass(uint32_t pin, bool on) = 0;
    // The manager's option that is cleared while the wizard's port page exists.
    virtual void SetManagerFlag(bool on) = 0;
    virtual ~CDeviceMonitor() {}
};

// A new monitor, not yet initialised; the caller deletes it.
CDeviceMonitor* CreateDeviceMonitor();
