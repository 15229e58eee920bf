/*
 * Serves a device client's calls from a folder on disk, counting them or failing them as a test's
 * fields say. A successful connect sets the flag that listing, transfers and create_directory
 * check. Both transfers count the call and run the hook before that check, so a hook that clears
 * the flag fails the very call it runs in. The lock covers the shared maps, sets and recorded
 * paths, and is not held during hooks, folder walks or copies. The free functions at the end build
 * and read the local trees that tests compare.
 */
#include "folder_device.h"

#include <fstream>
#include <sstream>

#include "device/DevicePath.h"
#include "folder_walk.h"
#include "wizard/LocalPath.h"

namespace {

std::wstring wideOf(const vmo::VMOString& text)
{
    const wchar_t* wide = text.GetWide();
    // A null from GetWide becomes an empty string, because constructing a std::wstring from null
    // is undefined.
    return wide ? std::wstring(wide) : std::wstring();
}

// One count per thread, not per device, so a thread reads back its own last listing even while
// another thread lists.
thread_local uint32_t t_lastDropped = 0;

}  // namespace

device_file_object FolderDevice::MakeEntry(const std::wstring& parent, const std::wstring& name, uint32_t flags,
                                           const std::wstring& fullPath)
{
    device_file_object entry;
    entry.name = name.c_str();
    entry.parent = parent.c_str();
    // Without a full path, parent and name are joined; giving one lets a test make an entry whose
    // path disagrees with its name.
    entry.full_path = fullPath.empty() ? join_device_path(parent.c_str(), name.c_str()) : vmo::VMOString(fullPath.c_str());
    entry.flags = flags;
    entry.size = 0;
    return entry;
}

std::wstring FolderDevice::LocalOf(const std::wstring& devicePath) const
{
    // With the root C:\B, the device path /SDCard/x becomes C:\B\SDCard\x.
    return joinLocalPath(m_root.c_str(), devicePath.c_str());
}

device_file_access_error FolderDevice::connect(vmo::VMOString pin, int32_t)
{
    ++connects;
    if (connectFails)
        return DFA_NO_DEVICE;
    // The password is asked for once per call, and a wrong answer does not lower challengeLeft
    // here. Each refusal returns before connected is changed.
    if (challengeAllowed > 0) {
        if (!notify)
            return DFA_CHANNEL_REFUSED;
        vmo::VMOString password;
        if (!notify->get_password(pin, challengeAllowed, challengeLeft, &password))
            return DFA_CHANNEL_REFUSED;
        if (wideOf(password) != expectedPassword)
            return DFA_CHANNEL_REFUSED;
    }
    connected = true;
    return DFA_OK;
}

uint32_t FolderDevice::DroppedOfLastListing()
{
    return t_lastDropped;
}

