// For test programs: loads the stand-in device shell folder and registers it in this wine
// prefix: its class under HKLM\Software\Classes and "virtual_folder" under Trovana's key.
// The DLL is the one named by VMO_DEVICESHELL_SIM_DLL, else the copy beside the program
// that vmo_use_device_shell(<target>) puts there. Programs that run at the same time in one
// prefix must load the same file: the registration names one path, and a folder bound
// after another program registered its copy would come from a second instance of the DLL,
// which the first program's test seams (the prompts) do not reach.
#pragma once

#include <windows.h>
#include <string>

#include "standins/StandinDll.h"

#define VMO_DEVICE_SHELL_DLL L"VMODeviceShellSim.dll"

inline HMODULE LoadDeviceShell()
{
    return LoadStandinDll(L"VMO_DEVICESHELL_SIM_DLL", VMO_DEVICE_SHELL_DLL);
}

inline HRESULT RegisterDeviceShell()
{
    HMODULE module = LoadDeviceShell();
    if (!module)
        return HRESULT_FROM_WIN32(GetLastError());
    typedef HRESULT(STDAPICALLTYPE * RegisterProc)();
    RegisterProc proc = reinterpret_cast<RegisterProc>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    return proc ? proc() : HRESULT_FROM_WIN32(GetLastError());
}

// "::{6C1B3E0A-5D2F-4E7B-9A41-3F0D8E2C7B15}": the display name the file manager binds.
#define VMO_DEVICE_SHELL_DISPLAY_NAME L"::{6C1B3E0A-5D2F-4E7B-9A41-3F0D8E2C7B15}"

// The window that every connection of the folder has on its connecting thread, and the
// message by which it hears that the device closed the link (a removal), which the device's
// close posts to it. Posted by a test, it tells the folder of a removal before the client
// can have seen the link drop.
#define VMO_DEVICE_SHELL_NOTICE_CLASS L"VmoDeviceShellNotices"
const UINT VMO_DEVICE_SHELL_LINK_CLOSED = WM_APP + 1;

// Posts that message to the window of every connection of the folder in this process.
inline int PostDeviceShellLinkClosed()
{
    int posted = 0;
    for (HWND window = nullptr; (window = FindWindowExW(HWND_MESSAGE, window, VMO_DEVICE_SHELL_NOTICE_CLASS, nullptr));) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId() && PostMessageW(window, VMO_DEVICE_SHELL_LINK_CLOSED, 0, 0))
            ++posted;
    }
    return posted;
}
