// The pane's thumbnails: the index asked for in the thumbnail view, the icon pictures, the
// worker that extracts pictures newest request first, and the completion on the
// user-interface thread, which alone touches the cache's image list while the list view
// draws it.
#include <cwchar>

#include "common/WaitForObjects.h"
#include "dual_pane/IconPicture.h"
#include "dual_pane/ShellListCtrl.h"
#include "dual_pane/TrovanaHelpers.h"
#include "winui/Handles.h"

namespace trovana {

namespace {

// The text before the number keeps icon pictures apart from the extractor locations that serve as
// keys in the same cache. Large index 7 gives a key ending in "::ITHBN::7", so items with the same
// icon share one picture.
std::wstring IconPictureKey(int largeIndex)
{
    wchar_t key[96];
    _snwprintf(key, 95, L"{67D5D017-6721-46a0-92C6-77F912AD7129}::ITHBN::%d", largeIndex);
    // _snwprintf writes no terminator when the text fills the count, so the last element is set by
    // hand.
    key[95] = 0;
    return key;
}

}  // namespace

// Answers at once and never waits for an extraction: a cached thumbnail if there is one, else the
// item's icon picture while a request may be under way. An item flagged as requested or failed
// goes straight to the icon picture, so repeated drawing neither asks the extractor again nor
// queues a second request.
int CShellListCtrl::ThumbnailIndex(int itemIndex, tag_shellitem* item)
{
    if (!item)
        return -1;
    if (!(item->thumbState & (THUMB_REQUESTED | THUMB_FAILED))) {
        vmo::ComPtr<IExtractImage> extract;
        LPCITEMIDLIST one = item->relative.Get();
        HRESULT hr = item->parent ? item->parent->GetUIObjectOf(ParentWindow(), 1, &one, IID_IExtractImage,
                                                                nullptr, extract.ReceiveVoid())
                                  : E_FAIL;
        if (FAILED(hr) || !extract) {
            Trace(L"GetUIObjectOf ERROR: %X", static_cast<unsigned>(hr));
            item->thumbState |= THUMB_FAILED;
        } else {
            wchar_t location[MAX_PATH] = {};
            DWORD priority = 0;
            SIZE size = {THUMBNAIL_SIDE, THUMBNAIL_SIDE};
            DWORD flags = 0;
            hr = extract->GetLocation(location, MAX_PATH, &priority, &size, 32, &flags);
            // E_PENDING counts as success here because the location is still used as the cache
            // key; other answers mark the item as failed.
            if (hr == S_OK || hr == E_PENDING) {
                location[MAX_PATH - 1] = 0;
                int cached = m_cache.Lookup(location);
                if (cached >= 0)
                    return cached;
                // Without an index the completion could not find the item, so nothing is queued
                // and the flags stay clear for a later call that has one.
                if (itemIndex >= 0) {
                    tag_shellrequest* request = new tag_shellrequest;
                    request->extract = extract;
                    request->key = location;
                    request->index = itemIndex;
                    // The index alone does not identify the item later; OnThumbnailDone compares
                    // this number too.
                    request->sequence = item->sequence;
                    item->thumbState |= THUMB_REQUESTED;
                    m_queue.Push(new QueueNode<tag_shellrequest>(request));
                }
            } else {
                Trace(L"GetLocation ERROR: %X", static_cast<unsigned>(hr));
                item->thumbState |= THUMB_FAILED;
            }
        }
    }
    return IconPictureIndex(item);
}

int CShellListCtrl::IconPictureIndex(tag_shellitem* item)
{
    const int large = IconIndex(item, false);
    if (large == -1)
        return -1;
    const std::wstring key = IconPictureKey(large);
    int cached = m_cache.Lookup(key);
    if (cached >= 0)
        return cached;
    HICON icon = ::ImageList_GetIcon(m_largeImages, large, ILD_NORMAL);
    if (!icon)
        return -1;
    int index = -1;
    // The picture stays this method's own and is deleted after the insert; if rendering or
    // inserting fails, the answer is -1.
    if (HBITMAP picture = RenderIconPicture(icon, ::GetSysColor(COLOR_WINDOW))) {
        index = m_cache.Insert(key, picture);
        ::DeleteObject(picture);
    }
    ::DestroyIcon(icon);
    return index;
}

void CShellListCtrl::Run()
{
    ::CoInitialize(nullptr);
    EventHandle* events[2] = {&m_stopEvent, &m_queue.Event()};
    for (;;) {
        int which = WaitForObjects(2, events, -1, false);
        // Only the answer 2 leads to the queue; any other, a stop included, ends the thread's
        // loop.
        if (which != 2)
            break;
        if (QueueNode<tag_shellrequest>* node = m_queue.Pop()) {
            // The request is taken out of its node first, so deleting the node leaves it alive for
            // ServeRequest, which owns it from here.
            tag_shellrequest* request = node->ReleaseRequest();
            delete node;
            ServeRequest(request);
        }
    }
    ::CoUninitialize();
}

// Runs on the worker and posts a message even when extraction fails, so that the pane can flag the
// item as failed. A successful post hands the request to the window; otherwise it is deleted here,
// together with its bitmap.
void CShellListCtrl::ServeRequest(tag_shellrequest* request)
{
    HBITMAP extracted = nullptr;
    HRESULT hr = request->extract ? request->extract->Extract(&extracted) : E_FAIL;
    winui::UniqueBitmap bitmap(extracted);
    request->extract.Reset();
    // Extractors answer with pictures of their own size; the image list holds squares only.
    if (SUCCEEDED(hr) && bitmap)
        request->bitmap = FitPicture(bitmap.Get(), ::GetSysColor(COLOR_WINDOW));
    // The picture goes into the cache on the user-interface thread, which draws from it.
    if (!::PostMessageW(m_hWnd, WM_THUMBNAIL_DONE, reinterpret_cast<WPARAM>(request), request->bitmap ? 1 : 0))
        delete request;
}

LRESULT CShellListCtrl::OnThumbnailDone(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
{
    tag_shellrequest* request = reinterpret_cast<tag_shellrequest*>(wParam);
    if (!request)
        return 0;
    tag_shellitem* item = ItemData(request->index);
    // The list may have changed while the worker was busy. If the request was for index 3 with
    // sequence 40 and index 3 now holds sequence 90, the picture is dropped.
    if (item && item->sequence == request->sequence) {
        // With this flag clear, the next ThumbnailIndex call asks for the location again and finds
        // the picture in the cache under the same key.
        item->thumbState &= ~THUMB_REQUESTED;
        int index = (lParam == 1 && request->bitmap) ? m_cache.Insert(request->key, request->bitmap) : -1;
        if (index >= 0)
            ::SendMessageW(m_hWnd, LVM_REDRAWITEMS, request->index, request->index);
        else
            item->thumbState |= THUMB_FAILED;
    }
    delete request;
    return 0;
}

}  // namespace trovana
