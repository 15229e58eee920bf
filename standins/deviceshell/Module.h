// The stand-in extension's module: its instance, its class id and the names it registers.
#pragma once

#include <windows.h>

namespace deviceshell {

// {6C1B3E0A-5D2F-4E7B-9A41-3F0D8E2C7B15}: the stand-in folder's class.
extern const CLSID CLSID_DeviceShellFolder;

HINSTANCE ModuleInstance();

} // namespace deviceshell
