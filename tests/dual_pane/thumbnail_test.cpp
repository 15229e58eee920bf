// Thumbnails in a pane over the tests' own folder: pictures made on the worker for the
// visible rows, newest request first; a refresh drops what is queued and late completions
// change no new item; items without pictures share one icon picture.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "FakeShellFolder.h"
#include "PaneHost.h"
#include "dual_pane/IconPicture.h"
#include "dual_pane/ShellListTreeCtrl.h"
#include "dual_pane/TrovanaHelpers.h"

namespace {

using namespace trovana;
using panetest::PaneHost;
using panetest::PumpUntil;
using panetest::kHangMs;

// Names run pic1000, pic1001 and so on: equal length keeps name order the same as number order,
// and a test can get the index back by subtracting 1000. Colours wrap at 256 per channel, so item
// 3 gets (150, 74, 90), as 330 % 256 is 74.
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

// An item whose extractor hands out a picture of the size, of one colour.
fakeshell::FakeItem PictureItem(const wchar_t* name, SIZE size, COLORREF colour, WORD bits = 32)
{
    fakeshell::FakeItem item;
    item.name = name;
    item.picture = true;
    item.pictureSize = size;
    item.pictureBits = bits;
    item.colour = colour;
    return item;
}

// The pixels of one picture of the thumbnail image list, row by row.
std::vector<COLORREF> PicturePixels(HIMAGELIST images, int index)
{
    // Stays empty when the draw fails, so a caller must check the size before indexing.
    std::vector<COLORREF> pixels;
    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    // Made from the screen's DC: a new memory DC holds a monochrome bitmap, and a canvas made from
    // that would lose the colours.
    HBITMAP canvas = ::CreateCompatibleBitmap(screen, 100, 100);
    HGDIOBJ old = ::SelectObject(dc, canvas);
    // Clears the canvas first, so that a part the image leaves transparent reads as black and not
    // as leftover bits.
    RECT all = {0, 0, 100, 100};
    ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
    // Pixel (x, y) ends up at y * 100 + x, the layout AreaOf takes apart again.
    if (::ImageList_Draw(images, index, dc, 0, 0, ILD_NORMAL))
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                pixels.push_back(::GetPixel(dc, x, y));
    ::SelectObject(dc, old);
    ::DeleteObject(canvas);
    ::DeleteDC(dc);
    ::ReleaseDC(nullptr, screen);
    return pixels;
}

// Allows a difference of 6 in each channel: 200 matches 206 but not 207. The channels are bytes
// promoted to int, so a difference may be negative and needs abs.
bool Near(COLORREF a, COLORREF b)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= 6 && std::abs(GetGValue(a) - GetGValue(b)) <= 6 &&
           std::abs(GetBValue(a) - GetBValue(b)) <= 6;
}

// The smallest rectangle holding every pixel of (about) the colour; empty when there is none.
RECT AreaOf(const std::vector<COLORREF>& pixels, COLORREF colour)
{
    // Starts inside out, so the first match sets all four edges. Right and bottom are exclusive: a
    // single match at index 1230 is x 30, y 12 and gives (30,12)-(31,13).
    RECT r = {100, 100, 0, 0};
    for (size_t i = 0; i < pixels.size(); ++i)
        if (Near(pixels[i], colour)) {
            const LONG x = static_cast<LONG>(i % 100), y = static_cast<LONG>(i / 100);
            r.left = std::min(r.left, x);
            r.top = std::min(r.top, y);
            r.right = std::max(r.right, x + 1);
            r.bottom = std::max(r.bottom, y + 1);
        }
    // Without a match right is still 0 and left still 100; the inverted start values must not
    // reach the caller.
    if (r.right <= r.left)
        r = RECT{0, 0, 0, 0};
    return r;
}

