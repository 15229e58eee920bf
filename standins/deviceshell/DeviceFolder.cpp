/*
 * Presents a directory of the connected device as a shell folder. Listing and path parsing ask the
 * device and pack what it says into item ids; names, attributes, columns and sort order are then
 * read back from those ids, without asking again. Binding joins the names in an id list to the
 * folder's path and makes a further folder on the same connection. The root folder has no fixed
 * connection and looks up the process's current one when needed. Changes are found by comparing a
 * counter kept by the connection with the value last seen.
 */
#include "standins/deviceshell/DeviceFolder.h"

#include <shlwapi.h>

#include <cwctype>
#include <new>

#include "device/DeviceFileAccessImpl.h"
#include "device/DevicePath.h"
#include "standins/deviceshell/FolderOperations.h"
#include "standins/deviceshell/FolderTexts.h"
#include "standins/deviceshell/LocalNames.h"
#include "standins/deviceshell/Module.h"
#include "standins/deviceshell/Transfer.h"

namespace deviceshell {

namespace {

// The column number is the index into the three tables below and is also what CompareItems and
// GetDetailsOf switch on, so a new or moved column must be changed in those places together.
const UINT COLUMN_COUNT = 6;
const wchar_t* const COLUMN_TITLES[COLUMN_COUNT] = {L"Name", L"Size", L"Type", L"Modified", L"Attributes", L"Location"};
const int COLUMN_FORMATS[COLUMN_COUNT] = {LVCFMT_LEFT, LVCFMT_RIGHT, LVCFMT_LEFT, LVCFMT_LEFT, LVCFMT_LEFT, LVCFMT_LEFT};
// Widths are in characters, as SHELLDETAILS.cxChar takes them, not pixels.
const int COLUMN_WIDTHS[COLUMN_COUNT] = {30, 12, 16, 18, 8, 30};

// Unpacks an id list of one or more levels and refuses it whole if one name is unfit. A list
// without items is left to the caller to judge: BindToObject refuses it, GetDisplayNameOf takes it
// as this folder.
bool DecodeIds(PCUIDLIST_RELATIVE list, std::vector<DeviceItem>* items)
{
    std::vector<DeviceItem> decoded;
    if (!list || !DecodeList(reinterpret_cast<const uint8_t*>(list), &decoded))
        return false;
    // Every id this folder hands out names one entry; any other name ("..", "a/b") would
    // address another place on the device once joined to a path.
    for (const DeviceItem& item : decoded) {
        if (!is_safe_entry_name(vmo::VMOString(WideOf(item.name).c_str())))
            return false;
    }
    // Swapped in once the names have passed, so a refused list leaves the caller's vector as it
    // was.
    if (items)
        items->swap(decoded);
    return true;
}

// A single-level id: exactly one item, then the terminator.
bool DecodeChild(PCUITEMID_CHILD child, DeviceItem* item)
{
    std::vector<DeviceItem> items;
    if (!DecodeIds(child, &items) || items.size() != 1)
        return false;
    *item = items[0];
    return true;
}

// The text is copied with the COM task allocator and belongs to whoever receives the STRRET.
HRESULT SetText(STRRET* out, const std::wstring& text)
{
    out->uType = STRRET_WSTR;
    return SHStrDupW(text.c_str(), &out->pOleStr);
}

// Works from the flags stored in the id, so the answer is as old as the listing; the cut mark
// alone comes from outside. A read-only file gets copy, stream, move, delete, rename and
// read-only.
SFGAOF AttributesOf(const DeviceItem& item, bool cut)
{
    SFGAOF a = SFGAO_CANCOPY;
    if (item.flags & ITEM_FOLDER)
        a |= SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_BROWSABLE | SFGAO_DROPTARGET | SFGAO_FILESYSANCESTOR;
    else
        a |= SFGAO_STREAM;
    // A card can be copied from but not moved, deleted or renamed; SetNameOf refuses one as well,
    // for callers that do not look at the attributes.
    if (!(item.flags & ITEM_CARD))
        a |= SFGAO_CANMOVE | SFGAO_CANDELETE | SFGAO_CANRENAME;
    if (item.flags & ITEM_READONLY)
        a |= SFGAO_READONLY;
    if (item.flags & ITEM_HIDDEN)
        a |= SFGAO_HIDDEN;
    if (cut)
        a |= SFGAO_GHOSTED;
    return a;
}

// The card is tested before the folder because ItemOf sets both flags on a card. For files,
// "photo.jpg" gives "JPG File", while "README" and "name." both give "File".
std::wstring TypeText(const DeviceItem& item)
{
    if (item.flags & ITEM_CARD)
        return L"Media card";
    if (item.flags & ITEM_FOLDER)
        return L"File folder";
    const std::wstring name = WideOf(item.name);
    const size_t dot = name.find_last_of(L'.');
    if (dot == std::wstring::npos || dot + 1 == name.size())
        return L"File";
    std::wstring ext = name.substr(dot + 1);
    // The extension has at least one character here, since a name ending in its dot has returned
    // above; &ext[0] relies on that.
    CharUpperBuffW(&ext[0], static_cast<DWORD>(ext.size()));
    return ext + L" File";
}

// The value is a UTC FILETIME as one 64-bit number. Zero means no time is known and leaves the
// cell blank, as does a value the system cannot convert.
std::wstring DateText(uint64_t modified)
{
    if (!modified)
        return std::wstring();
    FILETIME utc, local;
    utc.dwLowDateTime = static_cast<DWORD>(modified);
    utc.dwHighDateTime = static_cast<DWORD>(modified >> 32);
    SYSTEMTIME st;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st))
        return std::wstring();
    wchar_t date[64] = L"", time[64] = L"";
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 64);
    GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &st, nullptr, time, 64);
    return std::wstring(date) + L" " + time;
}

