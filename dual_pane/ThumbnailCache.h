// The pane's cache of finished pictures: keys (compared without regard to case) with their
// slot in the pane's 100 x 100 image list, most recently used first. At most
// THUMBNAIL_CACHE_MAX pictures; past that the least recently used slot is reused in place,
// so the image list never grows beyond it. ThumbnailCacheIndex is the bookkeeping alone;
// ThumbnailCache adds the lock and the image list.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <list>
#include <string>

#include "common/CriticalSection.h"

namespace trovana {

const size_t THUMBNAIL_CACHE_MAX = 500;

class ThumbnailCacheIndex {
public:
    struct Entry {
        std::wstring key;
        int index;
    };
    // The slot of key and its position before the lookup (0 = front), or -1; a hit moves to
    // the front.
    int Lookup(const std::wstring& key, int* position = nullptr);
    // The slot that a new picture must take when the list is full (the least recently used
    // one), or -1 while there is room.
    int SlotToReuse(size_t imagesHeld, size_t limit = THUMBNAIL_CACHE_MAX) const;
    // Drops the back entry (its slot was just reused) and returns its key.
    std::wstring DropBack();
    // Puts (key, index) at the front; an entry of the same key goes.
    void PutFront(const std::wstring& key, int index);
    size_t Size() const { return m_entries.size(); }
    const std::list<Entry>& Entries() const { return m_entries; }
    void Clear() { m_entries.clear(); }

private:
    std::list<Entry> m_entries;
};

class ThumbnailCache {
public:
    explicit ThumbnailCache(size_t limit = THUMBNAIL_CACHE_MAX) : m_limit(limit) {}
    // The image list the pictures go into (not owned).
    void SetImageList(HIMAGELIST list);
    int Lookup(const std::wstring& key);
    // Stores the bitmap (copied into the image list; the caller keeps it) under key; its
    // index, or -1. The bitmap must have the image list's size.
    int Insert(const std::wstring& key, HBITMAP bitmap);
    size_t Size();
    void Clear();

private:
    size_t m_limit;
    HIMAGELIST m_images = nullptr;
    ThumbnailCacheIndex m_index;
    CriticalSection m_lock;
};

}  // namespace trovana
