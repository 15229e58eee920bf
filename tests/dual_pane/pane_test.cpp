// The shell list panes in a window: a local folder of known files, the five views (with a
// screenshot of each in the program's "shots" folder), navigation and its history, the
// Desktop's filter, and the device pane over the tests' own folder (columns, icon map, drops).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FakeShellFolder.h"
#include "PaneHost.h"
#include "dual_pane/ShellListTreeCtrl.h"
#include "dual_pane/TrovanaHelpers.h"
#include "support/TestFiles.h"

namespace {

using namespace trovana;
using panetest::ItemText;
using panetest::PaneHost;
using panetest::Pump;

class PaneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::OleInitialize(nullptr);
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
        ::InitCommonControlsEx(&icc);
        FetchShellAllocator();
    }
    static void TearDownTestSuite()
    {
        ReleaseShellAllocator();
        ::OleUninitialize();
    }

    // A folder of two files and one subfolder holding one file.
    std::wstring MakeKnownFolder()
    {
        std::wstring folder = panetest::ScratchFolder(L"pane_known");
        testsupport::WriteFileBytes(folder + L"\\alpha.txt", std::string(10, 'a'));
        testsupport::WriteFileBytes(folder + L"\\beta.dat", std::string(3000, 'b'));
        ::CreateDirectoryW((folder + L"\\gamma").c_str(), nullptr);
        testsupport::WriteFileBytes(folder + L"\\gamma\\inner.txt", "x");
        return folder;
    }

    bool FillPath(CShellListCtrl& pane, const std::wstring& path)
    {
        vmo::ComPtr<IShellFolder> folder;
        CPidl full;
        ULONG attributes = 0;
        if (!BindByDisplayName(path.c_str(), folder, full, attributes))
            return false;
        return pane.fillFromFolder(folder.Get(), full, attributes);
    }

    std::vector<std::wstring> Names(HWND list)
    {
        std::vector<std::wstring> names;
        int n = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i)
            names.push_back(ItemText(list, i));
        return names;
    }

    // The middle of an item's label, and a point of the list off every item, on the screen
    // as a drag gives them.
    static POINTL ItemPoint(HWND list, int index)
    {
        RECT r = {LVIR_LABEL};
        ::SendMessageW(list, LVM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r));
        POINT p = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ::ClientToScreen(list, &p);
        return POINTL{p.x, p.y};
    }
    static POINTL EmptyPoint(HWND list)
    {
        POINT p = {200, 380};
        ::ClientToScreen(list, &p);
        return POINTL{p.x, p.y};
    }

    int FindItem(HWND list, const std::wstring& name)
    {
        std::vector<std::wstring> names = Names(list);
        auto it = std::find(names.begin(), names.end(), name);
        return it == names.end() ? -1 : static_cast<int>(it - names.begin());
    }

    PaneHost host;
};

