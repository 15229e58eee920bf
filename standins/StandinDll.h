// For test programs: loads a stand-in DLL, the file named by an environment variable when
// it is set (every program of a run then loads the same file), else the copy beside the
// program. Kept loaded; null when it cannot be loaded.
#pragma once

#include <windows.h>
#include <string>

inline HMODULE LoadStandinDll(const wchar_t* variable, const wchar_t* file)
{
    wchar_t path[MAX_PATH];
    DWORD named = GetEnvironmentVariableW(variable, path, MAX_PATH);
    if (named > 0 && named < MAX_PATH)
        return LoadLibraryW(path);
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return nullptr;
    std::wstring folder(path, n);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return LoadLibraryW((folder + file).c_str());
}
