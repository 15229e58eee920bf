// Windows of registered classes (message-only ones included) and subclassed windows.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "winui/Window.h"

namespace {

// Checks the life of a window and the object bound to it: creation, message dispatch, destruction,
// subclassing and centring. Sink records what its handlers see, so the tests can compare the
// handle at WM_CREATE and at the final message with the one returned by the create call.
// FileNameEdit is attached to an existing edit control and filters its characters before the
// control gets them. Sent messages take effect at once, while posted ones need Pump to run first.
class Sink : public winui::CWindowImpl<Sink> {
public:
    WINUI_BEGIN_MSG_MAP(Sink)
        WINUI_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        WINUI_MESSAGE_HANDLER(WM_APP, OnApp)
        WINUI_MESSAGE_HANDLER(WM_APP + 1, OnPosted)
    WINUI_END_MSG_MAP()

    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&)
    {
        createdWith = m_hWnd;
        return 0;
    }
    LRESULT OnApp(UINT, WPARAM wParam, LPARAM lParam, BOOL&) { return wParam + lParam; }
    LRESULT OnPosted(UINT, WPARAM wParam, LPARAM, BOOL&)
    {
        posted += static_cast<int>(wParam);
        return 0;
    }
    void OnFinalMessage(HWND hWnd) override
    {
        finalWindow = hWnd;
        attachedAtEnd = m_hWnd;
    }

    HWND createdWith = nullptr;
    HWND finalWindow = nullptr;
    // Starts as a non-null value, so finding null afterwards proves that OnFinalMessage ran and
    // saw the object already detached.
    HWND attachedAtEnd = reinterpret_cast<HWND>(1);
    int posted = 0;
};

// Supplies its own class name, where Sink uses the one it inherits. Its map is empty, so every
// message gets default handling.
class NamedSink : public winui::CWindowImpl<NamedSink> {
public:
    static LPCWSTR GetWndClassName() { return L"winui.test.NamedSink"; }
    WINUI_BEGIN_MSG_MAP(NamedSink)
    WINUI_END_MSG_MAP()
};

// Swallows the characters a file name cannot hold, as a rename edit does.
class FileNameEdit : public winui::CWindowImpl<FileNameEdit> {
public:
    WINUI_BEGIN_MSG_MAP(FileNameEdit)
        WINUI_MESSAGE_HANDLER(WM_CHAR, OnChar)
    WINUI_END_MSG_MAP()
    LRESULT OnChar(UINT, WPARAM wParam, LPARAM, BOOL& handled)
    {
        // A listed character sets handled, which ends the message here and keeps it from the edit
        // control. Any other character clears it, and the control's own procedure then inserts the
        // character.
        handled = wcschr(L"\\/:*?\"<>|", static_cast<wchar_t>(wParam)) != nullptr;
        return 0;
    }
    void OnFinalMessage(HWND) override { ended = true; }
    bool ended = false;
};

void Pump()
{
    MSG msg;
    // Removes whatever is queued and returns as soon as the queue is empty; unlike GetMessage it
    // does not block.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

std::wstring TextOf(HWND hWnd)
{
    // Holds up to 63 characters and the terminator; zeroed, so a failed read gives an empty
    // string.
    wchar_t text[64] = {};
    GetWindowTextW(hWnd, text, 64);
    return text;
}

void Type(HWND hWnd, const wchar_t* text)
{
    // Sent straight to the window, so no focus or message loop is needed and the text is up to
    // date on return. The 1 is the repeat count.
    for (const wchar_t* c = text; *c; ++c)
        SendMessageW(hWnd, WM_CHAR, *c, 1);
}

TEST(Window, MessageOnlyWindowRunsItsMapAndEndsWithOnFinalMessage)
{
    Sink sink;
    HWND hWnd = sink.CreateMessageOnly(L"sink");
    ASSERT_NE(nullptr, hWnd);
    EXPECT_EQ(hWnd, sink.m_hWnd);
    EXPECT_EQ(hWnd, sink.createdWith);  // attached before WM_CREATE
    // Message-only windows are not found among the top-level windows, so the search has to name
    // HWND_MESSAGE as the parent.
    EXPECT_EQ(hWnd, FindWindowExW(HWND_MESSAGE, nullptr, Sink::GetWndClassName(), L"sink"));

    EXPECT_EQ(5, SendMessageW(hWnd, WM_APP, 2, 3));
    EXPECT_EQ(4, SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));  // default handling
    // Only queued at this point; OnPosted adds the 7 when Pump dispatches it.
    PostMessageW(hWnd, WM_APP + 1, 7, 0);
    Pump();
    EXPECT_EQ(7, sink.posted);

    EXPECT_TRUE(sink.DestroyWindow());
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_EQ(hWnd, sink.finalWindow);
    EXPECT_EQ(nullptr, sink.attachedAtEnd);  // detached before OnFinalMessage
    EXPECT_EQ(nullptr, sink.m_hWnd);

    // The object can make a window again once its first one is gone.
    HWND again = sink.CreateMessageOnly();
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(nullptr, sink.CreateMessageOnly());  // but not two at once
    sink.DestroyWindow();
}

