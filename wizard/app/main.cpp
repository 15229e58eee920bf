// TarnwickWizard.exe: the program's global objects in their order, and its entry point.
#include <windows.h>

#include "common/ProcessObjects.h"
#include "winui/AppModule.h"
#include "wizard/app/WizardProgram.h"

// Built in this order before wWinMain and destroyed in reverse after it: the timer
// thread, the logger and the thread-name registry shut down safely only so.
static ThrowingNewHandlerScope g_newHandler;
static winui::CAppModule g_module;
static WizardProcessObjects g_processObjects;
static DeviceAccessTableRelease g_deviceAccessTable;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int)
{
    return wizardEntry(instance, commandLine, g_module);
}
