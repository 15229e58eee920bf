/*
 * Wraps the Win32 file calls that tests use to build, inspect and clear their files. ForEachEntry
 * does the listing and RemoveTree recurses through it. WriteFileBytes and FillDisk report trouble
 * as test failures, while the others answer with a return value or, in RemoveTree, stay silent.
 * FullDiskFolder names the small disk of a run, if there is one.
 */
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace testsupport {

bool ForEachEntry(const std::wstring& folder, const std::function<void(const WIN32_FIND_DATAW& entry)>& visit)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    do {
        const std::wstring name = data.cFileName;
        // In a do-while loop, continue goes to the condition, so the next entry is still fetched.
        if (name == L"." || name == L"..")
            continue;
        visit(data);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}

void RemoveTree(const std::wstring& folder)
{
    ForEachEntry(folder, [&folder](const WIN32_FIND_DATAW& entry) {
        const std::wstring path = folder + L"\\" + entry.cFileName;
        // DeleteFileW refuses read-only files, so the attribute goes first. The directory test
        // below uses the attributes from the listing, which this call does not alter.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            RemoveTree(path);
        else
            DeleteFileW(path.c_str());
    });
    // A directory must be empty to be removed, and by now ForEachEntry has closed its search
    // handle on it. For a missing folder both steps simply fail.
    RemoveDirectoryW(folder.c_str());
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // An ASSERT returns from this function only; the caller runs on unless it checks for the
    // failure.
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    // With no bytes, written stays 0 and the size check below holds for an empty file.
    if (!bytes.empty())
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(bytes.size(), written);
}

std::string ReadFileBytes(const std::wstring& path)
{
    // Others may still hold the file open for writing: an output file handed to a child
    // also reaches whatever that child starts (wine's desktop process, for one).
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with got at 0, which ends the loop.
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

bool PathExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool SetLastWriteTime(const std::wstring& path, const SYSTEMTIME& when)
{
    // Backup semantics, so that a folder opens too.
    HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    FILETIME time = {};
    const bool ok = SystemTimeToFileTime(&when, &time) && SetFileTime(handle, nullptr, nullptr, &time);
    CloseHandle(handle);
    return ok;
}

std::wstring FullDiskFolder()
{
    const char* value = getenv("VMO_FULL_DISK");
    if (value == nullptr || *value == '\0')
        return std::wstring();
    std::wstring path(value, value + strlen(value));
    // "/mnt/small" becomes "Z:\mnt\small"; a path that does not start with a slash gets no drive.
    if (path[0] == L'/')
        path = L"Z:" + path;
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

void FillDisk(const std::wstring& path, LONGLONG room)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    static const char block[4096] = {};
    // Starts as a full block to let the loop begin; a failed or short write then ends it.
    DWORD written = sizeof block;
    while (written == sizeof block && WriteFile(h, block, sizeof block, &written, nullptr)) {
    }
    LARGE_INTEGER size;
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    if (room > 0) {
        // A file of 40960 bytes with room 10000 is cut to 30960; a room larger than the file cuts
        // it to 0.
        size.QuadPart = size.QuadPart > room ? size.QuadPart - room : 0;
        EXPECT_TRUE(SetFilePointerEx(h, size, nullptr, FILE_BEGIN) && SetEndOfFile(h));
    }
    CloseHandle(h);
}

} // namespace testsupport
