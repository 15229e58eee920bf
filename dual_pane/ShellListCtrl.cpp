/*
 * Shows a shell folder in a list view, with texts, icons and marks taken from the folder. A fill
 * enumerates the folder, filters its children, wraps each kept one in a heap item and gives the
 * list that pointer as the row's lParam. Rows go in with callback text and image, so the list asks
 * for both when it needs them; texts are then cached in the item. The set m_liveItems owns the
 * items of the rows, not the list. The worker thread starts at set-up and is stopped before the
 * items are freed for good.
 */
#include "dual_pane/ShellListCtrl.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <climits>
#include <unordered_map>
#include <vector>

#include "dual_pane/TrovanaHelpers.h"

namespace trovana {

namespace {

// Orders two rows for LVM_SORTITEMS, which passes their lParam values and the pair of words packed
// by Sort. The folder does the comparing, so the order within a column follows its rules. Rows
// that cannot be compared count as equal.
int CALLBACK CompareItems(LPARAM a, LPARAM b, LPARAM sort)
{
    auto* first = reinterpret_cast<CShellListCtrl::tag_shellitem*>(a);
    auto* second = reinterpret_cast<CShellListCtrl::tag_shellitem*>(b);
    if (!first || !second || !first->parent)
        return 0;
    const int column = static_cast<short>(LOWORD(sort));
    const int direction = static_cast<short>(HIWORD(sort));
    HRESULT hr = first->parent->CompareIDs(static_cast<LPARAM>(column), first->relative, second->relative);
    if (FAILED(hr))
        return 0;
    // CompareIDs puts a signed 16-bit result in the code part of the HRESULT, so the cast to short
    // must come before the multiplication: code 0xFFFF becomes -1, and with direction -1 the
    // result is 1. Without the cast it would count as 65535.
    return static_cast<short>(HRESULT_CODE(hr)) * direction;
}

// The names of the display attributes set, each followed by a blank.
std::wstring AttributeNames(ULONG attributes)
{
    static const struct {
        ULONG flag;
        const wchar_t* name;
    } names[] = {
        {SFGAO_ISSLOW, L"SFGAO_ISSLOW"},     {SFGAO_GHOSTED, L"SFGAO_GHOSTED"},
        {SFGAO_LINK, L"SFGAO_LINK"},         {SFGAO_SHARE, L"SFGAO_SHARE"},
        {SFGAO_READONLY, L"SFGAO_READONLY"}, {SFGAO_HIDDEN, L"SFGAO_HIDDEN"},
    };
    std::wstring text;
    for (const auto& n : names)
        if (attributes & n.flag) {
            text += n.name;
            text += L' ';
        }
    return text;
}

}  // namespace

CShellListCtrl::CShellListCtrl(int kind)
    : Thread(L"JQ_Thumbnail_Thread"), m_kind(kind), m_queue(true)
{
}

CShellListCtrl::~CShellListCtrl()
{
    // The worker is stopped first, so that it is not running while the queue, the items and the
    // image lists are torn down. Further down, the cache lets go of the thumbnail list before that
    // list is destroyed.
    Thread::Stop();
    DrainRequests();
    DeleteAllItems();
    ReleaseBound();
    m_cache.SetImageList(nullptr);
    if (m_thumbImages)
        ::ImageList_Destroy(m_thumbImages);
    // The system image lists are shared: only the device pane's own lists are destroyed.
    if (m_ownImageLists) {
        if (m_smallImages)
            ::ImageList_Destroy(m_smallImages);
        if (m_largeImages)
            ::ImageList_Destroy(m_largeImages);
    }
}

STDMETHODIMP CShellListCtrl::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropTarget)) {
        *out = static_cast<IDropTarget*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HWND CShellListCtrl::ParentWindow() const
{
    return m_hWnd ? ::GetParent(m_hWnd) : nullptr;
}

ULONGLONG CShellListCtrl::NextSequence()
{
    // Increment and read happen under one lock, so two threads cannot be given the same number.
    CriticalSectionGuard guard(m_sequenceLock);
    return ++m_sequence;
}

// Takes over a list view that already exists, such as one from a dialog template. A list created
// through this class reaches Prepare by OnCreate instead.
bool CShellListCtrl::SetUp(HWND list)
{
    if (!SubclassWindow(list))
        return false;
    return Prepare();
}

LRESULT CShellListCtrl::OnCreate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL&)
{
    // The list handles WM_CREATE first, since it cannot answer the messages of Prepare before
    // that. A result of -1 refuses the creation, so nothing is set up then.
    LRESULT result = DefWindowProc(msg, wParam, lParam);
    if (result != -1)
        Prepare();
    return result;
}

