// For test programs: loads the simulated device manager, registers it in this wine prefix
// (HKLM\Software\Classes) and hands out its control. The DLL is the one named by
// VMO_DEVICEMANAGER_SIM_DLL, else the copy beside the program that
// vmo_use_simulated_device_manager(<target>) puts there. Programs that run at the same
// time in one prefix must load the same file: the registration names one path, and a
// second copy would be a second simulated world.
#pragma once

#include <windows.h>
#include <string>

#include "standins/StandinDll.h"
#include "standins/devicemanager/SimControl.h"

#define VMO_SIMULATED_DEVICE_MANAGER_DLL L"VMODeviceManagerSim.dll"

// The loaded DLL (kept loaded), or null.
inline HMODULE LoadSimulatedDeviceManager()
{
    return LoadStandinDll(L"VMO_DEVICEMANAGER_SIM_DLL", VMO_SIMULATED_DEVICE_MANAGER_DLL);
}

// Registers the class and ProgID; S_OK when done.
inline HRESULT RegisterSimulatedDeviceManager()
{
    HMODULE module = LoadSimulatedDeviceManager();
    if (!module)
        return HRESULT_FROM_WIN32(GetLastError());
    typedef HRESULT(STDAPICALLTYPE * RegisterProc)();
    RegisterProc proc = reinterpret_cast<RegisterProc>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    return proc ? proc() : HRESULT_FROM_WIN32(GetLastError());
}

// The process-wide control, or null.
inline ISimulatedDeviceManager* SimulatedDeviceManager()
{
    HMODULE module = LoadSimulatedDeviceManager();
    if (!module)
        return nullptr;
    VmoSimulatedDeviceManagerProc proc =
        reinterpret_cast<VmoSimulatedDeviceManagerProc>(reinterpret_cast<void*>(GetProcAddress(module, "VmoSimulatedDeviceManager")));
    return proc ? proc() : nullptr;
}

// Objects of the simulated server still alive, or -1 when the DLL cannot be had.
inline LONG SimulatedLiveObjects()
{
    HMODULE module = LoadSimulatedDeviceManager();
    typedef LONG(WINAPI * LiveProc)();
    LiveProc proc = module ? reinterpret_cast<LiveProc>(reinterpret_cast<void*>(GetProcAddress(module, "VmoSimulatedLiveObjects")))
                           : nullptr;
    return proc ? proc() : -1;
}