// RECT has no comparison operator; as text, two of them can be compared by EXPECT_EQ and read in
// its failure message.
std::string Text(const RECT& r)
{
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

// Prepares OLE, the common controls and the shell allocator once for the suite. The tests open the
// host, then keep the pane in an inner block, so the pane is destroyed before the test gives up
// its own reference to the folder.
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
        // Goes before OleUninitialize, the reverse of the set-up order.
        ReleaseShellAllocator();
        ::OleUninitialize();
    }

    // The pane on the host's list, filled from folder, in the thumbnail view and painted.
    void ShowThumbnails(CShellListTreeCtrl& pane, IShellFolder* folder)
    {
        // The host must be open by now, as its list is used. A failed ASSERT leaves just this
        // helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE. The closing
        // UpdateWindow paints at once instead of waiting for the message loop.
        ASSERT_TRUE(pane.SetUp(host.List()));
        ASSERT_TRUE(pane.fillFromFolder(folder, nullptr, 0));
        ASSERT_TRUE(pane.SetViewMode(PANE_VIEW_THUMBNAILS, true));
        ::UpdateWindow(host.List());
    }

    // An empty queue is not enough: the worker may have taken a request whose picture is not
    // finished, so the items' flags are read too. A pane that has asked for nothing yet also
    // counts as settled, so the waits below mostly add a condition on extractCalls.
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
    // Manual-reset, so a single SetEvent lets the held extraction and the later ones through. It
    // is given to the folder before the pane exists, so that the first extraction already meets
    // it.
    HANDLE gate = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    folder->extractGate = gate;
    ASSERT_TRUE(host.Open(640, 420, LVS_REPORT));
    {
        CShellListTreeCtrl pane(PANE_DEVICE);
        ASSERT_NO_FATAL_FAILURE(ShowThumbnails(pane, folder));
        // The worker is held on its first picture while the view asks for the others.
        ASSERT_TRUE(PumpUntil([&] { return folder->extractCalls > 0; }, kHangMs));
        panetest::Pump(200);
        // With fewer than two requests waiting, the order checked below would prove nothing.
        EXPECT_GT(pane.QueuedRequests(), 1u);
        ::SetEvent(gate);
        ASSERT_TRUE(PumpUntil([&] { return AllSettled(pane); }, kHangMs));
        panetest::Pump(100);

        // Eighty items do not fit the 640 x 420 window, so a count of 80 would mean that rows out
        // of view were asked for as well.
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
        // locationOrder can name an item more than once, so the first mention counts. The front of
        // order is left out because the worker took it before the others had queued up. If pic1000
        // was taken first and 1001, 1002, 1003 were asked for after it, the extractions must run
        // 1003, 1002, 1001.
        for (const std::wstring& name : folder->locationOrder)
            if (std::find(asked.begin(), asked.end(), name) == asked.end() && name != order.front())
                asked.push_back(name);
        // Equal counts mean that no picture was extracted twice or left out; they also make sure
        // order has a first element to step over below.
        ASSERT_EQ(asked.size() + 1, order.size());
        EXPECT_EQ(std::vector<std::wstring>(order.begin() + 1, order.end()),
                  std::vector<std::wstring>(asked.rbegin(), asked.rend()));

        // Each extracted picture is in the cache; the item's image is its slot.
        int pictured = 0;
        for (int i = 0; i < pane.ItemCount(); ++i) {
            auto* item = pane.ItemData(i);
            if (item->thumbState & CShellListCtrl::THUMB_FAILED)
                ADD_FAILURE() << i;
            // The cache key is built from the folder's item, found through the row's own ID, so it
            // does not depend on how the pane sorts its rows.
            std::wstring key = L"fake://" + folder->Items()[fakeshell::FakeShellFolder::IndexOf(item->relative)].name;
            if (pane.Cache().Lookup(key) >= 0) {
                ++pictured;
                EXPECT_EQ(pane.ThumbnailIndex(i, item), pane.Cache().Lookup(key));
            }
        }
        // Equality shows that each extraction left one entry in the cache.
        EXPECT_EQ(pictured, extracted);
        EXPECT_LE(::ImageList_GetImageCount(pane.ThumbnailImages()), 500);
        panetest::SaveShot(host, L"thumbnails_fake");
        host.Close();
    }
    // The pane is gone here, so a count above the test's own reference would mean that the pane or
    // a request still holds the folder.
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
        ASSERT_TRUE(PumpUntil([&] { return folder->extractCalls > 0; }, kHangMs));
        panetest::Pump(200);
        const std::wstring inFlight = folder->extractOrder.front();
        // "pic1007" gives 1007 - 1000 = 7, which is also the row, because the names sort in number
        // order.
        const int inFlightIndex = std::stoi(inFlight.substr(3)) - 1000;
        ASSERT_GT(pane.QueuedRequests(), 1u);
        // Kept to play a completion that belongs to the items before the refresh.
        const ULONGLONG oldSequence = pane.ItemData(0)->sequence;

        ASSERT_TRUE(pane.Refresh());
        // Holds as soon as Refresh returns, with no messages pumped in between.
        EXPECT_EQ(pane.QueuedRequests(), 0u);
        ASSERT_NE(pane.ItemData(0)->sequence, oldSequence);

        // A completion for the old item 0 (failed, as the one in flight may be) leaves the
        // new item 0 alone; one for the new item marks it.
        auto* late = new CShellListCtrl::tag_shellrequest;
        late->index = 0;
        late->sequence = oldSequence;
        ::SendMessageW(host.List(), WM_THUMBNAIL_DONE, reinterpret_cast<WPARAM>(late), 0);
        EXPECT_EQ(pane.ItemData(0)->thumbState & CShellListCtrl::THUMB_FAILED, 0u);
        // Same index, current sequence: the pair of messages shows that the sequence decides
        // whether a completion applies, not the row alone.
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
        // The first extraction is the one that fails, so a second one is needed before the new
        // items can have pictures.
        ASSERT_TRUE(PumpUntil([&] { return AllSettled(pane) && folder->extractCalls > 1; }, kHangMs));
        panetest::Pump(100);
        auto* replaced = pane.ItemData(inFlightIndex);
        ASSERT_NE(replaced, nullptr);
        EXPECT_EQ(replaced->thumbState & CShellListCtrl::THUMB_FAILED, 0u);
        // The name that failed in flight is cached now, so it was extracted again for the new
        // item.
        EXPECT_GE(pane.Cache().Lookup(L"fake://" + inFlight), 0);

        // Clearing the pane lets go of the folder and of every queued extractor.
        ::ResetEvent(gate);
        ::UpdateWindow(host.List());
        // The result is deliberately not asserted: if the view has nothing more to ask for, the
        // test goes on after two seconds with an empty queue.
        PumpUntil([&] { return pane.QueuedRequests() > 0; }, 2000);
        ::SetEvent(gate);
        pane.Clear(false);
        EXPECT_EQ(pane.QueuedRequests(), 0u);
        // The worker may still be finishing an extraction that holds the folder, so the count is
        // given time to fall; the check after it then reports the actual number.
        PumpUntil([&] { return folder->RefCount() == 1; }, 3000);
        EXPECT_EQ(folder->RefCount(), 1);
        host.Close();
    }
    folder->Release();
    ::CloseHandle(gate);
}

