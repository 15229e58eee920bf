// The run-time binding of the crypto engine "Qj.dll": one process-wide table of its module
// handle and 45 entry points, filled by Qj::Initialize, and the exit object that frees the
// engine at process exit. The program defines one QjBindingExit as its last global object.
#pragma once

#include <windows.h>

#include "desktoplink/QjFunctions.h"

namespace Qj {

#define QJ_DECLARE_TYPE(name, failure, params, args) typedef int(QJ_CALL* name##Function) params;
QJ_ENGINE_ENTRIES(QJ_DECLARE_TYPE)
#undef QJ_DECLARE_TYPE

struct FunctionTable
{
    // Zero from the start (constant initialisation), so it is usable before any
    // constructor of another file runs.
    constexpr FunctionTable() {}

    // Frees the engine, if loaded, and clears the table.
    void Free();
    void Clear();

    HMODULE module = nullptr;
#define QJ_DECLARE_FIELD(name, failure, params, args) name##Function name = nullptr;
    QJ_ENGINE_ENTRIES(QJ_DECLARE_FIELD)
#undef QJ_DECLARE_FIELD
};

// The process-wide table.
FunctionTable& Table();

// The engine's file name; it is loaded from the program's folder (or the system's) only.
extern const wchar_t kEngineFileName[];

// The loader call (LoadLibraryExW's form), replaceable so that a test sees every attempt
// and can answer as an older system does. Null puts LoadLibraryExW back. Tests only.
typedef HMODULE(WINAPI* LoadFunction)(LPCWSTR file, HANDLE reserved, DWORD flags);
void SetLoadFunction(LoadFunction load);

} // namespace Qj

// The binding's exit routine as a global object: its destructor frees the engine.
class QjBindingExit
{
public:
    QjBindingExit() = default;
    ~QjBindingExit();

private:
    QjBindingExit(const QjBindingExit&) = delete;
    QjBindingExit& operator=(const QjBindingExit&) = delete;
};
