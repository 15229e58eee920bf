// The device page over a device monitor the test controls: the list as the monitor
// reports devices, arrivals and removals (also while another page is current), the
// buttons they leave, the properties Next stores, and the manager's flag.
#include <gtest/gtest.h>

#include <objbase.h>


#include "../flow/flow_support.h"
#include "wizard/app/ProgramSettings.h"
#include "wizard/app/TarnwickWizard.h"
#include "wizard/resources/resource.h"

namespace {

// Checks the conversion between a PIN and its list entry, then runs the real wizard with a fake
// device monitor and a scripted engine. Each sheet test prepares the fake devices if it needs
// them, and Run builds the wizard, plays a script against it and destroys it. The script presses
// buttons and reads controls through the driver, while monitor events and property reads are
// passed to the sheet's thread. The fake's state is static and shared by the tests, so it has to
// be cleared between runs.
TEST(PortEntry, TextAndPin)
{
    EXPECT_EQ(L"USB-PIN: 1234ABCD", PortEntryText(0x1234ABCD));
    EXPECT_EQ(L"USB-PIN: UNKNOWN", PortEntryText(0));
    EXPECT_EQ(0x1234ABCDu, PinOfPortEntry(L"USB-PIN: 1234ABCD"));
    EXPECT_EQ(0u, PinOfPortEntry(L"USB-PIN: UNKNOWN"));
    EXPECT_EQ(0u, PinOfPortEntry(L""));
}

class PortPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestModule();
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        initWizardCommonControls();
        FakeDevices::Clear();
    }
    void TearDown() override { CoUninitialize(); }

    // The members wizard and ui point to locals of the inner block and serve only while the script
    // runs. The wizard is destroyed before Run returns, so a test can check afterwards what its
    // destruction did.
    void Run(const std::function<void(SheetDriver&)>& script)
    {
        {
            TarnwickWizard wizard(&engine, L"", CreateFakeMonitor);
            UiThreadCalls calls;
            this->wizard = &wizard;
            ui = &calls;
            RunWizardWithScript(wizard, script);
        }
        wizard = nullptr;
    }

    void ToPortPage(SheetDriver& d)
    {
        ASSERT_TRUE(d.WaitForPage(IDD_WELCOME));
        d.Press(PSBTN_NEXT);
        ASSERT_TRUE(d.WaitForPage(IDD_PORT_SELECT));
    }

    // The monitor's events arrive on the page's thread.
    void Arrive(const DeviceInfo& device)
    {
        // The listener is tested and used in the same call on the sheet's thread, so the page
        // cannot go away in between. Without a listener the event is dropped.
        ui->Run([&] { if (FakeDevices::listener) FakeDevices::listener->OnDeviceArrived(device); });
    }
    void Remove(const DeviceInfo& device)
    {
        ui->Run([&] { if (FakeDevices::listener) FakeDevices::listener->OnDeviceRemoved(device); });
    }

    // Reads the current page, so the port page must be showing. A missing list gives a count of
    // zero or less and thus no entries.
    static std::vector<std::wstring> Entries(SheetDriver& d)
    {
        HWND list = GetDlgItem(d.CurrentPage(), IDC_PORT_LIST);
        std::vector<std::wstring> entries;
        LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            wchar_t text[128] = L"";
            SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            entries.push_back(text);
        }
        return entries;
    }
    // Gives CB_ERR, which is -1, when nothing is selected.
    static int Selected(SheetDriver& d)
    {
        return static_cast<int>(SendMessageW(GetDlgItem(d.CurrentPage(), IDC_PORT_LIST), CB_GETCURSEL, 0, 0));
    }

    ScriptedEngine engine;
    TarnwickWizard* wizard = nullptr;
    UiThreadCalls* ui = nullptr;
};

TEST_F(PortPageTest, ListFollowsTheMonitor)
{
    DeviceInfo serial = UsbDevice(0x77);
    serial.ConnectorType = 1;
    // Each new entry goes to the top: A1 is added, the serial device is skipped, B2 lands above
    // A1, and the second A1 changes nothing.
    FakeDevices::devices = {UsbDevice(0xA1), serial, UsbDevice(0xB2), UsbDevice(0xA1)};
    Run([&](SheetDriver& d) {
        ToPortPage(d);
        // The one listed last comes first and is selected; other connectors and repeats stay out.
        EXPECT_EQ(std::vector<std::wstring>({L"USB-PIN: B2", L"USB-PIN: A1"}), Entries(d));
        EXPECT_EQ(0, Selected(d));
        // The letters name the enabled buttons, B for Back and N for Next; an empty string means
        // neither.
        EXPECT_TRUE(d.WaitForButtons("BN"));
        EXPECT_FALSE(d.Visible(IDC_PORT_DETECT));
        EXPECT_FALSE(d.Visible(IDC_PORT_STATUS));

        Arrive(UsbDevice(0xC3));
        Arrive(serial);
        EXPECT_EQ(std::vector<std::wstring>({L"USB-PIN: C3", L"USB-PIN: B2", L"USB-PIN: A1"}), Entries(d));
        // B2 was selected before, so index 0 now means that the selection moved to the new
        // arrival.
        EXPECT_EQ(0, Selected(d));

        // The selected last entry goes: the one before it is selected.
        SendMessageW(GetDlgItem(d.CurrentPage(), IDC_PORT_LIST), CB_SETCURSEL, 2, 0);
        Remove(UsbDevice(0xA1));
        EXPECT_EQ(std::vector<std::wstring>({L"USB-PIN: C3", L"USB-PIN: B2"}), Entries(d));
        // Index 2 no longer exists in a list of two, so the selection falls back to 1.
        EXPECT_EQ(1, Selected(d));
        // The selected first entry goes: the one now at its place is selected.
        SendMessageW(GetDlgItem(d.CurrentPage(), IDC_PORT_LIST), CB_SETCURSEL, 0, 0);
        Remove(UsbDevice(0xC3));
        EXPECT_EQ(std::vector<std::wstring>({L"USB-PIN: B2"}), Entries(d));
        EXPECT_EQ(0, Selected(d));
        Remove(UsbDevice(0xB2));
        EXPECT_TRUE(Entries(d).empty());
        // With no device left there is nothing to connect to, so Next goes off until another one
        // arrives.
        EXPECT_TRUE(d.WaitForButtons("B"));

        Arrive(UsbDevice(0xD4));
        EXPECT_TRUE(d.WaitForButtons("BN"));
    });
}