// Compares instead of subtracting: a 64-bit difference cut to an int could lose its sign or become
// 0, as 4294967296 - 0 would.
int Compare3(uint64_t a, uint64_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// CompareStringW answers 1, 2 or 3, so taking away CSTR_EQUAL (2) gives -1, 0 or 1. A failed call
// answers 0 and comes out as -2, which is not mistaken for equal.
int CompareNames(const std::u16string& a, const std::u16string& b)
{
    const std::wstring wa = WideOf(a), wb = WideOf(b);
    const int r = CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, wa.c_str(), static_cast<int>(wa.size()),
                                 wb.c_str(), static_cast<int>(wb.size()));
    return r - CSTR_EQUAL;
}

// Folders come before files whatever the column. Items equal in the chosen column fall back to
// their names, so two files of 10 bytes sorted by size still have a steady order; columns 0 and 5
// go straight to the names.
int CompareItems(const DeviceItem& a, const DeviceItem& b, UINT column)
{
    const bool fa = (a.flags & ITEM_FOLDER) != 0, fb = (b.flags & ITEM_FOLDER) != 0;
    if (fa != fb)
        return fa ? -1 : 1;
    int r = 0;
    switch (column) {
    case 1: r = Compare3(a.size, b.size); break;
    case 2: r = lstrcmpiW(TypeText(a).c_str(), TypeText(b).c_str()); break;
    case 3: r = Compare3(a.modified, b.modified); break;
    case 4: r = Compare3(a.flags, b.flags); break;
    default: break;
    }
    return r ? r : CompareNames(a.name, b.name);
}

} // namespace

// Copies unit by unit, which loses nothing while wchar_t is 16 bits, as on Windows: a surrogate
// pair stays two units.
std::wstring WideOf(const std::u16string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::u16string U16Of(const std::wstring& text)
{
    return std::u16string(text.begin(), text.end());
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name)
{
    return wide_of(join_device_path(vmo::VMOString(folder.c_str()), vmo::VMOString(name.c_str())));
}

// Builds a single-level id that the caller frees with CoTaskMemFree. Null means either that the
// item could not be encoded or that memory ran out.
PITEMID_CHILD MakeItemId(const DeviceItem& item)
{
    const std::vector<uint8_t> bytes = EncodeItem(item);
    if (bytes.empty())
        return nullptr;
    // The two extra bytes are the zero-length id that ends an item id list; without it, a reader
    // would run on past the block.
    BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(bytes.size() + 2));
    if (!p)
        return nullptr;
    memcpy(p, bytes.data(), bytes.size());
    p[bytes.size()] = 0;
    p[bytes.size() + 1] = 0;
    return reinterpret_cast<PITEMID_CHILD>(p);
}

