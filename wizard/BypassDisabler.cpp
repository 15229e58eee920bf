/*
 * Switches a device's bypass off for an object's lifetime and on again at its end, using the PIN
 * read from the device id.
 */
#include "wizard/BypassDisabler.h"

#include "device/DeviceMonitor.h"

uint32_t CBypassDisabler::pinOfDeviceId(const std::wstring& deviceId)
{
    size_t at = deviceId.find(L"0x");
    if (at == std::wstring::npos)
        return 0;
    uint32_t pin = 0;
    for (size_t i = at + 2; i < deviceId.size(); ++i) {
        wchar_t c = deviceId[i];
        uint32_t digit;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else if (c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        else
            break;
        // "0x1Ag" gives 1, then 26, and stops at "g"; beyond eight digits the highest ones are
        // shifted out.
        pin = (pin << 4) | digit;
    }
    return pin;
}

CBypassDisabler::CBypassDisabler(const std::wstring& deviceId, DeviceMonitorFactory factory)
    : m_monitor((factory ? factory : &CreateDeviceMonitor)()), m_pin(pinOfDeviceId(deviceId))
{
    if (m_monitor)
        m_monitor->EnableBypass(m_pin, false);
}

CBypassDisabler::~CBypassDisabler()
{
    // The monitor is owned here; without one, both switches are skipped.
    if (m_monitor) {
        m_monitor->EnableBypass(m_pin, true);
        delete m_monitor;
    }
}
