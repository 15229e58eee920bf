/*
 * Serves a table of FakeItem records as a COM shell folder, with no real files behind it. An
 * item's id carries its index in the table, so a call that takes an id turns it back with IndexOf
 * and checks the index before using it. EnumObjects, GetUIObjectOf and CreateViewObject hand out
 * helper objects that are born with the caller's reference and hold one on the folder, so the
 * folder outlives them. Extractors and drop targets write what happens to them into the folder's
 * public counters, order lists and drop log, and read its switches (gate, delay, forced failure)
 * at each extraction.
 */
#include "FakeShellFolder.h"

#include <cstring>
#include <cwchar>
#include <mutex>

namespace fakeshell {

namespace {

// Taken around the push to extractOrder, since a push can move the vector's storage. It is private
// to this file, so code elsewhere must read that list when no extraction can be running.
std::mutex g_orderLock;

// The text goes out as its own CoTaskMemAlloc copy, which the receiver of the STRRET has to free.
// The size includes the terminating null: "abc" takes 4 characters.
void SetStrRet(STRRET* out, const std::wstring& text)
{
    out->uType = STRRET_WSTR;
    out->pOleStr = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out->pOleStr)
        std::memcpy(out->pOleStr, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

// The IUnknown of the folder's helper objects: one interface (and IUnknown), a count of
// references, and a reference on the folder for the object's life.
template <typename Interface, const IID* Iid>
class FolderChild : public Interface {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, *Iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The new count is kept in a local because the member is gone after the delete, and
        // because only one of several releasing threads can see 0.
        ULONG n = --m_refs;
        if (!n)
            delete this;
        return n;
    }

protected:
    explicit FolderChild(FakeShellFolder* folder) : m_folder(folder) { m_folder->AddRef(); }
    // Release deletes through this base type, so the destructor must be virtual for the derived
    // part to be destroyed. The derived destructor runs first and can still use m_folder.
    virtual ~FolderChild() { m_folder->Release(); }

    FakeShellFolder* m_folder;

private:
    // Starts at 1: the reference of whoever called new, passed on to the COM caller without
    // another AddRef.
    std::atomic<ULONG> m_refs{1};
};

// Walks the indexes from 0 up to a count taken when the enumerator is made, so items added to the
// folder later are not listed.
class FakeEnum final : public FolderChild<IEnumIDList, &IID_IEnumIDList> {
public:
    FakeEnum(FakeShellFolder* folder, int count) : FolderChild(folder), m_count(count) {}
    STDMETHODIMP Next(ULONG wanted, LPITEMIDLIST* out, ULONG* fetched) override
    {
        // With 3 items and 2 wanted at a time, the first call gives ids 0 and 1 with S_OK, the
        // second gives id 2 with S_FALSE and a fetched count of 1, and later ones give nothing
        // with S_FALSE. The caller owns each id.
        ULONG n = 0;
        while (n < wanted && m_at < m_count)
            out[n++] = FakeShellFolder::MakeId(m_at++);
        if (fetched)
            *fetched = n;
        return n == wanted ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG n) override
    {
        // The position may go past the end; Next then finds nothing left to give.
        m_at += static_cast<int>(n);
        return S_OK;
    }
    STDMETHODIMP Reset() override
    {
        m_at = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumIDList**) override { return E_NOTIMPL; }

private:
    int m_count;
    int m_at = 0;
};

}  // namespace

// Makes a bitmap of one colour in one of two ways: at 32 bits each pixel is written, while at 1
// bit the zeroed pixels of a new DIB section all pick entry 0 of the colour table, which holds the
// item's colour.
HBITMAP MakePicture(const FakeItem& item)
{
    // BITMAPINFO has room for one colour only, but a 1-bit bitmap has a table of two, and
    // CreateDIBSection reads both.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[2];
    } bi = {};
    bi.header.biSize = sizeof(bi.header);
    const SIZE size = item.pictureSize;
    bi.header.biWidth = size.cx;
    bi.header.biHeight = -size.cy;
    bi.header.biPlanes = 1;
    // Rows are padded to 4 bytes: a 100 x 100 picture takes 16 * 100 = 1600 bytes at 1 bit and
    // 40000 at 32.
    bi.header.biBitCount = item.pictureBits;
    const COLORREF c = item.colour;
    // A two-colour picture stays as made: all of its bits are 0, the first colour.
    bi.colours[0] = RGBQUAD{GetBValue(c), GetGValue(c), GetRValue(c), 0};
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && item.pictureBits == 32) {
        // A COLORREF keeps red in its low byte, a 32-bit DIB pixel keeps blue there, so the
        // channels are swapped over. RGB(40, 120, 200) is the COLORREF 0x00C87828 and becomes the
        // pixel 0xFF2878C8, with full alpha.
        const DWORD pixel = 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
        DWORD* p = static_cast<DWORD*>(bits);
        // Rows of 32-bit pixels have no padding, so the whole picture can be filled as one run.
        for (LONG i = 0; i < size.cx * size.cy; ++i)
            p[i] = pixel;
    }
    return bitmap;
}