device_file_access_error FolderDevice::list_directory(vmo::VMOString path, std::vector<device_file_object>* entries)
{
    std::wstring devicePath = wideOf(path);
    // Reset ahead of the early returns, so a listing that fails cannot report the count left by
    // the one before it.
    t_lastDropped = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        lastListed = devicePath;
        // Tested before connected: a path in failList gives DFA_TIMEOUT even on a closed device.
        if (failList.count(devicePath))
            return DFA_TIMEOUT;
        auto it = dropped.find(devicePath);
        if (it != dropped.end())
            t_lastDropped = it->second;
    }
    if (!connected)
        return DFA_CLOSED;
    entries->clear();
    bool top = devicePath == L"/";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(joinLocalPath(LocalOf(devicePath).c_str(), L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return DFA_REQUEST_FAILED;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Card roots are folders, so a file lying directly in m_root never shows up in the listing
        // of "/".
        if (top && !folder)
            continue;
        uint32_t flags = folder ? DFO_DIRECTORY : (DFO_FILE | DFO_NORMAL);
        if (top)
            flags |= DFO_ROOT;
        entries->push_back(MakeEntry(devicePath, name, flags));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The first guard ended with its block; std::mutex is not recursive, so taking it again while
    // still held would be undefined. Made-up entries follow the real ones and are added only when
    // the folder itself could be listed.
    std::lock_guard<std::mutex> hold(lock);
    auto extra = extraEntries.find(devicePath);
    if (extra != extraEntries.end())
        entries->insert(entries->end(), extra->second.begin(), extra->second.end());
    return DFA_OK;
}

device_file_access_error FolderDevice::get_file(vmo::VMOString device_path, vmo::VMOString local_path,
                                                device_file_progress*)
{
    // Counted before any check, so failed calls use up a number too: with failGetAt at 3, the
    // third call fails whatever became of the first two.
    int n = ++gets;
    if (beforeGet)
        beforeGet(n);
    std::wstring local = wideOf(local_path);
    {
        // Recorded before the outcome is known, so localWrites also holds the targets of calls
        // that then fail.
        std::lock_guard<std::mutex> hold(lock);
        localWrites.push_back(local);
    }
    if (!connected)
        return DFA_CLOSED;
    if (n == failGetAt)
        return DFA_TIMEOUT;
    std::wstring source = LocalOf(wideOf(device_path));
    DWORD attributes = GetFileAttributesW(source.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // A made-up entry: its body is some bytes, written where the caller asked, as a
        // real client would.
        return WriteTextFile(local, "made-up") ? DFA_OK : DFA_LOCAL_FILE;
    }
    // FALSE lets the copy replace a file already at the target.
    return CopyFileW(source.c_str(), local.c_str(), FALSE) ? DFA_OK : DFA_LOCAL_FILE;
}

device_file_access_error FolderDevice::put_file(vmo::VMOString local_path, vmo::VMOString device_path,
                                                device_file_progress*)
{
    int n = ++puts;
    if (beforePut)
        beforePut(n);
    if (!connected)
        return DFA_CLOSED;
    if (n == failPutAt)
        return DFA_TIMEOUT;
    std::wstring target = LocalOf(wideOf(device_path));
    // CopyFileW makes no parent folders, so create_directory must have made the target's folder
    // first; otherwise this gives DFA_LOCAL_FILE.
    return CopyFileW(wideOf(local_path).c_str(), target.c_str(), FALSE) ? DFA_OK : DFA_LOCAL_FILE;
}

device_file_access_error FolderDevice::create_directory(vmo::VMOString path)
{
    if (!connected)
        return DFA_CLOSED;
    std::wstring target = LocalOf(wideOf(path));
    // An existing folder counts as success, so a repeated call is harmless. A missing parent is
    // not created and fails the request.
    if (CreateDirectoryW(target.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        return DFA_OK;
    return DFA_REQUEST_FAILED;
}

std::wstring MakeScratchFolder(const std::wstring& tag)
{
    static std::atomic<int> serial{0};
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    std::wstring folder = joinLocalPath(temp, (L"wizeng-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                               std::to_wstring(++serial) + L"-" + tag).c_str());
    // Process id and serial keep live names apart, but Windows reuses ids, so a folder left by an
    // earlier run may bear this name and must go first.
    deleteDirectoryTree(folder.c_str(), true);
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

bool WriteTextFile(const std::wstring& path, const std::string& content)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == content.size();
}

bool MakeFolders(const std::wstring& path)
{
    // Tries the full path first and climbs only on failure. For root\tree\a\b with only root
    // present, b and a fail, tree is made, then a and b on the way back. The climb ends in failure
    // once no parent is left to cut off.
    if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        return true;
    size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut == 0)
        return false;
    return MakeFolders(path.substr(0, cut)) && (CreateDirectoryW(path.c_str(), nullptr) != FALSE);
}

namespace {

void readTree(const std::wstring& folder, const std::wstring& relative, std::map<std::wstring, std::string>* tree)
{
    forEachFolderEntry(folder, [&](const std::wstring& name, const std::wstring& full, bool isFolder) {
        // The trailing backslash on folder keys keeps empty folders in the comparison and tells a
        // folder "a" from a file "a".
        std::wstring rel = relative.empty() ? name : relative + L"\\" + name;
        if (isFolder) {
            (*tree)[rel + L"\\"] = "";
            readTree(full, rel, tree);
        } else {
            // Binary mode keeps line ends as they are, so bodies compare byte for byte.
            std::ifstream in(full.c_str(), std::ios::binary);
            std::ostringstream body;
            body << in.rdbuf();
            (*tree)[rel] = body.str();
        }
    });
}

void listAll(const std::wstring& folder, std::vector<std::wstring>* out)
{
    forEachFolderEntry(folder, [&](const std::wstring&, const std::wstring& full, bool isFolder) {
        // A folder is listed before its own contents.
        out->push_back(full);
        if (isFolder)
            listAll(full, out);
    });
}

}  // namespace

std::map<std::wstring, std::string> ReadTree(const std::wstring& folder)
{
    // A folder that is missing or cannot be opened gives an empty map, just like an empty one.
    std::map<std::wstring, std::string> tree;
    readTree(folder, std::wstring(), &tree);
    return tree;
}

std::vector<std::wstring> ListAll(const std::wstring& folder)
{
    std::vector<std::wstring> all;
    listAll(folder, &all);
    return all;
}
