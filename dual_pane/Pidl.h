// Owning holders and free functions for the shell's item id lists (one list, an array of
// them, and the double-NUL path list of the shell's file operations), and the two walks that
// turn a full list or a display name into a bound folder. Every list is allocated and freed
// through the process-wide shell allocator (TrovanaHelpers.h); nothing else may free them.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "common/ComPtr.h"

namespace trovana {

// A null list is allowed everywhere. An id whose size is below 2 counts as the terminator.
bool PidlIsEmpty(LPCITEMIDLIST list);
// The id after the first one; null for null.
LPCITEMIDLIST PidlNext(LPCITEMIDLIST list);
UINT PidlCount(LPCITEMIDLIST list);
// All ids' bytes plus the 2-byte terminator; 0 for null.
UINT PidlSize(LPCITEMIDLIST list);
// A new list of the same bytes; null for null or when memory runs out.
LPITEMIDLIST PidlCopy(LPCITEMIDLIST list);
// A new list holding only the first id; null for null or when memory runs out.
LPITEMIDLIST PidlFirstId(LPCITEMIDLIST list);
// a followed by b in a new list; null when memory runs out.
LPITEMIDLIST PidlConcat(LPCITEMIDLIST a, LPCITEMIDLIST b);
void PidlFree(LPITEMIDLIST list);

class CPidl {
public:
    CPidl() : m_pidl(nullptr) {}
    explicit CPidl(LPITEMIDLIST owned) : m_pidl(owned) {}
    CPidl(CPidl&& other) noexcept : m_pidl(other.Detach()) {}
    CPidl& operator=(CPidl&& other) noexcept
    {
        if (this != &other)
            Take(other.Detach());
        return *this;
    }
    CPidl(const CPidl&) = delete;
    CPidl& operator=(const CPidl&) = delete;
    virtual ~CPidl();

    LPITEMIDLIST Get() const { return m_pidl; }
    operator LPITEMIDLIST() const { return m_pidl; }
    bool IsNull() const { return m_pidl == nullptr; }

    // Frees the held list and keeps owned.
    void Take(LPITEMIDLIST owned);
    // Holds a copy of list (null on failure or for null).
    void AssignCopy(LPCITEMIDLIST list);
    // Puts list's ids behind the held ones (a copy when nothing is held); null changes
    // nothing. False when memory runs out (the held list stays).
    bool Append(LPCITEMIDLIST list);
    LPITEMIDLIST Detach()
    {
        LPITEMIDLIST p = m_pidl;
        m_pidl = nullptr;
        return p;
    }
    void Free() { Take(nullptr); }

private:
    LPITEMIDLIST m_pidl;
};

// An array of lists and its count, all from the shell allocator; owns them all.
class CPidlList {
public:
    CPidlList() : m_items(nullptr), m_count(0) {}
    CPidlList(const CPidlList&) = delete;
    CPidlList& operator=(const CPidlList&) = delete;
    virtual ~CPidlList();

    // Frees what is held and keeps the array (allocated with the shell allocator) and count.
    void Init(LPITEMIDLIST* items, UINT count);
    // A new array of count empty slots; false when memory runs out.
    bool Allocate(UINT count);
    void Clear();

    LPITEMIDLIST* Items() const { return m_items; }
    LPCITEMIDLIST* ConstItems() const { return const_cast<LPCITEMIDLIST*>(m_items); }
    UINT Count() const { return m_count; }

private:
    LPITEMIDLIST* m_items;
    UINT m_count;
};

// Paths one after another, each ended by a NUL, and one more NUL after the last: the source
// list of SHFileOperationW. A path that does not fit whole is refused, never cut, since a
// cut path can name another file.
class CFileList {
public:
    // Room for the paths, in characters (MAX_PATH each).
    static const size_t ENTRY_CHARS = MAX_PATH;

    explicit CFileList(size_t capacity);
    CFileList(const CFileList&) = delete;
    CFileList& operator=(const CFileList&) = delete;
    virtual ~CFileList();

    // False when the buffer could not be allocated.
    bool IsValid() const { return m_buffer != nullptr; }
    // False (and the list unchanged) for a path of MAX_PATH characters or more, an empty
    // path, or one that would not fit with its terminators.
    bool Append(const wchar_t* path);
    bool Append(const std::wstring& path) { return Append(path.c_str()); }
    // Each refused append marks the list, so the operation using it can do nothing.
    bool AnyRefused() const { return m_refused; }

    const wchar_t* Buffer() const { return m_buffer; }
    size_t UsedChars() const { return m_used; }
    size_t Count() const { return m_count; }

private:
    wchar_t* m_buffer;
    size_t m_chars;  // buffer length in characters
    size_t m_used;   // characters of the paths and their NULs, the final NUL not counted
    size_t m_count;
    bool m_refused;
};

// The folder that holds the last id of full and that id (a copy): binds from the Desktop id
// by id. A list of 0 or 1 ids gives the Desktop and a copy of the whole list.
bool SplitPidl(LPCITEMIDLIST full, vmo::ComPtr<IShellFolder>& parent, CPidl& last);

// The part of list after prefix's ids, or null when list does not begin with them (an empty
// prefix begins every list). Each id is judged by the folder that holds it (CompareIDs, by
// name), never by its bytes: a file-system id carries its item's attributes and last-write
// time, so two ids of one folder taken before and after a change in it differ. Binds the
// folders above prefix's last id from the Desktop.
LPCITEMIDLIST PidlRestAfter(LPCITEMIDLIST list, LPCITEMIDLIST prefix);

// The folder of a display name: its full list, and the attributes SFGAO_HASSUBFOLDER and
// SFGAO_FILESYSANCESTOR as its parent reports them.
bool BindByDisplayName(const wchar_t* name, vmo::ComPtr<IShellFolder>& folder, CPidl& full,
                       ULONG& attributes);

}  // namespace trovana