bool CShellListCtrl::Prepare()
{
    // The flag is set at the very end, so a call after a successful one neither starts the thread
    // again nor registers the window for drops twice.
    if (m_setUp)
        return true;
    // With LVS_SHAREIMAGELISTS the list does not destroy its image lists when it goes. The
    // system's lists must outlive it, and the pane's own are left to the destructor.
    LONG_PTR style = ::GetWindowLongPtrW(m_hWnd, GWL_STYLE);
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, style | LVS_SHAREIMAGELISTS);

    if (m_kind == PANE_LOCAL) {
        SHFILEINFOW sfi = {};
        // With SHGFI_SYSICONINDEX the return value is the handle of the system image list,
        // whichever path is asked about.
        m_smallImages = reinterpret_cast<HIMAGELIST>(
            ::SHGetFileInfoW(L"C:\\", 0, &sfi, sizeof(sfi), SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
        m_largeImages = reinterpret_cast<HIMAGELIST>(
            ::SHGetFileInfoW(L"C:\\", 0, &sfi, sizeof(sfi), SHGFI_SYSICONINDEX));
        m_ownImageLists = false;
    } else {
        m_smallImages = ::ImageList_Create(::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON),
                                           ILC_COLOR32 | ILC_MASK, 4, 0);
        m_largeImages = ::ImageList_Create(::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON),
                                           ILC_COLOR32 | ILC_MASK, 4, 0);
        // Set before the check, so that the destructor still destroys one list when the other
        // could not be made.
        m_ownImageLists = true;
        if (!m_smallImages || !m_largeImages)
            return false;
    }
    ::SendMessageW(m_hWnd, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_smallImages));
    ::SendMessageW(m_hWnd, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(m_largeImages));
    m_thumbImages = ::ImageList_Create(100, 100, ILC_COLOR32, 4, 0);
    m_cache.SetImageList(m_thumbImages);

    // The starting mode is read from the style the window already has, with small icons counted as
    // the list mode. SetViewMode depends on it, because it does nothing when the mode asked for
    // equals m_viewMode.
    switch (style & LVS_TYPEMASK) {
    case LVS_ICON:
        m_viewMode = PANE_VIEW_ICONS;
        break;
    case LVS_REPORT:
        m_viewMode = PANE_VIEW_DETAILS;
        break;
    default:
        m_viewMode = PANE_VIEW_LIST;
        break;
    }
    Start();
    // The outcome is kept so that OnDestroy revokes only a registration that was made; a pane that
    // cannot take drops still works as a list.
    m_dropRegistered = SUCCEEDED(::RegisterDragDrop(m_hWnd, static_cast<IDropTarget*>(this)));
    m_setUp = true;
    return true;
}

int CShellListCtrl::ItemCount() const
{
    return m_hWnd ? static_cast<int>(::SendMessageW(m_hWnd, LVM_GETITEMCOUNT, 0, 0)) : 0;
}

