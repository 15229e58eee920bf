// The engine linked in rather than loaded, for the native fuzz build: the forwarders call
// the engine's entry points directly.
#include "desktoplink/QjFunctions.h"

namespace Qj {

bool Initialize()
{
    return true;
}

void Uninitialize()
{
}

bool IsAvailable(const void* entry, const char*)
{
    return entry != nullptr;
}

#define QJ_LINKED_FORWARDER(name, failure, params, args)                                           \
    int name params { return ::name args; }
QJ_ENGINE_ENTRIES(QJ_LINKED_FORWARDER)
#undef QJ_LINKED_FORWARDER

} // namespace Qj
