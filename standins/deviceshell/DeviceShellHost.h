// For test programs: loads the stand-in device shell folder from beside the program (put
// there by vmo_use_device_shell(<target>)) and registers it in this wine prefix: its class
// under HKLM\Software\Classes and "virtual_folder" under Trovana's key.
#pragma once

#include <windows.h>
#include <string>

#define VMO_DEVICE_SHELL_DLL L"VMODeviceShellSim.dll"

inline HMODULE LoadDeviceShell()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return nullptr;
    std::wstring folder(path, n);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return LoadLibraryW((folder + VMO_DEVICE_SHELL_DLL).c_str());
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
