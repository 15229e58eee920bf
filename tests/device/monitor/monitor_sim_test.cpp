// The device monitor against the registered simulated device manager: events delivered on
// the creating user-interface thread, the bypass guard of device work, the COM ports and
// the manager's failures.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "device/DeviceManager.h"
#include "device/DeviceMonitor.h"
#include "standins/devicemanager/SimControl.h"
#include "standins/devicemanager/SimHost.h"

namespace {

// Keeps each reported device together with the thread its call came in on. arrived and removed
// each hold their own order, while threads gets one entry per call of either kind, so threads[0]
// belongs to the first event whichever list it went to. There is no lock: the tests read these
// vectors on the thread that pumps messages, which works only while delivery stays on that thread.
class Recorder : public IDeviceMonitorNotification
{
public:
    void OnDeviceArrived(DeviceInfo device) override
    {
        arrived.push_back(device);
        threads.push_back(GetCurrentThreadId());
    }
    void OnDeviceRemoved(DeviceInfo device) override
    {
        removed.push_back(device);
        threads.push_back(GetCurrentThreadId());
    }
    std::vector<DeviceInfo> arrived;
    std::vector<DeviceInfo> removed;
    std::vector<DWORD> threads;
};

// Runs the thread's message loop until done() or the time is up.
template <class Done>
bool PumpUntil(Done done, DWORD timeoutMs = 60000)
{
    // Both tick counts are unsigned, so the difference stays right when the 32-bit counter wraps:
    // from 0xFFFFFFF0 to 0x10 it is 0x20, or 32 ms. done() is asked before the clock, so a
    // condition that already holds wins even with a timeout of 0.
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        // With no handles to wait for, this returns on new input or after 20 ms. The limit lets
        // done() and the timeout be checked even when no message comes.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG msg;
        // Empties the queue before waiting again, because the wait wakes for new input and not for
        // messages an earlier peek has already seen.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

// Gives already posted events time to arrive.
void PumpFor(DWORD ms)
{
    // The condition never holds, so this pumps for the whole time and the false result means
    // nothing. Tests use it to show that no event, or no second event, follows.
    PumpUntil([] { return false; }, ms);
}

// Starts from the simulation's defaults, so fields not named here are still set. The version goes
// in as 0x0102, and the tests expect the monitor to report it with its bytes swapped, as 0x0201.
// The copy keeps at most 63 characters of guid plus the terminator.
SimDeviceSettings Device(ULONG pin, const wchar_t* guid, long connector = 2)
{
    SimDeviceSettings s;
    SimDefaultSettings(&s);
    s.pin = pin;
    lstrcpynW(s.guid, guid, 64);
    s.connectorType = connector;
    s.port = 4;
    s.networkType = 3;
    s.version = 0x0102;
    return s;
}

// Sets a device's bypass mode straight through the manager, without a monitor.
bool SetBypassDirectly(long handle, bool on)
{
    // The calling thread must already have COM initialised, as creating the manager below depends
    // on it.
    CLSID clsid;
    IDeviceManagerEx* manager = nullptr;
    if (FAILED(CLSIDFromProgID(VMO_DEVICEMANAGER_PROGID, &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDeviceManagerEx,
                                reinterpret_cast<void**>(&manager))))
        return false;
    IManagedDevice* device = nullptr;
    IDeviceBypass* bypass = nullptr;
    // Each step runs only if the one before succeeded, so device and bypass are not used while
    // null. The mode is mapped by hand because VARIANT_TRUE is -1, not 1.
    bool done = SUCCEEDED(manager->GetDevice(handle, &device)) &&
                SUCCEEDED(device->QueryInterface(IID_IDeviceBypass, reinterpret_cast<void**>(&bypass))) &&
                SUCCEEDED(bypass->SetBypass(on ? VARIANT_TRUE : VARIANT_FALSE));
    if (bypass)
        bypass->Release();
    if (device)
        device->Release();
    manager->Release();
    return done;
}

// Gives each test a freshly reset simulation and a COM apartment on the test thread. The simulated
// manager is borrowed and never released here; the monitor is owned and is created by Start() or
// by the test itself, so that devices, ports and failures can be set up first.
class MonitorSim : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_HRESULT_SUCCEEDED(RegisterSimulatedDeviceManager()); }
    void SetUp() override
    {
        // A single-threaded apartment receives its incoming COM calls through the thread's message
        // queue, which is why the tests must pump to see events.
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        sim = SimulatedDeviceManager();
        ASSERT_NE(nullptr, sim);
        // Tests compare exact numbers of devices and ports, so nothing from an earlier test may
        // remain.
        sim->Reset();
    }
    void TearDown() override
    {
        // The monitor has to go while COM is still initialised and before the simulation is reset
        // under it.
        monitor.reset();
        // TearDown also runs when SetUp stopped at a failed assertion, and then sim may still be
        // null.
        if (sim)
            sim->Reset();
        CoUninitialize();
    }
    // Returns a pointer the fixture keeps owning. The new monitor is created before the old one is
    // deleted, so a test that needs the old one gone first calls monitor.reset() itself. The check
    // is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
    CDeviceMonitor* Start()
    {
        monitor.reset(CreateDeviceMonitor());
        EXPECT_TRUE(monitor->Initialize(&recorder, false));
        return monitor.get();
    }