// Gives the pointer stored in a row's lParam, or null for a negative index, a missing row or a row
// without data. The item still belongs to m_liveItems: callers must not free it, nor keep it
// across a refill.
CShellListCtrl::tag_shellitem* CShellListCtrl::ItemData(int index) const
{
    if (!m_hWnd || index < 0)
        return nullptr;
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    if (!::SendMessageW(m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
        return nullptr;
    return reinterpret_cast<tag_shellitem*>(item.lParam);
}

void CShellListCtrl::DeleteAllItems()
{
    // The pane answers LVN_DELETEALLITEMS so that the list sends no notice per item: the
    // data of every item is freed here in one pass.
    if (m_hWnd)
        ::SendMessageW(m_hWnd, LVM_DELETEALLITEMS, 0, 0);
    // The rows are gone by now, so none still points at an item being freed. The loop also runs
    // when there is no window any more, so the items are freed in that case too.
    for (tag_shellitem* item : m_liveItems)
        delete item;
    m_liveItems.clear();
}

void CShellListCtrl::ReleaseBound()
{
    m_si.spFolder.Reset();
    m_si.pidl.Free();
    m_si.attributes = 0;
}

void CShellListCtrl::DrainRequests()
{
    m_queue.Drain();
}

// True means the item is to be left out. On the way in, attributes names the display bits wanted;
// on the way out it holds what the folder reported, which the caller stores with the item. With no
// filter and no bits wanted the folder is not asked at all.
bool CShellListCtrl::FilterItem(IShellFolder* folder, LPCITEMIDLIST relative, ULONG& attributes) const
{
    if (m_filter == 0 && attributes == 0)
        return false;
    // The folder and file system bits are tested by the filters below, so they are asked for
    // whatever the caller wanted.
    attributes |= SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR;
    // Removable media are not asked whether they are read-only: that would touch them.
    ULONG removable = SFGAO_REMOVABLE;
    if (SUCCEEDED(folder->GetAttributesOf(1, &relative, &removable)) && (removable & SFGAO_REMOVABLE))
        attributes &= ~static_cast<ULONG>(SFGAO_READONLY);
    // When the folder gives no answer, the item counts as a non-folder outside the file system: it
    // passes FILTER_NO_FOLDERS but is dropped by FILTER_NO_NONFOLDERS and by
    // FILTER_FILESYSTEM_ONLY.
    if (FAILED(folder->GetAttributesOf(1, &relative, &attributes)))
        attributes = 0;
    const bool isFolder = (attributes & SFGAO_FOLDER) != 0;
    if ((m_filter & FILTER_NO_FOLDERS) && isFolder)
        return true;
    if ((m_filter & FILTER_NO_NONFOLDERS) && !isFolder)
        return true;
    if ((m_filter & FILTER_NO_READONLY) && (attributes & SFGAO_READONLY))
        return true;
    if ((m_filter & FILTER_FILESYSTEM_ONLY) && !(attributes & (SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR)))
        return true;
    return false;
}

void CShellListCtrl::ApplyItemStates(HWND list, int index, ULONG attributes)
{
    UINT overlay = 0;
    if (attributes & SFGAO_SHARE)
        overlay |= 1;
    if (attributes & SFGAO_LINK)
        overlay |= 2;
    LVITEMW item = {};
    // The mask names both states, so a mark that no longer applies is cleared as well as a new one
    // set. INDEXTOOVERLAYMASK shifts the index left by 8 bits: for a link alone, 2 becomes 0x200.
    item.stateMask = LVIS_OVERLAYMASK | LVIS_CUT;
    item.state = INDEXTOOVERLAYMASK(overlay) | ((attributes & SFGAO_GHOSTED) ? LVIS_CUT : 0);
    ::SendMessageW(list, LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&item));
}

// Builds the data of one row from copies of its ids. The absolute id is the bound folder's id
// joined with the relative one, so m_si.pidl must already be that of folder. Null when either id
// could not be made; otherwise the caller owns the item until InsertItem takes it.
CShellListCtrl::tag_shellitem* CShellListCtrl::MakeItem(IShellFolder* folder, LPCITEMIDLIST relative,
                                                        ULONG attributes)
{
    tag_shellitem* data = new tag_shellitem;
    data->parent = folder;
    data->absolute.Take(PidlConcat(m_si.pidl, relative));
    data->relative.AssignCopy(relative);
    data->attributes = attributes;
    data->sequence = NextSequence();
    if (data->absolute.IsNull() || data->relative.IsNull()) {
        delete data;
        return nullptr;
    }
    return data;
}

// Takes ownership of data in either case: on failure the item is freed here, on success it joins
// m_liveItems. The caller must not touch the pointer after a false.
bool CShellListCtrl::InsertItem(tag_shellitem* data)
{
    const ULONG attributes = data->attributes;
    LVITEMW item = {};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    // An index past the end appends the row; the order is settled by the Sort that follows the
    // fill. Text and image are left to OnGetDispInfo.
    item.iItem = INT_MAX;
    item.pszText = LPSTR_TEXTCALLBACKW;
    item.iImage = I_IMAGECALLBACK;
    item.lParam = reinterpret_cast<LPARAM>(data);
    int index = static_cast<int>(::SendMessageW(m_hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (index < 0) {
        delete data;
        return false;
    }
    m_liveItems.insert(data);
    // A new row has no overlay and is not shown as cut, so the extra message goes out only for
    // items that need a mark.
    if (attributes & (SFGAO_SHARE | SFGAO_LINK | SFGAO_GHOSTED))
        ApplyItemStates(m_hWnd, index, attributes);
    return true;
}

// Takes the headings from the folder's own details. A folder without IShellFolder2 gets no
// columns.
void CShellListCtrl::InsertColumns(IShellFolder* folder)
{
    vmo::ComPtr<IShellFolder2> folder2;
    vmo::ComPtr<IShellFolder>(folder).QueryInterface(IID_IShellFolder2, folder2);
    if (!folder2)
        return;
    // The folder gives widths in characters, so they are multiplied by the average width of the
    // list's font. The 6 pixels stand in when the font cannot be measured: a column of 20
    // characters then gets 120 pixels.
    int averageChar = 6;
    if (HDC dc = ::GetDC(m_hWnd)) {
        HFONT font = reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
        HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
        TEXTMETRICW tm = {};
        if (::GetTextMetricsW(dc, &tm) && tm.tmAveCharWidth > 0)
            averageChar = tm.tmAveCharWidth;
        if (old)
            ::SelectObject(dc, old);
        ::ReleaseDC(m_hWnd, dc);
    }
    for (int column = 0; column < PANE_MAX_COLUMNS; ++column) {
        SHELLDETAILS details = {};
        // With a null item GetDetailsOf describes the column itself, and its failure marks the end
        // of the columns.
        if (FAILED(folder2->GetDetailsOf(nullptr, column, &details)))
            break;
        wchar_t text[MAX_PATH] = {};
        ::StrRetToBufW(&details.str, nullptr, text, MAX_PATH);
        LVCOLUMNW col = {};
        col.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH | LVCF_SUBITEM;
        col.fmt = details.fmt;
        col.cx = averageChar * details.cxChar;
        col.pszText = text;
        col.iSubItem = column;
        ::SendMessageW(m_hWnd, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&col));
    }
}

// Replaces the rows by those of folder and binds the pane to it. The enumeration is opened before
// anything is dropped, so if that fails the old rows and binding stay and m_listResult holds the
// reason. Then the order is fixed: bind, make the columns, gather the items, size the columns,
// insert, sort.
bool CShellListCtrl::fillFromFolder(IShellFolder* folder, LPCITEMIDLIST absolute, ULONG attributes)
{
    if (!folder || !m_hWnd)
        return false;
    SHCONTF flags = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS;
    if (m_filter & FILTER_INCLUDE_HIDDEN)
        flags |= SHCONTF_INCLUDEHIDDEN;
    vmo::ComPtr<IEnumIDList> items;
    m_listResult = folder->EnumObjects(ParentWindow(), flags, items.Receive());
    if (FAILED(m_listResult))
        return false;

    // The folder may be the one bound now (a refresh): hold it across the release.
    vmo::ComPtr<IShellFolder> keep(folder);
    // The caller's id may be the very one in m_si, which ReleaseBound frees, so it is copied
    // beforehand.
    CPidl newPidl(PidlCopy(absolute));

    ::SendMessageW(m_hWnd, WM_SETREDRAW, FALSE, 0);
    const int remembered = m_viewMode;
    // Single columns can be sized only in report view, so the fill runs in that view and the
    // remembered mode returns at the end. Redraw is already off, hence the false.
    SetViewMode(PANE_VIEW_DETAILS, false);
    DrainRequests();
    DeleteAllItems();

    ReleaseBound();
    m_si.spFolder = keep;
    m_si.pidl = std::move(newPidl);
    m_si.attributes = attributes;

    // Later columns move down when one is deleted, so deleting column 0 until the message fails
    // removes them all.
    while (::SendMessageW(m_hWnd, LVM_DELETECOLUMN, 0, 0)) {
    }
    InsertColumns(folder);
    // No column counts as sorted now, so the Sort(0) below starts ascending. Had the value stayed
    // at 0, that call would reverse the order instead.
    m_sortColumn = -1;

    std::vector<tag_shellitem*> kept;
    // EnumObjects may succeed with S_FALSE and no enumerator, which stands for a folder with
    // nothing to list. The pane is then bound and empty.
    if (items) {
        LPITEMIDLIST id = nullptr;
        ULONG fetched = 0;
        while (items->Next(1, &id, &fetched) == S_OK && fetched == 1) {
            ULONG asked = PANE_DISPLAY_ATTRIBUTES;
            if (id && !FilterItem(folder, id, asked))
                if (tag_shellitem* data = MakeItem(folder, id, asked))
                    kept.push_back(data);
            // MakeItem works from copies, so the enumerated id is freed for kept and dropped items
            // alike.
            PidlFree(id);
            id = nullptr;
        }
    }
    // The columns are sized while the list is still empty, so that the list does not ask
    // every row's texts one notice at a time.
    SizeColumnsBefore(kept);
    // Each message to the list passes the pane's subclass, which looks its data up as a
    // window property on the way in and again on the way on: a server call each under wine,
    // and an item goes in with three messages (the insert and two reflected notices). So the
    // items go in with the pane detached. Redraw is off: the texts the list may ask of the
    // first rows meanwhile only size what it invalidates, and all of it is invalidated below.
    const HWND list = m_hWnd;
    const bool detached = UnsubclassWindow() != nullptr;
    // UnsubclassWindow clears m_hWnd, but InsertItem sends its messages to it, so the handle is
    // put back by hand.
    m_hWnd = list;
    for (tag_shellitem* data : kept)
        InsertItem(data);
    if (detached) {
        // SubclassWindow expects an object with no window attached, so the handle set by hand is
        // taken away first.
        m_hWnd = nullptr;
        if (!SubclassWindow(list))
            return false;
    }

    Sort(0);
    SizeLastColumn();
    // SetViewMode returns at once when the remembered mode is the report view, so redraw is
    // switched on and the window invalidated after it in any case.
    SetViewMode(remembered, true);
    ::SendMessageW(m_hWnd, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    return true;
}

// Sizes the columns but for the last, which SizeLastColumn handles later; with fewer than two
// there is nothing to do. Measuring goes through ItemText, which keeps each text in its item, so
// the folder is not asked again when the rows are drawn.
void CShellListCtrl::SizeColumnsBefore(const std::vector<tag_shellitem*>& items)
{
    const int columns = Header_GetItemCount(reinterpret_cast<HWND>(::SendMessageW(m_hWnd, LVM_GETHEADER, 0, 0)));
    if (columns < 2)
        return;
    // The widest text of each column but the last, measured as the list measures (its font,
    // one device context for all).
    std::vector<const std::wstring*> widest(columns - 1, nullptr);
    // Starting at -1 lets even an empty text, of width 0, be recorded. Of the widths 40, 55 and 55
    // the first 55 stays, since only a wider text replaces it.
    std::vector<LONG> widths(columns - 1, -1);
    if (HDC dc = ::GetDC(m_hWnd)) {
        HFONT font = reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
        HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
        for (tag_shellitem* item : items)
            for (int c = 0; c < columns - 1 && c < PANE_MAX_COLUMNS; ++c) {
                const std::wstring& text = ItemText(item, c);
                SIZE size = {0, 0};
                if (!text.empty() &&
                    !::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size))
                    size.cx = 0;
                if (size.cx > widths[c]) {
                    widths[c] = size.cx;
                    // This points at the string held in the item, which ItemText sets once and
                    // then leaves alone, so it stays valid while the items live.
                    widest[c] = &text;
                }
            }
        if (old)
            ::SelectObject(dc, old);
        ::ReleaseDC(m_hWnd, dc);
    }
    // The list's own sizing over one row of those texts gives the widths it would give over
    // all rows (its margins, the icon of the first column and the header included).
    std::wstring empty;
    auto textOf = [&](int c) { return const_cast<LPWSTR>((widest[c] ? *widest[c] : empty).c_str()); };
    // The row carries no lParam, so when it is deleted below OnDeleteItem sees a null pointer and
    // frees nothing.
    LVITEMW row = {};
    row.mask = LVIF_TEXT | LVIF_IMAGE;
    row.pszText = textOf(0);
    row.iImage = 0;
    const bool added = !items.empty() && ::SendMessageW(m_hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row)) == 0;
    if (added)
        for (int c = 1; c < columns - 1; ++c) {
            LVITEMW sub = {};
            sub.iSubItem = c;
            sub.pszText = textOf(c);
            ::SendMessageW(m_hWnd, LVM_SETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&sub));
        }
    for (int c = 0; c < columns - 1; ++c)
        ::SendMessageW(m_hWnd, LVM_SETCOLUMNWIDTH, c, LVSCW_AUTOSIZE_USEHEADER);
    if (added)
        ::SendMessageW(m_hWnd, LVM_DELETEITEM, 0, 0);
}

