// Loading and binding of the crypto engine, and the forwarders that check availability.
#include "desktoplink/QjBinding.h"

#include "common/DebugLogger.h"

#ifndef LOAD_LIBRARY_SEARCH_APPLICATION_DIR
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace Qj {

namespace {

FunctionTable g_table;

const char kNotInitialised[] = "Qj.dll is not initialized. Please call Qj::Initialize.";
const char kNotFound[] = "Function %s not found in Qj.dll.";

} // namespace

const wchar_t kEngineFileName[] = L"Qj.dll";

FunctionTable& Table()
{
    return g_table;
}

void FunctionTable::Clear()
{
    *this = FunctionTable();
}

void FunctionTable::Free()
{
    if (module)
        FreeLibrary(module);
    Clear();
}

bool Initialize()
{
    if (g_table.module)
        return true;
    // Never the current folder or the search path: a DLL planted beside a document the
    // user opened must not be loaded in the engine's place.
    HMODULE module =
        LoadLibraryExW(kEngineFileName, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module)
        return false;
    g_table.module = module;
#define QJ_BIND(name, failure, params, args)                                                       \
    g_table.name = reinterpret_cast<name##Function>(reinterpret_cast<void*>(GetProcAddress(module, #name)));
    QJ_ENGINE_ENTRIES(QJ_BIND)
#undef QJ_BIND
    return true;
}

void Uninitialize()
{
    if (g_table.module)
        g_table.Free();
}

bool IsAvailable(const void* entry, const char* name)
{
    if (!g_table.module)
    {
        DebugLogPrint(1, "%s", kNotInitialised);
        return false;
    }
    if (!entry)
    {
        DebugLogPrint(1, kNotFound, name);
        return false;
    }
    return true;
}

#define QJ_DEFINE_FORWARDER(name, failure, params, args)                                           \
    int name params                                                                                \
    {                                                                                              \
        if (!IsAvailable(reinterpret_cast<const void*>(g_table.name), #name))                      \
            return failure;                                                                        \
        return g_table.name args;                                                                  \
    }
QJ_ENGINE_ENTRIES(QJ_DEFINE_FORWARDER)
#undef QJ_DEFINE_FORWARDER

} // namespace Qj

QjBindingExit::~QjBindingExit()
{
    Qj::FunctionTable& table = Qj::Table();
    if (table.module)
    {
        FreeLibrary(table.module);
        table.module = nullptr;
    }
}