    ISimulatedDeviceManager* sim = nullptr;
    // Declared before monitor, so it is destroyed after it and the monitor's pointer to it does
    // not dangle.
    Recorder recorder;
    std::unique_ptr<CDeviceMonitor> monitor;
};

TEST_F(MonitorSim, ArrivalReachesTheCreatingThreadInItsMessageLoop)
{
    Start();
    long handle = sim->AttachDevice(Device(0xCAFE0001, L"{guid-one}"));
    ASSERT_NE(0, handle);
    // Nothing arrives until the thread runs its message loop.
    EXPECT_TRUE(recorder.arrived.empty());
    ASSERT_TRUE(PumpUntil([&] { return !recorder.arrived.empty(); }));
    // Leaves time for a wrongly repeated delivery, which the exact count below would then catch.
    PumpFor(100);
    ASSERT_EQ(1u, recorder.arrived.size());
    const DeviceInfo& d = recorder.arrived[0];
    EXPECT_EQ(0xCAFE0001u, d.Pin);
    EXPECT_EQ(L"{guid-one}", d.Guid);
    EXPECT_EQ(2, d.ConnectorType);
    EXPECT_EQ(4, d.Port);
    EXPECT_EQ(3, d.NetworkType);
    // Device() set 0x0102; the monitor reports the two bytes the other way round.
    EXPECT_EQ(0x0201, d.Version);
    EXPECT_EQ(handle, d.Handle);
    EXPECT_EQ(GetCurrentThreadId(), recorder.threads[0]);
}

TEST_F(MonitorSim, RemovalReachesTheCreatingThreadInItsMessageLoop)
{
    // Both devices are attached before the monitor starts. The test later checks that neither is
    // reported as an arrival, and that this one is all that enumeration still finds.
    long keep = sim->AttachDevice(Device(0x77, L"{stays}"));
    long handle = sim->AttachDevice(Device(0xCAFE0002, L"{guid-two}"));
    Start();
    ASSERT_TRUE(sim->RemoveDevice(handle));
    EXPECT_TRUE(recorder.removed.empty());
    // The monitor reads a removed device by its handle, as it reads an arrived one.
    ASSERT_TRUE(PumpUntil([&] { return !recorder.removed.empty(); }));
    PumpFor(100);
    ASSERT_EQ(1u, recorder.removed.size());
    EXPECT_EQ(0xCAFE0002u, recorder.removed[0].Pin);
    EXPECT_EQ(L"{guid-two}", recorder.removed[0].Guid);
    EXPECT_EQ(handle, recorder.removed[0].Handle);
    EXPECT_EQ(GetCurrentThreadId(), recorder.threads[0]);
    EXPECT_TRUE(recorder.arrived.empty());
    std::vector<DeviceInfo> devices;
    ASSERT_TRUE(monitor->EnumerateDevices(devices));
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ(keep, devices[0].Handle);
}