TEST_F(PaneTest, LocalFolderItemsColumnsAndSorting)
{
    std::wstring folder = MakeKnownFolder();
    ASSERT_TRUE(host.Open());
    CShellListTreeCtrl pane(PANE_LOCAL);
    ASSERT_TRUE(pane.SetUp(host.List()));
    pane.SetFilterOptions(FILTER_FILESYSTEM_ONLY);
    ASSERT_TRUE(FillPath(pane, folder));

    HWND header = reinterpret_cast<HWND>(::SendMessageW(host.List(), LVM_GETHEADER, 0, 0));
    EXPECT_EQ(Header_GetItemCount(header), 5);
    EXPECT_EQ(pane.SortColumn(), 0);
    EXPECT_EQ(pane.SortDirection(), 1);

    std::vector<std::wstring> names = Names(host.List());
    ASSERT_EQ(names.size(), 3u);
    // The folder's own order by name: the subfolder first, then the files.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"gamma", L"alpha.txt", L"beta.dat"}));
    // The size column comes from the folder's details.
    int beta = FindItem(host.List(), L"beta.dat");
    EXPECT_NE(ItemText(host.List(), beta, 1), L"");

    pane.Sort(0);
    EXPECT_EQ(pane.SortDirection(), -1);
    std::vector<std::wstring> reversed(names.rbegin(), names.rend());
    EXPECT_EQ(Names(host.List()), reversed);

    // Clicking a column header sorts by it, through the reflected notification.
    NMLISTVIEW click = {};
    click.hdr.hwndFrom = host.List();
    click.hdr.idFrom = 11014;
    click.hdr.code = LVN_COLUMNCLICK;
    click.iItem = -1;
    click.iSubItem = 1;
    ::SendMessageW(host, WM_NOTIFY, 11014, reinterpret_cast<LPARAM>(&click));
    EXPECT_EQ(pane.SortColumn(), 1);
    EXPECT_EQ(pane.SortDirection(), 1);

    ASSERT_TRUE(pane.Refresh());
    EXPECT_EQ(pane.SortColumn(), 0);
    EXPECT_EQ(pane.SortDirection(), 1);
    EXPECT_EQ(Names(host.List()), names);

    std::wstring path;
    ASSERT_TRUE(pane.FolderPath(path));
    EXPECT_EQ(lstrcmpiW(path.c_str(), folder.c_str()), 0);
    ASSERT_TRUE(pane.ItemPath(beta, path));
    EXPECT_EQ(lstrcmpiW(path.c_str(), (folder + L"\\beta.dat").c_str()), 0);

    // The selection gives copies of the items' own ids.
    LVITEMW state = {};
    state.stateMask = state.state = LVIS_SELECTED;
    ::SendMessageW(host.List(), LVM_SETITEMSTATE, beta, reinterpret_cast<LPARAM>(&state));
    CPidlList selection;
    ASSERT_TRUE(pane.Selection(selection, LVNI_SELECTED));
    ASSERT_EQ(selection.Count(), 1u);
    EXPECT_EQ(PidlCount(selection.Items()[0]), 1u);

    // A folder that cannot be listed leaves the pane as it was.
    vmo::ComPtr<IShellFolder> bad;
    EXPECT_FALSE(pane.fillFromFolder(nullptr, nullptr, 0));
    EXPECT_EQ(Names(host.List()).size(), 3u);
    host.Close();
    testsupport::RemoveTree(folder);
}

