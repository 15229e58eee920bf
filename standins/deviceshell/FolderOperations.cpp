#include "standins/deviceshell/FolderOperations.h"

#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <set>

#include "device/DevicePath.h"
#include "standins/deviceshell/LocalNames.h"

namespace deviceshell {

namespace {

// Deeper trees than a card holds are refused rather than walked.
const int MAX_TREE_DEPTH = 32;

vmo::VMOString V(const std::wstring& text)
{
    return vmo::VMOString(text.c_str());
}

// Keeps the first failure of a walk that goes on after one.
void Keep(HRESULT* first, HRESULT hr)
{
    if (FAILED(hr) && SUCCEEDED(*first))
        *first = hr;
}

std::wstring NameOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// A temporary name beside the target that no other copy uses.
std::wstring TemporaryBeside(const std::wstring& target)
{
    static std::atomic<unsigned long> counter{0};
    wchar_t suffix[64];
    wsprintfW(suffix, L".vmo-%lx-%lx.part", GetCurrentProcessId(), ++counter);
    return target + suffix;
}

HRESULT CopyFileToLocal(Connection* c, const std::wstring& devicePath, const std::wstring& target)
{
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
        return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    const std::wstring temporary = TemporaryBeside(target);
    if (temporary.size() >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    const device_file_access_error e = c->client()->get_file(V(devicePath), V(temporary), nullptr);
    if (e != DFA_OK) {
        DeleteFileW(temporary.c_str());
        return c->ResultOf(e);
    }
    // The real name appears only once the whole file is there.
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        DeleteFileW(temporary.c_str());
        return hr;
    }
    return S_OK;
}

HRESULT CopyTreeToLocal(Connection* c, const std::wstring& devicePath, const std::wstring& name, bool folder,
                        const std::wstring& localFolder, int depth)
{
    if (!IsSafeLocalName(U16Of(name)) || !is_safe_entry_name(V(name)))
        return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    const std::wstring target = localFolder + L"\\" + name;
    if (target.size() >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    if (!folder)
        return CopyFileToLocal(c, devicePath, target);
    if (depth >= MAX_TREE_DEPTH)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    std::vector<device_file_object> entries;
    const device_file_access_error e = c->client()->list_directory(V(devicePath), &entries);
    if (e != DFA_OK)
        return c->ResultOf(e);
    if (!CreateDirectoryW(target.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return HRESULT_FROM_WIN32(GetLastError());
    HRESULT first = S_OK;
    for (const device_file_object& entry : entries) {
        const std::wstring child = wide_of(entry.name);
        Keep(&first, CopyTreeToLocal(c, JoinPath(devicePath, child), child, (entry.flags & DFO_DIRECTORY) != 0, target,
                                     depth + 1));
    }
    return first;
}

HRESULT DeleteTree(Connection* c, const std::wstring& path, bool folder, int depth)
{
    if (folder) {
        if (depth >= MAX_TREE_DEPTH)
            return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        std::vector<device_file_object> entries;
        const device_file_access_error e = c->client()->list_directory(V(path), &entries);
        if (e != DFA_OK)
            return c->ResultOf(e);
        for (const device_file_object& entry : entries) {
            if (!is_safe_entry_name(entry.name))
                return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
            const HRESULT hr = DeleteTree(c, wide_of(entry.full_path), (entry.flags & DFO_DIRECTORY) != 0, depth + 1);
            if (FAILED(hr))
                return hr;
        }
    }
    return c->ResultOf(c->client()->delete_file(V(path)));
}

HRESULT CopyLocalTree(Connection* c, const std::wstring& local, const std::wstring& deviceFolder, int depth)
{
    const DWORD attributes = GetFileAttributesW(local.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return HRESULT_FROM_WIN32(GetLastError());
    const std::wstring target = JoinPath(deviceFolder, NameOf(local));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return c->ResultOf(c->client()->put_file(V(local), V(target), nullptr));
    if (depth >= MAX_TREE_DEPTH || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME);
    device_file_object existing;
    if (c->client()->get_file_stat(V(target), existing) != DFA_OK) {
        const HRESULT hr = c->ResultOf(c->client()->create_directory(V(target)));
        if (FAILED(hr))
            return hr;
    } else if (!(existing.flags & DFO_DIRECTORY)) {
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    }
    HRESULT first = S_OK;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((local + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return S_OK;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        Keep(&first, CopyLocalTree(c, local + L"\\" + name, target, depth + 1));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return first;
}

// A DROPFILES block whose list starts after its header and ends, with an empty name,
// inside the block.
bool IsSoundDropBlock(const void* block, SIZE_T size)
{
    if (size < sizeof(DROPFILES))
        return false;
    const DROPFILES* header = static_cast<const DROPFILES*>(block);
    const SIZE_T offset = header->pFiles;
    if (offset < sizeof(DROPFILES) || offset >= size)
        return false;
    const BYTE* list = static_cast<const BYTE*>(block) + offset;
    const SIZE_T bytes = size - offset;
    if (header->fWide) {
        const wchar_t* text = reinterpret_cast<const wchar_t*>(list);
        const SIZE_T count = bytes / sizeof(wchar_t);
        for (SIZE_T i = 0; i + 1 < count; ++i) {
            if (text[i] == L'\0' && text[i + 1] == L'\0')
                return true;
        }
        // An empty list is one terminator.
        return count >= 1 && text[0] == L'\0';
    }
    const char* text = reinterpret_cast<const char*>(list);
    for (SIZE_T i = 0; i + 1 < bytes; ++i) {
        if (text[i] == '\0' && text[i + 1] == '\0')
            return true;
    }
    return bytes >= 1 && text[0] == '\0';
}

} // namespace

HRESULT CopyToLocal(Connection* c, const std::vector<ItemRef>& items, const std::wstring& localFolder)
{
    if (!c || !c->connected())
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    if (localFolder.empty())
        return E_INVALIDARG;
    const DWORD attributes = GetFileAttributesW(localFolder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    std::wstring folder = localFolder;
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    if (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    HRESULT first = S_OK;
    for (const ItemRef& item : items)
        Keep(&first, CopyTreeToLocal(c, item.path, WideOf(item.item.name), item.folder(), folder, 0));
    return first;
}

HRESULT DeleteItems(Connection* c, const std::vector<ItemRef>& items)
{
    if (!c || !c->connected())
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    HRESULT first = S_OK;
    for (const ItemRef& item : items) {
        if (item.item.flags & ITEM_CARD)
            Keep(&first, E_ACCESSDENIED);
        else
            Keep(&first, DeleteTree(c, item.path, item.folder(), 0));
    }
    return first;
}

HRESULT DroppedPaths(IDataObject* data, std::vector<std::wstring>* paths)
{
    paths->clear();
    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium = {};
    HRESULT hr = data->GetData(&format, &medium);
    if (FAILED(hr))
        return hr;
    HDROP drop = medium.tymed == TYMED_HGLOBAL ? static_cast<HDROP>(GlobalLock(medium.hGlobal)) : nullptr;
    if (!drop) {
        ReleaseStgMedium(&medium);
        return E_INVALIDARG;
    }
    // The block comes from another program: DragQueryFileW trusts its offset and looks for
    // the list's end without a bound, so both must lie inside the block.
    if (!IsSoundDropBlock(drop, GlobalSize(medium.hGlobal))) {
        GlobalUnlock(medium.hGlobal);
        ReleaseStgMedium(&medium);
        return E_INVALIDARG;
    }
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0 || length >= 32768)
            continue;
        std::wstring path(length + 1, L'\0');
        DragQueryFileW(drop, i, &path[0], length + 1);
        path.resize(length);
        paths->push_back(path);
    }
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    return paths->empty() ? E_INVALIDARG : S_OK;
}

HRESULT CopyInPaths(Connection* c, const std::wstring& folder, const std::vector<std::wstring>& localPaths)
{
    if (!c || !c->connected())
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    HRESULT first = S_OK;
    for (const std::wstring& path : localPaths)
        Keep(&first, CopyLocalTree(c, path, folder, 0));
    return first;
}

HRESULT CreateNewFolder(Connection* c, const std::wstring& folder, std::wstring* created)
{
    if (!c || !c->connected())
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    std::vector<device_file_object> entries;
    const device_file_access_error e = c->client()->list_directory(V(folder), &entries);
    if (e != DFA_OK)
        return c->ResultOf(e);
    std::set<std::wstring> taken;
    for (const device_file_object& entry : entries)
        taken.insert(PathKey(wide_of(entry.name)));
    for (unsigned n = 1; n < 10000; ++n) {
        wchar_t name[64];
        if (n == 1)
            lstrcpyW(name, L"New Folder");
        else
            wsprintfW(name, L"New Folder (%u)", n);
        if (taken.count(PathKey(name)))
            continue;
        const std::wstring path = JoinPath(folder, name);
        const HRESULT hr = c->ResultOf(c->client()->create_directory(V(path)));
        if (SUCCEEDED(hr) && created)
            *created = name;
        return hr;
    }
    return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
}

HRESULT CopyOrMoveOnDevice(Connection* c, const std::vector<std::wstring>& sources, const std::wstring& folder, bool move)
{
    if (!c || !c->connected())
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    HRESULT first = S_OK;
    for (const std::wstring& source : sources) {
        const std::wstring name = wide_of(device_name_of(V(source)));
        if (!is_safe_entry_name(V(name))) {
            Keep(&first, HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
            continue;
        }
        const std::wstring target = JoinPath(folder, name);
        const device_file_access_error e =
            move ? c->client()->move_file(V(source), V(target)) : c->client()->copy_file(V(source), V(target));
        Keep(&first, c->ResultOf(e));
    }
    return first;
}

HRESULT ReadDeviceFile(Connection* c, const std::wstring& path, size_t limit, std::vector<BYTE>* bytes)
{
    bytes->clear();
    if (!c || !c->connected())
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    device_file_access::device_rfstream* stream = nullptr;
    device_file_access_error e = c->client()->get_file(V(path), &stream);
    if (e != DFA_OK || !stream)
        return c->ResultOf(e == DFA_OK ? DFA_BAD_RESPONSE : e);
    const uint32_t length = stream->length();
    HRESULT hr = S_OK;
    if (length > limit) {
        hr = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    } else {
        bytes->resize(length);
        uint32_t done = 0;
        while (done < length) {
            uint32_t got = 0;
            e = stream->read(bytes->data() + done, length - done, &got);
            if (e != DFA_OK || got == 0) {
                hr = c->ResultOf(e == DFA_OK ? DFA_CHANNEL_ERROR : e);
                break;
            }
            done += got;
        }
    }
    delete stream;
    if (FAILED(hr))
        bytes->clear();
    return hr;
}

} // namespace deviceshell
