// Loading and binding of the crypto engine, and the forwarders that check availability.
#include "desktoplink/QjBinding.h"

#include <string>

#include "common/DebugLogger.h"

#ifndef LOAD_LIBRARY_SEARCH_APPLICATION_DIR
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace Qj {

const wchar_t kEngineFileName[] = L"Qj.dll";

namespace {

FunctionTable g_table;

const char kNotInitialised[] = "Qj.dll is not initialized. Please call Qj::Initialize.";
const char kNotFound[] = "Function %s not found in Qj.dll.";
// The longest path the system gives for a module.
const DWORD kLongestPath = 32768;

HMODULE WINAPI PlatformLoad(LPCWSTR file, HANDLE reserved, DWORD flags)
{
    return LoadLibraryExW(file, reserved, flags);
}

LoadFunction g_load = PlatformLoad;

// The engine's full path in the program's folder; empty when the program's path cannot be had.
std::wstring EngineBesideProgram()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::wstring();
        if (n < path.size())
        {
            path.resize(n);
            break;
        }
        if (path.size() >= kLongestPath)
            return std::wstring();
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos)
        return std::wstring();
    return path.substr(0, slash + 1) + kEngineFileName;
}

HMODULE LoadEngine()
{
    // Never the current folder or the search path: a DLL planted beside a document the
    // user opened must not be loaded in the engine's place.
    HMODULE module =
        g_load(kEngineFileName, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module || GetLastError() != ERROR_INVALID_PARAMETER)
        return module;
    // A loader that predates those flags refuses them: name the engine by its full path in
    // the program's folder instead, so that no search takes place for the engine itself.
    const std::wstring beside = EngineBesideProgram();
    if (beside.empty())
        return nullptr;
    return g_load(beside.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

} // namespace

void SetLoadFunction(LoadFunction load)
{
    g_load = load ? load : PlatformLoad;
}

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
    HMODULE module = LoadEngine();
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