// For the last column LVSCW_AUTOSIZE_USEHEADER means the rest of the list's width, so the other
// columns must have their widths by now.
void CShellListCtrl::SizeLastColumn()
{
    const int columns = Header_GetItemCount(reinterpret_cast<HWND>(::SendMessageW(m_hWnd, LVM_GETHEADER, 0, 0)));
    if (columns > 0)
        ::SendMessageW(m_hWnd, LVM_SETCOLUMNWIDTH, columns - 1, LVSCW_AUTOSIZE_USEHEADER);
}

// Finds the folder's id list by its CSIDL, binds to it from the desktop folder and lists it. False
// when any of these steps fails, except for the attributes.
bool CShellListCtrl::FillSpecialFolder(int csidl)
{
    LPITEMIDLIST list = nullptr;
    if (FAILED(::SHGetSpecialFolderLocation(ParentWindow(), csidl, &list)))
        return false;
    CPidl absolute(list);
    vmo::ComPtr<IShellFolder> desktop;
    if (FAILED(::SHGetDesktopFolder(desktop.Receive())) || !desktop)
        return false;
    ULONG attributes = SFGAO_HASSUBFOLDER;
    vmo::ComPtr<IShellFolder> folder;
    // An empty id list is the desktop itself. There is nothing to bind to below the desktop then,
    // so the desktop's own folder object is used.
    if (PidlIsEmpty(absolute)) {
        folder = desktop;
    } else {
        attributes = SFGAO_HASSUBFOLDER | SFGAO_FILESYSANCESTOR;
        LPCITEMIDLIST one = absolute.Get();
        // The folder can still be listed without its attributes, so a failure here only leaves
        // them at 0.
        if (FAILED(desktop->GetAttributesOf(1, &one, &attributes)))
            attributes = 0;
        if (FAILED(desktop->BindToObject(absolute, nullptr, IID_IShellFolder, folder.ReceiveVoid())) || !folder)
            return false;
    }
    return fillFromFolder(folder.Get(), absolute, attributes);
}

