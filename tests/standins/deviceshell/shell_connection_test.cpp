// The connection of the stand-in folder: PIN texts, the process-wide connection that
// every bind shares and that closes with its last user or on Disconnect, password
// challenges on the connecting thread, and the closed notice.
#include "ShellTestSupport.h"

#include <thread>

namespace shelltest {
namespace {

class DeviceShellConnection : public ShellTest {};

TEST_F(DeviceShellConnection, PinTextsAreReadStrictly)
{
    IShellFolder* folder = BindRoot();
    ASSERT_NE(nullptr, folder);
    for (const wchar_t* bad : {L"0x", L"0x12 34", L" 0x1234", L"0x1234z", L"0x123456789", L"4294967296", L"0", L"-1",
                               L"1234h"})
        EXPECT_EQ(E_INVALIDARG, Connect(folder, bad)) << bad;
    EXPECT_EQ(0u, ChannelsOpen());
    EXPECT_NE(S_OK, Connect(folder, L"0x4321")) << "no such device";
    EXPECT_EQ(S_OK, Connect(folder, L"4660")) << "decimal 0x1234";
    EXPECT_EQ(S_OK, Connect(folder, L"0X1234"));
    EXPECT_EQ(1u, ChannelsOpen()) << "a new connection replaces the old";
    EXPECT_EQ(S_OK, Connect(folder, L"")) << "the first device";
    folder->Release();
    EXPECT_EQ(0u, ChannelsOpen());
}

TEST_F(DeviceShellConnection, EveryBindSharesOneConnectionThatEndsWithItsLastUser)
{
    IShellFolder* first = BindRoot();
    ASSERT_NE(nullptr, first);
    IShellFolder* unconnected = BindRoot();
    EXPECT_EQ(L"<failed>", Listing(unconnected)) << "nothing to list before Connect";
    ASSERT_EQ(S_OK, Connect(first, L"0x1234"));
    EXPECT_EQ(1u, ChannelsOpen());

    // A later bind, as wine makes for every parse, sees the same card.
    IShellFolder* second = BindRoot();
    IShellFolder* card = Card(second);
    ASSERT_NE(nullptr, card);
    EXPECT_EQ(L"DCIM;b.bin;notes.txt;", Listing(card));
    first->Release();
    second->Release();
    EXPECT_EQ(1u, ChannelsOpen()) << "the card folder still uses it";
    card->Release();
    unconnected->Release();
    EXPECT_EQ(0u, ChannelsOpen()) << "the last user closes the channel";

    // Disconnect closes it at once, whoever still holds folders.
    IShellFolder* again = BindRoot();
    ASSERT_EQ(S_OK, Connect(again, L"0x1234"));
    IShellFolder* held = Card(again);
    ASSERT_NE(nullptr, held);
    IDeviceFolderConnection* connection = nullptr;
    ASSERT_EQ(S_OK, again->QueryInterface(IID_IDeviceFolderConnection, reinterpret_cast<void**>(&connection)));
    EXPECT_EQ(S_OK, connection->Disconnect(nullptr, 0));
    EXPECT_EQ(0u, ChannelsOpen());
    EXPECT_EQ(L"<failed>", Listing(held));
    connection->Release();
    held->Release();
    again->Release();
    EXPECT_EQ(0, notify.closed) << "an asked-for end is no closed notice";
}

TEST_F(DeviceShellConnection, PasswordChallengesAreAnsweredOnTheConnectingThread)
{
    ASSERT_TRUE(sim->SetPassword(device, L"secret", 5));
    IShellFolder* folder = BindRoot();
    ASSERT_NE(nullptr, folder);

    notify.answers = {L""};  // E_FAIL: the device refuses the channel
    EXPECT_NE(S_OK, Connect(folder, L"0x1234"));
    notify.answers = {L"wrong", L"secret"};
    EXPECT_EQ(S_OK, Connect(folder, L"0x1234"));
    ASSERT_EQ(3u, notify.passwordThreads.size());
    for (DWORD thread : notify.passwordThreads)
        EXPECT_EQ(GetCurrentThreadId(), thread);
    EXPECT_FALSE(notify.devices.back().empty());
    folder->Release();
}

TEST_F(DeviceShellConnection, ARemovedDeviceIsReportedOnTheConnectingThread)
{
    IShellFolder* folder = BindRoot();
    ASSERT_EQ(S_OK, Connect(folder, L"0x1234"));
    // Removed from another thread, as the device manager's threads do.
    std::thread remover([&] { sim->RemoveDevice(device); });
    remover.join();
    ASSERT_TRUE(PumpUntil([&] { return notify.closed > 0; }));
    EXPECT_EQ(1, notify.closed);
    EXPECT_EQ(GetCurrentThreadId(), notify.closedThread);
    folder->Release();
}

} // namespace
} // namespace shelltest