TEST_F(ThumbnailTest, EachItemShowsItsOwnPictureFittedAndCentredAlsoAfterARefresh)
{
    // Extractors hand out pictures of their own size: wider, taller, smaller than the square.
    struct Case {
        const wchar_t* name;
        SIZE size;
        COLORREF colour;
        RECT expected;
    };
    // The longer side shrinks to 100, smaller pictures keep their size, and fractions are dropped.
    // 640 x 480 becomes 100 x 75 with top (100 - 75) / 2 = 12, hence 12 to 87. 120 x 900 becomes
    // 13 x 100 with left (100 - 13) / 2 = 43, hence 43 to 56. 40 x 30 stays and starts at (30,
    // 35).
    const Case cases[] = {
        {L"b_camera.jpg", {640, 480}, RGB(200, 30, 30), {0, 12, 100, 87}},
        {L"c_fitted.bmp", {100, 75}, RGB(30, 160, 40), {0, 12, 100, 87}},
        {L"d_portrait.bmp", {75, 100}, RGB(40, 40, 210), {12, 0, 87, 100}},
        {L"e_small.bmp", {40, 30}, RGB(220, 150, 20), {30, 35, 70, 65}},
        {L"f_strip.png", {1000, 300}, RGB(150, 30, 170), {0, 35, 100, 65}},
        {L"g_square.gif", {100, 100}, RGB(20, 150, 150), {0, 0, 100, 100}},
        {L"h_tower.png", {120, 900}, RGB(90, 60, 20), {43, 0, 56, 100}},
    };
    std::vector<fakeshell::FakeItem> items;
    for (const Case& c : cases)
        items.push_back(PictureItem(c.name, c.size, c.colour));
    // Not part of cases, so the first check runs without it. At 60 x 90 it is not scaled and
    // starts at (20, 5).
    const Case added = {L"a_added.bmp", {60, 90}, RGB(120, 200, 90), {20, 5, 80, 95}};
    auto* folder = new fakeshell::FakeShellFolder(items, 5);
    ASSERT_TRUE(host.Open(900, 500, LVS_REPORT));
    {
        CShellListTreeCtrl pane(PANE_DEVICE);
        ASSERT_NO_FATAL_FAILURE(ShowThumbnails(pane, folder));
        // Seven extractions mean that each case has been in view and asked for, which AllSettled
        // alone would not show.
        ASSERT_TRUE(PumpUntil([&] { return AllSettled(pane) && folder->extractCalls >= 7; }, kHangMs));

        // Matches rows to cases by name, not by position, because the refresh moves the rows. An
        // ASSERT in here leaves the lambda, not the test.
        auto checkAll = [&](const char* when) {
            ASSERT_EQ(pane.ItemCount(), static_cast<int>(folder->Items().size())) << when;
            for (int i = 0; i < pane.ItemCount(); ++i) {
                auto* item = pane.ItemData(i);
                const fakeshell::FakeItem& fake = folder->Items()[fakeshell::FakeShellFolder::IndexOf(item->relative)];
                // The added picture is the one item whose name is not in cases, so it is the
                // default.
                const Case* c = &added;
                for (const Case& k : cases)
                    if (fake.name == k.name)
                        c = &k;
                SCOPED_TRACE(std::string(when) + ": item " + std::to_string(i));
                EXPECT_EQ(item->thumbState & CShellListCtrl::THUMB_FAILED, 0u);
                const int index = pane.ThumbnailIndex(i, item);
                ASSERT_GE(index, 0);
                const std::vector<COLORREF> pixels = PicturePixels(pane.ThumbnailImages(), index);
                ASSERT_EQ(pixels.size(), 10000u);
                const RECT area = AreaOf(pixels, c->colour);
                EXPECT_EQ(Text(area), Text(c->expected));
                // Around the picture the square has the window colour; inside, only its own.
                size_t own = 0, window = 0;
                // Counting both colours catches what the rectangle alone would miss, such as holes
                // or blended edges. For 640 x 480, 100 * 75 = 7500 pixels must have the picture's
                // colour and the other 2500 the window's.
                for (COLORREF p : pixels) {
                    own += Near(p, c->colour);
                    window += Near(p, ::GetSysColor(COLOR_WINDOW));
                }
                const size_t inside = static_cast<size_t>((c->expected.right - c->expected.left) *
                                                          (c->expected.bottom - c->expected.top));
                EXPECT_EQ(own, inside);
                EXPECT_EQ(window, 10000u - inside);
            }
        };
        checkAll("first");
        panetest::SaveShot(host, L"thumbnails_sizes");

        // A new picture sorts first, so every item moves one place; the others come from
        // the cache.
        const long extracted = folder->extractCalls;
        // Appended at the end, so the indexes of the older items stay valid although the new one
        // sorts first in the view.
        folder->MutableItems().push_back(PictureItem(added.name, added.size, added.colour));
        ASSERT_TRUE(pane.Refresh());
        ::UpdateWindow(host.List());
        ASSERT_TRUE(PumpUntil([&] { return AllSettled(pane) && folder->extractCalls > extracted; }, kHangMs));
        // Leaves time for surplus extractions to show up before the exact count is checked.
        panetest::Pump(100);
        EXPECT_EQ(folder->extractCalls, extracted + 1);
        checkAll("after the refresh");
        panetest::SaveShot(host, L"thumbnails_sizes_refreshed");
        host.Close();
    }
    folder->Release();
}