namespace {

// The item's name for parsing within its folder, which names one item however it is shown;
// empty when the folder gives none.
std::wstring ParsingName(IShellFolder* folder, LPCITEMIDLIST relative)
{
    STRRET name = {};
    wchar_t* text = nullptr;
    if (FAILED(folder->GetDisplayNameOf(relative, SHGDN_INFOLDER | SHGDN_FORPARSING, &name)) ||
        FAILED(StrRetToStrW(&name, relative, &text)) || !text)
        return std::wstring();
    std::wstring result = text;
    // StrRetToStrW allocates the text with the COM task allocator, so it is freed here once
    // copied.
    CoTaskMemFree(text);
    return result;
}

}  // namespace

// Lists the bound folder again and puts selection and focus back by parsing name, since neither
// the items nor their indices survive the fill. Items that have gone lose their state, and the
// sort returns to ascending on column 0. False when no folder is bound or the fill fails.
bool CShellListCtrl::Refresh()
{
    if (!m_si.spFolder)
        return false;
    vmo::ComPtr<IShellFolder> folder = m_si.spFolder;
    CPidl pidl(PidlCopy(m_si.pidl));
    // What was selected stays so: a key pressed for it while the folder was listed (input
    // waits for the listing) still finds it.
    std::unordered_map<std::wstring, UINT> states;
    for (UINT state : {static_cast<UINT>(LVIS_SELECTED), static_cast<UINT>(LVIS_FOCUSED)}) {
        const UINT next = state == LVIS_SELECTED ? LVNI_SELECTED : LVNI_FOCUSED;
        int index = -1;
        // Each search begins after the row found last; -1 begins before the first row.
        while ((index = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETNEXTITEM, index, next))) != -1)
            if (tag_shellitem* item = ItemData(index)) {
                const std::wstring name = ParsingName(folder.Get(), item->relative);
                // An item that is both selected (2) and focused (1) is met in both passes and ends
                // with 3.
                if (!name.empty())
                    states[name] |= state;
            }
    }
    // The qualified name runs this class's own fill, even where a derived class overrides it.
    if (!CShellListCtrl::fillFromFolder(folder.Get(), pidl, m_si.attributes))
        return false;
    // With nothing to restore, the folder is spared a name request for each row.
    if (states.empty())
        return true;
    const int count = ItemCount();
    for (int i = 0; i < count; ++i) {
        tag_shellitem* item = ItemData(i);
        if (!item)
            continue;
        const auto found = states.find(ParsingName(folder.Get(), item->relative));
        if (found == states.end())
            continue;
        LVITEMW change = {};
        change.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        change.state = found->second;
        ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&change));
    }
    return true;
}