TEST_F(MonitorSim, EventsSwitchedOffAreNotDelivered)
{
    Start();
    // The result follows the requested state, not success: false here and true for both calls
    // below.
    EXPECT_FALSE(monitor->EnableEvents(false));
    sim->AttachDevice(Device(1, L"{a}"));
    PumpFor(300);
    EXPECT_TRUE(recorder.arrived.empty());

    EXPECT_TRUE(monitor->EnableEvents(true));
    EXPECT_TRUE(monitor->EnableEvents(true));
    sim->AttachDevice(Device(2, L"{b}"));
    ASSERT_TRUE(PumpUntil([&] { return !recorder.arrived.empty(); }));
    PumpFor(200);
    // Advised once only: one call per event.
    ASSERT_EQ(1u, recorder.arrived.size());
    // Pin 2, not 1: the device attached while events were off is not reported late.
    EXPECT_EQ(2u, recorder.arrived[0].Pin);

    // A deleted monitor hears nothing more.
    monitor.reset();
    sim->AttachDevice(Device(3, L"{c}"));
    PumpFor(200);
    EXPECT_EQ(1u, recorder.arrived.size());
}

TEST_F(MonitorSim, EnumerationOfAttachedDevices)
{
    sim->AttachDevice(Device(0x10, L"{first}"));
    sim->AttachDevice(Device(0x20, L"{second}", 1));
    std::vector<DeviceInfo> devices;
    // The monitor starts after both devices were attached, so they are found by enumeration and
    // not through events.
    ASSERT_TRUE(Start()->EnumerateDevices(devices));
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ(0x10u, devices[0].Pin);
    EXPECT_EQ(L"{first}", devices[0].Guid);
    EXPECT_EQ(0x20u, devices[1].Pin);
    EXPECT_EQ(1, devices[1].ConnectorType);
    EXPECT_EQ(0x0201, devices[1].Version);
}

TEST_F(MonitorSim, QueryFromTheManagerIsRefusedForThePortPage)
{
    Start();
    sim->FireQuery(1);
    long ok = 0, failed = 0;
    // The answer is counted only once this thread pumps, so the counters are read again on every
    // pass. The loop ends at the first answer of either kind, and the checks below tell which it
    // was.
    ASSERT_TRUE(PumpUntil([&] {
        sim->GetQueryAnswers(&ok, &failed);
        return ok + failed > 0;
    }));
    EXPECT_EQ(0, ok);
    EXPECT_EQ(1, failed);
}

TEST_F(MonitorSim, PortsSwitchedOnAreSwitchedOffByTheDestructorAndNoOthers)
{
    sim->SetComPort(1, true, 115200, true, false);   // on before the monitor
    sim->SetComPort(3, true, 9600, false, true);
    sim->SetComPort(6, true, 19200, false, false);
    std::vector<ComPortSettings> ports;
    ASSERT_TRUE(Start()->GetComPortSettings(ports));
    ASSERT_EQ(3u, ports.size());
    // The index is a position in the list, not a port number: ports 1, 3 and 6 sit at 0, 1 and 2.
    EXPECT_EQ(3, ports[1].Port);
    EXPECT_EQ(9600, ports[1].Speed);
    EXPECT_FALSE(ports[1].Enabled);
    EXPECT_TRUE(ports[1].UsbToSerial);

    std::vector<int32_t> some = {3, 6};
    // The false argument does not switch the ports off: port 3 is on afterwards, and its speed has
    // gone from 9600 to 115200.
    ASSERT_TRUE(monitor->EnableComPorts(false, &some));
    long speed = 0;
    bool enabled = false, usb = false;
    ASSERT_TRUE(sim->GetComPort(3, &speed, &enabled, &usb));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(115200, speed);

    // Ports 3 and 6, switched on through this monitor, must go off again; port 1 was on beforehand
    // and must stay on.
    monitor.reset();
    ASSERT_TRUE(sim->GetComPort(3, &speed, &enabled, &usb));
    EXPECT_FALSE(enabled);
    ASSERT_TRUE(sim->GetComPort(6, &speed, &enabled, &usb));
    EXPECT_FALSE(enabled);
    ASSERT_TRUE(sim->GetComPort(1, &speed, &enabled, &usb));
    EXPECT_TRUE(enabled);
}

