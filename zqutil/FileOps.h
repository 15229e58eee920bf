// The file operations of the trace library, behind one table so that the fault tests can
// make any single step fail (or do something in between) without touching the rest.
#pragma once

#include <windows.h>

namespace zq {

struct FileOps {
    HANDLE (*open)(const char* path, DWORD access, DWORD share, DWORD disposition);
    BOOL (*close)(HANDLE handle);
    DWORD (*attributes)(const char* path);
    BOOL (*setAttributes)(const char* path, DWORD attributes);
    // Size of the file at path; false when it cannot be examined.
    BOOL (*sizeOf)(const char* path, ULONGLONG* size);
    BOOL (*deleteFile)(const char* path);
    BOOL (*moveFile)(const char* from, const char* to);
    BOOL (*removeDirectory)(const char* path);
    // Renames the file of an open handle (opened with DELETE access); fails when to exists.
    BOOL (*renameHandle)(HANDLE handle, const char* to);
    // Deletes the file of an open handle (opened with DELETE access) when it is closed.
    BOOL (*deleteHandle)(HANDLE handle);
};

// The table in use: the platform's unless a test put its own.
const FileOps& Files();
// The platform's implementation, for tests that wrap single entries of it.
const FileOps& PlatformFiles();
// Puts ops in place (null restores the platform's). Tests only.
void SetFileOps(const FileOps* ops);

} // namespace zq
