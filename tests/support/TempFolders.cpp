#include "support/TempFolders.h"
#include "support/TestFiles.h"

#include <windows.h>

#include <stdio.h>

namespace testsupport {

std::wstring NewTempFolder(const wchar_t* prefix, const wchar_t* tag)
{
    static LONG counter = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t name[MAX_PATH];
    _snwprintf(name, MAX_PATH, L"%s%s-%lu-%ld-%s", temp, prefix, GetCurrentProcessId(),
               InterlockedIncrement(&counter), tag);
    name[MAX_PATH - 1] = 0;
    // Process ids come back: a folder an ended run left behind is emptied first.
    RemoveTree(name);
    CreateDirectoryW(name, nullptr);
    return name;
}

} // namespace testsupport
