/*
 * Joins, checks and deletes Windows paths on the local disk, keeping no state between calls.
 * Joining is pure string work, while the test for lying below a root goes through GetFullPathNameW
 * and so sees the path as Windows resolves it. Deletion lists a folder first, then removes files,
 * links and subfolders in that order, calling itself for the subfolders.
 */
#include "wizard/LocalPath.h"

#include <windows.h>
#include <shlobj.h>

#include <set>
#include <vector>

std::wstring joinLocalPath(const wchar_t* base, const wchar_t* tail)
{
    std::wstring left = base ? base : L"";
    std::wstring right = tail ? tail : L"";
    if (left.empty())
        return std::wstring();
    for (wchar_t& c : left)
        if (c == L'/')
            c = L'\\';
    for (wchar_t& c : right)
        if (c == L'/')
            c = L'\\';
    bool leftSlash = left[left.size() - 1] == L'\\';
    bool rightSlash = !right.empty() && right[0] == L'\\';
    // With a slash on both sides one is dropped: "C:\B\" and "/SDCard" give "C:\B\SDCard". An
    // empty tail still leaves the result ending in '\'.
    if (leftSlash && rightSlash)
        return left + right.substr(1);
    if (leftSlash || rightSlash)
        return left + right;
    return left + L"\\" + right;
}

namespace {

bool isDotName(const wchar_t* name)
{
    return lstrcmpiW(name, L".") == 0 || lstrcmpiW(name, L"..") == 0;
}

void clearReadOnly(const std::wstring& path, DWORD attributes)
{
    // INVALID_FILE_ATTRIBUTES has all bits set and would pass the read-only test if not ruled out
    // first. Other bits are kept: 0x21 becomes 0x20.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

std::wstring fullPathOf(const std::wstring& path)
{
    DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (!needed)
        return std::wstring();
    std::vector<wchar_t> buffer(needed + 1);
    DWORD got = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    // The first call returned the size with the closing null, this one the length without it. A
    // result that does not fit means the path grew in between, and counts as failure.
    if (!got || got >= buffer.size())
        return std::wstring();
    return std::wstring(buffer.data(), got);
}

}  // namespace

bool deleteDirectoryTree(const wchar_t* path, bool force)
{
    if (!path || !path[0])
        return false;
    std::wstring root = path;
    DWORD rootAttributes = GetFileAttributesW(path);
    // A root that is itself a link loses just the link; listing it would reach the files it points
    // to.
    if (rootAttributes != INVALID_FILE_ATTRIBUTES && (rootAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        clearReadOnly(root, rootAttributes);
        return RemoveDirectoryW(path) != FALSE;
    }

    std::set<std::wstring> folders;
    std::set<std::wstring> files;  // links to folders among them: removed, not entered
    std::set<std::wstring> folderLinks;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(joinLocalPath(path, L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (isDotName(found.cFileName))
                continue;
            std::wstring full = joinLocalPath(path, found.cFileName);
            clearReadOnly(full, found.dwFileAttributes);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                    folderLinks.insert(full);
                else
                    folders.insert(full);
            } else {
                files.insert(full);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }

    bool lastOk = true;
    bool stopped = false;
    // lastOk holds the latest result. With force a later success can overwrite a failure, but
    // whatever is left behind still makes the final RemoveDirectoryW fail, since it takes only
    // empty folders.
    for (const std::wstring& file : files) {
        lastOk = DeleteFileW(file.c_str()) != FALSE;
        if (!lastOk && !force) {
            stopped = true;
            break;
        }
    }
    if (!stopped) {
        for (const std::wstring& link : folderLinks) {
            lastOk = RemoveDirectoryW(link.c_str()) != FALSE;
            if (!lastOk && !force) {
                stopped = true;
                break;
            }
        }
    }
    if (!stopped) {
        for (const std::wstring& folder : folders) {
            lastOk = deleteDirectoryTree(folder.c_str(), force);
            if (!lastOk && !force) {
                stopped = true;
                break;
            }
        }
    }
    clearReadOnly(root, GetFileAttributesW(path));
    if (!lastOk)
        return false;
    return RemoveDirectoryW(path) != FALSE;
}

bool getMyDocumentsFolder(wchar_t* path)
{
    if (!path)
        return false;
    path[0] = 0;
    return SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path)) && path[0];
}

bool isLocalPathUnder(const std::wstring& root, const std::wstring& path)
{
    std::wstring fullRoot = fullPathOf(root);
    std::wstring fullPath = fullPathOf(path);
    if (fullRoot.empty() || fullPath.empty())
        return false;
    // GetFullPathNameW drops a trailing dot, so "C:\B\a.txt." comes back changed and is refused. A
    // difference in letter case is accepted.
    if (lstrcmpiW(fullPath.c_str(), path.c_str()) != 0)
        return false;
    // The closing slash keeps "C:\Backup2\x" from passing as a child of "C:\Backup"; the length
    // test rules out the root itself.
    if (fullRoot[fullRoot.size() - 1] != L'\\')
        fullRoot += L'\\';
    if (fullPath.size() <= fullRoot.size())
        return false;
    return lstrcmpiW(fullPath.substr(0, fullRoot.size()).c_str(), fullRoot.c_str()) == 0;
}
