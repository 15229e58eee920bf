// A list-view control of the main dialog as a view of one shell folder: it enumerates the
// folder, takes its columns and texts from it, asks for icons, sorts through it, offers five
// view modes, forwards drops to the shell's own drop targets and owns the thumbnail worker.
// Kind 0 is the device pane (its own image lists, icons extracted through the folder), kind 1
// the local pane (the system image lists).
//
// Everything runs on the user-interface thread but the worker (Run), which only extracts
// pictures and posts them back (WM_THUMBNAIL_DONE); the pane puts them into its cache and
// image list itself. Lifetime: the dialog owns the pane; SetUp when the dialog subclasses
// the control; WM_DESTROY stops the worker and revokes the drop target.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/ComPtr.h"
#include "common/CriticalSection.h"
#include "common/Thread.h"
#include "dual_pane/Pidl.h"
#include "dual_pane/RequestQueue.h"
#include "dual_pane/ThumbnailCache.h"
#include "winui/Window.h"

namespace trovana {

// Posted by the worker: wParam the request, lParam 1 when a picture was extracted.
const UINT WM_THUMBNAIL_DONE = WM_APP + 1000;

enum PaneKind { PANE_DEVICE = 0, PANE_LOCAL = 1 };

enum PaneFilter : UINT {
    FILTER_NO_FOLDERS = 0x1,
    FILTER_NO_NONFOLDERS = 0x2,
    FILTER_INCLUDE_HIDDEN = 0x4,
    FILTER_NO_READONLY = 0x8,
    FILTER_FILESYSTEM_ONLY = 0x20,
};

enum PaneViewMode { PANE_VIEW_ICONS = 0, PANE_VIEW_DETAILS = 1, PANE_VIEW_LIST = 2, PANE_VIEW_TILES = 3, PANE_VIEW_THUMBNAILS = 4 };

// At most this many detail columns are shown, whatever the folder offers.
const int PANE_MAX_COLUMNS = 5;
// The display attributes asked of every item.
const ULONG PANE_DISPLAY_ATTRIBUTES = 0xFC000;

class CShellListCtrl : public winui::CWindowImpl<CShellListCtrl>, public Thread, public IDropTarget {
public:
    struct tag_shellitem {
        vmo::ComPtr<IShellFolder> parent;
        CPidl absolute;
        CPidl relative;
        ULONG attributes = 0;
        UINT thumbState = 0;  // THUMB_REQUESTED, THUMB_FAILED
        ULONGLONG sequence = 0;
        // The detail texts asked so far (bit n: texts[n] holds column n's), each asked once.
        UINT textsAsked = 0;
        std::wstring texts[PANE_MAX_COLUMNS];
    };
    enum : UINT { THUMB_REQUESTED = 1, THUMB_FAILED = 2 };

    struct tag_shellrequest {
        vmo::ComPtr<IExtractImage> extract;
        std::wstring key;
        int index = -1;
        ULONGLONG sequence = 0;
        HBITMAP bitmap = nullptr;  // the worker's result, owned by the request
        ~tag_shellrequest()
        {
            if (bitmap)
                ::DeleteObject(bitmap);
        }
    };

    struct BoundFolder {
        vmo::ComPtr<IShellFolder> spFolder;
        CPidl pidl;
        ULONG attributes = 0;
    };

    explicit CShellListCtrl(int kind);
    ~CShellListCtrl() override;

    WINUI_BEGIN_MSG_MAP(CShellListCtrl)
        WINUI_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        WINUI_MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
        WINUI_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        WINUI_MESSAGE_HANDLER(WM_THUMBNAIL_DONE, OnThumbnailDone)
        WINUI_REFLECTED_NOTIFY_CODE_HANDLER(LVN_GETDISPINFOW, OnGetDispInfo)
        WINUI_REFLECTED_NOTIFY_CODE_HANDLER(LVN_DELETEITEM, OnDeleteItem)
        WINUI_REFLECTED_NOTIFY_CODE_HANDLER(LVN_DELETEALLITEMS, OnDeleteAllItems)
        WINUI_REFLECTED_NOTIFY_CODE_HANDLER(LVN_COLUMNCLICK, OnColumnClick)
    WINUI_END_MSG_MAP()

    // Subclasses the list view and prepares it.
    bool SetUp(HWND list);

    virtual bool fillFromFolder(IShellFolder* folder, LPCITEMIDLIST absolute, ULONG attributes);
    // What the folder answered to the last listing asked of it (EnumObjects).
    HRESULT ListResult() const { return m_listResult; }
    bool FillSpecialFolder(int csidl);
    bool Refresh();
    bool SetViewMode(int mode, bool redraw);
    void Sort(int column);
    void RefreshItemStates();

    bool Selection(CPidlList& out, UINT stateMask);
    // A copy of the item's list (absolute or relative); false when the item has no data.
    bool ItemPidl(int index, bool absolute, CPidl& out);
    bool ItemPath(int index, std::wstring& path);
    bool FolderPath(std::wstring& path);