// Turns the device's description of an entry into the form kept in ids.
DeviceItem ItemOf(const device_file_object& entry)
{
    DeviceItem item;
    item.name = U16Of(wide_of(entry.name));
    if (entry.flags & DFO_DIRECTORY)
        item.flags |= ITEM_FOLDER;
    // A card is marked as a folder too, whether or not the device also flags it as a directory, so
    // that it can be opened.
    if (entry.flags & DFO_ROOT)
        item.flags |= ITEM_CARD | ITEM_FOLDER;
    if (entry.flags & DFO_READONLY)
        item.flags |= ITEM_READONLY;
    if (entry.flags & DFO_HIDDEN)
        item.flags |= ITEM_HIDDEN;
    item.size = entry.size;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301; DateText splits it again the same way.
    item.modified = (static_cast<uint64_t>(entry.last_modified.dwHighDateTime) << 32) | entry.last_modified.dwLowDateTime;
    return item;
}

Folder::Folder() : m_root(true), m_path(L"/") {}

// Keeps its own clone of the absolute id list, so the caller still frees the one it passed.
Folder::Folder(const ConnectionRef& connection, const std::wstring& path, PCIDLIST_ABSOLUTE absolute)
    : m_root(false), m_path(path), m_absolute(absolute ? ILCloneFull(absolute) : nullptr), m_connection(connection)
{
    Track(connection);
}

// Takes the counter's present value as the starting point for HasChanged. The counter belongs to
// the connection, so m_watchConnection holds a reference for as long as m_watch points into it;
// the two must be set together.
void Folder::Track(const ConnectionRef& c)
{
    m_watchConnection = c;
    m_watch = c ? c->Watch(m_path) : nullptr;
    m_seen = m_watch ? m_watch->Changes() : 0;
}

Folder::~Folder()
{
    CoTaskMemFree(m_absolute);
}

HRESULT STDMETHODCALLTYPE Folder::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // One cast serves IUnknown and the folder interfaces, because COM tells objects apart by their
    // IUnknown pointer, which must be the same from whichever interface it is asked.
    if (iid == IID_IUnknown || iid == IID_IShellFolder || iid == IID_IShellFolder2)
        *out = static_cast<IShellFolder2*>(this);
    else if (iid == IID_IPersist || iid == IID_IPersistFolder || iid == IID_IPersistFolder2)
        *out = static_cast<IPersistFolder2*>(this);
    else if (iid == IID_IDeviceFolder)
        *out = static_cast<IDeviceFolder*>(this);
    else if (iid == IID_IDeviceFolderConnection && m_root)
        *out = static_cast<IDeviceFolderConnection*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE Folder::AddRef()
{
    return static_cast<ULONG>(++m_refs);
}

