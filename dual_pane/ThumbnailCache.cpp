/*
 * Remembers which image list slot holds each key's picture, in a list ordered by last use. Insert
 * asks the index for a slot, writes the picture and changes the index only after that succeeds, so
 * a failed image call leaves the entries as they were. The index has no lock of its own;
 * ThumbnailCache holds m_lock around its use.
 */
#include "dual_pane/ThumbnailCache.h"

#include "dual_pane/TrovanaHelpers.h"

namespace trovana {

int ThumbnailCacheIndex::Lookup(const std::wstring& key, int* position)
{
    int n = 0;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it, ++n) {
        // The ordinal comparison does not depend on the locale, and the explicit lengths let a key
        // hold null characters.
        if (::CompareStringOrdinal(it->key.c_str(), static_cast<int>(it->key.size()), key.c_str(),
                                   static_cast<int>(key.size()), TRUE) == CSTR_EQUAL) {
            int index = it->index;
            if (position)
                *position = n;
            // With A, B, C in the list, a lookup of C reports position 2 and leaves C, A, B.
            if (n != 0)
                m_entries.splice(m_entries.begin(), m_entries, it);
            return index;
        }
    }
    if (position)
        *position = -1;
    return -1;
}

int ThumbnailCacheIndex::SlotToReuse(size_t imagesHeld, size_t limit) const
{
    // With a limit of 500, 499 held images give -1 and 500 give the back entry's slot; an empty
    // index has no slot to offer even then.
    if (imagesHeld < limit || m_entries.empty())
        return -1;
    return m_entries.back().index;
}

std::wstring ThumbnailCacheIndex::DropBack()
{
    if (m_entries.empty())
        return std::wstring();
    std::wstring key = m_entries.back().key;
    m_entries.pop_back();
    return key;
}

void ThumbnailCacheIndex::PutFront(const std::wstring& key, int index)
{
    // Every entry comes in through here, so a key has at most one and the search can stop at the
    // first match.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (::CompareStringOrdinal(it->key.c_str(), static_cast<int>(it->key.size()), key.c_str(),
                                   static_cast<int>(key.size()), TRUE) == CSTR_EQUAL) {
            m_entries.erase(it);
            break;
        }
    }
    m_entries.push_front(Entry{key, index});
}

void ThumbnailCache::SetImageList(HIMAGELIST list)
{
    CriticalSectionGuard guard(m_lock);
    // Stored indexes name slots of the former list, so they are dropped under the same lock.
    m_images = list;
    m_index.Clear();
}

int ThumbnailCache::Lookup(const std::wstring& key)
{
    CriticalSectionGuard guard(m_lock);
    int position = -1;
    int index = m_index.Lookup(key, &position);
    if (index < 0)
        Trace(L"Item not found in Cache: %s\n", key.c_str());
    else
        Trace(L"Found in Cache: %s %d %d\n", key.c_str(), position, index);
    return index;
}

int ThumbnailCache::Insert(const std::wstring& key, HBITMAP bitmap)
{
    CriticalSectionGuard guard(m_lock);
    if (!m_images || !bitmap)
        return -1;
    // The image list would stretch a picture of another height, and one narrower than a slot
    // gives an index without adding an image (a slot that the next picture then fills).
    int cx = 0, cy = 0;
    BITMAP bm = {};
    if (!::ImageList_GetIconSize(m_images, &cx, &cy) || !::GetObjectW(bitmap, sizeof(bm), &bm) ||
        bm.bmWidth != cx || (bm.bmHeight != cy && bm.bmHeight != -cy)) {
        Trace(L"Cache: %s %d %d\n", key.c_str(), -1, static_cast<int>(m_index.Size()));
        return -1;
    }
    int index = -1;
    const int held = ::ImageList_GetImageCount(m_images);
    // A negative count cast to size_t would be huge and look like a full list, so it counts as 0.
    const int reuse = m_index.SlotToReuse(held < 0 ? 0 : static_cast<size_t>(held), m_limit);
    if (reuse >= 0) {
        if (!::ImageList_Replace(m_images, reuse, bitmap, nullptr)) {
            Trace(L"Cache: %s %d %d\n", key.c_str(), -1, static_cast<int>(m_index.Size()));
            return -1;
        }
        std::wstring old = m_index.DropBack();
        Trace(L"Remove cache item: %s %d\n", old.c_str(), reuse);
        index = reuse;
    } else {
        index = ::ImageList_Add(m_images, bitmap, nullptr);
        if (index >= 0 && ::ImageList_GetImageCount(m_images) != held + 1)
            index = -1;
    }
    if (index != -1)
        m_index.PutFront(key, index);
    Trace(L"Cache: %s %d %d\n", key.c_str(), index, static_cast<int>(m_index.Size()));
    return index;
}

size_t ThumbnailCache::Size()
{
    CriticalSectionGuard guard(m_lock);
    return m_index.Size();
}

void ThumbnailCache::Clear()
{
    // Entries and images go under one lock, so no Lookup or Insert runs between the two steps.
    CriticalSectionGuard guard(m_lock);
    m_index.Clear();
    if (m_images)
        ::ImageList_RemoveAll(m_images);
}

}  // namespace trovana