TEST_F(PortPageTest, ArrivalWhileAnotherPageIsCurrentJoinsTheListOnly)
{
    FakeDevices::devices = {UsbDevice(0xA1)};
    Run([&](SheetDriver& d) {
        ToPortPage(d);
        d.Press(PSBTN_BACK);
        ASSERT_TRUE(d.WaitForPage(IDD_WELCOME));
        ASSERT_TRUE(d.WaitForButtons("N"));
        Arrive(UsbDevice(0xE5));
        Remove(UsbDevice(0xA1));
        // The welcome page keeps its own buttons.
        Sleep(100);
        // Button changes may be posted, so the pause gives a wrong one time to show before this
        // check.
        EXPECT_EQ("N", d.Buttons());
        d.Press(PSBTN_NEXT);
        ASSERT_TRUE(d.WaitForPage(IDD_PORT_SELECT));
        EXPECT_EQ(std::vector<std::wstring>({L"USB-PIN: E5"}), Entries(d));
    });
}

TEST_F(PortPageTest, NextStoresTheDeviceAndConnects)
{
    struct Row
    {
        DeviceInfo device;
        const wchar_t* pin;
        const wchar_t* guid;
    };
    // A PIN of 0 is stored as an empty text, and its engine call ends right after "connect ". Only
    // the GUID identifies that device.
    const Row rows[] = {
        {UsbDevice(0xBEEF, L"{beef}"), L"0xBEEF", L"{beef}"},
        {UsbDevice(0, L"{zero}"), L"", L"{zero}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.device.Pin);
        FakeDevices::Clear();
        FakeDevices::devices = {row.device};
        // Without this the connect call of the first row could satisfy the wait in the second.
        engine.Clear();
        std::wstring pin, guid;
        // Neither expected value is -1, so a property that was never stored fails the checks
        // below.
        int32_t port = -1, type = -1;
        Run([&](SheetDriver& d) {
            ToPortPage(d);
            d.Press(PSBTN_NEXT);
            ASSERT_TRUE(engine.WaitForCall(std::wstring(L"connect ") + row.pin));
            EXPECT_TRUE(d.WaitForButtons(""));
            EXPECT_EQ(IDD_PORT_SELECT, d.CurrentPageId());
            // A device event during the connect offers no button.
            Arrive(UsbDevice(0x999));
            EXPECT_EQ("", d.Buttons());
            // The record is handed over to the sink, so the script does not delete it or use it
            // after the call.
            CProgressUpdateDetails* begun = new CProgressUpdateDetails();
            begun->kind = CProgressUpdateDetails::KIND_STEP_BEGUN;
            engine.sink->OnProgress(PHASE_CONNECT, begun);
            EXPECT_TRUE(WaitUntil([&] { return d.Visible(IDC_PORT_STATUS); }));
            EXPECT_EQ(L"Connect to device...", d.Text(IDC_PORT_STATUS));
            // Read on the sheet's thread while the wizard still exists; the copies are compared
            // once it is gone.
            ui->Run([&] {
                wizard->GetWString("current_device_pin", &pin);
                wizard->GetWString("current_device_guid", &guid);
                wizard->GetInt("current_device_port", &port);
                wizard->GetInt("current_device_type", &type);
            });
        });
        EXPECT_EQ(row.pin, pin);
        EXPECT_EQ(row.guid, guid);
        EXPECT_EQ(0, port);
        EXPECT_EQ(2, type);
    }
}

TEST_F(PortPageTest, ManagerFlagIsClearedWhileThePageExists)
{
    Run([&](SheetDriver& d) {
        ToPortPage(d);
        // Cleared once when the page is created and not yet set again; the matching call is
        // expected only after Run has destroyed the wizard.
        EXPECT_EQ(1, FakeDevices::managerFlagOff);
        EXPECT_EQ(0, FakeDevices::managerFlagOn);
    });
    EXPECT_EQ(1, FakeDevices::managerFlagOn);

    // Set again at destruction even when the page was never shown.
    FakeDevices::Clear();
    {
        // No sheet is run, so the flag is never cleared, yet destruction sets it all the same.
        TarnwickWizard wizard(&engine, L"", CreateFakeMonitor);
    }
    EXPECT_EQ(0, FakeDevices::managerFlagOff);
    EXPECT_EQ(1, FakeDevices::managerFlagOn);
}

}  // namespace