TEST_F(PaneTest, FiveViewModes)
{
    std::wstring folder = MakeKnownFolder();
    for (int i = 0; i < 12; ++i)
        testsupport::WriteFileBytes(folder + L"\\file" + std::to_wstring(i) + L".txt", "z");
    ASSERT_TRUE(host.Open());
    CShellListTreeCtrl pane(PANE_LOCAL);
    ASSERT_TRUE(pane.SetUp(host.List()));
    ASSERT_TRUE(FillPath(pane, folder));
    EXPECT_EQ(pane.ViewMode(), PANE_VIEW_DETAILS);

    struct Mode {
        int mode;
        DWORD type;
        const wchar_t* shot;
    } modes[] = {
        {PANE_VIEW_ICONS, LVS_ICON, L"view0_icons"},       {PANE_VIEW_DETAILS, LVS_REPORT, L"view1_details"},
        {PANE_VIEW_LIST, LVS_LIST, L"view2_list"},         {PANE_VIEW_TILES, LVS_LIST, L"view3_tiles"},
        {PANE_VIEW_THUMBNAILS, LVS_ICON, L"view4_thumbnails"},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.mode);
        ASSERT_TRUE(pane.SetViewMode(m.mode, true));
        EXPECT_EQ(pane.ViewMode(), m.mode);
        DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(host.List(), GWL_STYLE));
        EXPECT_EQ(style & LVS_TYPEMASK, m.type);
        panetest::SaveShot(host, m.shot);
        HIMAGELIST normal = reinterpret_cast<HIMAGELIST>(::SendMessageW(host.List(), LVM_GETIMAGELIST, LVSIL_NORMAL, 0));
        HIMAGELIST small = reinterpret_cast<HIMAGELIST>(::SendMessageW(host.List(), LVM_GETIMAGELIST, LVSIL_SMALL, 0));
        EXPECT_EQ(normal, m.mode == PANE_VIEW_THUMBNAILS ? pane.ThumbnailImages() : pane.LargeImages());
        EXPECT_EQ(small, m.mode == PANE_VIEW_TILES ? pane.LargeImages() : pane.SmallImages());
        DWORD ex = static_cast<DWORD>(::SendMessageW(host.List(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
        EXPECT_EQ((ex & LVS_EX_BORDERSELECT) != 0, m.mode == PANE_VIEW_THUMBNAILS);
    }
    // Local files have no extracted pictures: all of one icon share one icon picture.
    size_t pictures = pane.Cache().Size();
    EXPECT_GE(pictures, 1u);
    EXPECT_LE(pictures, 4u);
    // Thumbnails, then List: the large icons are back and the border selection is off.
    ASSERT_TRUE(pane.SetViewMode(PANE_VIEW_LIST, true));
    EXPECT_EQ(reinterpret_cast<HIMAGELIST>(::SendMessageW(host.List(), LVM_GETIMAGELIST, LVSIL_NORMAL, 0)),
              pane.LargeImages());
    EXPECT_EQ(::SendMessageW(host.List(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_BORDERSELECT, 0);
    // A fill keeps the mode.
    ASSERT_TRUE(pane.Refresh());
    EXPECT_EQ(pane.ViewMode(), PANE_VIEW_LIST);
    EXPECT_FALSE(pane.SetViewMode(7, true));
    host.Close();
    testsupport::RemoveTree(folder);
}

TEST_F(PaneTest, EnterUpNavigateAndClear)
{
    std::wstring folder = MakeKnownFolder();
    ::CreateDirectoryW((folder + L"\\gamma\\deep").c_str(), nullptr);
    ASSERT_TRUE(host.Open());
    CShellListTreeCtrl pane(PANE_LOCAL);
    ASSERT_TRUE(pane.SetUp(host.List()));
    ASSERT_TRUE(FillPath(pane, folder));
    EXPECT_TRUE(pane.AtRoot());
    const std::wstring rootName = pane.FolderDisplayName();
    EXPECT_NE(rootName.find(L"pane_known"), std::wstring::npos) << std::string(rootName.begin(), rootName.end());

    // Up at the root: true, nothing changes.
    EXPECT_TRUE(pane.Up());
    EXPECT_EQ(Names(host.List()).size(), 3u);

    // Entering a file fails and changes nothing; entering the folder goes in.
    EXPECT_FALSE(pane.Enter(FindItem(host.List(), L"alpha.txt")));
    EXPECT_FALSE(pane.Enter(99));
    ASSERT_TRUE(pane.Enter(FindItem(host.List(), L"gamma")));
    EXPECT_EQ(pane.Depth(), 1u);
    EXPECT_EQ(Names(host.List()), (std::vector<std::wstring>{L"deep", L"inner.txt"}));
    EXPECT_NE(pane.FolderDisplayName().find(L"gamma"), std::wstring::npos);
    ASSERT_TRUE(pane.Enter(FindItem(host.List(), L"deep")));
    EXPECT_EQ(pane.Depth(), 2u);
    EXPECT_EQ(Names(host.List()).size(), 0u);

    ASSERT_TRUE(pane.Up());
    EXPECT_EQ(pane.Depth(), 1u);
    ASSERT_TRUE(pane.Up());
    EXPECT_TRUE(pane.AtRoot());
    EXPECT_EQ(Names(host.List()).size(), 3u);

    // Navigate by a full list: the chain is made from the root's ids on.
    LPITEMIDLIST deep = nullptr;
    ASSERT_EQ(::SHParseDisplayName((folder + L"\\gamma\\deep").c_str(), nullptr, &deep, 0, nullptr), S_OK);
    CPidl deepList(deep);
    ASSERT_TRUE(pane.Navigate(deepList));
    EXPECT_EQ(pane.Depth(), 2u);
    std::wstring path;
    ASSERT_TRUE(pane.FolderPath(path));
    EXPECT_EQ(lstrcmpiW(path.c_str(), (folder + L"\\gamma\\deep").c_str()), 0);
    ASSERT_TRUE(pane.Up());
    ASSERT_TRUE(pane.FolderPath(path));
    EXPECT_EQ(lstrcmpiW(path.c_str(), (folder + L"\\gamma").c_str()), 0);

    // A refresh lists the folder again, new files included.
    testsupport::WriteFileBytes(folder + L"\\gamma\\late.txt", "l");
    ASSERT_TRUE(pane.Refresh());
    EXPECT_EQ(Names(host.List()).size(), 3u);

    pane.Clear(true);
    EXPECT_TRUE(pane.AtRoot());
    EXPECT_EQ(Names(host.List()).size(), 0u);
    ASSERT_TRUE(pane.Refresh());  // the root is still bound
    EXPECT_EQ(Names(host.List()).size(), 3u);
    pane.Clear(false);
    EXPECT_FALSE(pane.Refresh());
    EXPECT_FALSE(pane.Navigate(deepList));
    EXPECT_EQ(pane.FolderDisplayName(), L"");
    host.Close();
    testsupport::RemoveTree(folder);
}

// Gives the folder a last-write time on the given day of 2001, as a file made or deleted in it
// would move it: the shell's id of the folder then differs byte for byte from one taken before.
bool SetFolderDay(const std::wstring& folder, WORD day)
{
    const SYSTEMTIME when = {2001, 1, 0, day, 12, 0, 0, 0};
    return testsupport::SetLastWriteTime(folder, when);
}

TEST_F(PaneTest, NavigateKnowsTheRootsIdsAfterTheRootFolderChanged)
{
    std::wstring folder = MakeKnownFolder();
    ::CreateDirectoryW((folder + L"\\gamma\\deep").c_str(), nullptr);
    ASSERT_TRUE(host.Open());
    CShellListTreeCtrl pane(PANE_LOCAL);
    ASSERT_TRUE(pane.SetUp(host.List()));

    struct Case {
        const char* what;
        const wchar_t* below;  // the target below the root
        bool parsedByRoot;     // ids from the root's folder rather than a full list
        size_t depth;
    } cases[] = {
        {"the root's own full list", L"", false, 0},
        {"a full list two folders down", L"gamma\\deep", false, 2},
        {"ids from the root's folder two folders down", L"gamma\\deep", true, 2},
    };
    WORD day = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(FillPath(pane, folder));
        const std::wstring target = *c.below ? folder + L"\\" + c.below : folder;
        // The root folder changes after the pane took its root and before the list is parsed.
        ASSERT_TRUE(SetFolderDay(folder, day++));
        LPITEMIDLIST parsed = nullptr;
        std::wstring text = c.parsedByRoot ? std::wstring(c.below) : target;
        if (c.parsedByRoot)
            ASSERT_EQ(pane.Root().folder->ParseDisplayName(nullptr, nullptr, &text[0], nullptr, &parsed, nullptr),
                      S_OK);
        else
            ASSERT_EQ(::SHParseDisplayName(text.c_str(), nullptr, &parsed, 0, nullptr), S_OK);
        CPidl list(parsed);
        if (!c.parsedByRoot) {
            // The fixture holds only while the root's ids differ in their bytes.
            const UINT rootBytes = PidlSize(pane.Root().absolute) - 2;
            ASSERT_GE(PidlSize(list), rootBytes + 2);
            ASSERT_NE(std::memcmp(list.Get(), pane.Root().absolute.Get(), rootBytes), 0);
        }

        ASSERT_TRUE(pane.Navigate(list));
        EXPECT_EQ(pane.Depth(), c.depth);
        std::wstring path;
        ASSERT_TRUE(pane.FolderPath(path));
        EXPECT_EQ(lstrcmpiW(path.c_str(), target.c_str()), 0) << std::string(path.begin(), path.end());
        if (c.depth) {
            // Up goes back through the folders below the root, and to the root.
            ASSERT_TRUE(pane.Up());
            ASSERT_TRUE(pane.FolderPath(path));
            EXPECT_EQ(lstrcmpiW(path.c_str(), (folder + L"\\gamma").c_str()), 0)
                << std::string(path.begin(), path.end());
            ASSERT_TRUE(pane.Up());
            EXPECT_TRUE(pane.AtRoot());
        }
    }
    host.Close();
    testsupport::RemoveTree(folder);
}

TEST_F(PaneTest, DesktopFilterDropsTrashButKeepsDrives)
{
    ASSERT_TRUE(host.Open());
    CShellListTreeCtrl open(PANE_LOCAL);
    ASSERT_TRUE(open.SetUp(host.List()));
    open.SetFilterOptions(0);
    ASSERT_TRUE(open.FillSpecialFolder(CSIDL_DESKTOP));
    std::vector<std::wstring> unfiltered = Names(host.List());
    const bool hasTrash = std::find(unfiltered.begin(), unfiltered.end(), L"Trash") != unfiltered.end();
    open.SetFilterOptions(FILTER_FILESYSTEM_ONLY);
    ASSERT_TRUE(open.Refresh());
    std::vector<std::wstring> filtered = Names(host.List());
    EXPECT_TRUE(hasTrash) << "the unfiltered Desktop has no Trash item here";
    EXPECT_EQ(std::find(filtered.begin(), filtered.end(), L"Trash"), filtered.end());
    EXPECT_LT(filtered.size(), unfiltered.size());
    EXPECT_NE(std::find(filtered.begin(), filtered.end(), L"My Computer"), filtered.end());
    host.Close();
}

std::vector<fakeshell::FakeItem> FakeItems(int count, bool pictures)
{
    std::vector<fakeshell::FakeItem> items(count);
    for (int i = 0; i < count; ++i) {
        items[i].name = L"item" + std::to_wstring(1000 + i);
        items[i].size = static_cast<ULONG>(count - i);
        items[i].picture = pictures;
        items[i].colour = RGB((i * 40) % 256, (i * 90) % 256, 160);
    }
    return items;
}

TEST_F(PaneTest, DevicePaneColumnsAndIconMap)
{
    auto items = FakeItems(6, false);
    // Two icons of one file: they must not share an image.
    items[0].iconIndex = 0;
    items[1].iconIndex = 1;
    items[2].iconIndex = 1;
    items[3].iconLocation = L"other.dll";
    items[4].iconLocation = L"other.dll";
    items[5].folder = true;
    items.push_back(fakeshell::FakeItem());
    items[6].name = L"broken";
    items[6].iconLocation = L"broken.dll";
    items[6].brokenLargeIcon = true;
    fakeshell::FakeShellFolder* folder = new fakeshell::FakeShellFolder(items, 6);
    ASSERT_TRUE(host.Open());
    {
        CShellListTreeCtrl pane(PANE_DEVICE);
        ASSERT_TRUE(pane.SetUp(host.List()));
        CPidl root(PidlCopy(nullptr));
        ASSERT_TRUE(pane.fillFromFolder(folder, nullptr, 0));
        HWND header = reinterpret_cast<HWND>(::SendMessageW(host.List(), LVM_GETHEADER, 0, 0));
        EXPECT_EQ(Header_GetItemCount(header), PANE_MAX_COLUMNS);
        EXPECT_EQ(ItemText(host.List(), 0, 4), L"A");
        panetest::SaveShot(host, L"device_details");

        std::set<int> images;
        for (int i = 0; i < 5; ++i) {
            auto* item = pane.ItemData(pane.ItemCount() > i ? i : 0);
            int index = FindItem(host.List(), items[i].name);
            item = pane.ItemData(index);
            ASSERT_NE(item, nullptr);
            int small = pane.IconIndex(item, true);
            int large = pane.IconIndex(item, false);
            EXPECT_EQ(small, large);
            EXPECT_GE(small, 0);
            images.insert(small);
        }
        // (fake-icons.dll, 0), (fake-icons.dll, 1), (other.dll, 0).
        EXPECT_EQ(images.size(), 3u);
        EXPECT_EQ(pane.IconMapSize(), 3u);
        EXPECT_EQ(::ImageList_GetImageCount(pane.SmallImages()), 3);
        EXPECT_EQ(::ImageList_GetImageCount(pane.LargeImages()), 3);

        // When one of the pair cannot be added, the other is taken out again: the lists stay
        // in step and the item has no image.
        auto* broken = pane.ItemData(FindItem(host.List(), L"broken"));
        ASSERT_NE(broken, nullptr);
        EXPECT_EQ(pane.IconIndex(broken, true), -1);
        EXPECT_EQ(::ImageList_GetImageCount(pane.SmallImages()), 3);
        EXPECT_EQ(::ImageList_GetImageCount(pane.LargeImages()), 3);
        EXPECT_EQ(pane.IconMapSize(), 3u);
        // The first paint's own asks went the same way.
        EXPECT_EQ(pane.IconIndex(pane.ItemData(FindItem(host.List(), items[1].name)), true),
                  pane.IconIndex(pane.ItemData(FindItem(host.List(), items[2].name)), true));

        // Enter the fake subfolder and come back.
        ASSERT_TRUE(pane.Enter(FindItem(host.List(), items[5].name)));
        EXPECT_EQ(Names(host.List()).size(), 3u);
        EXPECT_EQ(pane.FolderDisplayName(), items[5].name);
        ASSERT_TRUE(pane.Up());

        // Drops go to the folder item under the point, else to the folder's own view target.
        int target = FindItem(host.List(), items[5].name);
        const POINTL onFolder = ItemPoint(host.List(), target), empty = EmptyPoint(host.List());
        DWORD effect = DROPEFFECT_COPY;
        EXPECT_EQ(pane.DragEnter(nullptr, 0, onFolder, &effect), S_OK);
        EXPECT_EQ(pane.DragOver(0, onFolder, &effect), S_OK);
        UINT hilite = static_cast<UINT>(::SendMessageW(host.List(), LVM_GETITEMSTATE, target, LVIS_DROPHILITED));
        EXPECT_EQ(hilite, static_cast<UINT>(LVIS_DROPHILITED));
        EXPECT_EQ(pane.DragOver(0, empty, &effect), S_OK);
        EXPECT_EQ(pane.Drop(nullptr, 0, empty, &effect), S_OK);
        std::wstring folderName = items[5].name;
        EXPECT_EQ(folder->drops.calls,
                  (std::vector<std::wstring>{L"enter " + folderName, L"over " + folderName,
                                             L"leave " + folderName, L"enter background", L"over background",
                                             L"drop background"}));
        EXPECT_EQ(::SendMessageW(host.List(), LVM_GETITEMSTATE, target, LVIS_DROPHILITED), 0);
        host.Close();
    }
    // Nothing of the pane holds the folder any more.
    EXPECT_EQ(folder->RefCount(), 1);
    folder->Release();
}

TEST_F(PaneTest, ADropThatRunsALoopKeepsItsTargetWhileAnotherDragComes)
{
    auto items = FakeItems(3, false);
    items[2].folder = true;
    fakeshell::FakeShellFolder* folder = new fakeshell::FakeShellFolder(items, 6);
    ASSERT_TRUE(host.Open());
    {
        CShellListTreeCtrl pane(PANE_DEVICE);
        ASSERT_TRUE(pane.SetUp(host.List()));
        ASSERT_TRUE(pane.fillFromFolder(folder, nullptr, 0));
        const int target = FindItem(host.List(), items[2].name);
        const POINTL there = ItemPoint(host.List(), target), nowhere = EmptyPoint(host.List());

        // The drop onto the folder's own target runs a loop, in which a second drag comes
        // over the folder item and leaves again, as one from another program can.
        folder->drops.duringDrop = [&] {
            DWORD effect = DROPEFFECT_COPY;
            EXPECT_EQ(pane.DragEnter(nullptr, 0, there, &effect), S_OK);
            EXPECT_EQ(pane.DragOver(0, there, &effect), S_OK);
            EXPECT_EQ(pane.DragLeave(), S_OK);
        };
        DWORD effect = DROPEFFECT_COPY;
        EXPECT_EQ(pane.DragEnter(nullptr, 0, nowhere, &effect), S_OK);
        EXPECT_EQ(pane.Drop(nullptr, 0, nowhere, &effect), S_OK);
        const std::wstring item = items[2].name;
        EXPECT_EQ(folder->drops.calls,
                  (std::vector<std::wstring>{L"enter background", L"drop background", L"enter " + item,
                                             L"over " + item, L"leave " + item, L"dropped background"}))
            << "the target in its Drop is told nothing more";
        EXPECT_EQ(folder->drops.freedDuringDrop, std::vector<std::wstring>{item})
            << "the target in its Drop was freed under it";
        EXPECT_EQ(::SendMessageW(host.List(), LVM_GETITEMSTATE, target, LVIS_DROPHILITED), 0);
        host.Close();
    }
    EXPECT_EQ(folder->RefCount(), 1);
    folder->Release();
}

TEST_F(PaneTest, ColumnsGetTheWidthsTheListsOwnSizingGivesOverEveryRow)
{
    // Listings whose widest text lies at the start, in the middle, at the end, or nowhere
    // (the header is wider); with and without folders (no size text); empty.
    struct Listing {
        const char* what;
        std::vector<std::wstring> names;
        std::vector<ULONG> sizes;
        int folders;  // the first this many items are folders
    };
    const Listing listings[] = {
        {"widest first", {L"a very long name indeed of a picture.jpg", L"b.txt", L"c.txt"}, {1, 22, 333}, 0},
        {"widest in the middle", {L"a.txt", L"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.txt", L"c.txt"}, {5, 123456789, 7}, 0},
        {"widest last", {L"a", L"b", L"WWWWWWWWWWWWWWWWWWWWWWWW"}, {9, 99, 4000000000u}, 1},
        {"headers wider, no sizes", {L"i", L"j"}, {0, 0}, 2},
        {"empty", {}, {}, 0},
    };
    for (int kind : {PANE_DEVICE, PANE_LOCAL})
        for (const Listing& listing : listings) {
            SCOPED_TRACE(std::string(listing.what) + (kind == PANE_DEVICE ? " (device pane)" : " (local pane)"));
            std::vector<fakeshell::FakeItem> items(listing.names.size());
            for (size_t i = 0; i < items.size(); ++i) {
                items[i].name = listing.names[i];
                items[i].size = listing.sizes[i];
                items[i].folder = static_cast<int>(i) < listing.folders;
            }
            auto* folder = new fakeshell::FakeShellFolder(items, 5);
            ASSERT_TRUE(host.Open(700, 300, LVS_REPORT));
            {
                CShellListTreeCtrl pane(kind);
                ASSERT_TRUE(pane.SetUp(host.List()));
                ASSERT_TRUE(pane.fillFromFolder(folder, nullptr, 0));
                std::vector<int> filled, sized;
                for (int c = 0; c < PANE_MAX_COLUMNS; ++c)
                    filled.push_back(static_cast<int>(::SendMessageW(host.List(), LVM_GETCOLUMNWIDTH, c, 0)));
                // The list's own sizing, which asks every row's text through the pane.
                for (int c = 0; c < PANE_MAX_COLUMNS; ++c) {
                    ::SendMessageW(host.List(), LVM_SETCOLUMNWIDTH, c, LVSCW_AUTOSIZE_USEHEADER);
                    sized.push_back(static_cast<int>(::SendMessageW(host.List(), LVM_GETCOLUMNWIDTH, c, 0)));
                }
                EXPECT_EQ(filled, sized);
                EXPECT_EQ(pane.ItemCount(), static_cast<int>(items.size()));
                host.Close();
            }
            EXPECT_EQ(folder->RefCount(), 1);
            folder->Release();
        }
}

TEST_F(PaneTest, OverlaysCutStateAndFocus)
{
    auto items = FakeItems(4, false);
    items[0].extraAttributes = SFGAO_SHARE | SFGAO_LINK;
    items[1].extraAttributes = SFGAO_LINK;
    items[2].extraAttributes = SFGAO_GHOSTED;
    auto* folder = new fakeshell::FakeShellFolder(items, 5);
    ASSERT_TRUE(host.Open());
    {
        CShellListTreeCtrl pane(PANE_DEVICE);
        ASSERT_TRUE(pane.SetUp(host.List()));
        ASSERT_TRUE(pane.fillFromFolder(folder, nullptr, 0));
        auto state = [&](int i) {
            return static_cast<UINT>(::SendMessageW(host.List(), LVM_GETITEMSTATE, i, LVIS_OVERLAYMASK | LVIS_CUT));
        };
        EXPECT_EQ(state(0), static_cast<UINT>(INDEXTOOVERLAYMASK(3)));  // a shared link
        EXPECT_EQ(state(1), static_cast<UINT>(INDEXTOOVERLAYMASK(2)));
        EXPECT_EQ(state(2), static_cast<UINT>(LVIS_CUT));
        EXPECT_EQ(state(3), 0u);

        // The device's change notice: the states follow the folder's attributes again.
        folder->MutableItems()[0].extraAttributes = 0;
        folder->MutableItems()[3].extraAttributes = SFGAO_SHARE;
        pane.RefreshItemStates();
        EXPECT_EQ(state(0), 0u);
        EXPECT_EQ(state(3), static_cast<UINT>(INDEXTOOVERLAYMASK(1)));

        // Focus with nothing selected selects and focuses the first item.
        ::SetFocus(host);
        ::SetFocus(host.List());
        EXPECT_EQ(::SendMessageW(host.List(), LVM_GETITEMSTATE, 0, LVIS_SELECTED | LVIS_FOCUSED),
                  LVIS_SELECTED | LVIS_FOCUSED);
        host.Close();
    }
    folder->Release();
}

}  // namespace
