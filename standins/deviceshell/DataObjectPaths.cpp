// The local paths that a data object of the PC's shell hands over: its shell id list, or
// else its CF_HDROP; both come from another program and are checked before they are read.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <string>
#include <vector>

#include "standins/deviceshell/FolderOperations.h"
#include "standins/deviceshell/ShellIdList.h"

namespace deviceshell {

namespace {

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

// The item ids of a CIDA block (the folder's first), each checked to lie whole inside the
// block, which comes from another program, and each item's to be one id of the folder.
bool ShellListIds(const BYTE* block, SIZE_T size, std::vector<LPCITEMIDLIST>* ids)
{
    std::vector<size_t> offsets;
    if (!ShellIdListOffsets(block, size, &offsets))
        return false;
    for (size_t at : offsets)
        ids->push_back(reinterpret_cast<LPCITEMIDLIST>(block + at));
    return true;
}

// An item's own name in its folder, as a file-system path takes it; false when it has
// none or it would leave the folder.
bool OwnName(IShellFolder* folder, LPCITEMIDLIST item, std::wstring* name)
{
    STRRET text = {};
    wchar_t* own = nullptr;
    const bool ok = SUCCEEDED(folder->GetDisplayNameOf(item, SHGDN_INFOLDER | SHGDN_FORPARSING, &text)) &&
                    SUCCEEDED(StrRetToStrW(&text, item, &own)) && own && *own && !wcspbrk(own, L"\\/:");
    if (ok)
        *name = own;
    CoTaskMemFree(own);
    return ok;
}

// The file-system path of an absolute id list, whole at any length: the system gives one
// cut at MAX_PATH - 1, so a path that long may be cut, and is made instead from its parent's
// and the last item's own name.
bool PathOfIds(IShellFolder* desktop, LPCITEMIDLIST ids, int depth, std::wstring* path)
{
    wchar_t given[MAX_PATH] = L"";
    if (SHGetPathFromIDListW(ids, given) && lstrlenW(given) < MAX_PATH - 1) {
        *path = given;
        return true;
    }
    if (ids->mkid.cb == 0 || depth > 64)
        return false;
    // The parent: every id but the last.
    std::vector<BYTE> parent;
    LPCITEMIDLIST last = ids;
    for (LPCITEMIDLIST next = ILGetNext(ids); next && next->mkid.cb; next = ILGetNext(next))
        last = next;
    const size_t parentBytes = reinterpret_cast<const BYTE*>(last) - reinterpret_cast<const BYTE*>(ids);
    parent.assign(reinterpret_cast<const BYTE*>(ids), reinterpret_cast<const BYTE*>(ids) + parentBytes);
    parent.resize(parentBytes + sizeof(USHORT), 0);
    LPCITEMIDLIST parentIds = reinterpret_cast<LPCITEMIDLIST>(parent.data());
    std::wstring base;
    if (parentBytes == 0 || !PathOfIds(desktop, parentIds, depth + 1, &base))
        return false;
    IShellFolder* folder = nullptr;
    if (FAILED(desktop->BindToObject(parentIds, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder))))
        return false;
    PITEMID_CHILD child = ILCloneFirst(last);
    std::wstring name;
    const bool ok = child && OwnName(folder, child, &name);
    CoTaskMemFree(child);
    folder->Release();
    if (!ok)
        return false;
    if (!base.empty() && base.back() != L'\\')
        base += L'\\';
    *path = base + name;
    return true;
}

// The full paths of the data object's shell id list: wine's CF_HDROP cuts paths at
// MAX_PATH - 1 and so names another file, while the ids name each item whole. The folder's
// path is the system's where it gives it whole; each item's name is its own id's. False when there is no such list
// or an item is not a file of a folder.
bool ShellListPaths(IDataObject* data, std::vector<std::wstring>* paths)
{
    FORMATETC format = {static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"Shell IDList Array")), nullptr,
                        DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium = {};
    if (FAILED(data->GetData(&format, &medium)))
        return false;
    bool ok = false;
    const BYTE* block = medium.tymed == TYMED_HGLOBAL ? static_cast<const BYTE*>(GlobalLock(medium.hGlobal)) : nullptr;
    std::vector<LPCITEMIDLIST> ids;
    IShellFolder* desktop = nullptr;
    IShellFolder* folder = nullptr;
    std::wstring folderPath;
    if (block && ShellListIds(block, GlobalSize(medium.hGlobal), &ids) && SUCCEEDED(SHGetDesktopFolder(&desktop)) &&
        PathOfIds(desktop, ids[0], 0, &folderPath)) {
        if (ids[0]->mkid.cb == 0)
            desktop->QueryInterface(IID_IShellFolder, reinterpret_cast<void**>(&folder));
        else
            desktop->BindToObject(ids[0], nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder));
    }
    if (folder) {
        std::wstring base = folderPath;
        if (!base.empty() && base.back() != L'\\')
            base += L'\\';
        ok = true;
        for (size_t i = 1; i < ids.size() && ok; ++i) {
            std::wstring name;
            ok = OwnName(folder, ids[i], &name);
            if (ok)
                paths->push_back(base + name);
        }
        folder->Release();
    }
    if (desktop)
        desktop->Release();
    if (block)
        GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    return ok && !paths->empty();
}

} // namespace

HRESULT DroppedPaths(IDataObject* data, std::vector<std::wstring>* paths)
{
    paths->clear();
    if (ShellListPaths(data, paths))
        return S_OK;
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

} // namespace deviceshell