// Sorting again by the same column reverses the order; a different column starts ascending.
void CShellListCtrl::Sort(int column)
{
    if (column == m_sortColumn)
        m_sortDirection = -m_sortDirection;
    else
        m_sortDirection = 1;
    m_sortColumn = column;
    // Column and direction share one LPARAM. Column 2 descending is 0xFFFF0002, from which
    // CompareItems reads back 2 and, through its cast to short, -1.
    LPARAM sort = MAKELPARAM(static_cast<WORD>(column), static_cast<WORD>(static_cast<short>(m_sortDirection)));
    ::SendMessageW(m_hWnd, LVM_SORTITEMS, static_cast<WPARAM>(sort), reinterpret_cast<LPARAM>(&CompareItems));
}

// Switches the view by window style and image lists. False for a mode out of range; asking for the
// present mode succeeds with nothing done. Pass false for redraw when drawing is already off, as
// this function would otherwise turn it on again.
bool CShellListCtrl::SetViewMode(int mode, bool redraw)
{
    if (mode < PANE_VIEW_ICONS || mode > PANE_VIEW_THUMBNAILS)
        return false;
    if (mode == m_viewMode)
        return true;
    if (redraw)
        ::SendMessageW(m_hWnd, WM_SETREDRAW, FALSE, 0);
    auto setType = [this](DWORD type) {
        LONG_PTR style = ::GetWindowLongPtrW(m_hWnd, GWL_STYLE);
        ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, (style & ~static_cast<LONG_PTR>(LVS_TYPEMASK)) | type);
    };
    // What the mode being left had changed is undone first, so the switch below starts from the
    // usual image lists and no border selection.
    if (m_viewMode == PANE_VIEW_THUMBNAILS) {
        ::SendMessageW(m_hWnd, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_BORDERSELECT, 0);
        ::SendMessageW(m_hWnd, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(m_largeImages));
    } else if (m_viewMode == PANE_VIEW_TILES) {
        ::SendMessageW(m_hWnd, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_smallImages));
    }
    switch (mode) {
    case PANE_VIEW_DETAILS:
        setType(LVS_REPORT);
        break;
    case PANE_VIEW_LIST:
        setType(LVS_LIST);
        break;
    // Tiles are the list style with the large icons put in the small slot. OnGetDispInfo still
    // answers with the index of the small icon, which works because an icon has the same index in
    // both lists.
    case PANE_VIEW_TILES:
        ::SendMessageW(m_hWnd, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_largeImages));
        setType(LVS_LIST);
        break;
    case PANE_VIEW_THUMBNAILS:
        ::SendMessageW(m_hWnd, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_BORDERSELECT, LVS_EX_BORDERSELECT);
        ::SendMessageW(m_hWnd, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(m_thumbImages));
        setType(LVS_ICON);
        ::SendMessageW(m_hWnd, LVM_ARRANGE, LVA_DEFAULT, 0);
        break;
    case PANE_VIEW_ICONS:
        setType(LVS_ICON);
        ::SendMessageW(m_hWnd, LVM_ARRANGE, LVA_DEFAULT, 0);
        break;
    }
    if (redraw) {
        ::SendMessageW(m_hWnd, WM_SETREDRAW, TRUE, 0);
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
    }
    m_viewMode = mode;
    return true;
}

// Answers the callback texts and images left open by InsertItem. The item comes from the notice
// itself or, failing that, from the row's index; a row without data gets no answer.
LRESULT CShellListCtrl::OnGetDispInfo(int, LPNMHDR header, BOOL&)
{
    NMLVDISPINFOW* info = reinterpret_cast<NMLVDISPINFOW*>(header);
    tag_shellitem* item = reinterpret_cast<tag_shellitem*>(info->item.lParam);
    if (!item)
        item = ItemData(info->item.iItem);
    if (!item)
        return 0;
    // The text is cut to the list's buffer, end mark included: with cchTextMax 10, at most 9
    // characters arrive.
    if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0)
        ::lstrcpynW(info->item.pszText, ItemText(item, info->item.iSubItem).c_str(), info->item.cchTextMax);
    if (info->item.mask & LVIF_IMAGE) {
        info->item.iImage = (m_viewMode == PANE_VIEW_THUMBNAILS) ? ThumbnailIndex(info->item.iItem, item)
                                                             : IconIndex(item, true);
    }
    return 0;
}