    // The item's text of a detail column, asked of its folder the first time only; empty
    // when the folder has none.
    const std::wstring& ItemText(tag_shellitem* item, int column);
    int IconIndex(tag_shellitem* item, bool small);
    int ThumbnailIndex(int itemIndex, tag_shellitem* item);

    int Kind() const { return m_kind; }
    UINT FilterOptions() const { return m_filter; }
    void SetFilterOptions(UINT options) { m_filter = options; }
    int ViewMode() const { return m_viewMode; }
    int SortColumn() const { return m_sortColumn; }
    int SortDirection() const { return m_sortDirection; }
    const BoundFolder& Bound() const { return m_si; }
    HIMAGELIST SmallImages() const { return m_smallImages; }
    HIMAGELIST LargeImages() const { return m_largeImages; }
    HIMAGELIST ThumbnailImages() const { return m_thumbImages; }
    ThumbnailCache& Cache() { return m_cache; }
    size_t QueuedRequests() { return m_queue.Count(); }
    size_t IconMapSize() const { return m_iconMap.size(); }
    tag_shellitem* ItemData(int index) const;
    int ItemCount() const;

    // The filter: true leaves the item out. attributes receives what was asked.
    bool FilterItem(IShellFolder* folder, LPCITEMIDLIST relative, ULONG& attributes) const;

    // IUnknown: the pane is owned by its dialog, so the counts are not kept.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // IDropTarget: forwarded to the folder item under the point, else to the folder's own view.
    STDMETHODIMP DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override;
    STDMETHODIMP DragOver(DWORD keys, POINTL pt, DWORD* effect) override;
    STDMETHODIMP DragLeave() override;
    STDMETHODIMP Drop(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override;

protected:
    // The worker: serves the request queue newest first until stopped.
    void Run() override;

    // Deletes the items, releases the bound folder.
    void ReleaseBound();
    void DeleteAllItems();
    void DrainRequests();
    static void ApplyItemStates(HWND list, int index, ULONG attributes);

    BoundFolder m_si;

private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnThumbnailDone(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnGetDispInfo(int, LPNMHDR, BOOL&);
    LRESULT OnDeleteItem(int, LPNMHDR, BOOL&);
    LRESULT OnDeleteAllItems(int, LPNMHDR, BOOL&);
    LRESULT OnColumnClick(int, LPNMHDR, BOOL&);

    bool Prepare();
    void InsertColumns(IShellFolder* folder);
    // The data of a new item, or null.
    tag_shellitem* MakeItem(IShellFolder* folder, LPCITEMIDLIST relative, ULONG attributes);
    // Inserts it at the end (callback text and image); the pane owns the data either way.
    bool InsertItem(tag_shellitem* data);
    // Sizes every column as LVSCW_AUTOSIZE_USEHEADER would over these items (before they
    // are inserted) and the last one as the list gives it.
    void SizeColumnsBefore(const std::vector<tag_shellitem*>& items);
    void SizeLastColumn();
    int IconPictureIndex(tag_shellitem* item);
    void ServeRequest(tag_shellrequest* request);
    HWND ParentWindow() const;
    ULONGLONG NextSequence();

    // Drop forwarding.
    void PickTarget(POINTL pt, bool enterInner, DWORD keys, DWORD* effect);
    // Makes target the inner one, told DragEnter first when enterInner; false when there is
    // none or it refused.
    bool AdoptInner(vmo::ComPtr<IDropTarget>& target, bool enterInner, DWORD keys, POINTL pt, DWORD* effect);
    void StopInner();
    void Unhighlight();

    int m_kind;
    UINT m_filter = 0;
    Queue<tag_shellrequest> m_queue;
    HIMAGELIST m_smallImages = nullptr;
    HIMAGELIST m_largeImages = nullptr;
    HIMAGELIST m_thumbImages = nullptr;
    bool m_ownImageLists = false;
    int m_viewMode = PANE_VIEW_DETAILS;
    HRESULT m_listResult = S_OK;
    int m_sortColumn = -1;
    int m_sortDirection = 1;
    bool m_setUp = false;
    bool m_dropRegistered = false;

    vmo::ComPtr<IDropTarget> m_inner;
    vmo::ComPtr<IDataObject> m_dragData;
    int m_hilite = -1;

    CriticalSection m_sequenceLock;
    ULONGLONG m_sequence = 0;

    ThumbnailCache m_cache;
    // The data of every item in the list, freed on LVN_DELETEITEM or when all go.
    std::unordered_set<tag_shellitem*> m_liveItems;
    // Device pane: (icon location, icon index) -> (small index, large index).
    std::map<std::pair<std::wstring, int>, std::pair<int, int>> m_iconMap;
};

}  // namespace trovana