namespace {

// Holds the folder, as the device's extractors hold their folder and its connection.
class FakeExtract final : public FolderChild<IExtractImage, &IID_IExtractImage>, public IExtractIconW {
public:
    FakeExtract(FakeShellFolder* folder, int index) : FolderChild(folder), m_index(index) {}
    // Only IExtractIconW is answered here, with that base's own pointer. IUnknown goes to
    // FolderChild, so it gives the same address whichever interface is asked, as COM identity
    // requires.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!IsEqualIID(iid, IID_IExtractIconW))
            return FolderChild::QueryInterface(iid, out);
        *out = static_cast<IExtractIconW*>(this);
        AddRef();
        return S_OK;
    }
    // Both bases declare AddRef and Release. These overrides serve both, so the two interfaces
    // share one count.
    STDMETHODIMP_(ULONG) AddRef() override { return FolderChild::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return FolderChild::Release(); }
    // IExtractImage
    STDMETHODIMP GetLocation(LPWSTR path, DWORD chars, DWORD*, const SIZE*, DWORD, DWORD*) override
    {
        ++m_folder->locationCalls;
        m_folder->locationOrder.push_back(m_folder->Items()[m_index].name);
        std::wstring key = L"fake://" + m_folder->Items()[m_index].name;
        lstrcpynW(path, key.c_str(), static_cast<int>(chars));
        return E_PENDING;
    }
    STDMETHODIMP Extract(HBITMAP* out) override
    {
        // Count, thread and name are recorded before the gate and the delay, so a test can see
        // that an extraction has begun while it is still held.
        ++m_folder->extractCalls;
        m_folder->extractThread = ::GetCurrentThreadId();
        {
            std::lock_guard<std::mutex> lock(g_orderLock);
            m_folder->extractOrder.push_back(m_folder->Items()[m_index].name);
        }
        // The result of the wait is not looked at: after 10 seconds the extraction goes on as if
        // the event had been set.
        if (m_folder->extractGate)
            ::WaitForSingleObject(m_folder->extractGate, 10000);
        if (m_folder->extractDelayMs)
            ::Sleep(m_folder->extractDelayMs);
        // exchange reads and clears the flag in one step, so setting it once fails one extraction
        // even with several threads here. Coming after the delay, a failure takes as long as a
        // success.
        if (m_folder->failNextExtract.exchange(false))
            return E_FAIL;
        HBITMAP bitmap = MakePicture(m_folder->Items()[m_index]);
        if (!bitmap)
            return E_OUTOFMEMORY;
        *out = bitmap;
        return S_OK;
    }
    // IExtractIconW
    STDMETHODIMP GetIconLocation(UINT, LPWSTR location, UINT chars, int* index, UINT* flags) override
    {
        // Items with equal iconLocation and iconIndex give equal answers, so a cache keyed by the
        // two sees them as one icon.
        const FakeItem& item = m_folder->Items()[m_index];
        lstrcpynW(location, item.iconLocation.c_str(), static_cast<int>(chars));
        *index = item.iconIndex;
        *flags = 0;
        return S_OK;
    }
    STDMETHODIMP Extract(LPCWSTR, UINT index, HICON* large, HICON* small, UINT sizes) override
    {
        static const COLORREF palette[] = {RGB(200, 60, 60), RGB(60, 160, 60), RGB(60, 60, 200), RGB(200, 160, 40)};
        // The icon index picks the colour and wraps round: index 5 gives entry 1, the green one.
        COLORREF colour = palette[index % 4];
        if (large)
            *large = MakeIcon(LOWORD(sizes), colour);
        // The handle stays in *large after its icon is destroyed and the call still reports S_OK,
        // so the caller meets a dead handle. The small icon is left whole.
        if (large && m_folder->Items()[m_index].brokenLargeIcon) {
            ::DestroyIcon(*large);
        }
        if (small)
            *small = MakeIcon(HIWORD(sizes), colour);
        return S_OK;
    }

private:
    static HICON MakeIcon(int side, COLORREF colour)
    {
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
        bi.bmiHeader.biWidth = side;
        bi.bmiHeader.biHeight = -side;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP color = ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        DWORD* p = static_cast<DWORD*>(bits);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // Leaves a clear border of an eighth of the side, rounded down: for 16 it is 2
                // pixels, so x and y from 2 to 13 are coloured. Below 8 there is no border.
                bool inside = x >= side / 8 && x < side - side / 8 && y >= side / 8 && y < side - side / 8;
                p[y * side + x] = inside ? (0xFF000000u | (GetRValue(colour) << 16) | (GetGValue(colour) << 8) |
                                            GetBValue(colour))
                                         : 0;
            }
        HBITMAP mask = ::CreateBitmap(side, side, 1, 1, nullptr);
        ICONINFO info = {TRUE, 0, 0, mask, color};
        // CreateIconIndirect copies both bitmaps, so they are deleted here and the caller has only
        // the icon to destroy.
        HICON icon = ::CreateIconIndirect(&info);
        ::DeleteObject(color);
        ::DeleteObject(mask);
        return icon;
    }
    int m_index;
};