TEST_F(ThumbnailTest, APictureTooLargeToFitShowsNoThumbnailWhileTheOthersDo)
{
    // Two-colour pictures cost little to make, but their 32-bit copy for the fit would be
    // past the bound (just, or by far: a width whose four bytes a pixel pass any int).
    struct Case {
        const wchar_t* name;
        SIZE size;
        WORD bits;
        bool fits;
    };
    // 4097 x 4097 at four bytes a pixel is 67,141,636 bytes. The strip's 2^29 pixels need 2^31
    // bytes, one more than the largest int, so its size has to be worked out in a wider type.
    const Case cases[] = {
        {L"a_plain.bmp", {100, 75}, 32, true},
        {L"b_past_the_bound.bmp", {4097, 4097}, 1, false},
        {L"c_endless_strip.bmp", {1 << 29, 1}, 1, false},
        {L"d_plain.bmp", {60, 90}, 32, true},
    };
    // Guards the test data: were the bound raised past this size, the second case would no longer
    // be too large. The ull suffix keeps the product in 64 bits.
    ASSERT_GT(4097ull * 4097 * 4, FIT_SOURCE_BYTES_MAX);
    std::vector<fakeshell::FakeItem> items;
    for (const Case& c : cases) {
        items.push_back(PictureItem(c.name, c.size, RGB(200, 30, 30), c.bits));
        // The platform makes such a picture, so it does reach the fit.
        HBITMAP made = fakeshell::MakePicture(items.back());
        ASSERT_NE(made, nullptr) << c.size.cx << " x " << c.size.cy;
        // The fitted picture is a bitmap of its own, so it and the source are deleted separately.
        HBITMAP fitted = FitPicture(made, RGB(255, 255, 255));
        EXPECT_EQ(fitted != nullptr, c.fits) << c.size.cx << " x " << c.size.cy;
        if (fitted)
            ::DeleteObject(fitted);
        ::DeleteObject(made);
    }
    auto* folder = new fakeshell::FakeShellFolder(items, 5);
    ASSERT_TRUE(host.Open(640, 420, LVS_REPORT));
    {
        CShellListTreeCtrl pane(PANE_DEVICE);
        ASSERT_NO_FATAL_FAILURE(ShowThumbnails(pane, folder));
        // The two oversized pictures are extracted as well; they fail later, at the fit.
        ASSERT_TRUE(PumpUntil([&] { return AllSettled(pane) && folder->extractCalls >= 4; }, kHangMs));
        panetest::Pump(100);
        std::vector<int> iconPictures;
        for (int i = 0; i < pane.ItemCount(); ++i) {
            auto* item = pane.ItemData(i);
            const Case& c = cases[fakeshell::FakeShellFolder::IndexOf(item->relative)];
            SCOPED_TRACE(c.name);
            EXPECT_EQ((item->thumbState & CShellListCtrl::THUMB_FAILED) == 0, c.fits);
            // A picture that could not be fitted gets no cache entry under its own name.
            EXPECT_EQ(pane.Cache().Lookup(std::wstring(L"fake://") + c.name) >= 0, c.fits);
            const int index = pane.ThumbnailIndex(i, item);
            EXPECT_GE(index, 0);
            if (!c.fits)
                iconPictures.push_back(index);
        }
        // Must stop the test on a mismatch, since the next check indexes both elements.
        ASSERT_EQ(iconPictures.size(), 2u);
        EXPECT_EQ(iconPictures[0], iconPictures[1]) << "a picture that cannot be fitted shows its icon";
        panetest::SaveShot(host, L"thumbnails_too_large");
        host.Close();
    }
    folder->Release();
}

