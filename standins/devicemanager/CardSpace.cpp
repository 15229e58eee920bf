/*
 * The total size of a card folder's files is cached in one CardSpace per folder, found through a
 * process-wide registry. Used walks the folder only while the figure is unknown; Change then keeps
 * it current by adding what each file operation reports. Forget makes the next Used walk again.
 * The registry has one lock and each CardSpace its own.
 */
#include "standins/devicemanager/CardSpace.h"

#include <map>

namespace sim {

namespace {

// Recurses into subfolders and adds file sizes only; a folder that cannot be opened counts as 0.
ULONGLONG FolderBytes(const std::wstring& folder)
{
    ULONGLONG total = 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            total += FolderBytes(folder + L"\\" + name);
        else
            total += ((ULONGLONG)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return total;
}

// One spelling per folder, so that two devices given one folder in two forms share it.
std::wstring FolderKey(const std::wstring& folder)
{
    std::wstring key = folder;
    wchar_t full[MAX_PATH];
    DWORD n = GetFullPathNameW(folder.c_str(), MAX_PATH, full, nullptr);
    // A result that does not fit the buffer leaves the folder as it was given, still trimmed and
    // upper-cased below.
    if (n > 0 && n < MAX_PATH)
        key = full;
    while (key.size() > 3 && (key.back() == L'\\' || key.back() == L'/'))
        key.pop_back();
    if (!key.empty())
        CharUpperBuffW(&key[0], (DWORD)key.size());
    return key;
}

std::mutex g_registryLock;
std::map<std::wstring, std::shared_ptr<CardSpace>>& Registry()
{
    // Kept to the process's end: device threads may still ask while it exits.
    static auto* registry = new std::map<std::wstring, std::shared_ptr<CardSpace>>;
    return *registry;
}

} // namespace

ULONGLONG CardSpace::Used()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_known) {
        m_used = FolderBytes(m_folder);
        m_known = true;
    }
    return m_used;
}

void CardSpace::Change(const std::function<LONGLONG()>& change)
{
    // The lock is held while the callback runs, so the callback must not call Used, Change or
    // Forget on the same object: the mutex is not recursive.
    std::lock_guard<std::mutex> hold(m_lock);
    LONGLONG delta = change();
    // With no figure yet, the next walk finds the change on disk.
    if (!m_known)
        return;
    // Freeing more than the figure holds stops at 0 instead of wrapping round to a huge unsigned
    // number.
    if (delta < 0 && (ULONGLONG)(-delta) > m_used)
        m_used = 0;
    else
        m_used += (ULONGLONG)delta;
}

void CardSpace::Forget()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_known = false;
}

std::shared_ptr<CardSpace> CardSpaceOf(const std::wstring& folder)
{
    std::wstring key = FolderKey(folder);
    std::lock_guard<std::mutex> hold(g_registryLock);
    // The reference points into the map, so the lookup and the creation share one hold of the
    // registry lock.
    std::shared_ptr<CardSpace>& space = Registry()[key];
    if (!space)
        space = std::make_shared<CardSpace>(folder);
    return space;
}

void ForgetCardSpace(const std::wstring& folder)
{
    if (!folder.empty())
        CardSpaceOf(folder)->Forget();
}

void ForgetAllCardSpaces()
{
    // The registry lock is taken before each space's lock. A Change callback that called
    // CardSpaceOf would take them in the opposite order and could deadlock.
    std::lock_guard<std::mutex> hold(g_registryLock);
    for (auto& entry : Registry())
        entry.second->Forget();
    Registry().clear();
}

ULONGLONG FileBytes(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    return ((ULONGLONG)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

} // namespace sim