class FakeDropTarget final : public FolderChild<IDropTarget, &IID_IDropTarget> {
public:
    FakeDropTarget(FakeShellFolder* folder, std::wstring who) : FolderChild(folder), m_who(std::move(who)) {}
    // Notes the target's name if it dies while duringDrop runs. This happens before the base
    // destructor gives up the folder that holds the log.
    ~FakeDropTarget() override
    {
        if (m_folder->drops.dropping)
            m_folder->drops.freedDuringDrop.push_back(m_who);
    }
    STDMETHODIMP DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override
    {
        Log(L"enter");
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    STDMETHODIMP DragOver(DWORD, POINTL, DWORD* effect) override
    {
        Log(L"over");
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    STDMETHODIMP DragLeave() override
    {
        Log(L"leave");
        return S_OK;
    }
    STDMETHODIMP Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override
    {
        Log(L"drop");
        *effect = DROPEFFECT_COPY;
        // The log belongs to the folder, so it can be used after this target is freed, as long as
        // something else still holds the folder.
        DropLog& log = m_folder->drops;
        if (log.duringDrop) {
            // Only locals from here: a target freed meanwhile shows in the log, untouched.
            const std::wstring who = m_who;
            // The flag is up only while the callback runs, so releases at other times are not
            // noted. "dropped" is logged after whatever the callback logged, and not at all when
            // there is no callback.
            log.dropping = true;
            log.duringDrop();
            log.dropping = false;
            log.calls.push_back(L"dropped " + who);
        }
        return S_OK;
    }

private:
    void Log(const wchar_t* what) { m_folder->drops.calls.push_back(std::wstring(what) + L" " + m_who); }
    std::wstring m_who;
};

}  // namespace

FakeShellFolder::FakeShellFolder(std::vector<FakeItem> items, int columns)
    : m_items(std::move(items)), m_columns(columns)
{
}

// Eight bytes: a 2-byte size of 6 that counts itself, the 4-byte index, and the 2-byte zero that
// ends an id list. Index 3 gives 06 00 03 00 00 00 00 00.
LPITEMIDLIST FakeShellFolder::MakeId(int index)
{
    BYTE* p = static_cast<BYTE*>(::CoTaskMemAlloc(8));
    p[0] = 6;
    p[1] = 0;
    std::memcpy(p + 2, &index, 4);
    p[6] = 0;
    p[7] = 0;
    return reinterpret_cast<LPITEMIDLIST>(p);
}

// Gives -1 for null or for a first id of another size. The index itself is not checked against a
// table, as this is static, so callers compare it with the item count.
int FakeShellFolder::IndexOf(LPCITEMIDLIST id)
{
    const BYTE* p = reinterpret_cast<const BYTE*>(id);
    if (!p || p[0] != 6 || p[1] != 0)
        return -1;
    int index = 0;
    std::memcpy(&index, p + 2, 4);
    return index;
}

STDMETHODIMP FakeShellFolder::QueryInterface(REFIID iid, void** out)
{
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IShellFolder) || IsEqualIID(iid, IID_IShellFolder2)) {
        *out = static_cast<IShellFolder2*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) FakeShellFolder::AddRef()
{
    return ++m_refs;
}