ULONG STDMETHODCALLTYPE Folder::Release()
{
    // The count is kept in a local, as the member is gone once the object has deleted itself.
    const long left = --m_refs;
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

// The root drops a closed connection and takes up the current one, if there is one. A folder below
// it keeps the one it was made with, even when closed, so its requests fail instead of reaching
// another device.
ConnectionRef Folder::connection()
{
    if (m_root && (!m_connection || m_connection->closed())) {
        // Current hands over a reference and ConnectionRef adopts it, so no AddRef belongs here.
        m_connection = ConnectionRef(Connection::Current());
        // Tracks only when nothing was tracked before. If an earlier connection is still recorded,
        // it is left in place so that HasChanged notices the difference and asks for a new
        // listing.
        if (m_connection && !m_watchConnection)
            Track(m_connection);
    }
    return m_connection;
}

// The notice names this folder, not the entry that changed. Before Initialize has given the root
// its absolute id list there is nothing to name, and no notice is posted.
void Folder::Notice(LONG event)
{
    ConnectionRef c = connection();
    if (c && m_absolute)
        c->PostNotice(event, m_absolute);
}

// One bad id fails the whole call. A count of 0 succeeds with an empty list, which GetAttributesOf
// takes to mean the folder itself and GetUIObjectOf refuses.
HRESULT Folder::ItemsOf(UINT count, PCUITEMID_CHILD_ARRAY items, std::vector<ItemRef>* refs)
{
    if (count > 0 && !items)
        return E_INVALIDARG;
    refs->clear();
    for (UINT i = 0; i < count; ++i) {
        ItemRef ref;
        if (!DecodeChild(items[i], &ref.item))
            return E_INVALIDARG;
        ref.path = JoinPath(m_path, WideOf(ref.item.name));
        refs->push_back(ref);
    }
    return S_OK;
}

// Looks up the path part by part on the device and appends one id for each, giving a list relative
// to this folder that may be several levels deep.
HRESULT STDMETHODCALLTYPE Folder::ParseDisplayName(HWND owner, IBindCtx*, LPWSTR name, ULONG* eaten, PIDLIST_RELATIVE* item,
                                                   ULONG* attributes)
{
    if (!item)
        return E_POINTER;
    *item = nullptr;
    if (!name)
        return E_INVALIDARG;
    // Longer than any device path: refused before it is looked at.
    const size_t length = wcsnlen(name, 4096);
    // wcsnlen stops at 4096 whether or not it met the terminator, so the longest text let through
    // has 4095 characters.
    if (length >= 4096)
        return E_INVALIDARG;
    std::vector<std::u16string> parts;
    bool absolute = false;
    if (!SplitTypedPath(U16Of(std::wstring(name, length)), &parts, &absolute))
        return E_INVALIDARG;
    std::wstring base = m_path;
    if (absolute) {
        // A device path: it must lie below this folder.
        std::vector<std::u16string> own;
        bool rooted = false;
        // For the root, own stays empty and nothing is taken off. The size test also keeps
        // parts[i] below within range.
        if (!m_root && (!SplitTypedPath(U16Of(m_path), &own, &rooted) || own.size() > parts.size()))
            return E_INVALIDARG;
        for (size_t i = 0; i < own.size(); ++i) {
            // Letter case is ignored: in a folder of parts {card, photos}, a typed {Card, photos,
            // a.jpg} matches and leaves {a.jpg} to be looked up.
            if (CompareNames(own[i], parts[i]) != 0)
                return E_INVALIDARG;
        }
        parts.erase(parts.begin(), parts.begin() + static_cast<ptrdiff_t>(own.size()));
    }
    // A path that names this folder itself leaves no parts and has no child id to return.
    if (parts.empty())
        return E_INVALIDARG;
    // Said over the window given, as the system's folders do: a path typed while the device
    // is gone (or that it left while the path was looked up) must not look like an empty
    // folder.
    const auto gone = [&]() {
        // Without an owner window nothing is shown, and the caller learns it from the result
        // alone.
        if (owner) {
            CurrentPrompts()->ShowMessage(owner, OPEN_CAPTION, OpenGoneText(std::wstring(name, length)).c_str());
        }
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    };
    ConnectionRef c = connection();
    if (!c || !c->connected())
        return gone();

    std::vector<uint8_t> list;
    DeviceItem last;
    for (const std::u16string& part : parts) {
        base = JoinPath(base, WideOf(part));
        device_file_object entry;
        const device_file_access_error e = c->client()->get_file_stat(vmo::VMOString(base.c_str()), entry);
        if (e != DFA_OK) {
            const HRESULT hr = c->ResultOf(e);
            // ResultOf folds a closed link, a channel error and a missing device into this one
            // code, so losing the link midway shows the same message as having none at the start.
            return hr == HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) ? gone() : hr;
        }
        last = ItemOf(entry);
        last.name = part;  // the device may spell the path differently; the typed name is what was found
        // DecodeIds makes the same name check, so an id that failed it here would be refused by
        // this folder when it came back.
        if (!entry.name.GetLength() || !is_safe_entry_name(vmo::VMOString(WideOf(part).c_str())))
            return E_INVALIDARG;
        const std::vector<uint8_t> bytes = EncodeItem(last);
        if (bytes.empty())
            return E_INVALIDARG;
        list.insert(list.end(), bytes.begin(), bytes.end());
        // Compares addresses, not text, to find the last part: in "a/a" both parts read alike, yet
        // the first must still be a folder.
        if (&part != &parts.back() && !(last.flags & ITEM_FOLDER))
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(list.size() + 2));
    if (!p)
        return E_OUTOFMEMORY;
    memcpy(p, list.data(), list.size());
    p[list.size()] = p[list.size() + 1] = 0;
    *item = reinterpret_cast<PIDLIST_RELATIVE>(p);
    if (eaten)
        *eaten = static_cast<ULONG>(length);
    // On entry the caller's mask says which attributes it asks about; those that the last item
    // lacks are cleared. By now base is that item's full path.
    if (attributes)
        *attributes &= AttributesOf(last, c->IsCut(base));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Folder::EnumObjects(HWND, SHCONTF flags, IEnumIDList** items)
{
    if (!items)
        return E_POINTER;
    *items = nullptr;
    ConnectionRef c = connection();
    if (!c || !c->connected())
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    std::vector<device_file_object> entries;
    const device_file_access_error e = c->client()->list_directory(vmo::VMOString(m_path.c_str()), &entries);
    if (e != DFA_OK)
        return c->ResultOf(e);
    std::vector<PITEMID_CHILD> ids;
    for (const device_file_object& entry : entries) {
        // A name that would change meaning as part of a path is a broken answer: left out.
        if (!is_safe_entry_name(entry.name))
            continue;
        const DeviceItem item = ItemOf(entry);
        const bool folder = (item.flags & ITEM_FOLDER) != 0;
        // Folders, cards among them, need SHCONTF_FOLDERS and files need SHCONTF_NONFOLDERS; a
        // caller that passes neither gets an empty list.
        if (folder ? !(flags & SHCONTF_FOLDERS) : !(flags & SHCONTF_NONFOLDERS))
            continue;
        if ((item.flags & ITEM_HIDDEN) && !(flags & SHCONTF_INCLUDEHIDDEN))
            continue;
        // An entry whose id cannot be made is left out, and the rest of the listing goes on.
        if (PITEMID_CHILD id = MakeItemId(item))
            ids.push_back(id);
    }
    return CreateItemEnumerator(std::move(ids), items);
}

// Accepts a list of several levels and goes straight to the deepest. That each level is a folder
// is judged by the flags in the id; the device is not asked whether it still exists.
HRESULT STDMETHODCALLTYPE Folder::BindToObject(PCUIDLIST_RELATIVE item, IBindCtx*, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::vector<DeviceItem> items;
    if (!DecodeIds(item, &items) || items.empty())
        return E_INVALIDARG;
    std::wstring path = m_path;
    for (const DeviceItem& i : items) {
        if (!(i.flags & ITEM_FOLDER))
            return E_INVALIDARG;
        path = JoinPath(path, WideOf(i.name));
    }
    // If this folder has no absolute id list, the new one has none either, and its Notice then
    // does nothing.
    PIDLIST_ABSOLUTE absolute = m_absolute ? ILCombine(m_absolute, item) : nullptr;
    Folder* folder = new (std::nothrow) Folder(connection(), path, absolute);
    CoTaskMemFree(absolute);
    if (!folder)
        return E_OUTOFMEMORY;
    // QueryInterface takes the caller's reference and the Release after it gives back the one from
    // creation, so an unsupported interface also destroys the folder.
    const HRESULT hr = folder->QueryInterface(iid, out);
    folder->Release();
    return hr;
}

HRESULT STDMETHODCALLTYPE Folder::BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE Folder::CompareIDs(LPARAM column, PCUIDLIST_RELATIVE first, PCUIDLIST_RELATIVE second)
{
    std::vector<DeviceItem> a, b;
    if (!DecodeIds(first, &a) || !DecodeIds(second, &b))
        return E_INVALIDARG;
    // The low word holds the column; the shell may put comparison flags in the high word, which
    // are ignored.
    const UINT col = LOWORD(column);
    if (col >= COLUMN_COUNT)
        return E_INVALIDARG;
    int r = 0;
    // The chosen column counts for the first level; deeper levels are compared by name.
    for (size_t i = 0; !r && i < a.size() && i < b.size(); ++i)
        r = CompareItems(a[i], b[i], i == 0 ? col : 0);
    // When one list is the beginning of the other, the shorter comes first: {a} sorts before {a,
    // b}.
    if (!r)
        r = Compare3(a.size(), b.size());
    // The order travels in the low 16 bits of a success code, where the caller reads it as a
    // signed short: -1 becomes 0x0000FFFF.
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, static_cast<USHORT>(static_cast<short>(r < 0 ? -1 : (r > 0 ? 1 : 0))));
}

