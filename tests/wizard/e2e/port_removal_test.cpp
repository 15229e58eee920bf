// The wizard in-process over the program's own engine, device monitor and the simulated
// device manager: devices removed and attached while the port page is current reach its
// list through the monitor's events, and the page offers only Back without a device.
#include <gtest/gtest.h>

#include <objbase.h>

#include <thread>

#include "../flow/flow_support.h"
#include "standins/devicemanager/SimHost.h"
#include "wizard/TarnwickEngine.h"
#include "wizard/app/ProgramSettings.h"
#include "wizard/app/TarnwickWizard.h"
#include "wizard/resources/resource.h"

namespace {

TEST(WizardOverSimulatedDevice, DeviceRemovedOnThePortPage)
{
    ASSERT_HRESULT_SUCCEEDED(RegisterSimulatedDeviceManager());
    ISimulatedDeviceManager* sim = SimulatedDeviceManager();
    ASSERT_NE(nullptr, sim);
    sim->Reset();
    TestModule();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    initWizardCommonControls();

    SimDeviceSettings settings;
    SimDefaultSettings(&settings);
    settings.pin = 0x1234;
    long device = sim->AttachDevice(settings);
    ASSERT_NE(0, device);
    {
        // The wizard uses the adapter and the adapter the engine, so they are destroyed in reverse
        // order, and the block ends that before CoUninitialize.
        TarnwickEngine engine;
        TarnwickEngineAdapter control(engine);
        TarnwickWizard wizard(&control, L"");
        // DoModal blocks this thread until the sheet closes, so a second thread plays the user; it
        // first waits for the window DoModal creates.
        std::thread driver([&] {
            ASSERT_TRUE(WaitUntil([&] { return wizard.m_hWnd && IsWindowVisible(wizard.m_hWnd); }));
            SheetDriver d(wizard.m_hWnd);
            ASSERT_TRUE(d.WaitForPage(IDD_WELCOME));
            d.Press(PSBTN_NEXT);
            ASSERT_TRUE(d.WaitForPage(IDD_PORT_SELECT));
            // The pin shows in hex without a prefix: 0x1234 is listed as 1234.
            EXPECT_TRUE(WaitUntil([&] { return d.Text(IDC_PORT_LIST) == L"USB-PIN: 1234"; }));
            EXPECT_TRUE(d.WaitForButtons("BN"));

            EXPECT_TRUE(sim->RemoveDevice(device));
            HWND list = GetDlgItem(d.CurrentPage(), IDC_PORT_LIST);
            // The message crosses threads and is answered by the wizard's own message loop, so the
            // count is polled until the removal has come through.
            EXPECT_TRUE(WaitUntil([&] { return SendMessageW(list, CB_GETCOUNT, 0, 0) == 0; }));
            EXPECT_TRUE(d.WaitForButtons("B"));

            settings.pin = 0x5678;
            device = sim->AttachDevice(settings);
            EXPECT_TRUE(WaitUntil([&] { return d.Text(IDC_PORT_LIST) == L"USB-PIN: 5678"; }));
            EXPECT_TRUE(d.WaitForButtons("BN"));

            d.Press(PSBTN_CANCEL);
            WaitUntil([&] { return !IsWindow(d.Sheet()); });
            // If the sheet outlives Cancel, Finish is tried up to 50 times, 100 ms apart, since
            // DoModal returns only once the sheet is gone.
            for (int i = 0; i < 50 && IsWindow(d.Sheet()); ++i) {
                d.Press(PSBTN_FINISH);
                Sleep(100);
            }
        });
        EXPECT_EQ(0, wizard.DoModal(nullptr));
        // Destroying a joinable thread would end the process, and the lambda refers to locals of
        // this block.
        driver.join();
        engine.shutdown();
    }
    sim->Reset();
    CoUninitialize();
}

}  // namespace
