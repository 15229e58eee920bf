// The thumbnail cache (500 pictures, least recently used out, slots reused, keys without
// regard to case) and the request queue (newest first, its event, removal and draining).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "dual_pane/RequestQueue.h"
#include "dual_pane/ThumbnailCache.h"

namespace {

using namespace trovana;

HBITMAP Picture(int width = 100, int height = 100)
{
    HDC screen = ::GetDC(nullptr);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    ::ReleaseDC(nullptr, screen);
    return bitmap;
}

TEST(ThumbnailCache, FullCacheReusesTheLeastRecentlyUsedSlot)
{
    HIMAGELIST images = ::ImageList_Create(100, 100, ILC_COLOR32, 4, 0);
    ASSERT_NE(images, nullptr);
    HBITMAP bitmap = Picture();
    ThumbnailCache cache;
    cache.SetImageList(images);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(cache.Insert(L"key" + std::to_wstring(i), bitmap), i);
    EXPECT_EQ(::ImageList_GetImageCount(images), 500);
    EXPECT_EQ(cache.Size(), 500u);

    // key0 is used again, so key1 is now the least recently used.
    EXPECT_EQ(cache.Lookup(L"KEY0"), 0);
    EXPECT_EQ(cache.Insert(L"key500", bitmap), 1);
    EXPECT_EQ(::ImageList_GetImageCount(images), 500);
    EXPECT_EQ(cache.Size(), 500u);
    EXPECT_EQ(cache.Lookup(L"key1"), -1);
    EXPECT_EQ(cache.Lookup(L"key500"), 1);
    EXPECT_EQ(cache.Insert(L"key501", bitmap), 2);
    EXPECT_EQ(cache.Lookup(L"key0"), 0);
    EXPECT_EQ(cache.Lookup(L"Key2"), -1);

    // 600 pictures through it: never more than 500 images.
    for (int i = 600; i < 1200; ++i)
        ASSERT_GE(cache.Insert(L"key" + std::to_wstring(i), bitmap), 0);
    EXPECT_EQ(::ImageList_GetImageCount(images), 500);
    EXPECT_EQ(cache.Size(), 500u);

    // A picture the image list refuses gives -1 and changes nothing.
    EXPECT_EQ(cache.Insert(L"none", nullptr), -1);
    EXPECT_EQ(cache.Lookup(L"none"), -1);
    ::DeleteObject(bitmap);
    ::ImageList_Destroy(images);
}

TEST(ThumbnailCache, PicturesOfAnotherSizeAreRefusedAndTakeNoSlot)
{
    HIMAGELIST images = ::ImageList_Create(100, 100, ILC_COLOR32, 4, 0);
    ASSERT_NE(images, nullptr);
    ThumbnailCache cache;
    cache.SetImageList(images);
    HBITMAP square = Picture();
    ASSERT_EQ(cache.Insert(L"first", square), 0);
    // Narrower than a slot (the image list would give an index and add nothing), shorter
    // (it would stretch it), two slots wide, smaller.
    const SIZE wrong[] = {{75, 100}, {100, 75}, {200, 100}, {40, 40}};
    for (const SIZE& size : wrong) {
        SCOPED_TRACE(std::to_string(size.cx) + "x" + std::to_string(size.cy));
        HBITMAP bitmap = Picture(size.cx, size.cy);
        EXPECT_EQ(cache.Insert(L"wrong", bitmap), -1);
        EXPECT_EQ(::ImageList_GetImageCount(images), 1);
        EXPECT_EQ(cache.Lookup(L"wrong"), -1);
        ::DeleteObject(bitmap);
    }
    // The next picture gets the next slot, which no other key holds.
    EXPECT_EQ(cache.Insert(L"second", square), 1);
    EXPECT_EQ(::ImageList_GetImageCount(images), 2);
    EXPECT_EQ(cache.Size(), 2u);
    ::DeleteObject(square);
    ::ImageList_Destroy(images);
}

TEST(ThumbnailCache, KeysDifferingOnlyInCaseAreOneEntry)
{
    ThumbnailCacheIndex index;
    index.PutFront(L"C:\\Pictures\\Cat.JPG", 7);
    index.PutFront(L"c:\\pictures\\cat.jpg", 9);
    EXPECT_EQ(index.Size(), 1u);
    int position = -1;
    EXPECT_EQ(index.Lookup(L"C:\\PICTURES\\CAT.jpg", &position), 9);
    EXPECT_EQ(position, 0);
    index.PutFront(L"other", 3);
    EXPECT_EQ(index.Lookup(L"c:\\pictures\\CAT.JPG", &position), 9);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(index.Entries().front().index, 9);  // moved to the front
    EXPECT_EQ(index.SlotToReuse(499), -1);
    EXPECT_EQ(index.SlotToReuse(500), 3);
}

struct Counted {
    explicit Counted(int v, int* deaths = nullptr) : value(v), deaths(deaths) {}
    ~Counted()
    {
        if (deaths)
            ++*deaths;
    }
    int value;
    int* deaths;
};

TEST(RequestQueue, NewestFirstWithItsEvent)
{
    Queue<Counted> queue(true);
    EXPECT_FALSE(queue.Event().IsSet());
    for (int i = 1; i <= 3; ++i)
        queue.Push(new QueueNode<Counted>(new Counted(i)));
    EXPECT_TRUE(queue.Event().IsSet());
    EXPECT_EQ(queue.Count(), 3u);
    for (int expected : {3, 2, 1}) {
        QueueNode<Counted>* node = queue.Pop();
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Request()->value, expected);
        EXPECT_EQ(queue.Event().IsSet(), expected != 1);
        delete node->ReleaseRequest();
        delete node;
    }
    EXPECT_EQ(queue.Pop(), nullptr);
}

TEST(RequestQueue, RemoveDestroyAndDrain)
{
    int deaths = 0;
    Queue<Counted> queue(true);
    auto* a = new QueueNode<Counted>(new Counted(1, &deaths));
    auto* b = new QueueNode<Counted>(new Counted(2, &deaths));
    auto* c = new QueueNode<Counted>(new Counted(3, &deaths));
    queue.Push(a);
    queue.Push(b);
    queue.Push(c);
    queue.Remove(b);
    queue.Remove(b);  // no longer queued: nothing happens
    EXPECT_EQ(queue.Count(), 2u);
    delete b->ReleaseRequest();
    delete b;
    // A node destroyed while queued takes itself out.
    delete c->ReleaseRequest();
    delete c;
    EXPECT_EQ(queue.Count(), 1u);
    queue.Push(new QueueNode<Counted>(new Counted(4, &deaths)));
    queue.Drain();
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_FALSE(queue.Event().IsSet());
    EXPECT_EQ(deaths, 4);
    (void)a;  // drained
}

TEST(RequestQueue, AutoResetEventStaysSetWhileNodesRemain)
{
    Queue<Counted> queue(false);
    queue.Push(new QueueNode<Counted>(new Counted(1)));
    queue.Push(new QueueNode<Counted>(new Counted(2)));
    EXPECT_TRUE(queue.Event().IsSet());   // consumes the signal
    EXPECT_FALSE(queue.Event().IsSet());
    QueueNode<Counted>* node = queue.Pop();
    EXPECT_TRUE(queue.Event().IsSet());   // set again: one node remains
    delete node->ReleaseRequest();
    delete node;
    queue.Drain();
}

}  // namespace
