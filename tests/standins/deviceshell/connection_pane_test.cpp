// The device connection with a real device pane and path box: connecting fills the pane
// with the card, a closed connection empties it and says so in the box.
#include "ShellTestSupport.h"

#include <commctrl.h>

#include <thread>

#include "dual_pane/DevicePaneHost.h"
#include "dual_pane/TrovanaHelpers.h"
#include "dual_pane/resources/resource.h"

namespace shelltest {
namespace {

// Has no password to offer, so the connection here has nothing from the desktop to hand on.
class NoDesktop : public trovana::DesktopPasswordSource
{
public:
    bool Fetch(const std::string&, std::string&) override { return false; }
};

// The dialog's stand-in: a window with the device pane's list and the path box, that
// routes the connection's messages as the main dialog does.
class PaneWindow : public winui::CWindowImpl<PaneWindow>
{
public:
    // The list and the path box are children of this window and send it their notifications.
    // Reflection hands those back to the control's own class.
    WINUI_BEGIN_MSG_MAP(PaneWindow)
        WINUI_MESSAGE_HANDLER(trovana::WM_DEVICE_ARRIVED, OnArrived)
        WINUI_MESSAGE_HANDLER(trovana::WM_DEVICE_CLOSED, OnClosed)
        WINUI_REFLECT_NOTIFICATIONS()
    WINUI_END_MSG_MAP()

    LRESULT OnArrived(UINT, WPARAM w, LPARAM l, BOOL&) { return connection ? connection->OnDeviceUpdate(w, l) : 0; }
    // The pointer is null before the connection exists and after the test clears it. Messages in
    // those times are answered with 0.
    LRESULT OnClosed(UINT, WPARAM, LPARAM, BOOL&) { return connection ? connection->OnConnectionClosed() : 0; }

    trovana::CDeviceConnection* connection = nullptr;
    HWND list = nullptr;
    HWND path = nullptr;
};

// Follows one device through the real controls: root, card, then removal. Each change reaches the
// pane through this thread's messages, so the test pumps before it looks.
TEST_F(ShellTest, TheDevicePaneShowsTheConnectedCardAndItsEnd)
{
    ASSERT_EQ(S_OK, trovana::FetchShellAllocator());
    PaneWindow window;
    RECT r = {20, 20, 520, 340};
    ASSERT_TRUE(window.Create(nullptr, &r, L"device pane", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN));
    window.path = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 500, 24,
                                  window.m_hWnd, reinterpret_cast<HMENU>(trovana::IDC_DEVICE_PATH), nullptr, nullptr);
    window.list = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 24, 500,
                                  296, window.m_hWnd, reinterpret_cast<HMENU>(11014), nullptr, nullptr);
    for (HWND control : {window.path, window.list})
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
    {
        // The block ends the connection, host and pane, in the reverse order of their declaration,
        // while the list window they work on still exists.
        trovana::CShellListTreeCtrl pane(trovana::PANE_DEVICE);
        ASSERT_TRUE(pane.SetUp(window.list));
        trovana::DevicePaneHost host(pane);
        host.SetDialog(window.m_hWnd);
        NoDesktop desktop;
        trovana::CDeviceConnection connection(host, desktop);
        window.connection = &connection;
        ASSERT_EQ(S_OK, connection.CreateDeviceManager());
        ASSERT_EQ(S_OK, connection.BindDeviceFolder(VMO_DEVICE_SHELL_DISPLAY_NAME));
        connection.SetPinText("0x1234");
        connection._update_connection();
        ASSERT_EQ(trovana::CDeviceConnection::CONNECTED, connection.state());
        // The root shows one item, the card. Entering it shows three: DCIM, b.bin and notes.txt
        // from the fixture.
        ASSERT_TRUE(PumpUntil([&] { return ListView_GetItemCount(window.list) == 1; }));
        ASSERT_TRUE(pane.Enter(0));
        ASSERT_TRUE(PumpUntil([&] { return ListView_GetItemCount(window.list) == 3; }));
        connection.UpdateDeviceView();
        wchar_t text[MAX_PATH] = L"";
        GetWindowTextW(window.path, text, MAX_PATH);
        EXPECT_STREQ(L"/SDCard", text);
        wchar_t hold[16] = L"";
        // Keeps the window open for a look when the variable is set: 5000 holds it for five
        // seconds. Without it the test goes straight on.
        if (GetEnvironmentVariableW(L"VMO_HOLD_WINDOWS_MS", hold, 16))
            Pump(static_cast<DWORD>(_wtoi(hold)));

        // The removal comes from another thread. The join runs no messages, so the call must
        // return without waiting for this thread, and the close is handled in the wait below.
        std::thread remover([&] { sim->RemoveDevice(device); });
        remover.join();
        ASSERT_TRUE(PumpUntil([&] { return connection.state() == trovana::CDeviceConnection::NOT_CONNECTED; }));
        Pump(50);
        EXPECT_EQ(0, ListView_GetItemCount(window.list));
        GetWindowTextW(window.path, text, MAX_PATH);
        EXPECT_EQ(trovana::LoadResString(IDS_NO_DEVICE), std::wstring(text));
        // Cleared before the connection is destroyed, so that a late message cannot reach it
        // through the window.
        window.connection = nullptr;
        connection.DeregisterNotices();
    }
    window.DestroyWindow();
    // Checked after the connection is gone: the removed device must have no channel left open.
    EXPECT_EQ(0u, ChannelsOpen());
}

} // namespace
} // namespace shelltest