LRESULT CShellListCtrl::OnDeleteItem(int, LPNMHDR header, BOOL&)
{
    NMLISTVIEW* info = reinterpret_cast<NMLISTVIEW*>(header);
    tag_shellitem* item = reinterpret_cast<tag_shellitem*>(info->lParam);
    // An item is freed only if it was still in m_liveItems, so no item is freed twice.
    if (item && m_liveItems.erase(item))
        delete item;
    return 0;
}

LRESULT CShellListCtrl::OnDeleteAllItems(int, LPNMHDR, BOOL&)
{
    // No LVN_DELETEITEM per item: DeleteAllItems frees all the data itself.
    return TRUE;
}

// Gives one column's text, asked of the folder on first use and kept in the item. The reference is
// good for as long as the item lives. A null item or a column out of range gives an empty text.
const std::wstring& CShellListCtrl::ItemText(tag_shellitem* item, int column)
{
    static const std::wstring none;
    if (!item || column < 0 || column >= PANE_MAX_COLUMNS)
        return none;
    // Column 3 uses the bit of value 8. The shift has room for columns 0 to 31, so
    // PANE_MAX_COLUMNS must not go beyond 32.
    const UINT bit = 1u << column;
    if (!(item->textsAsked & bit)) {
        // Marked before asking, so a column the folder gives no text for stays empty and is not
        // asked about again at each draw.
        item->textsAsked |= bit;
        vmo::ComPtr<IShellFolder2> folder2;
        if (item->parent)
            item->parent.QueryInterface(IID_IShellFolder2, folder2);
        SHELLDETAILS details = {};
        wchar_t text[MAX_PATH] = {};
        if (folder2 && SUCCEEDED(folder2->GetDetailsOf(item->relative, static_cast<UINT>(column), &details)) &&
            SUCCEEDED(::StrRetToBufW(&details.str, item->relative, text, MAX_PATH)))
            item->texts[column] = text;
    }
    return item->texts[column];
}

LRESULT CShellListCtrl::OnColumnClick(int, LPNMHDR header, BOOL&)
{
    Sort(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
    return 0;
}

// Finds the index of an item's icon, or -1 when none can be had. The local pane looks it up in the
// system image lists by absolute id. Otherwise the folder's icon extractor is asked, and its icons
// are added to the pane's own lists and remembered in m_iconMap.
int CShellListCtrl::IconIndex(tag_shellitem* item, bool small)
{
    if (!item)
        return -1;
    vmo::ComPtr<IShellFolder2> folder2;
    if (item->parent)
        item->parent.QueryInterface(IID_IShellFolder2, folder2);
    if (m_kind == PANE_LOCAL || !folder2) {
        SHFILEINFOW sfi = {};
        UINT flags = SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_LINKOVERLAY | (small ? SHGFI_SMALLICON : 0);
        if (!::SHGetFileInfoW(reinterpret_cast<LPCWSTR>(item->absolute.Get()), 0, &sfi, sizeof(sfi), flags))
            return -1;
        return sfi.iIcon;
    }
    vmo::ComPtr<IExtractIconW> extract;
    LPCITEMIDLIST one = item->relative.Get();
    if (FAILED(item->parent->GetUIObjectOf(ParentWindow(), 1, &one, IID_IExtractIconW, nullptr,
                                           extract.ReceiveVoid())) ||
        !extract)
        return -1;
    wchar_t location[MAX_PATH] = {};
    int iconIndex = 0;
    UINT outFlags = 0;
    if (FAILED(extract->GetIconLocation(0, location, MAX_PATH, &iconIndex, &outFlags)))
        return -1;
    // Location and index together name an icon, so items that share it share one entry. Failures
    // are not recorded and are tried again at the next request.
    const auto key = std::make_pair(std::wstring(location), iconIndex);
    auto found = m_iconMap.find(key);
    if (found != m_iconMap.end())
        return small ? found->second.first : found->second.second;
    HICON large = nullptr, smallIcon = nullptr;
    const int largeSide = ::GetSystemMetrics(SM_CXICON);
    const int smallSide = ::GetSystemMetrics(SM_CXSMICON);
    // Both sizes go in one value, large in the low word and small in the high one: 32 and 16 give
    // 0x00100020. Any result but S_OK counts as a failure, S_FALSE included, and an icon that did
    // arrive is destroyed.
    if (extract->Extract(location, iconIndex, &large, &smallIcon, MAKELONG(largeSide, smallSide)) != S_OK ||
        !large || !smallIcon) {
        if (large)
            ::DestroyIcon(large);
        if (smallIcon)
            ::DestroyIcon(smallIcon);
        return -1;
    }
    // Index -1 appends the icon as a copy, so both handles are destroyed below whether or not the
    // adds succeed.
    int smallIndex = ::ImageList_ReplaceIcon(m_smallImages, -1, smallIcon);
    int largeIndex = ::ImageList_ReplaceIcon(m_largeImages, -1, large);
    ::DestroyIcon(large);
    ::DestroyIcon(smallIcon);
    // Both lists keep the same indices: an add that fails takes its partner back out.
    if (smallIndex < 0 || largeIndex < 0) {
        if (smallIndex >= 0)
            ::ImageList_Remove(m_smallImages, smallIndex);
        if (largeIndex >= 0)
            ::ImageList_Remove(m_largeImages, largeIndex);
        return -1;
    }
    m_iconMap[key] = std::make_pair(smallIndex, largeIndex);
    return small ? smallIndex : largeIndex;
}

// Asks the folder anew for the display attributes of each row and redraws the marks, without a
// refill: rows, order and selection stay as they are.
void CShellListCtrl::RefreshItemStates()
{
    if (!m_si.spFolder)
        return;
    const int count = ItemCount();
    for (int i = 0; i < count; ++i) {
        tag_shellitem* item = ItemData(i);
        if (!item)
            break;
        ULONG attributes = PANE_DISPLAY_ATTRIBUTES;
        LPCITEMIDLIST one = item->relative.Get();
        // An item the folder no longer answers for loses its marks.
        if (FAILED(m_si.spFolder->GetAttributesOf(1, &one, &attributes)))
            attributes = 0;
        Trace(L"%s", AttributeNames(attributes).c_str());
        // Only the display bits are replaced; the others keep their values from the fill. The
        // answer is masked too, because a folder may report bits it was not asked for.
        item->attributes = (item->attributes & ~PANE_DISPLAY_ATTRIBUTES) | (attributes & PANE_DISPLAY_ATTRIBUTES);
        ApplyItemStates(m_hWnd, i, attributes);
    }
}

// Collects copies of the relative ids of the rows that match stateMask, a set of LVNI flags. No
// match is a success with an empty list. On failure out is left empty, so a caller does not act on
// half a selection.
bool CShellListCtrl::Selection(CPidlList& out, UINT stateMask)
{
    // The rows are gathered first because the list of ids is allocated for a known count.
    std::vector<int> picked;
    int index = -1;
    while ((index = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETNEXTITEM, index, stateMask))) != -1)
        picked.push_back(index);
    out.Clear();
    if (picked.empty())
        return true;
    if (!out.Allocate(static_cast<UINT>(picked.size())))
        return false;
    for (size_t i = 0; i < picked.size(); ++i) {
        tag_shellitem* item = ItemData(picked[i]);
        out.Items()[i] = item ? PidlCopy(item->relative) : nullptr;
        if (!out.Items()[i]) {
            out.Clear();
            return false;
        }
    }
    return true;
}

