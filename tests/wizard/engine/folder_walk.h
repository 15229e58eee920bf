// Walking one level of a local folder, for the test device and the benchmark's copy.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "wizard/LocalPath.h"

// Calls visit(name, full path, is a folder) for every entry of the folder but "." and "..".
inline void forEachFolderEntry(const std::wstring& folder,
                               const std::function<void(const std::wstring&, const std::wstring&, bool)>& visit)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(joinLocalPath(folder.c_str(), L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        visit(name, joinLocalPath(folder.c_str(), name.c_str()), isFolder);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}
