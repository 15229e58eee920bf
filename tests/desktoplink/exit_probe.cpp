// The file manager's global objects in their order, with the crypto-engine binding's exit
// object last: the program loads the engine, makes a channel and returns. The check object
// before the binding's exit object is destroyed after it, and ends the process with 3 when
// the engine is still loaded then. Exit code 0: the engine was freed at exit.
#include <windows.h>

#include <stdlib.h>

#include "common/ProcessObjects.h"
#include "desktoplink/QjBinding.h"
#include "desktoplink/SecureChannel.h"

namespace {

struct EngineFreedCheck
{
    ~EngineFreedCheck()
    {
        if (GetModuleHandleW(L"Qj.dll"))
            _exit(3);
    }
};

} // namespace

static ThrowingNewHandlerScope g_newHandler;
static TrovanaProcessObjects g_processObjects;
static EngineFreedCheck g_engineFreedCheck;
static QjBindingExit g_qjBindingExit;

int main()
{
    const unsigned char secret[32] = {1};
    SecureChannel* channel = CreateInitiatorChannel(secret, sizeof secret);
    if (!channel)
        return 2;
    delete channel;
    return GetModuleHandleW(L"Qj.dll") ? 0 : 4;
}
