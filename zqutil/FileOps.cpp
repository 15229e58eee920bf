// The platform's file operations for the trace library (narrow interfaces).
#include "zqutil/FileOps.h"

#include <atomic>
#include <cstring>

namespace zq {
namespace {

// Forwards file operations on ANSI paths to Win32 and gathers the wrappers in one constant table.
// Files() hands out the current table through an atomic pointer that starts at the platform's, so
// a replacement takes effect at the next lookup. Results are plain Win32 ones, with the reason for
// a failure left to GetLastError.
HANDLE PlatformOpen(const char* path, DWORD access, DWORD share, DWORD disposition)
{
    return CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

BOOL PlatformSizeOf(const char* path, ULONGLONG* size)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return FALSE;
    *size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return TRUE;
}

BOOL PlatformClose(HANDLE handle) { return CloseHandle(handle); }
DWORD PlatformAttributes(const char* path) { return GetFileAttributesA(path); }
BOOL PlatformSetAttributes(const char* path, DWORD a) { return SetFileAttributesA(path, a); }
BOOL PlatformDelete(const char* path) { return DeleteFileA(path); }
BOOL PlatformMove(const char* from, const char* to) { return MoveFileA(from, to); }
BOOL PlatformRemoveDirectory(const char* path) { return RemoveDirectoryA(path); }

BOOL PlatformRenameHandle(HANDLE handle, const char* to)
{
    // The rename record carries the name as UTF-16: convert from the ANSI code page.
    WCHAR wide[MAX_PATH];
    // The count includes the terminator because the length passed is -1. Bytes invalid in the code
    // page, or a name too long for the buffer, give 0, so the rename is refused.
    int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, to, -1, wide, MAX_PATH);
    if (n <= 0)
        return FALSE;
    alignas(FILE_RENAME_INFO) BYTE storage[sizeof(FILE_RENAME_INFO) + MAX_PATH * sizeof(WCHAR)];
    memset(storage, 0, sizeof storage);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage);
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    // In bytes and without the terminator: "a.log" gives n = 6 and a length of 10, while the copy
    // below moves 12 bytes.
    info->FileNameLength = static_cast<DWORD>((n - 1) * sizeof(WCHAR));
    memcpy(info->FileName, wide, n * sizeof(WCHAR));
    return SetFileInformationByHandle(handle, FileRenameInfo, info, sizeof storage);
}

BOOL PlatformDeleteHandle(HANDLE handle)
{
    FILE_DISPOSITION_INFO info;
    info.DeleteFile = TRUE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info);
}

const FileOps kPlatform = {
    PlatformOpen,   PlatformClose,          PlatformAttributes,      PlatformSetAttributes,
    PlatformSizeOf, PlatformDelete,        PlatformMove,            PlatformRemoveDirectory,
    PlatformRenameHandle, PlatformDeleteHandle,
};

std::atomic<const FileOps*> g_ops{&kPlatform};

} // namespace

const FileOps& Files() { return *g_ops.load(std::memory_order_acquire); }
const FileOps& PlatformFiles() { return kPlatform; }
// The release store pairs with the acquire load in Files(), so a thread that sees the new pointer
// also sees the entries filled in before it. Only the pointer is kept: ops must outlive its use.
void SetFileOps(const FileOps* ops) { g_ops.store(ops ? ops : &kPlatform, std::memory_order_release); }

} // namespace zq
