// Thumbnails in a pane over the tests' own folder: pictures made on the worker for the
// visible rows, newest request first; a refresh drops what is queued and late completions
// change no new item; items without pictures share one icon picture.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "FakeShellFolder.h"
#include "PaneHost.h"
#include "dual_pane/ShellListTreeCtrl.h"
#include "dual_pane/TrovanaHelpers.h"

namespace {

using namespace trovana;
using panetest::PaneHost;
using panetest::PumpUntil;

std::vector<fakeshell::FakeItem> Pictures(int count, bool pictures)
{
    std::vector<fakeshell::FakeItem> items(count);
    for (int i = 0; i < count; ++i) {
        items[i].name = L"pic" + std::to_wstring(1000 + i);
        items[i].picture = pictures;
        items[i].colour = RGB((i * 50) % 256, (i * 110) % 256, (i * 30) % 256);
    }
    return items;
}

class ThumbnailTest : public ::testing::Test {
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

    // The pane on the host's list, filled from folder, in the thumbnail view and painted.
    void ShowThumbnails(CShellListTreeCtrl& pane, IShellFolder* folder)
    {
        ASSERT_TRUE(pane.SetUp(host.List()));
        ASSERT_TRUE(pane.fillFromFolder(folder, nullptr, 0));
        ASSERT_TRUE(pane.SetViewMode(PANE_VIEW_THUMBNAILS, true));
        ::UpdateWindow(host.List());
    }

