// Keeps a device's bypass mode cleared while device work runs: cleared by the constructor,
// set again by the destructor.
#pragma once

#include <stdint.h>

#include <string>

class CDeviceMonitor;

typedef CDeviceMonitor* (*DeviceMonitorFactory)();

class CBypassDisabler
{
public:
    // deviceId: "0x" and the PIN in hexadecimal; PIN 0 when it has no "0x".
    explicit CBypassDisabler(const std::wstring& deviceId, DeviceMonitorFactory factory = nullptr);
    ~CBypassDisabler();

    uint32_t pin() const { return m_pin; }

    // The hexadecimal number after the first "0x" of the id, as unsigned 32 bits; 0 when
    // there is none.
    static uint32_t pinOfDeviceId(const std::wstring& deviceId);

private:
    CBypassDisabler(const CBypassDisabler&) = delete;
    CBypassDisabler& operator=(const CBypassDisabler&) = delete;

    CDeviceMonitor* m_monitor;
    uint32_t m_pin;
};
