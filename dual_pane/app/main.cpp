// Trovana.exe: the program's global objects in their order, and its entry point.
#include <windows.h>

#include "common/ProcessObjects.h"
#include "desktoplink/QjBinding.h"
#include "dual_pane/app/TrovanaProgram.h"

// Built in this order before wWinMain and destroyed in reverse after it: the timer
// thread, the logger and the thread-name registry shut down safely only so; the crypto
// engine is freed first.
static ThrowingNewHandlerScope g_newHandler;
static trovana::CTreeAppModule g_module;
static TrovanaProcessObjects g_processObjects;
static QjBindingExit g_cryptoEngine;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int)
{
    return trovana::trovanaEntry(instance, commandLine, g_module);
}
