// The copy-data helper hands the window exactly its text and one terminator.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "zqutil/ZqUtil.h"

namespace {

// Opens a message-only window, sends it each sample text through the helper and compares what
// arrived. The window belongs to the calling thread, so its procedure has filled the global record
// by the time the send returns, and no message loop is needed.
struct Received {
    ULONG_PTR tag = 0;
    std::string bytes;
};
Received g_received;

LRESULT CALLBACK Receiver(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COPYDATA) {
        auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        g_received.tag = copy->dwData;
        // Copied now because lpData is valid only while the message is handled. The explicit
        // length keeps the terminator and any extra byte visible.
        g_received.bytes.assign(static_cast<const char*>(copy->lpData), copy->cbData);
        return TRUE;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(ZqCopyData, SendsExactlyTheTextAndATerminator)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Receiver;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ZqCopyDataReceiver";
    RegisterClassA(&wc);
    HWND window = CreateWindowA(wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    struct Case {
        const char* data;
        int length;
        std::string bytes;
    };
    // A buffer without a terminator where the length ends: nothing past it may be sent.
    const char unterminated[8] = {'a', 'b', 'c', 'd', 'S', 'E', 'C', 'R'};
    // The expected lengths count the terminator: 40 asked of "short" stops at its NUL and gives 6
    // bytes.
    const Case cases[] = {
        {"hello", 5, std::string("hello", 6)},
        {unterminated, 4, std::string("abcd", 5)},
        {"short", 40, std::string("short", 6)},
        {"", 0, std::string("", 1)},
        {nullptr, 3, std::string("", 1)},
    };
    for (const Case& c : cases) {
        // Cleared so that a message that never arrives cannot pass on the previous case's bytes.
        g_received = Received();
        EXPECT_EQ(zq::SendTraceCopyData(window, 0x4c54, c.data, c.length), 0);
        EXPECT_EQ(g_received.tag, 0x4c54u);
        EXPECT_EQ(g_received.bytes, c.bytes) << c.length;
    }
    DestroyWindow(window);
}

} // namespace