STDMETHODIMP_(ULONG) FakeShellFolder::Release()
{
    // The destructor is private, so a folder must be made with new and ends here, with its last
    // reference.
    ULONG n = --m_refs;
    if (!n)
        delete this;
    return n;
}

STDMETHODIMP FakeShellFolder::ParseDisplayName(HWND, IBindCtx*, LPWSTR, ULONG*, LPITEMIDLIST*, ULONG*)
{
    return E_NOTIMPL;
}

STDMETHODIMP FakeShellFolder::EnumObjects(HWND, SHCONTF, IEnumIDList** out)
{
    *out = new FakeEnum(this, static_cast<int>(m_items.size()));
    return S_OK;
}

STDMETHODIMP FakeShellFolder::BindToObject(LPCITEMIDLIST id, IBindCtx*, REFIID iid, void** out)
{
    *out = nullptr;
    int i = IndexOf(id);
    // Files and unknown ids cannot be opened, only items marked as folders.
    if (i < 0 || i >= static_cast<int>(m_items.size()) || !m_items[i].folder)
        return E_FAIL;
    // Every subfolder holds three files.
    std::vector<FakeItem> inner(3);
    for (int k = 0; k < 3; ++k)
        inner[k].name = m_items[i].name + L"-" + std::to_wstring(k);
    // The child takes over the column count only; its counters, switches and drop log start at
    // their defaults. A folder "Trip" holds the files "Trip-0", "Trip-1" and "Trip-2".
    FakeShellFolder* child = new FakeShellFolder(inner, m_columns);
    HRESULT hr = child->QueryInterface(iid, out);
    // Drops the reference from new. After a successful QueryInterface the caller's is the one
    // left; after a failed one this deletes the child.
    child->Release();
    return hr;
}

STDMETHODIMP FakeShellFolder::CompareIDs(LPARAM column, LPCITEMIDLIST a, LPCITEMIDLIST b)
{
    int ia = IndexOf(a), ib = IndexOf(b);
    if (ia < 0 || ib < 0 || ia >= static_cast<int>(m_items.size()) || ib >= static_cast<int>(m_items.size()))
        return E_INVALIDARG;
    int result;
    // The column is in the low 16 bits, with flags above it. Column 1 compares sizes, and every
    // other column compares names without regard to case.
    if ((column & 0xFFFF) == 1)
        result = m_items[ia].size < m_items[ib].size ? -1 : (m_items[ia].size > m_items[ib].size ? 1 : 0);
    else
        result = lstrcmpiW(m_items[ia].name.c_str(), m_items[ib].name.c_str());
    // The order travels in the low 16 bits of a success code: -1 becomes 0x0000FFFF, which the
    // caller casts back to a short.
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, static_cast<USHORT>(static_cast<short>(result)));
}

