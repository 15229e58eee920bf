// The files the copy benchmarks lay out and copy: a file of one repeated byte, and a
// CopyFileW copy of a whole tree as the plain baseline.
#pragma once

#include <windows.h>

#include <string>

#include "tests/wizard/engine/folder_walk.h"
#include "wizard/LocalPath.h"

namespace bench {

inline void WriteFileOf(const std::wstring& path, size_t size, char fill)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::string chunk(65536, fill);
    for (size_t left = size; left > 0;) {
        DWORD part = static_cast<DWORD>(left < chunk.size() ? left : chunk.size());
        DWORD written = 0;
        WriteFile(file, chunk.data(), part, &written, nullptr);
        left -= part;
    }
    CloseHandle(file);
}

inline void CopyTree(const std::wstring& from, const std::wstring& to)
{
    CreateDirectoryW(to.c_str(), nullptr);
    forEachFolderEntry(from, [&](const std::wstring& name, const std::wstring& source, bool isFolder) {
        std::wstring target = joinLocalPath(to.c_str(), name.c_str());
        if (isFolder)
            CopyTree(source, target);
        else
            CopyFileW(source.c_str(), target.c_str(), FALSE);
    });
}

} // namespace bench