    bool AllSettled(CShellListCtrl& pane)
    {
        if (pane.QueuedRequests() != 0)
            return false;
        for (int i = 0; i < pane.ItemCount(); ++i)
            if (pane.ItemData(i)->thumbState & CShellListCtrl::THUMB_REQUESTED)
                return false;
        return true;
    }
    PaneHost host;
};

TEST_F(ThumbnailTest, VisibleRowsGetPicturesFromTheWorkerNewestFirst)
{
    auto* folder = new fakeshell::FakeShellFolder(Pictures(80, true), 5);
    folder->extractDelayMs = 5;
    HANDLE gate = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    folder->extractGate = gate;
    ASSERT_TRUE(host.Open(640, 420, LVS_REPORT));
    {
        CShellListTreeCtrl pane(PANE_DEVICE);
        ASSERT_NO_FATAL_FAILURE(ShowThumbnails(pane, folder));
        // The worker is held on its first picture while the view asks for the others.
        ASSERT_TRUE(PumpUntil([&] { return folder->extractCalls > 0; }, 5000));
        panetest::Pump(200);
        EXPECT_GT(pane.QueuedRequests(), 1u);
        ::SetEvent(gate);
        ASSERT_TRUE(PumpUntil([&] { return AllSettled(pane); }, 20000));
        panetest::Pump(100);

        const long extracted = folder->extractCalls;
        EXPECT_GT(extracted, 0);
        EXPECT_LT(extracted, 80) << "only the rows in view are asked for";
        EXPECT_NE(folder->extractThread.load(), ::GetCurrentThreadId());
        std::vector<std::wstring> order;
        {
            order = folder->extractOrder;
        }
        // After the first one taken, the queue gives the newest request first.
        std::vector<std::wstring> asked;
        for (const std::wstring& name : folder->locationOrder)
            if (std::find(asked.begin(), asked.end(), name) == asked.end() && name != order.front())
                asked.push_back(name);
        ASSERT_EQ(asked.size() + 1, order.size());
        EXPECT_EQ(std::vector<std::wstring>(order.begin() + 1, order.end()),
                  std::vector<std::wstring>(asked.rbegin(), asked.rend()));

        // Each extracted picture is in the cache; the item's image is its slot.
        int pictured = 0;
        for (int i = 0; i < pane.ItemCount(); ++i) {
            auto* item = pane.ItemData(i);
            if (item->thumbState & CShellListCtrl::THUMB_FAILED)
                ADD_FAILURE() << i;
            std::wstring key = L"fake://" + folder->Items()[fakeshell::FakeShellFolder::IndexOf(item->relative)].name;
            if (pane.Cache().Lookup(key) >= 0) {
                ++pictured;
                EXPECT_EQ(pane.ThumbnailIndex(i, item), pane.Cache().Lookup(key));
            }
        }
        EXPECT_EQ(pictured, extracted);
        EXPECT_LE(::ImageList_GetImageCount(pane.ThumbnailImages()), 500);
        panetest::SaveShot(host, L"thumbnails_fake");
        host.Close();
    }
    EXPECT_EQ(folder->RefCount(), 1);
    folder->Release();
    ::CloseHandle(gate);
}

TEST_F(ThumbnailTest, RefreshDropsQueuedRequestsAndLateCompletionsChangeNothing)
{
    auto* folder = new fakeshell::FakeShellFolder(Pictures(40, true), 5);
    HANDLE gate = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    folder->extractGate = gate;
    // The picture in flight when the pane is refreshed fails.
    folder->failNextExtract = true;
    ASSERT_TRUE(host.Open(640, 420, LVS_REPORT));
    {
        CShellListTreeCtrl pane(PANE_DEVICE);
        ASSERT_NO_FATAL_FAILURE(ShowThumbnails(pane, folder));
        ASSERT_TRUE(PumpUntil([&] { return folder->extractCalls > 0; }, 5000));
        panetest::Pump(200);
        const std::wstring inFlight = folder->extractOrder.front();
        const int inFlightIndex = std::stoi(inFlight.substr(3)) - 1000;
        ASSERT_GT(pane.QueuedRequests(), 1u);
        const ULONGLONG oldSequence = pane.ItemData(0)->sequence;

        ASSERT_TRUE(pane.Refresh());
        EXPECT_EQ(pane.QueuedRequests(), 0u);
        ASSERT_NE(pane.ItemData(0)->sequence, oldSequence);

        // A completion for the old item 0 (failed, as the one in flight may be) leaves the
        // new item 0 alone; one for the new item marks it.
        auto* late = new CShellListCtrl::tag_shellrequest;
        late->index = 0;
        late->sequence = oldSequence;
        ::SendMessageW(host.List(), WM_THUMBNAIL_DONE, reinterpret_cast<WPARAM>(late), 0);
        EXPECT_EQ(pane.ItemData(0)->thumbState & CShellListCtrl::THUMB_FAILED, 0u);
        auto* current = new CShellListCtrl::tag_shellrequest;
        current->index = 0;
        current->sequence = pane.ItemData(0)->sequence;
        ::SendMessageW(host.List(), WM_THUMBNAIL_DONE, reinterpret_cast<WPARAM>(current), 0);
        EXPECT_NE(pane.ItemData(0)->thumbState & CShellListCtrl::THUMB_FAILED, 0u);

        // The failed picture of the old item arrives late: the new item in its place still
        // gets its own.
        ::InvalidateRect(host.List(), nullptr, TRUE);
        ::UpdateWindow(host.List());
        ::SetEvent(gate);
        ASSERT_TRUE(PumpUntil([&] { return AllSettled(pane) && folder->extractCalls > 1; }, 10000));
        panetest::Pump(100);
        auto* replaced = pane.ItemData(inFlightIndex);
        ASSERT_NE(replaced, nullptr);
        EXPECT_EQ(replaced->thumbState & CShellListCtrl::THUMB_FAILED, 0u);
        EXPECT_GE(pane.Cache().Lookup(L"fake://" + inFlight), 0);

        // Clearing the pane lets go of the folder and of every queued extractor.
        ::ResetEvent(gate);
        ::UpdateWindow(host.List());
        PumpUntil([&] { return pane.QueuedRequests() > 0; }, 2000);
        ::SetEvent(gate);
        pane.Clear(false);
        EXPECT_EQ(pane.QueuedRequests(), 0u);
        PumpUntil([&] { return folder->RefCount() == 1; }, 3000);
        EXPECT_EQ(folder->RefCount(), 1);
        host.Close();
    }
    folder->Release();
    ::CloseHandle(gate);
}

TEST_F(ThumbnailTest, ItemsWithoutPicturesShareOneIconPicture)
{
    auto* folder = new fakeshell::FakeShellFolder(Pictures(30, false), 5);
    ASSERT_TRUE(host.Open(640, 420, LVS_REPORT));
    {
        CShellListTreeCtrl pane(PANE_DEVICE);
        ASSERT_NO_FATAL_FAILURE(ShowThumbnails(pane, folder));
        panetest::Pump(200);
        EXPECT_EQ(folder->extractCalls, 0);
        EXPECT_EQ(pane.Cache().Size(), 1u);
        EXPECT_EQ(::ImageList_GetImageCount(pane.ThumbnailImages()), 1);
        int first = pane.ThumbnailIndex(0, pane.ItemData(0));
        EXPECT_GE(first, 0);
        EXPECT_EQ(pane.ThumbnailIndex(5, pane.ItemData(5)), first);
        EXPECT_NE(pane.ItemData(0)->thumbState & CShellListCtrl::THUMB_FAILED, 0u);

        // The picture is the icon centred on the window colour.
        IMAGEINFO info = {};
        ASSERT_TRUE(::ImageList_GetImageInfo(pane.ThumbnailImages(), first, &info));
        HDC screen = ::GetDC(nullptr);
        HDC dc = ::CreateCompatibleDC(screen);
        HBITMAP canvas = ::CreateCompatibleBitmap(screen, 100, 100);
        HGDIOBJ old = ::SelectObject(dc, canvas);
        ::ImageList_Draw(pane.ThumbnailImages(), first, dc, 0, 0, ILD_NORMAL);
        COLORREF corner = ::GetPixel(dc, 2, 2);
        COLORREF centre = ::GetPixel(dc, 50, 50);
        ::SelectObject(dc, old);
        ::DeleteObject(canvas);
        ::DeleteDC(dc);
        ::ReleaseDC(nullptr, screen);
        EXPECT_EQ(corner, ::GetSysColor(COLOR_WINDOW));
        EXPECT_NE(centre, ::GetSysColor(COLOR_WINDOW));
        panetest::SaveShot(host, L"thumbnails_icons");
        host.Close();
    }
    folder->Release();
}

}  // namespace
