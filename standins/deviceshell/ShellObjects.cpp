// The objects a device folder hands out for its items: the enumerator, the context menus
// with their verbs, the data object of copies and drags, and the drop target.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwctype>
#include <new>
#include <map>
#include <set>

#include "device/DevicePath.h"
#include "standins/deviceshell/ComBase.h"
#include "standins/deviceshell/DeviceFolder.h"
#include "standins/deviceshell/FolderOperations.h"
#include "standins/deviceshell/FolderTexts.h"
#include "standins/deviceshell/Transfer.h"

namespace deviceshell {

namespace {

// The private clipboard format naming the device items of a copy or cut.
const wchar_t DEVICE_ITEMS_FORMAT[] = L"VMO Device Items";
// A file handed out through FileContents is read whole into memory; larger ones are refused.
const size_t CONTENTS_LIMIT = 256u * 1024 * 1024;
// Entries of one FileGroupDescriptorW.
const size_t DESCRIPTOR_LIMIT = 4096;

// Windows returns the same id whenever the same name is registered, so formats can be compared by
// id alone. Registered ids lie in 0xC000 to 0xFFFF, so the cast to a 16-bit CLIPFORMAT loses
// nothing.
CLIPFORMAT Format(const wchar_t* name)
{
    return static_cast<CLIPFORMAT>(RegisterClipboardFormatW(name));
}

// ---- enumerator -------------------------------------------------------------------

class ItemEnumerator : public ComObject<IEnumIDList>
{
public:
    // Takes over the ids themselves as well as the vector: the destructor frees them with
    // CoTaskMemFree, so they must come from the COM task allocator and the caller must not free
    // them again.
    explicit ItemEnumerator(std::vector<PITEMID_CHILD>&& items) : m_items(std::move(items)) {}
    ~ItemEnumerator() override
    {
        for (PITEMID_CHILD id : m_items)
            CoTaskMemFree(id);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, PITEMID_CHILD* out, ULONG* fetched) override
    {
        // A caller may leave out fetched when it asks for a single id, since the return value then
        // says whether it got one. With more, a short answer could not be told from a full one.
        if (!out || (count > 1 && !fetched))
            return E_INVALIDARG;
        ULONG n = 0;
        while (n < count && m_next < m_items.size()) {
            // The cursor moves after the clone has succeeded, so an id that could not be cloned
            // for lack of memory is not passed over: the next call tries it again.
            out[n] = ILCloneChild(m_items[m_next]);
            if (!out[n])
                break;
            ++n;
            ++m_next;
        }
        if (fetched)
            *fetched = n;
        // S_FALSE means fewer than asked for. With 5 ids and calls for 3 each, the first gives 3
        // and S_OK, the second 2 and S_FALSE, the third 0 and S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        // Compares with what is left instead of adding first, so a huge count cannot wrap the
        // cursor. With 10 ids and the cursor at 7, Skip(5) finds 3 left and stops at 10.
        m_next = (m_items.size() - m_next < count) ? m_items.size() : m_next + count;
        return m_next < m_items.size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        m_next = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumIDList** out) override
    {
        if (!out)
            return E_POINTER;
        std::vector<PITEMID_CHILD> copy;
        // The ids are cloned one by one because both enumerators free their own list: sharing the
        // pointers would free them twice.
        for (PITEMID_CHILD id : m_items) {
            if (PITEMID_CHILD c = ILCloneChild(id))
                copy.push_back(c);
        }
        ItemEnumerator* clone = new (std::nothrow) ItemEnumerator(std::move(copy));
        // A clone goes on from the same place as its source, not from the start.
        if (clone)
            clone->m_next = m_next;
        return HandOut(clone, IID_IEnumIDList, reinterpret_cast<void**>(out));
    }

protected:
    bool Answers(REFIID iid) override { return iid == IID_IEnumIDList; }

private:
    std::vector<PITEMID_CHILD> m_items;
    size_t m_next = 0;
};

// ---- data object ------------------------------------------------------------------

// One file or folder of a copy, with its name relative to the copy's top.
struct FlatEntry
{
    std::wstring path;
    // Becomes cFileName in the descriptor: the top item's bare name, or for something deeper the
    // names joined by backslashes, such as "Photos\2020\a.jpg".
    std::wstring relative;
    bool folder;
    uint64_t size;
    // Split unchanged into the two halves of a FILETIME by Descriptor, so it must already count in
    // that unit. Zero means the time is not known and is not passed on.
    uint64_t modified;
};

// Offers the items in two ways: as descriptors and contents that other programs can read, and as a
// private list of device paths that Paste recognises. Contents are read from the device when asked
// for, so putting a large file on the clipboard costs nothing until somebody pastes it.
class DeviceDataObject : public ComObject<IDataObject>
{
public:
    DeviceDataObject(Folder* folder, const std::vector<ItemRef>& items) : m_folder(folder), m_items(items)
    {
        // The clipboard or a drag may hold this object long after the view that made it has
        // closed, so it keeps its own reference on the folder it later reads through.
        m_folder->AddRef();
    }
    ~DeviceDataObject() override
    {
        m_folder->Release();
        // The media in m_extras are copies made by SetData and belong to this object, so they are
        // freed with it.
        for (auto& extra : m_extras)
            ReleaseStgMedium(&extra.second);
    }

    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (!format || !medium)
            return E_INVALIDARG;
        // The helpers below rely on this: several of them set just tymed and the handle, and a
        // leftover pUnkForRelease would make ReleaseStgMedium call into garbage.
        ZeroMemory(medium, sizeof(*medium));
        if (format->cfFormat == Format(CFSTR_FILEDESCRIPTORW) && (format->tymed & TYMED_HGLOBAL))
            return Descriptor(medium);
        if (format->cfFormat == Format(CFSTR_FILECONTENTS) && (format->tymed & (TYMED_ISTREAM | TYMED_HGLOBAL)))
            return Contents(format->lindex, format->tymed, medium);
        if (format->cfFormat == Format(DEVICE_ITEMS_FORMAT) && (format->tymed & TYMED_HGLOBAL))
            return ItemList(medium);
        // Looked up before the built-in drop effect below, so that a value stored by SetEffect or
        // by the shell wins over the default of a copy. The three formats above are answered first
        // and cannot be replaced through SetData.
        auto extra = m_extras.find(format->cfFormat);
        if (extra != m_extras.end() && (format->tymed & TYMED_HGLOBAL))
            return CopyGlobal(extra->second.hGlobal, medium);
        if (format->cfFormat == Format(CFSTR_PREFERREDDROPEFFECT) && (format->tymed & TYMED_HGLOBAL))
            return Effect(DROPEFFECT_COPY, medium);
        return DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override
    {
        if (!format)
            return E_INVALIDARG;
        const CLIPFORMAT f = format->cfFormat;
        if (f == Format(CFSTR_FILEDESCRIPTORW) || f == Format(CFSTR_FILECONTENTS) || f == Format(DEVICE_ITEMS_FORMAT) ||
            f == Format(CFSTR_PREFERREDDROPEFFECT) || m_extras.count(f))
            return S_OK;
        return DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override
    {
        if (out)
            out->ptd = nullptr;
        return DATA_S_SAMEFORMATETC;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override
    {
        // The shell leaves its own notes ("Performed DropEffect" and the like) here.
        if (!format || !medium || medium->tymed != TYMED_HGLOBAL)
            return E_NOTIMPL;
        STGMEDIUM copy = {};
        // The medium still belongs to the caller here, so its bytes are copied and not its handle.
        // On failure nothing has changed: the old value stays and the caller keeps the medium.
        HRESULT hr = CopyGlobal(medium->hGlobal, &copy);
        if (FAILED(hr))
            return hr;
        auto old = m_extras.find(format->cfFormat);
        // The map holds plain structs that free nothing by themselves, so the handle being
        // replaced has to be released before it is overwritten.
        if (old != m_extras.end())
            ReleaseStgMedium(&old->second);
        m_extras[format->cfFormat] = copy;
        // With release set, ownership has passed to this object. Its bytes are already copied, so
        // the original can go at once.
        if (release)
            ReleaseStgMedium(medium);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (direction != DATADIR_GET)
            return E_NOTIMPL;
        // Names the formats this object makes by itself; what was left through SetData can be
        // fetched by its format but is not listed. An lindex of -1 stands for the whole data,
        // while a request for file contents gives the number of the wanted entry.
        FORMATETC formats[4] = {
            {Format(CFSTR_FILEDESCRIPTORW), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
            {Format(CFSTR_FILECONTENTS), nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM | TYMED_HGLOBAL},
            {Format(DEVICE_ITEMS_FORMAT), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
            {Format(CFSTR_PREFERREDDROPEFFECT), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
        };
        return SHCreateStdEnumFmtEtc(4, formats, out);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

    // Stores the preferred effect through SetData, so it lands in m_extras and GetData finds it
    // ahead of the default. This is how a cut tells the pasting side that a move is wanted.
    void SetEffect(DWORD effect)
    {
        STGMEDIUM m = {};
        if (SUCCEEDED(Effect(effect, &m))) {
            FORMATETC f = {Format(CFSTR_PREFERREDDROPEFFECT), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
            SetData(&f, &m, TRUE);
        }
    }

protected:
    bool Answers(REFIID iid) override { return iid == IID_IDataObject; }

private:
    static HRESULT CopyGlobal(HGLOBAL source, STGMEDIUM* medium)
    {
        const SIZE_T size = GlobalSize(source);
        // A movable block of zero bytes would be created in a discarded state and could not be
        // locked, so empty data still gets one byte.
        HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
        if (!copy)
            return E_OUTOFMEMORY;
        void* from = GlobalLock(source);
        void* to = GlobalLock(copy);
        if (from && to)
            memcpy(to, from, size);
        if (from)
            GlobalUnlock(source);
        GlobalUnlock(copy);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = copy;
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }

    // Leaves pUnkForRelease alone, so the medium passed in must be zeroed beforehand, as GetData
    // and SetEffect both do.
    static HRESULT Effect(DWORD effect, STGMEDIUM* medium)
    {
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, sizeof(DWORD));
        if (!g)
            return E_OUTOFMEMORY;
        *static_cast<DWORD*>(GlobalLock(g)) = effect;
        GlobalUnlock(g);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = g;
        return S_OK;
    }

    HRESULT ItemList(STGMEDIUM* medium)
    {
        std::wstring text;
        // Each path keeps its own terminator and one more closes the list: two paths A and B
        // become A, NUL, B, NUL, NUL. DeviceItemsOf reads this layout back, so the two must change
        // together.
        for (const ItemRef& item : m_items)
            text += item.path + L'\0';
        text += L'\0';
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, text.size() * sizeof(wchar_t));
        if (!g)
            return E_OUTOFMEMORY;
        memcpy(GlobalLock(g), text.data(), text.size() * sizeof(wchar_t));
        GlobalUnlock(g);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = g;
        return S_OK;
    }

    // Lists the folders of the copy once, on the first question.
    HRESULT Flatten()
    {
        if (m_flattened)
            return m_flattenResult;
        // Set before the work, so a failure is remembered as well: an object first asked while the
        // device was away keeps answering with that error. One fixed list also keeps the entry
        // numbers of Descriptor and Contents in step.
        m_flattened = true;
        ConnectionRef c = m_folder->connection();
        if (!c || !c->connected())
            return m_flattenResult = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
        for (const ItemRef& item : m_items)
            Add(c.get(), item.path, WideOf(item.item.name), item.folder(), item.item.size, item.item.modified, 0);
        // Add stops once the list is one past the limit, so 4097 entries mean that there was more
        // than fits. The whole copy is then refused, because a list cut short would look complete
        // to the receiver.
        return m_flattenResult = (m_flat.size() > DESCRIPTOR_LIMIT ? E_OUTOFMEMORY : S_OK);
    }

    // Adds one entry and, for a folder, everything below it by calling itself. Entries go into
    // m_flat in the order they are met, and that position is the index by which Contents is later
    // asked for a file.
    void Add(Connection* c, const std::wstring& path, const std::wstring& relative, bool folder, uint64_t size,
             uint64_t modified, int depth)
    {
        // Three bounds: the number of entries, the length of a name and the depth. A relative name
        // must fit cFileName with its terminator, so 259 characters pass and 260 do not. The depth
        // limit ends the recursion on a very deep or circular tree.
        if (m_flat.size() > DESCRIPTOR_LIMIT || relative.size() >= MAX_PATH || depth > 32)
            return;
        // A folder is listed before its contents, so a receiver working through the list in order
        // can create it before the files that go inside.
        m_flat.push_back(FlatEntry{path, relative, folder, size, modified});
        if (!folder)
            return;
        std::vector<device_file_object> entries;
        if (c->client()->list_directory(vmo::VMOString(path.c_str()), &entries) != DFA_OK)
            return;
        for (const device_file_object& entry : entries) {
            // The name comes from the device and becomes part of a path the receiver creates on
            // the PC. An entry refused here is left out together with everything below it.
            if (!is_safe_entry_name(entry.name))
                continue;
            const DeviceItem child = ItemOf(entry);
            Add(c, wide_of(entry.full_path), relative + L"\\" + WideOf(child.name), (child.flags & ITEM_FOLDER) != 0,
                child.size, child.modified, depth + 1);
        }
    }

    HRESULT Descriptor(STGMEDIUM* medium)
    {
        HRESULT hr = Flatten();
        if (FAILED(hr))
            return hr;
        // FILEGROUPDESCRIPTORW already contains one descriptor, so only the others are added:
        // three entries need the struct plus two. The test for an empty list keeps 0 - 1 from
        // wrapping.
        const size_t bytes = sizeof(FILEGROUPDESCRIPTORW) + (m_flat.empty() ? 0 : m_flat.size() - 1) * sizeof(FILEDESCRIPTORW);
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
        if (!g)
            return E_OUTOFMEMORY;
        FILEGROUPDESCRIPTORW* group = static_cast<FILEGROUPDESCRIPTORW*>(GlobalLock(g));
        group->cItems = static_cast<UINT>(m_flat.size());
        for (size_t i = 0; i < m_flat.size(); ++i) {
            FILEDESCRIPTORW& d = group->fgd[i];
            const FlatEntry& e = m_flat[i];
            // The flags say which fields count. A folder gets no size, and an unknown time is left
            // out, since a zero FILETIME would otherwise be taken as a real date in 1601.
            d.dwFlags = FD_ATTRIBUTES | FD_UNICODE | (e.folder ? 0 : FD_FILESIZE) | (e.modified ? FD_WRITESTIME : 0);
            d.dwFileAttributes = e.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
            // The size is split into 32-bit halves. A file of 5 GiB is 0x140000000 bytes, which
            // gives a low part of 0x40000000 and a high part of 1.
            d.nFileSizeLow = static_cast<DWORD>(e.size);
            d.nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
            d.ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(e.modified);
            d.ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(e.modified >> 32);
            lstrcpynW(d.cFileName, e.relative.c_str(), MAX_PATH);
        }
        GlobalUnlock(g);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = g;
        return S_OK;
    }

    // Hands over one file, chosen by its position in the descriptor list. Flatten runs first
    // because a receiver may ask for contents without having fetched the descriptors from this
    // object.
    HRESULT Contents(LONG index, DWORD tymed, STGMEDIUM* medium)
    {
        HRESULT hr = Flatten();
        if (FAILED(hr))
            return hr;
        // A folder has an entry in the list but no bytes, so asking for its contents is as wrong
        // as a number outside the list.
        if (index < 0 || static_cast<size_t>(index) >= m_flat.size() || m_flat[static_cast<size_t>(index)].folder)
            return DV_E_LINDEX;
        ConnectionRef c = m_folder->connection();
        std::vector<BYTE> bytes;
        hr = ReadDeviceFile(c.get(), m_flat[static_cast<size_t>(index)].path, CONTENTS_LIMIT, &bytes);
        if (FAILED(hr))
            return hr;
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
        if (!g)
            return E_OUTOFMEMORY;
        if (!bytes.empty())
            memcpy(GlobalLock(g), bytes.data(), bytes.size());
        GlobalUnlock(g);
        // A caller that accepts both kinds gets the stream, which can carry the exact length.
        if (tymed & TYMED_ISTREAM) {
            IStream* stream = nullptr;
            // TRUE makes the stream own the block and free it on its last release. When the call
            // fails there is no such owner, so the block is freed here.
            hr = CreateStreamOnHGlobal(g, TRUE, &stream);
            if (FAILED(hr)) {
                GlobalFree(g);
                return hr;
            }
            ULARGE_INTEGER size;
            // The stream takes its length from the block, which may be larger than asked for, and
            // is one byte even for an empty file. Setting the size restores the true length, so no
            // stray bytes end up at the end of the copy.
            size.QuadPart = bytes.size();
            stream->SetSize(size);
            medium->tymed = TYMED_ISTREAM;
            medium->pstm = stream;
            return S_OK;
        }
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = g;
        return S_OK;
    }

    Folder* m_folder;
    std::vector<ItemRef> m_items;
    bool m_flattened = false;
    HRESULT m_flattenResult = S_OK;
    std::vector<FlatEntry> m_flat;
    std::map<CLIPFORMAT, STGMEDIUM> m_extras;
};

// The device paths of a clipboard object of ours, or false.
bool DeviceItemsOf(IDataObject* data, std::vector<std::wstring>* paths)
{
    FORMATETC format = {Format(DEVICE_ITEMS_FORMAT), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium = {};
    // This also tells our own data from everybody else's: an object without the private format
    // fails here, and Paste goes on to look for ordinary files.
    if (FAILED(data->GetData(&format, &medium)))
        return false;
    const SIZE_T size = GlobalSize(medium.hGlobal) / sizeof(wchar_t);
    const wchar_t* text = static_cast<const wchar_t*>(GlobalLock(medium.hGlobal));
    paths->clear();
    if (text) {
        size_t start = 0;
        for (size_t i = 0; i < size; ++i) {
            if (text[i] == L'\0') {
                // An empty string is the closing terminator. The scan must stop there and not at
                // the block's size, because GlobalSize may report more than was written. In A,
                // NUL, B, NUL, NUL the scan stops at the fifth character with two paths found.
                if (i == start)
                    break;
                paths->push_back(std::wstring(text + start, i - start));
                start = i + 1;
            }
        }
        GlobalUnlock(medium.hGlobal);
    }
    // Releases the medium whether or not it could be locked; the paths are already copied into
    // strings of their own.
    ReleaseStgMedium(&medium);
    return !paths->empty();
}

// ---- context menu -----------------------------------------------------------------

struct MenuVerb
{
    const char* verb;
    const wchar_t* text;
    bool forItems;
    bool forBackground;
};

// A verb's position here is its command offset: QueryContextMenu, InvokeCommand and
// GetCommandString all index this table with it. Reordering the rows also reorders the menu.
const MenuVerb MENU_VERBS[] = {
    {VMO_VERB_COPY, L"&Copy", true, false},
    {VMO_VERB_CUT, L"Cu&t", true, false},
    {VMO_VERB_DELETE, L"&Delete", true, false},
    {VMO_VERB_PASTE, L"&Paste", false, true},
    {VMO_VERB_CREATE_FOLDER, L"New &Folder", false, true},
    {VMO_VERB_PROPERTIES, L"P&roperties", true, true},
};
const UINT MENU_VERB_COUNT = sizeof(MENU_VERBS) / sizeof(MENU_VERBS[0]);

// One class serves both menus, that of selected items and that of the folder's background;
// m_background only decides which rows of the table are shown. A verb chosen by number or by name
// ends up in Run.
class ContextMenu : public ComObject<IContextMenu2>
{
public:
    ContextMenu(Folder* folder, const std::vector<ItemRef>& items, bool background)
        : m_folder(folder), m_items(items), m_background(background)
    {
        m_folder->AddRef();
    }
    ~ContextMenu() override { m_folder->Release(); }

    HRESULT STDMETHODCALLTYPE QueryContextMenu(HMENU menu, UINT index, UINT first, UINT last, UINT flags) override
    {
        // The caller wants nothing but a default entry, and none of these verbs is marked as one,
        // so nothing is added.
        if (flags & CMF_DEFAULTONLY)
            return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
        UINT added = 0;
        for (UINT i = 0; i < MENU_VERB_COUNT; ++i) {
            // The id depends on the row and not on how many entries were added, so hidden rows
            // leave gaps. In the background menu Paste is the first entry shown but has the id
            // first + 3, and InvokeCommand gets 3 back.
            if (!(m_background ? MENU_VERBS[i].forBackground : MENU_VERBS[i].forItems) || first + i > last)
                continue;
            InsertMenuW(menu, index + added, MF_BYPOSITION | MF_STRING, first + i, MENU_VERBS[i].text);
            ++added;
        }
        // The shell expects the highest offset used plus one, not the number of entries. The
        // background menu shows three, at offsets 3, 4 and 5, and must still report 6, or the next
        // extension could be given ids that overlap.
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, MENU_VERB_COUNT);
    }

    HRESULT STDMETHODCALLTYPE InvokeCommand(CMINVOKECOMMANDINFO* info) override
    {
        if (!info || info->cbSize < sizeof(CMINVOKECOMMANDINFO))
            return E_INVALIDARG;
        const char* verb = nullptr;
        // lpVerb is either a small number in place of a pointer or a real string. This has to be
        // decided first, since comparing a number as a string would read from an invalid address.
        if (IS_INTRESOURCE(info->lpVerb)) {
            const UINT offset = LOWORD(reinterpret_cast<ULONG_PTR>(info->lpVerb));
            if (offset >= MENU_VERB_COUNT)
                return E_INVALIDARG;
            verb = MENU_VERBS[offset].verb;
        } else {
            for (UINT i = 0; i < MENU_VERB_COUNT && !verb; ++i) {
                // Case does not matter in the caller's spelling. The table's own string is passed
                // on, because Run compares exactly.
                if (lstrcmpiA(info->lpVerb, MENU_VERBS[i].verb) == 0)
                    verb = MENU_VERBS[i].verb;
            }
            // This verb has no row in the table, so it never shows in a menu and can be reached by
            // name only.
            if (!verb && lstrcmpiA(info->lpVerb, VMO_VERB_COPY_TO_LOCAL) == 0)
                verb = VMO_VERB_COPY_TO_LOCAL;
        }
        if (!verb)
            return E_INVALIDARG;
        return Run(verb, info);
    }

    HRESULT STDMETHODCALLTYPE GetCommandString(UINT_PTR offset, UINT type, UINT*, LPSTR name, UINT size) override
    {
        if (offset >= MENU_VERB_COUNT || !name || size == 0)
            return E_INVALIDARG;
        switch (type) {
        case GCS_VERBA:
            lstrcpynA(name, MENU_VERBS[offset].verb, static_cast<int>(size));
            return S_OK;
        case GCS_VERBW:
            // The interface declares the buffer as LPSTR for both kinds of text. For the wide
            // types it really holds wchar_t, and size counts characters, not bytes.
            MultiByteToWideChar(CP_ACP, 0, MENU_VERBS[offset].verb, -1, reinterpret_cast<LPWSTR>(name), static_cast<int>(size));
            return S_OK;
        case GCS_HELPTEXTW:
            lstrcpynW(reinterpret_cast<LPWSTR>(name), MENU_VERBS[offset].text, static_cast<int>(size));
            return S_OK;
        case GCS_VALIDATEA:
        case GCS_VALIDATEW:
            return S_OK;
        default:
            return E_INVALIDARG;
        }
    }

    // Every entry is a plain string that Windows draws itself, so there is no menu message to
    // handle.
    HRESULT STDMETHODCALLTYPE HandleMenuMsg(UINT, WPARAM, LPARAM) override { return S_OK; }

protected:
    // IContextMenu2 derives from IContextMenu, so the same pointer serves both.
    bool Answers(REFIID iid) override { return iid == IID_IContextMenu || iid == IID_IContextMenu2; }

private:
    HRESULT Run(const char* verb, CMINVOKECOMMANDINFO* info)
    {
        ConnectionRef c = m_folder->connection();
        const std::string v = verb;
        // Comes before the connection test because it shows only what the items already hold, and
        // so works with the device unplugged.
        if (v == VMO_VERB_PROPERTIES)
            return Properties(info);
        if (!c || !c->connected())
            return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
        const bool ui = !(info->fMask & CMIC_MASK_FLAG_NO_UI);
        if (v == VMO_VERB_PASTE)
            return Paste(c.get(), info->hwnd, ui);
        if (v == VMO_VERB_CREATE_FOLDER) {
            std::wstring created;
            bool cutOff = false;
            const HRESULT hr = CreateNewFolder(c.get(), m_folder->path(), &created, &cutOff);
            m_folder->Notice(VMO_NOTICE_RELIST);
            // The file manager says nothing of a failed verb: the refusal is told here, as a
            // rename's is. A busy device has its own message from the one who waits.
            if (FAILED(hr) && ui && info->hwnd && hr != HRESULT_FROM_WIN32(ERROR_BUSY))
                CurrentPrompts()->ShowMessage(info->hwnd, NEW_FOLDER_CAPTION,
                                              NewFolderRefusal(m_folder->path(), hr, cutOff).c_str());
            return hr;
        }
        // The verbs from here on act on items. A background menu has none, so calling one of them
        // by name or number ends here.
        if (m_items.empty())
            return E_INVALIDARG;
        if (v == VMO_VERB_COPY_TO_LOCAL) {
            if (!info->lpParameters || !*info->lpParameters)
                return E_INVALIDARG;
            // The first call only measures, and its count includes the terminator. 0 means the
            // conversion failed and 1 means an empty path. For "C:\x" it gives 5, and the resize
            // below cuts the string back to 4 characters.
            const int n = MultiByteToWideChar(CP_ACP, 0, info->lpParameters, -1, nullptr, 0);
            if (n <= 1 || n > 32768)
                return E_INVALIDARG;
            std::wstring local(static_cast<size_t>(n), L'\0');
            MultiByteToWideChar(CP_ACP, 0, info->lpParameters, -1, &local[0], n);
            local.resize(static_cast<size_t>(n - 1));
            return CopyToLocal(m_folder, m_items, local, info->hwnd, ui);
        }
        if (v == VMO_VERB_DELETE) {
            bool changed = false;
            const HRESULT hr = DeleteItems(m_folder, m_items, info->hwnd, ui, &changed);
            // A No or a refused second job changed nothing; a cancel or a quit may have come
            // after some items went.
            if (changed || (hr != HRESULT_FROM_WIN32(ERROR_CANCELLED) && hr != HRESULT_FROM_WIN32(ERROR_BUSY)))
                m_folder->Notice(VMO_NOTICE_RELIST);
            return hr;
        }
        if (v == VMO_VERB_COPY || v == VMO_VERB_CUT) {
            // The views are told after a success only, since a failed attempt leaves the cut marks
            // as they were.
            const HRESULT hr = PutOnClipboard(c.get(), m_items, v == VMO_VERB_CUT);
            if (SUCCEEDED(hr))
                m_folder->Notice(VMO_NOTICE_ITEM_STATES);
            return hr;
        }
        return E_INVALIDARG;
    }

    // The items on the clipboard, copied or cut; none empties it.
    HRESULT PutOnClipboard(Connection* c, const std::vector<ItemRef>& items, bool cut)
    {
        std::set<std::wstring> marked;
        if (cut) {
            for (const ItemRef& item : items)
                marked.insert(item.path);
        }
        if (items.empty()) {
            // With nothing left to offer, the empty set clears the marks as well. Paste gets here
            // after a move that left no item behind.
            c->SetCut(marked);
            return OleSetClipboard(nullptr);
        }
        DeviceDataObject* data = new (std::nothrow) DeviceDataObject(m_folder, items);
        if (!data)
            return E_OUTOFMEMORY;
        // Must come before OleSetClipboard, so that whoever reads the clipboard first already
        // finds the right effect.
        data->SetEffect(cut ? DROPEFFECT_MOVE : DROPEFFECT_COPY);
        const HRESULT hr = OleSetClipboard(data);
        // The clipboard holds its own reference after a success, so the one from creation is given
        // up either way. After a failure this frees the object.
        data->Release();
        // The marks follow the clipboard: setting them before it succeeded would show items as cut
        // that no paste could move. A plain copy passes an empty set and so clears the marks of an
        // earlier cut.
        if (SUCCEEDED(hr))
            c->SetCut(marked);
        return hr;
    }

    HRESULT Paste(Connection* c, HWND owner, bool ui)
    {
        // Another program may put something on the clipboard while the paste runs: then
        // the clipboard is theirs, and only the cut marks go.
        const DWORD clipboard = GetClipboardSequenceNumber();
        IDataObject* data = nullptr;
        HRESULT hr = OleGetClipboard(&data);
        if (FAILED(hr) || !data)
            return FAILED(hr) ? hr : E_FAIL;
        std::vector<std::wstring> paths;
        if (DeviceItemsOf(data, &paths)) {
            bool move = true;
            // A move needs every path to be still marked as cut on this connection. With three
            // paths of which two are marked, all three are copied and nothing is taken away from
            // its old place.
            for (const std::wstring& path : paths)
                move = move && c->IsCut(path);
            DeviceItemsLeft left;
            hr = CopyOnDevice(m_folder, paths, m_folder->path(), move, owner, ui, &left);
            // What was moved leaves the clipboard; what is still where it was can be pasted again.
            const bool stillOurs = GetClipboardSequenceNumber() == clipboard;
            // Puts back what did not move, still as a cut, or empties the clipboard when
            // everything went. When it is not known what is left, a clipboard that is still ours
            // stays as it was, marks included.
            if (move && left.known && stillOurs)
                PutOnClipboard(c, left.items, true);
            else if (move && !stillOurs)
                c->SetCut(std::set<std::wstring>());
            m_folder->Notice(VMO_NOTICE_ITEM_STATES);
        } else {
            // Not our own items, so these are files of the PC and go to the device through the
            // same path as a drop.
            hr = DroppedPaths(data, &paths);
            if (SUCCEEDED(hr))
                hr = CopyInPaths(m_folder, m_folder->path(), paths, owner, ui);
        }
        data->Release();
        m_folder->Notice(VMO_NOTICE_RELIST);
        return hr;
    }

    HRESULT Properties(CMINVOKECOMMANDINFO* info)
    {
        std::wstring text;
        for (const ItemRef& item : m_items) {
            wchar_t size[64] = L"";
            if (!item.folder())
                StrFormatByteSizeW(static_cast<LONGLONG>(item.item.size), size, 64);
            text += item.path + (item.folder() ? L"  (folder)" : std::wstring(L"  ") + size) + L"\r\n";
        }
        // No items means the background menu, so the folder itself is described by its path.
        if (m_items.empty())
            text = m_folder->path();
        if (!(info->fMask & CMIC_MASK_FLAG_NO_UI))
            FolderMessageBox(info->hwnd, text.c_str(), L"Properties", MB_OK | MB_ICONINFORMATION);
        return S_OK;
    }

    Folder* m_folder;
    std::vector<ItemRef> m_items;
    bool m_background;
};

// ---- drop target ------------------------------------------------------------------

class DropTarget : public ComObject<IDropTarget>
{
public:
    DropTarget(Folder* folder, const std::wstring& path, HWND owner) : m_folder(folder), m_path(path), m_owner(owner)
    {
        m_folder->AddRef();
    }
    ~DropTarget() override { m_folder->Release(); }

    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        if (!effect)
            return E_INVALIDARG;
        FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        // Two conditions: the data offers a file list, and the source allows a copy. A source that
        // permits only a move is turned down, since a drop here never removes the original.
        m_accept = data && data->QueryGetData(&format) == S_OK && (*effect & DROPEFFECT_COPY);
        *effect = m_accept ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override
    {
        if (!effect)
            return E_INVALIDARG;
        *effect = m_accept ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override
    {
        m_accept = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        if (!effect || !data)
            return E_INVALIDARG;
        *effect = DROPEFFECT_NONE;
        // The copy's message loop may see the caller let go of this target: it stays until
        // its Drop returns.
        AddRef();
        // From here on one path leads to the end: each outcome goes into hr, so the relist and the
        // Release that matches the AddRef above are reached whatever happens. An early return
        // would leak the target.
        std::vector<std::wstring> paths;
        HRESULT hr = DroppedPaths(data, &paths);
        ConnectionRef c = m_folder->connection();
        // A drop is copied or told why not, over the window given: these two end it before
        // a job could say so.
        const wchar_t* refusal = nullptr;
        if (FAILED(hr)) {
            refusal = L"Nothing was copied: the PC handed over no files that can be read.";
        } else if (!c || !c->connected()) {
            hr = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
            refusal = L"Nothing was copied: the device is not connected.\r\n\r\nConnect the device and try again.";
        } else {
            hr = CopyInPaths(m_folder, m_path, paths, m_owner, true);
        }
        if (refusal && m_owner)
            CurrentPrompts()->ShowMessage(m_owner, JobCaption(JOB_COPY_TO_DEVICE), refusal);
        // Sent after a failure too, since a copy that stopped midway may have left some files on
        // the device.
        m_folder->Notice(VMO_NOTICE_RELIST);
        // The source learns that a copy was made and so keeps its files. After a failure the
        // effect stays at none, as set on entry.
        if (SUCCEEDED(hr))
            *effect = DROPEFFECT_COPY;
        Release();
        return hr;
    }

protected:
    bool Answers(REFIID iid) override { return iid == IID_IDropTarget; }

private:
    Folder* m_folder;
    // The destination is kept apart from the folder, whose own path is not consulted here; the
    // folder supplies the connection and receives the notice.
    std::wstring m_path;
    HWND m_owner;
    bool m_accept = false;
};

} // namespace

// The ids pass to the enumerator together with the vector, so the caller must not free them after
// this call.
HRESULT CreateItemEnumerator(std::vector<PITEMID_CHILD>&& items, IEnumIDList** out)
{
    return HandOut(new (std::nothrow) ItemEnumerator(std::move(items)), IID_IEnumIDList, reinterpret_cast<void**>(out));
}

// The folder gets a reference of its own and the items are copied, so the caller may let go of
// both once this returns. The same holds for the data object below.
HRESULT CreateContextMenu(Folder* folder, const std::vector<ItemRef>& items, bool background, REFIID iid, void** out)
{
    return HandOut(new (std::nothrow) ContextMenu(folder, items, background), iid, out);
}

HRESULT CreateDataObject(Folder* folder, const std::vector<ItemRef>& items, REFIID iid, void** out)
{
    return HandOut(new (std::nothrow) DeviceDataObject(folder, items), iid, out);
}

HRESULT CreateDropTarget(Folder* folder, const std::wstring& path, HWND owner, REFIID iid, void** out)
{
    return HandOut(new (std::nothrow) DropTarget(folder, path, owner), iid, out);
}

} // namespace deviceshell