TEST_F(ThumbnailTest, ItemsWithoutPicturesShareOneIconPicture)
{
    auto* folder = new fakeshell::FakeShellFolder(Pictures(30, false), 5);
    ASSERT_TRUE(host.Open(640, 420, LVS_REPORT));
    {
        CShellListTreeCtrl pane(PANE_DEVICE);
        ASSERT_NO_FATAL_FAILURE(ShowThumbnails(pane, folder));
        // Nothing is expected to be extracted, so there is no event to wait for; a fixed time
        // gives a wrong request the chance to appear.
        panetest::Pump(200);
        EXPECT_EQ(folder->extractCalls, 0);
        // One cache entry and one image serve the 30 items, instead of a copy of the icon for
        // each.
        EXPECT_EQ(pane.Cache().Size(), 1u);
        EXPECT_EQ(::ImageList_GetImageCount(pane.ThumbnailImages()), 1);
        int first = pane.ThumbnailIndex(0, pane.ItemData(0));
        EXPECT_GE(first, 0);
        EXPECT_EQ(pane.ThumbnailIndex(5, pane.ItemData(5)), first);
        // The flag also marks items that have no picture to extract, not just extractions that
        // went wrong.
        EXPECT_NE(pane.ItemData(0)->thumbState & CShellListCtrl::THUMB_FAILED, 0u);

        // The picture is the icon centred on the window colour.
        IMAGEINFO info = {};
        ASSERT_TRUE(::ImageList_GetImageInfo(pane.ThumbnailImages(), first, &info));
        HDC screen = ::GetDC(nullptr);
        HDC dc = ::CreateCompatibleDC(screen);
        HBITMAP canvas = ::CreateCompatibleBitmap(screen, 100, 100);
        HGDIOBJ old = ::SelectObject(dc, canvas);
        ::ImageList_Draw(pane.ThumbnailImages(), first, dc, 0, 0, ILD_NORMAL);
        // Near the corner the centred icon does not reach, while the centre lies inside it: a
        // 32-pixel icon would cover 34 to 66.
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