HRESULT STDMETHODCALLTYPE Folder::CreateViewObject(HWND owner, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The empty item list with true asks for the menu of the folder's background, where
    // GetUIObjectOf passes the selected items with false.
    if (iid == IID_IContextMenu || iid == IID_IContextMenu2)
        return CreateContextMenu(this, std::vector<ItemRef>(), true, iid, out);
    if (iid == IID_IDropTarget)
        return CreateDropTarget(this, m_path, owner, iid, out);
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE Folder::GetAttributesOf(UINT count, PCUITEMID_CHILD_ARRAY items, SFGAOF* attributes)
{
    if (!attributes)
        return E_POINTER;
    std::vector<ItemRef> refs;
    const HRESULT hr = ItemsOf(count, items, &refs);
    if (FAILED(hr))
        return hr;
    if (refs.empty()) {
        *attributes &= SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_BROWSABLE | SFGAO_DROPTARGET;
        return S_OK;
    }
    ConnectionRef c = connection();
    // Starts with all bits set, and each item takes away what it lacks. For a file and a folder
    // together, SFGAO_STREAM and SFGAO_FOLDER both drop out while SFGAO_CANCOPY stays.
    SFGAOF all = ~static_cast<SFGAOF>(0);
    for (const ItemRef& ref : refs)
        all &= AttributesOf(ref.item, c && c->IsCut(ref.path));
    *attributes &= all;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Folder::GetUIObjectOf(HWND owner, UINT count, PCUITEMID_CHILD_ARRAY items, REFIID iid, UINT*,
                                                void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::vector<ItemRef> refs;
    HRESULT hr = ItemsOf(count, items, &refs);
    if (FAILED(hr))
        return hr;
    if (refs.empty())
        return E_INVALIDARG;
    if (iid == IID_IContextMenu || iid == IID_IContextMenu2)
        return CreateContextMenu(this, refs, false, iid, out);
    if (iid == IID_IDataObject)
        return CreateDataObject(this, refs, iid, out);
    // Menus and data objects serve a whole selection; the interfaces below are made for a single
    // item.
    if (refs.size() != 1)
        return E_INVALIDARG;
    if (iid == IID_IDropTarget)
        return refs[0].folder() ? CreateDropTarget(this, refs[0].path, owner, iid, out) : E_NOINTERFACE;
    if (iid == IID_IExtractIconW)
        return CreateExtractIcon(refs[0], iid, out);
    if (iid == IID_IExtractImage)
        return CreateExtractImage(this, refs[0], iid, out);
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE Folder::GetDisplayNameOf(PCUITEMID_CHILD item, SHGDNF flags, STRRET* name)
{
    if (!name)
        return E_POINTER;
    std::vector<DeviceItem> items;
    if (!DecodeIds(item, &items))
        return E_INVALIDARG;
    // An empty list stands for this folder, which is named by its device path.
    if (items.empty())
        return SetText(name, m_path);
    // The bare name is given for a single level, also when SHGDN_FORPARSING is set with it; a
    // deeper list gets the full path even in-folder.
    if ((flags & SHGDN_INFOLDER) && items.size() == 1)
        return SetText(name, WideOf(items[0].name));
    // The device path: ParseDisplayName takes it back.
    std::wstring path = m_path;
    for (const DeviceItem& i : items)
        path = JoinPath(path, WideOf(i.name));
    return SetText(name, path);
}

// Checks run from cheap to costly: the name, then whether it is a card, then the connection and
// the device. A refusal at any of them ends in the same message box and error code.
HRESULT STDMETHODCALLTYPE Folder::SetNameOf(HWND owner, PCUITEMID_CHILD item, LPCWSTR name, SHGDNF, PITEMID_CHILD* renamed)
{
    if (renamed)
        *renamed = nullptr;
    DeviceItem old;
    if (!DecodeChild(item, &old) || !name)
        return E_INVALIDARG;
    // Reads at most one character past the limit, so an overlong name is still longer than
    // LOCAL_NAME_MAX without being read to its end.
    const std::wstring text(name, wcsnlen(name, LOCAL_NAME_MAX + 1));
    const std::wstring oldName = WideOf(old.name);
    const LocalNameFault fault = LocalNameFaultOf(U16Of(text));
    const bool card = (old.flags & ITEM_CARD) != 0;
    HRESULT hr = fault != NAME_OK ? HRESULT_FROM_WIN32(ERROR_INVALID_NAME) : card ? E_ACCESSDENIED : S_OK;
    // The same name again changes nothing and asks the device nothing.
    const bool same = text == oldName;
    // The comparison minds letter case, so changing "a.txt" to "A.txt" does go to the device.
    if (SUCCEEDED(hr) && !same) {
        ConnectionRef c = connection();
        const std::wstring from = JoinPath(m_path, oldName);
        const std::wstring to = JoinPath(m_path, text);
        bool exact = true;
        // The escaped path is dropped; what counts is whether the new path could be converted
        // exactly, because the device would otherwise get a name other than the one typed.
        escape_path(vmo::VMOString(to.c_str()), &exact);
        // Each branch leaves its outcome in hr. FitsOnDevice's is assigned inside the condition,
        // so the empty branch keeps that failure.
        if (!c || !c->connected())
            hr = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
        else if (!exact)
            hr = HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
        // A path the device would no longer list, for the item or what a folder holds.
        else if (FAILED(hr = FitsOnDevice(c.get(), to, (old.flags & ITEM_FOLDER) ? from : std::wstring())))
            ;
        else
            hr = c->ResultOf(c->client()->move_file(vmo::VMOString(from.c_str()), vmo::VMOString(to.c_str())));
        if (SUCCEEDED(hr))
            Notice(VMO_NOTICE_RELIST);
    }
    if (FAILED(hr)) {
        // As the system's folders do: the refusal is told in a box over the window given.
        if (owner)
            CurrentPrompts()->ShowMessage(owner, RENAME_CAPTION, RenameRefusal(oldName, text, fault, card, hr).c_str());
        return hr;
    }
    // The new id is the old one with its name replaced; size, date and flags are carried over
    // without asking the device.
    if (renamed) {
        DeviceItem now = old;
        now.name = U16Of(text);
        *renamed = MakeItemId(now);
        if (!*renamed)
            return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Folder::GetDefaultSearchGUID(GUID*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE Folder::EnumSearches(IEnumExtraSearch** searches)
{
    if (searches)
        *searches = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE Folder::GetDefaultColumn(DWORD, ULONG* sort, ULONG* display)
{
    if (sort)
        *sort = 0;
    if (display)
        *display = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Folder::GetDefaultColumnState(UINT column, SHCOLSTATEF* state)
{
    if (!state)
        return E_POINTER;
    if (column >= COLUMN_COUNT)
        return E_INVALIDARG;
    *state = (column == 1 ? SHCOLSTATE_TYPE_INT : SHCOLSTATE_TYPE_STR) | SHCOLSTATE_ONBYDEFAULT;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Folder::GetDetailsEx(PCUITEMID_CHILD, const SHCOLUMNID*, VARIANT*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE Folder::GetDetailsOf(PCUITEMID_CHILD item, UINT column, SHELLDETAILS* details)
{
    if (!details)
        return E_POINTER;
    // Callers find the number of columns by asking for higher ones until a call fails.
    if (column >= COLUMN_COUNT)
        return E_FAIL;
    details->fmt = COLUMN_FORMATS[column];
    details->cxChar = COLUMN_WIDTHS[column];
    // No item means that the column's heading is wanted.
    if (!item)
        return SetText(&details->str, COLUMN_TITLES[column]);
    DeviceItem i;
    if (!DecodeChild(item, &i))
        return E_INVALIDARG;
    std::wstring text;
    switch (column) {
    case 0: text = WideOf(i.name); break;
    case 1:
        // A folder's size cell stays blank.
        if (!(i.flags & ITEM_FOLDER)) {
            wchar_t size[64];
            StrFormatByteSizeW(static_cast<LONGLONG>(i.size), size, 64);
            text = size;
        }
        break;
    case 2: text = TypeText(i); break;
    case 3: text = DateText(i.modified); break;
    // An item that is both read-only and hidden reads "RH".
    case 4:
        if (i.flags & ITEM_READONLY)
            text += L"R";
        if (i.flags & ITEM_HIDDEN)
            text += L"H";
        break;
    default: text = m_path; break;
    }
    return SetText(&details->str, text);
}

HRESULT STDMETHODCALLTYPE Folder::MapColumnToSCID(UINT, SHCOLUMNID*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE Folder::GetClassID(CLSID* id)
{
    if (!id)
        return E_POINTER;
    *id = CLSID_DeviceShellFolder;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Folder::Initialize(PCIDLIST_ABSOLUTE absolute)
{
    if (!absolute)
        return E_INVALIDARG;
    // Cloned before the old list is freed, so running out of memory leaves the folder with the id
    // list it had.
    PIDLIST_ABSOLUTE copy = ILCloneFull(absolute);
    if (!copy)
        return E_OUTOFMEMORY;
    CoTaskMemFree(m_absolute);
    m_absolute = copy;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Folder::GetCurFolder(PIDLIST_ABSOLUTE* absolute)
{
    if (!absolute)
        return E_POINTER;
    *absolute = m_absolute ? ILCloneFull(m_absolute) : nullptr;
    return *absolute ? S_OK : E_FAIL;
}

HRESULT STDMETHODCALLTYPE Folder::Connect(BSTR pin, HWND, IVMOShellFolderNotify* notify)
{
    Connection* opened = nullptr;
    const std::wstring text = pin ? std::wstring(pin, SysStringLen(pin)) : std::wstring();
    // Open closes the previous connection before it starts the new one, so a failed start leaves
    // the process with none.
    const HRESULT hr = Connection::Open(text, notify, &opened);
    if (FAILED(hr))
        return hr;
    m_connection = ConnectionRef(opened);
    // Starts counting from the new connection, so HasChanged does not report the connecting itself
    // as a change.
    Track(m_connection);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Folder::Disconnect(HWND, DWORD)
{
    ConnectionRef c = connection();
    // Let go of of the owner's own accord, not in answer to the link's end (its window is
    // closing): nothing of the folder stays up without it, and no question goes on.
    if (!c || !c->EndTold())
        EndBoxes();
    // A job that the link's end left to tell what it did not do has nobody to tell it to.
    if (!c)
        EndJobOver(nullptr);
    // Closes the connection for every folder that shares it, not just this one.
    if (c)
        c->Close();
    // m_watchConnection still holds the closed connection, so a later one that connection() picks
    // up is recognised as different by HasChanged.
    m_connection = ConnectionRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Folder::CopyIn(IDataObject* files, DWORD, HWND owner)
{
    if (!files)
        return E_INVALIDARG;
    ConnectionRef c = connection();
    if (!c || !c->connected())
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    std::vector<std::wstring> paths;
    HRESULT hr = DroppedPaths(files, &paths);
    if (FAILED(hr))
        return hr;
    hr = CopyInPaths(this, m_path, paths, owner, true);
    // Posted whatever the result, since a copy that failed partway may already have put files on
    // the device.
    Notice(VMO_NOTICE_RELIST);
    return hr;
}

// Asking uses up the answer: a change is reported once, and the next call answers false unless
// something more has happened.
HRESULT STDMETHODCALLTYPE Folder::HasChanged(VARIANT_BOOL* changed)
{
    if (!changed)
        return E_POINTER;
    *changed = VARIANT_FALSE;
    // Asked from inside a device request of this thread, the new listing would be refused:
    // the change is kept for a later question.
    if (inside_device_request())
        return S_OK;
    ConnectionRef c = connection();
    if (!c)
        return S_OK;
    // Comparing addresses is enough, because the reference in m_watchConnection keeps the old
    // object alive and its address cannot be reused.
    if (c.get() != m_watchConnection.get()) {
        // A new connection since the last question: the listing shown is another card's.
        Track(c);
        *changed = VARIANT_TRUE;
        return S_OK;
    }
    if (m_watch) {
        // Read once into a local, so a notice that arrives after this line is left for the next
        // question and not lost.
        const unsigned long now = m_watch->Changes();
        if (now != m_seen) {
            m_seen = now;
            *changed = VARIANT_TRUE;
        }
    }
    return S_OK;
}

} // namespace deviceshell