STDMETHODIMP FakeShellFolder::CreateViewObject(HWND, REFIID iid, void** out)
{
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IDropTarget))
        return E_NOINTERFACE;
    *out = static_cast<IDropTarget*>(new FakeDropTarget(this, L"background"));
    return S_OK;
}

STDMETHODIMP FakeShellFolder::GetAttributesOf(UINT count, LPCITEMIDLIST* ids, SFGAOF* attributes)
{
    // Starts with all bits set so that the AND leaves what all items share: a folder and a plain
    // file together lose SFGAO_FOLDER. The last AND, into *attributes, keeps only bits the caller
    // asked about, and with no ids it changes nothing.
    SFGAOF result = ~0u;
    for (UINT k = 0; k < count; ++k) {
        int i = IndexOf(ids[k]);
        if (i < 0 || i >= static_cast<int>(m_items.size()))
            return E_INVALIDARG;
        SFGAOF mine = (m_items[i].folder ? (SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_DROPTARGET) : 0) |
                      m_items[i].extraAttributes;
        result &= mine;
    }
    *attributes &= result;
    return S_OK;
}

STDMETHODIMP FakeShellFolder::GetUIObjectOf(HWND, UINT count, LPCITEMIDLIST* ids, REFIID iid, UINT*, void** out)
{
    *out = nullptr;
    if (count != 1)
        return E_INVALIDARG;
    int i = IndexOf(ids[0]);
    if (i < 0 || i >= static_cast<int>(m_items.size()))
        return E_INVALIDARG;
    if (IsEqualIID(iid, IID_IExtractImage)) {
        // offerPictures turns pictures off for the whole folder, as if no item had an extractor.
        // Icons below are offered for every item.
        if (!offerPictures || !m_items[i].picture)
            return E_NOINTERFACE;
        *out = static_cast<IExtractImage*>(new FakeExtract(this, i));
        return S_OK;
    }
    if (IsEqualIID(iid, IID_IExtractIconW)) {
        *out = static_cast<IExtractIconW*>(new FakeExtract(this, i));
        return S_OK;
    }
    // Files are no drop targets and end at E_NOINTERFACE.
    if (IsEqualIID(iid, IID_IDropTarget) && m_items[i].folder) {
        *out = static_cast<IDropTarget*>(new FakeDropTarget(this, m_items[i].name));
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP FakeShellFolder::GetDisplayNameOf(LPCITEMIDLIST id, SHGDNF, STRRET* name)
{
    int i = IndexOf(id);
    if (i < 0 || i >= static_cast<int>(m_items.size()))
        return E_INVALIDARG;
    SetStrRet(name, m_items[i].name);
    return S_OK;
}

STDMETHODIMP FakeShellFolder::GetDetailsOf(LPCITEMIDLIST id, UINT column, SHELLDETAILS* details)
{
    static const wchar_t* headers[] = {L"Name", L"Size", L"Type", L"Modified", L"Attributes", L"Owner", L"Extra"};
    // The failure also tells a caller that asks for column after column where the columns end.
    if (static_cast<int>(column) >= m_columns)
        return E_FAIL;
    details->fmt = column == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT;
    details->cxChar = 12;
    // A null id asks for the column's heading. It returns before detailCalls is raised, so that
    // counter covers cells only.
    if (!id) {
        SetStrRet(&details->str, column < 7 ? headers[column] : L"?");
        return S_OK;
    }
    ++detailCalls;
    int i = IndexOf(id);
    if (i < 0 || i >= static_cast<int>(m_items.size()))
        return E_INVALIDARG;
    const FakeItem& item = m_items[i];
    std::wstring text;
    switch (column) {
    case 0: text = item.name; break;
    case 1: text = item.folder ? L"" : std::to_wstring(item.size) + L" B"; break;
    case 2: text = item.folder ? L"Folder" : L"Picture"; break;
    case 3: text = L"2026-12-16 12:00"; break;
    case 4: text = L"A"; break;
    default: text = L"col" + std::to_wstring(column); break;
    }
    SetStrRet(&details->str, text);
    return S_OK;
}

}  // namespace fakeshell
