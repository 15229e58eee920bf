// The one device the stand-in suites attach: PIN 0x1234, a fixed identity, and a card in
// the given folder, otherwise the simulated defaults.
#pragma once

#include <windows.h>

#include <string>

#include "standins/devicemanager/SimControl.h"

namespace simtest {

// The handle of the attached device, 0 when the simulated manager refused it.
inline long AttachTestDevice(ISimulatedDeviceManager* sim, const std::wstring& card)
{
    SimDeviceSettings s;
    SimDefaultSettings(&s);
    s.pin = 0x1234;
    lstrcpyW(s.guid, L"{00000000-0000-0000-0000-000000001234}");
    lstrcpynW(s.cardFolder, card.c_str(), MAX_PATH);
    return sim->AttachDevice(s);
}

} // namespace simtest