// Puts a copy of the row's id in out, so it stays usable after the row is gone. False when the row
// has no data, in which case out is untouched, or when the copy came out null.
bool CShellListCtrl::ItemPidl(int index, bool absolute, CPidl& out)
{
    tag_shellitem* item = ItemData(index);
    if (!item)
        return false;
    out.AssignCopy(absolute ? item->absolute.Get() : item->relative.Get());
    return !out.IsNull();
}

// False for an item that has no file system path; path is then left as it was.
bool CShellListCtrl::ItemPath(int index, std::wstring& path)
{
    tag_shellitem* item = ItemData(index);
    wchar_t text[MAX_PATH] = {};
    if (!item || !::SHGetPathFromIDListW(item->absolute, text))
        return false;
    path = text;
    return true;
}

// Gives the file system path of the bound folder. False, with path untouched, when nothing is
// bound or the folder has no such path.
bool CShellListCtrl::FolderPath(std::wstring& path)
{
    wchar_t text[MAX_PATH] = {};
    if (!m_si.spFolder || !::SHGetPathFromIDListW(m_si.pidl.IsNull() ? nullptr : m_si.pidl.Get(), text))
        return false;
    path = text;
    return true;
}

LRESULT CShellListCtrl::OnSetFocus(UINT msg, WPARAM wParam, LPARAM lParam, BOOL&)
{
    LRESULT result = DefWindowProc(msg, wParam, lParam);
    // A list that gets the focus with rows but no selection has its first row selected and
    // focused, so that keys have an item to act on. An existing selection is kept.
    if (ItemCount() > 0 && ::SendMessageW(m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0) == 0) {
        LVITEMW item = {};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));
    }
    return result;
}

// Takes the pane down while its window still exists, since revoking the drop target, fetching
// posted messages and emptying the list all need the handle. The worker must be stopped before the
// queue and the posted completions are cleared, or it could add more behind them.
LRESULT CShellListCtrl::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
{
    if (m_dropRegistered) {
        ::RevokeDragDrop(m_hWnd);
        m_dropRegistered = false;
    }
    StopInner();
    m_dragData.Reset();
    Thread::Stop();
    DrainRequests();
    // Completions posted before the worker ended would die with the window's queue.
    MSG msg;
    // The message carries its request in wParam, and whoever takes the message out must free it.
    while (::PeekMessageW(&msg, m_hWnd, WM_THUMBNAIL_DONE, WM_THUMBNAIL_DONE, PM_REMOVE))
        delete reinterpret_cast<tag_shellrequest*>(msg.wParam);
    DeleteAllItems();
    // Leaves WM_DESTROY to the list control as well, which has its own clearing up to do.
    handled = FALSE;
    return 0;
}

}  // namespace trovana