TEST(Window, ObjectDestroyedFirstTakesItsWindowAlong)
{
    // Kept outside the block so that the handle can still be tested after the object is gone.
    HWND hWnd = nullptr;
    {
        Sink sink;
        hWnd = sink.CreateMessageOnly();
        ASSERT_NE(nullptr, hWnd);
    }
    EXPECT_FALSE(IsWindow(hWnd));
}

TEST(Window, EachClassHasItsOwnWindowClass)
{
    Sink sink;
    NamedSink named;
    ASSERT_NE(nullptr, sink.CreateMessageOnly());
    ASSERT_NE(nullptr, named.CreateMessageOnly());
    wchar_t a[128] = {}, b[128] = {};
    GetClassNameW(sink, a, 128);
    GetClassNameW(named, b, 128);
    EXPECT_STRNE(a, b);
    EXPECT_STREQ(L"winui.test.NamedSink", b);
    EXPECT_STREQ(Sink::GetWndClassName(), a);
}

TEST(Window, SubclassedControlSeesItsMessagesFirst)
{
    Sink parent;
    ASSERT_NE(nullptr, parent.Create(nullptr, nullptr, L"parent", WS_OVERLAPPEDWINDOW));
    // For a child window the menu argument carries the control id, here 10. The parent object
    // converts to its window handle.
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, parent,
                                reinterpret_cast<HMENU>(10), nullptr, nullptr);
    ASSERT_NE(nullptr, edit);

    FileNameEdit filter;
    ASSERT_TRUE(filter.SubclassWindow(edit));
    EXPECT_FALSE(filter.SubclassWindow(edit));  // one window per object
    // The '?' and the ':' are swallowed on the way, which leaves "abc".
    Type(edit, L"a?b:c");
    EXPECT_EQ(L"abc", TextOf(edit));

    // Gives the control back to its own procedure, so the '?' typed next gets through. Detaching
    // this way is not the end of the window, and OnFinalMessage must not run.
    EXPECT_EQ(edit, filter.UnsubclassWindow());
    EXPECT_EQ(nullptr, filter.m_hWnd);
    Type(edit, L"?");
    EXPECT_EQ(L"abc?", TextOf(edit));
    EXPECT_FALSE(filter.ended);

    // Subclassed again, the control's destruction detaches the object.
    ASSERT_TRUE(filter.SubclassWindow(edit));
    DestroyWindow(edit);
    EXPECT_TRUE(filter.ended);
    EXPECT_EQ(nullptr, filter.m_hWnd);
    EXPECT_FALSE(filter.SubclassWindow(edit));  // no such window any more
}

TEST(Window, ControlOutlivesTheObjectThatSubclassedIt)
{
    Sink parent;
    ASSERT_NE(nullptr, parent.Create(nullptr, nullptr, L"parent", WS_OVERLAPPEDWINDOW));
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD, 0, 0, 100, 20, parent, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(nullptr, edit);
    {
        FileNameEdit filter;
        // The filter's destructor has to undo the subclassing, or the characters typed below would
        // be dispatched to an object that no longer exists. The '?' in the text shows that the
        // filter is out of the way.
        ASSERT_TRUE(filter.SubclassWindow(edit));
    }
    Type(edit, L"x?");
    EXPECT_EQ(L"x?", TextOf(edit));
    EXPECT_TRUE(IsWindow(edit));
}

TEST(Window, CenterWindowCentresOverTheOwner)
{
    Sink owner, owned;
    RECT ownerRect = {100, 100, 700, 500};
    ASSERT_NE(nullptr, owner.Create(nullptr, &ownerRect, L"owner", WS_POPUP | WS_VISIBLE));
    RECT ownedRect = {0, 0, 200, 100};
    ASSERT_NE(nullptr, owned.Create(owner, &ownedRect, L"owned", WS_POPUP));
    // The owner's centre is ((100 + 700) / 2, (100 + 500) / 2) = (400, 300). Half of the owned
    // window's 200 x 100 taken off gives left 300 and top 250, with the size unchanged.
    winui::CenterWindow(owned);
    RECT r = {};
    GetWindowRect(owned, &r);
    EXPECT_EQ(300, r.left);
    EXPECT_EQ(250, r.top);
    EXPECT_EQ(200, r.right - r.left);
}

}  // namespace
