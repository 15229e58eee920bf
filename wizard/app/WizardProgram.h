// The wizard program's run: the owner window, the wizard over the engine, and the entry
// routine's sequence from COM to the exit code.
#pragma once

#include <windows.h>

#include "winui/AppModule.h"
#include "wizard/app/CommandLine.h"

// The "/parenthwnd" window when it is one; else, with a "/parentclass" name, the first
// top-level window of that class; else none.
HWND resolveOwnerWindow(const CommandLineOptions& options);

// Builds the engine and the wizard over it, runs the sheet modally with the owner and
// returns the sheet's result; the wizard goes before the engine.
INT_PTR runWizard(const CommandLineOptions& options);

// The entry routine (after the program's global objects): returns the exit code.
int wizardEntry(HINSTANCE instance, const wchar_t* commandLine, winui::CAppModule& module);

// Releases the device-access library's interface table at exit; the program defines it
// after every other global object, so that it goes first.
class DeviceAccessTableRelease
{
public:
    DeviceAccessTableRelease() {}
    ~DeviceAccessTableRelease();

private:
    DeviceAccessTableRelease(const DeviceAccessTableRelease&) = delete;
    DeviceAccessTableRelease& operator=(const DeviceAccessTableRelease&) = delete;
};