TEST_F(MonitorSim, ManagerFlagWhileThePortPageLives)
{
    Start()->SetManagerFlag(false);
    // 0x1001 is the value of VMO_MANAGER_OPTION_PORT_PAGE.
    VARIANT v = sim->GetOption(0x1001);
    EXPECT_EQ(VT_BOOL, v.vt);
    EXPECT_EQ(VARIANT_FALSE, v.boolVal);
    VariantClear(&v);
    monitor->SetManagerFlag(true);
    v = sim->GetOption(0x1001);
    EXPECT_EQ(VT_BOOL, v.vt);
    EXPECT_EQ(VARIANT_TRUE, v.boolVal);
    VariantClear(&v);
}

TEST_F(MonitorSim, ManagerCreationFailing)
{
    // The last argument limits the failure to one call, so the second Initialize() on the same
    // monitor gets through.
    sim->SetComFailure("CreateInstance", E_OUTOFMEMORY, 1);
    monitor.reset(CreateDeviceMonitor());
    EXPECT_FALSE(monitor->Initialize(&recorder, false));
    std::vector<int32_t> ports;
    EXPECT_FALSE(monitor->GetComPorts(ports));
    EXPECT_TRUE(monitor->Initialize(&recorder, false));
    EXPECT_TRUE(monitor->GetComPorts(ports));
    // No port was set in this test, so 1 and 3 are what the simulation offers after Reset().
    EXPECT_EQ((std::vector<int32_t>{1, 3}), ports);
}

TEST_F(MonitorSim, ConfigurationReadsFailing)
{
    sim->SetComFailure("IDeviceManagerEx::GetConfiguration", E_FAIL, 1);
    monitor.reset(CreateDeviceMonitor());
    EXPECT_FALSE(monitor->Initialize(&recorder, false));
    monitor.reset();

    // An unreadable SUPPORTUSB counts as support.
    sim->SetSupportsUsb(false);
    // Armed before Start(), so the single failure hits the first number read. The next monitor
    // reads the real value and answers false, which shows that the true came from the failed read.
    sim->SetComFailure("IManagerConfiguration::GetNumber", E_FAIL, 1);
    EXPECT_TRUE(Start()->SupportsUsb());
    monitor.reset();
    EXPECT_FALSE(Start()->SupportsUsb());

    // Armed after the monitor has started, so the failure falls on the first GetComPorts() call
    // and the second succeeds.
    sim->SetComFailure("IManagerConfiguration::GetText", E_FAIL, 1);
    std::vector<int32_t> ports;
    EXPECT_FALSE(monitor->GetComPorts(ports));
    EXPECT_TRUE(monitor->GetComPorts(ports));
}

// The engine's guard around device work: a monitor it never initialises, on a worker in
// the multithreaded apartment, clears the device's bypass and sets it again afterwards.
TEST_F(MonitorSim, BypassGuardSwitchesBypassOffAroundDeviceWork)
{
    long target = sim->AttachDevice(Device(0xBEEF, L"{target}"));
    long other = sim->AttachDevice(Device(0x1234, L"{other}"));
    ASSERT_TRUE(SetBypassDirectly(target, true));
    ASSERT_TRUE(SetBypassDirectly(other, true));
    ASSERT_TRUE(sim->GetBypass(target));
    ASSERT_TRUE(sim->GetBypass(other));

    // Each flag starts at the opposite of what is expected, so a worker that returns early fails
    // the checks.
    bool during = true, after = false, otherDuring = false;
    std::thread worker([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
            return;
        {
            // The inner block destroys the guard before CoUninitialize() ends the worker's
            // apartment.
            std::unique_ptr<CDeviceMonitor> guard(CreateDeviceMonitor());
            // The monitor is told the device's pin, while the simulation is asked by handle.
            guard->EnableBypass(0xBEEF, false);
            during = sim->GetBypass(target);
            otherDuring = sim->GetBypass(other);
            guard->EnableBypass(0xBEEF, true);
        }
        after = sim->GetBypass(target);
        CoUninitialize();
    });
    // Joining makes the flags safe to read, but it blocks this thread without pumping, so work on
    // the worker that called into this apartment would hang.
    worker.join();
    EXPECT_FALSE(during);
    EXPECT_TRUE(otherDuring);
    EXPECT_TRUE(after);
}

} // namespace
