/*
 * Builds, walks and frees shell item id lists, and resolves them to folders. Sizes and counts come
 * from MeasureItemIdList, new lists from ShellAlloc, and PidlFree gives them back; the holder
 * classes build their ownership on these. PidlConcat does the joining behind both copy and append.
 * The folder walks peel ids off with PidlFirstId and PidlNext and bind one level at a time from
 * the Desktop.
 */
#include "dual_pane/Pidl.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "dual_pane/ItemIdBytes.h"
#include "dual_pane/TrovanaHelpers.h"

namespace trovana {

namespace {

const unsigned char* Bytes(LPCITEMIDLIST list)
{
    return reinterpret_cast<const unsigned char*>(list);
}

// The choice of allocator here must match the one in PidlFree, or a block would be returned to a
// heap it did not come from.
void* ShellAlloc(SIZE_T bytes)
{
    IMalloc* allocator = ShellAllocator();
    return allocator ? allocator->Alloc(bytes) : ::CoTaskMemAlloc(bytes);
}

// Bytes of the ids before the terminator.
UINT IdBytes(LPCITEMIDLIST list)
{
    UINT size = PidlSize(list);
    return size >= 2 ? size - 2 : 0;
}

}  // namespace

bool PidlIsEmpty(LPCITEMIDLIST list)
{
    return !list || ItemIdSizeAt(Bytes(list)) < ITEM_ID_MIN_SIZE;
}

LPCITEMIDLIST PidlNext(LPCITEMIDLIST list)
{
    if (!list)
        return nullptr;
    uint16_t cb = ItemIdSizeAt(Bytes(list));
    if (cb < ITEM_ID_MIN_SIZE)
        return nullptr;
    // Points into the same list, so it must not be freed; after the last id it points at the
    // terminator rather than being null.
    return reinterpret_cast<LPCITEMIDLIST>(Bytes(list) + cb);
}

UINT PidlCount(LPCITEMIDLIST list)
{
    if (!list)
        return 0;
    return static_cast<UINT>(MeasureItemIdList(Bytes(list), SIZE_MAX).count);
}

UINT PidlSize(LPCITEMIDLIST list)
{
    if (!list)
        return 0;
    return static_cast<UINT>(MeasureItemIdList(Bytes(list), SIZE_MAX).bytes);
}

LPITEMIDLIST PidlCopy(LPCITEMIDLIST list)
{
    if (!list)
        return nullptr;
    return PidlConcat(list, nullptr);
}

LPITEMIDLIST PidlFirstId(LPCITEMIDLIST list)
{
    if (!list)
        return nullptr;
    // An empty list yields cb 0 and thus a valid list of just the terminator.
    uint16_t cb = PidlIsEmpty(list) ? 0 : ItemIdSizeAt(Bytes(list));
    unsigned char* out = static_cast<unsigned char*>(ShellAlloc(cb + 2u));
    if (!out)
        return nullptr;
    std::memcpy(out, list, cb);
    out[cb] = 0;
    out[cb + 1] = 0;
    return reinterpret_cast<LPITEMIDLIST>(out);
}

LPITEMIDLIST PidlConcat(LPCITEMIDLIST a, LPCITEMIDLIST b)
{
    // Null inputs count as 0 bytes, so two nulls give an empty list, not null. The terminators of
    // a and b are left out and a fresh one is written.
    const UINT aBytes = IdBytes(a);
    const UINT bBytes = IdBytes(b);
    unsigned char* out = static_cast<unsigned char*>(ShellAlloc(SIZE_T(aBytes) + bBytes + 2));
    if (!out)
        return nullptr;
    if (aBytes)
        std::memcpy(out, a, aBytes);
    if (bBytes)
        std::memcpy(out + aBytes, b, bBytes);
    out[aBytes + bBytes] = 0;
    out[aBytes + bBytes + 1] = 0;
    return reinterpret_cast<LPITEMIDLIST>(out);
}

void PidlFree(LPITEMIDLIST list)
{
    if (!list)
        return;
    IMalloc* allocator = ShellAllocator();
    if (allocator)
        allocator->Free(list);
    else
        ::CoTaskMemFree(list);
}

CPidl::~CPidl()
{
    PidlFree(m_pidl);
}

void CPidl::Take(LPITEMIDLIST owned)
{
    if (m_pidl != owned)
        PidlFree(m_pidl);
    m_pidl = owned;
}

void CPidl::AssignCopy(LPCITEMIDLIST list)
{
    // The copy is made before the held list is freed, so list may point into the held one.
    Take(PidlCopy(list));
}

bool CPidl::Append(LPCITEMIDLIST list)
{
    if (!list)
        return true;
    if (!m_pidl) {
        m_pidl = PidlCopy(list);
        return m_pidl != nullptr;
    }
    LPITEMIDLIST joined = PidlConcat(m_pidl, list);
    if (!joined)
        return false;
    Take(joined);
    return true;
}

CPidlList::~CPidlList()
{
    Clear();
}

void CPidlList::Clear()
{
    if (m_items) {
        for (UINT i = 0; i < m_count; ++i)
            PidlFree(m_items[i]);
        PidlFree(reinterpret_cast<LPITEMIDLIST>(m_items));
    }
    m_items = nullptr;
    m_count = 0;
}

void CPidlList::Init(LPITEMIDLIST* items, UINT count)
{
    if (items == m_items)
        return;
    Clear();
    m_items = items;
    m_count = items ? count : 0;
}

bool CPidlList::Allocate(UINT count)
{
    Clear();
    if (count == 0)
        return true;
    if (count > SIZE_MAX / sizeof(LPITEMIDLIST))
        return false;
    LPITEMIDLIST* items = static_cast<LPITEMIDLIST*>(ShellAlloc(SIZE_T(count) * sizeof(LPITEMIDLIST)));
    if (!items)
        return false;
    // Null slots let Clear run on a partly filled array, since PidlFree skips null.
    for (UINT i = 0; i < count; ++i)
        items[i] = nullptr;
    m_items = items;
    m_count = count;
    return true;
}

CFileList::CFileList(size_t capacity)
    : m_buffer(nullptr), m_chars(0), m_used(0), m_count(0), m_refused(false)
{
    // n full entries and the list's closing NUL.
    if (capacity > (SIZE_MAX / sizeof(wchar_t) - 1) / ENTRY_CHARS)
        return;
    m_chars = capacity * ENTRY_CHARS + 1;
    m_buffer = static_cast<wchar_t*>(std::calloc(m_chars, sizeof(wchar_t)));
    if (!m_buffer)
        m_chars = 0;
}

CFileList::~CFileList()
{
    std::free(m_buffer);
}

bool CFileList::Append(const wchar_t* path)
{
    if (!m_buffer || !path) {
        m_refused = true;
        return false;
    }
    // The scan stops at ENTRY_CHARS, so a result of 260 means too long. With capacity 1 the buffer
    // has 261 characters: a path of 259 needs 259 + 2 and just fits.
    const size_t length = wcsnlen(path, ENTRY_CHARS);
    // The path, its NUL and the list's closing NUL must all fit.
    if (length == 0 || length >= ENTRY_CHARS || m_chars - m_used < length + 2) {
        m_refused = true;
        return false;
    }
    std::wmemcpy(m_buffer + m_used, path, length);
    m_used += length;
    m_buffer[m_used++] = 0;
    // m_used stays on this closing NUL, so the next path overwrites it and the list is properly
    // ended after each append.
    m_buffer[m_used] = 0;
    ++m_count;
    return true;
}

bool SplitPidl(LPCITEMIDLIST full, vmo::ComPtr<IShellFolder>& parent, CPidl& last)
{
    // Both outputs are emptied first, so a failure leaves them null. full must not point into the
    // list that last holds, as that is freed here.
    parent.Reset();
    last.Free();
    vmo::ComPtr<IShellFolder> folder;
    if (FAILED(::SHGetDesktopFolder(folder.Receive())) || !folder)
        return false;
    LPCITEMIDLIST rest = full;
    // For ids A, B, C the loop binds A, then B below it, and stops with rest at C.
    while (PidlCount(rest) > 1) {
        CPidl id(PidlFirstId(rest));
        if (id.IsNull())
            return false;
        vmo::ComPtr<IShellFolder> child;
        if (FAILED(folder->BindToObject(id, nullptr, IID_IShellFolder, child.ReceiveVoid())) || !child)
            return false;
        folder = child;
        rest = PidlNext(rest);
    }
    last.AssignCopy(rest);
    if (full && last.IsNull())
        return false;
    parent = folder;
    return true;
}

LPCITEMIDLIST PidlRestAfter(LPCITEMIDLIST list, LPCITEMIDLIST prefix)
{
    if (!list)
        return nullptr;
    if (PidlIsEmpty(prefix))
        return list;
    // With at least as many ids in list, rest cannot run out before prefix does in the loop.
    if (PidlCount(list) < PidlCount(prefix))
        return nullptr;
    vmo::ComPtr<IShellFolder> folder;
    if (FAILED(::SHGetDesktopFolder(folder.Receive())) || !folder)
        return nullptr;
    LPCITEMIDLIST rest = list;
    for (LPCITEMIDLIST p = prefix; !PidlIsEmpty(p); p = PidlNext(p), rest = PidlNext(rest)) {
        CPidl mine(PidlFirstId(p));
        CPidl theirs(PidlFirstId(rest));
        if (mine.IsNull() || theirs.IsNull())
            return nullptr;
        // One id each, so the folder compares only its own items and binds nothing below.
        const HRESULT order = folder->CompareIDs(0, mine, theirs);
        // The order sits in the low 16 bits of the HRESULT as a signed number, 0 meaning equal.
        if (FAILED(order) || static_cast<short>(HRESULT_CODE(order)) != 0)
            return nullptr;
        // The last prefix id needs no bind, as nothing is compared below it.
        if (PidlIsEmpty(PidlNext(p)))
            continue;
        vmo::ComPtr<IShellFolder> child;
        if (FAILED(folder->BindToObject(mine, nullptr, IID_IShellFolder, child.ReceiveVoid())) || !child)
            return nullptr;
        folder = child;
    }
    // Points into list, so it is valid as long as list is and must not be freed separately.
    return rest;
}

bool BindByDisplayName(const wchar_t* name, vmo::ComPtr<IShellFolder>& folder, CPidl& full,
                       ULONG& attributes)
{
    folder.Reset();
    full.Free();
    attributes = 0;
    if (!name)
        return false;
    vmo::ComPtr<IShellFolder> desktop;
    if (FAILED(::SHGetDesktopFolder(desktop.Receive())) || !desktop)
        return false;
    // ParseDisplayName may write into the text it is given.
    std::wstring text(name);
    LPITEMIDLIST parsed = nullptr;
    if (FAILED(desktop->ParseDisplayName(nullptr, nullptr, &text[0], nullptr, &parsed, nullptr)) ||
        !parsed)
        return false;
    // Owns the parsed list from here on, so the early returns free it.
    CPidl list(parsed);
    vmo::ComPtr<IShellFolder> parent;
    CPidl last;
    if (!SplitPidl(list, parent, last))
        return false;
    ULONG asked = SFGAO_HASSUBFOLDER | SFGAO_FILESYSANCESTOR;
    LPCITEMIDLIST one = last.Get();
    // A failure to read the attributes does not fail the lookup; they are reported as none.
    if (FAILED(parent->GetAttributesOf(1, &one, &asked)))
        asked = 0;
    vmo::ComPtr<IShellFolder> bound;
    if (FAILED(parent->BindToObject(last, nullptr, IID_IShellFolder, bound.ReceiveVoid())) || !bound)
        return false;
    // The outputs are set once nothing can fail any more, so a failed call leaves them empty.
    folder = bound;
    full = std::move(list);
    attributes = asked;
    return true;
}

}  // namespace trovana
