// The device monitor against a scripted device manager: what it reads, what it asks the
// manager to do, and what it does when the manager fails.
#include <gtest/gtest.h>

#include <memory>

#include "device/DeviceMonitor.h"
#include "device/monitor/fake_manager.h"

namespace {

// Keeps the notified devices in call order and by value, so a test can check both how often the
// monitor called and what it passed after the event has returned.
class Recorder : public IDeviceMonitorNotification
{
public:
    void OnDeviceArrived(DeviceInfo device) override { arrived.push_back(device); }
    void OnDeviceRemoved(DeviceInfo device) override { removed.push_back(device); }
    std::vector<DeviceInfo> arrived;
    std::vector<DeviceInfo> removed;
};

// The text of the GUID is built from the decimal pin, so devices with different pins also differ
// in GUID. The Handle of 0 is only a placeholder that AddDevice overwrites, and VERSION 0x0102 is
// read back as 0x0201.
fake::Device MakeDevice(long pin, long connector = 2)
{
    fake::Device d;
    d.numbers = {{L"NetworkType", 4}, {L"ConnectorType", connector}, {L"Port", 0},
                 {L"Pin", pin},       {L"VERSION", 0x0102},          {L"Handle", 0}};
    d.hasGuid = true;
    d.guid = L"{guid-" + std::to_wstring(pin) + L"}";
    return d;
}

// The member order matters: members are destroyed in reverse, so the state outlives the
// registration that was given its address, and the recorder outlives the monitor that calls it.
// TearDown normally releases the monitor and the registration earlier, while the apartment still
// exists.
class MonitorFake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The apartment has to exist before the class object is registered in it. If an assertion
        // here fails, the test body is skipped but TearDown still runs, with a null monitor.
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        registration.reset(new fake::Registration(&state));
        ASSERT_HRESULT_SUCCEEDED(registration->Result());
        // Defaults for tests that do not care. The monitor reads SUPPORTUSB during Initialize, so
        // a test that wants another value must set it before Start.
        state.configNumbers[L"SUPPORTUSB"] = 1;
        state.comPorts = L"1;3;";
    }
    void TearDown() override
    {
        // The monitor goes first because its destructor still calls the manager to switch ports
        // off and to unadvise. Only after that can the live count and the sink be expected to be
        // zero and null.
        monitor.reset();
        // Everything the monitor obtained has been given back.
        EXPECT_EQ(0, fake::g_live);
        EXPECT_EQ(nullptr, state.sink);
        // The class object is revoked while COM is still initialised on this thread; after
        // CoUninitialize it would be too late.
        registration.reset();
        CoUninitialize();
    }
    // Devices get handles by their position, as the fake's GetDevice finds them.
    void AddDevice(fake::Device d)
    {
        // The size is taken before the push, so the first device gets handle 1 and the second
        // handle 2. The parameter is a copy, so the caller's device keeps its own number.
        d.numbers[L"Handle"] = (long)state.devices.size() + 1;
        state.devices.push_back(d);
    }
    // The fixture keeps ownership of the returned pointer. The new monitor is created before reset
    // destroys a previous one, so tests that start several in a loop reset the monitor at the end
    // of each pass. The check is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    CDeviceMonitor* Start(bool extended = false)
    {
        monitor.reset(CreateDeviceMonitor());
        EXPECT_TRUE(monitor->Initialize(&recorder, extended));
        return monitor.get();
    }

    fake::State state;
    std::unique_ptr<fake::Registration> registration;
    Recorder recorder;
    std::unique_ptr<CDeviceMonitor> monitor;
};

TEST_F(MonitorFake, EnumerationReadsEveryFieldAndSwapsTheVersionBytes)
{
    // This pin has its top bit set, so it is negative as a 32-bit long and must come back as the
    // unsigned 0xCAFE0001. The GUID text is made from the negative number, which is why the
    // expectation below repeats the cast.
    fake::Device full = MakeDevice((long)0xCAFE0001);
    full.numbers[L"Port"] = 7;
    // 0x7FFF0102 is cut to 0x0102, and swapping its two bytes gives 0x0201.
    full.numbers[L"VERSION"] = 0x7FFF0102;  // only the low 16 bits count
    AddDevice(full);
    // Numbers that cannot be read are 0; an unreadable version and GUID keep their defaults.
    fake::Device sparse;
    sparse.numbers = {{L"Pin", 77}};
    AddDevice(sparse);
    // AddDevice has just written a handle into this device, so it is taken out again to make it
    // unreadable too.
    state.devices[1].numbers.erase(L"Handle");

    // Starts with three stale entries; a final size of two shows that the list is replaced and not
    // appended to.
    std::vector<DeviceInfo> devices(3);
    ASSERT_TRUE(Start()->EnumerateDevices(devices));
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ(4, devices[0].NetworkType);
    EXPECT_EQ(2, devices[0].ConnectorType);
    EXPECT_EQ(7, devices[0].Port);
    EXPECT_EQ(0xCAFE0001u, devices[0].Pin);
    EXPECT_EQ(0x0201, devices[0].Version);
    EXPECT_EQ(L"{guid-" + std::to_wstring((long)0xCAFE0001) + L"}", devices[0].Guid);
    EXPECT_EQ(1, devices[0].Handle);

    EXPECT_EQ(0, devices[1].NetworkType);
    EXPECT_EQ(0, devices[1].ConnectorType);
    EXPECT_EQ(0, devices[1].Port);
    EXPECT_EQ(77u, devices[1].Pin);
    EXPECT_EQ(0, devices[1].Version);
    EXPECT_EQ(L"", devices[1].Guid);
    EXPECT_EQ(0, devices[1].Handle);
}

TEST_F(MonitorFake, EnumerationSkipsItemsThatCannotBeHadAndFailsWithoutAList)
{
    AddDevice(MakeDevice(1));
    AddDevice(MakeDevice(2));
    AddDevice(MakeDevice(3));
    // The middle device is the one withheld, so pins 1 and 3 show that the enumeration goes on
    // past a gap and keeps the order.
    state.devices[1].entryAvailable = false;
    Start();
    std::vector<DeviceInfo> devices;
    ASSERT_TRUE(monitor->EnumerateDevices(devices));
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ(1u, devices[0].Pin);
    EXPECT_EQ(3u, devices[1].Pin);

    // The list still holds the two devices from the successful call, so finding it empty proves
    // that a failure clears it.
    state.numDevicesResult = E_FAIL;
    EXPECT_FALSE(monitor->EnumerateDevices(devices));
    EXPECT_TRUE(devices.empty());
    state.numDevicesResult = S_OK;
    state.getDevicesResult = E_FAIL;
    // The previous failure emptied the list; it is filled again so that the second kind of failure
    // has something to clear.
    devices.resize(2);
    EXPECT_FALSE(monitor->EnumerateDevices(devices));
    EXPECT_TRUE(devices.empty());
}

TEST_F(MonitorFake, ExtendedEnumerationOnlyWhenAskedAndOffered)
{
    struct Case
    {
        bool extended;
        bool offersEx2;
        bool expectEx;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    AddDevice(MakeDevice(5));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "extended " << c.extended << ", offered " << c.offersEx2);
        state.offersEx2 = c.offersEx2;
        state.getDevicesCalls = 0;
        state.getDevicesExFlags.clear();
        std::vector<DeviceInfo> devices;
        ASSERT_TRUE(Start(c.extended)->EnumerateDevices(devices));
        EXPECT_EQ(1u, devices.size());
        // The two ways exclude each other: either one extended call with flags 0 and no plain
        // call, or one plain call and no extended one.
        EXPECT_EQ(c.expectEx ? std::vector<long>{0} : std::vector<long>{}, state.getDevicesExFlags);
        EXPECT_EQ(c.expectEx ? 0 : 1, state.getDevicesCalls);
        monitor.reset();
    }
}

TEST_F(MonitorFake, ComPortListTexts)
{
    // Each piece is converted by its leading digits: "x" has none and gives 0, "7a" gives 7. A
    // piece that is not a number therefore still takes a place in the list.
    struct Case
    {
        const wchar_t* text;
        std::vector<int32_t> ports;
    } cases[] = {
        {L"1;3;", {1, 3}},
        {L"1;3", {1}},  // text after the last ';' is not read
        {L"", {}},
        {L"12;x;7a;", {12, 0, 7}},
    };
    // One monitor serves all rows, so the text has to be read anew on each GetComPorts and not
    // kept from Initialize.
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "COMPORTS \"" << testing::PrintToString(std::wstring(c.text)) << "\"");
        state.comPorts = c.text;
        std::vector<int32_t> ports(5, 99);
        ASSERT_TRUE(monitor->GetComPorts(ports));
        EXPECT_EQ(c.ports, ports);
    }
}

TEST_F(MonitorFake, ComPortSettingsLeaveOutPortsWhoseSwitchOrSpeedCannotBeRead)
{
    // Of the four listed ports, 1 and 5 remain. A readable ENABLED of 0 keeps port 5 in the list
    // as disabled, while a missing ENABLED drops port 6. A missing USBTOSERIAL merely reads as
    // false.
    state.comPorts = L"1;3;5;6;";
    state.configNumbers[L"LINKS::COMPORT1::ENABLED"] = 1;
    state.configNumbers[L"LINKS::COMPORT1::SPEED"] = 57600;
    state.configNumbers[L"LINKS::COMPORT1::USBTOSERIAL"] = 1;
    state.configNumbers[L"LINKS::COMPORT3::ENABLED"] = 1;  // no SPEED
    state.configNumbers[L"LINKS::COMPORT5::ENABLED"] = 0;  // no USBTOSERIAL
    state.configNumbers[L"LINKS::COMPORT5::SPEED"] = 115200;
    state.configNumbers[L"LINKS::COMPORT6::SPEED"] = 9600;  // no ENABLED

    std::vector<ComPortSettings> ports(1);
    ASSERT_TRUE(Start()->GetComPortSettings(ports));
    ASSERT_EQ(2u, ports.size());
    EXPECT_EQ(1, ports[0].Port);
    EXPECT_EQ(57600, ports[0].Speed);
    EXPECT_TRUE(ports[0].Enabled);
    EXPECT_TRUE(ports[0].UsbToSerial);
    EXPECT_EQ(5, ports[1].Port);
    EXPECT_EQ(115200, ports[1].Speed);
    EXPECT_FALSE(ports[1].Enabled);
    EXPECT_FALSE(ports[1].UsbToSerial);
}

TEST_F(MonitorFake, ConfigurationReadsFailing)
{
    // Started before the failures are set, because a failing configuration would already make
    // Initialize return false.
    Start();
    std::vector<int32_t> ports(2);
    std::vector<ComPortSettings> settings(2);
    state.hasComPorts = false;
    EXPECT_FALSE(monitor->GetComPorts(ports));
    EXPECT_TRUE(ports.empty());
    EXPECT_FALSE(monitor->GetComPortSettings(settings));
    EXPECT_TRUE(settings.empty());

    state.hasComPorts = true;
    state.getConfigurationResult = E_FAIL;
    EXPECT_FALSE(monitor->GetComPorts(ports));
    EXPECT_FALSE(monitor->GetComPortSettings(settings));
}

TEST_F(MonitorFake, EnablingPortsAndTheDestructorSwitchingOffExactlyThose)
{
    state.comPorts = L"1;3;4;";
    // One port failing does not fail the whole call: EnableComPorts still returns true and goes on
    // to port 4.
    state.enablePortResults[3] = E_FAIL;
    Start();
    ASSERT_TRUE(monitor->EnableComPorts(true, nullptr));
    std::vector<int32_t> more = {9, 1};
    // With false the configured list is left out and only the ports given here are switched on.
    ASSERT_TRUE(monitor->EnableComPorts(false, &more));
    ASSERT_TRUE(monitor->EnableComPorts(false, nullptr));  // nothing to do
    // Three calls for the configured ports 1, 3 and 4, then two for 9 and 1. The refused call for
    // port 3 is recorded as well, and port 1 is asked for again although it is already on.
    ASSERT_EQ(5u, state.portCalls.size());
    for (const fake::PortCall& call : state.portCalls) {
        EXPECT_EQ(VARIANT_TRUE, call.on);
        EXPECT_EQ(115200, call.speed);
    }

    // A single port is switched as asked and is not remembered.
    EXPECT_TRUE(monitor->EnableComPort(6, true, 9600));
    EXPECT_FALSE(monitor->EnableComPort(3, false, 0));
    ASSERT_EQ(7u, state.portCalls.size());
    EXPECT_EQ(VARIANT_TRUE, state.portCalls[5].on);
    EXPECT_EQ(9600, state.portCalls[5].speed);
    EXPECT_EQ(VARIANT_FALSE, state.portCalls[6].on);

    // Cleared so that only the calls made by the destructor are left to look at. Port 6 was
    // switched on successfully above and must still not appear among them.
    state.portCalls.clear();
    monitor.reset();
    std::vector<long> off;
    for (const fake::PortCall& call : state.portCalls) {
        EXPECT_EQ(VARIANT_FALSE, call.on);
        EXPECT_EQ(0, call.speed);
        off.push_back(call.port);
    }
    // Port 3 failed to come on; port 1 came on twice and goes off once.
    EXPECT_EQ((std::vector<long>{1, 4, 9}), off);
}

TEST_F(MonitorFake, EventsOnAndOff)
{
    Start();
    // Initialize has already advised the sink by itself, without a call to EnableEvents.
    EXPECT_EQ(1, state.advises);
    EXPECT_TRUE(monitor->EnableEvents(true));
    EXPECT_EQ(1, state.advises);  // already on: the manager is not asked

    // The return value is the resulting state of the events and not success, so switching them off
    // correctly answers false.
    EXPECT_FALSE(monitor->EnableEvents(false));
    EXPECT_EQ(1, state.unadvises);
    EXPECT_EQ(nullptr, state.sink);
    EXPECT_FALSE(monitor->EnableEvents(false));
    EXPECT_EQ(1, state.unadvises);

    // A refused advice leaves the events off, and says so.
    state.adviseResult = E_FAIL;
    EXPECT_FALSE(monitor->EnableEvents(true));
    state.adviseResult = S_OK;
    EXPECT_TRUE(monitor->EnableEvents(true));
    // The first advice, the refused one and the repeated one: the count includes attempts that
    // failed.
    EXPECT_EQ(3, state.advises);
    EXPECT_NE(nullptr, state.sink);

    monitor.reset();
    // One unadvise for each advice that succeeded; the refused one has nothing to give back.
    EXPECT_EQ(2, state.unadvises);
}

TEST_F(MonitorFake, AnAdviceRefusedAtInitializeLeavesTheEventsOff)
{
    state.adviseResult = E_ACCESSDENIED;
    // Start expects Initialize to return true, so a refused advice alone must not make it fail.
    Start();  // the manager is still good for everything else
    state.adviseResult = S_OK;
    EXPECT_TRUE(monitor->EnableEvents(true));
    EXPECT_EQ(2, state.advises);
    EXPECT_NE(nullptr, state.sink);
}

TEST_F(MonitorFake, ArrivalAndRemovalReadTheDeviceByItsHandle)
{
    AddDevice(MakeDevice(0x11));
    AddDevice(MakeDevice(0x22, 1));
    Start();
    // Dispatch id 1 is an arrival and 2 a removal, and the argument is the handle. Handle 2 is the
    // second device added, pin 0x22; the next line removes handle 1, pin 0x11.
    EXPECT_EQ(S_OK, fake::Fire(state, 1, 2));
    EXPECT_EQ(S_OK, fake::Fire(state, 2, 1));
    ASSERT_EQ(1u, recorder.arrived.size());
    EXPECT_EQ(0x22u, recorder.arrived[0].Pin);
    EXPECT_EQ(1, recorder.arrived[0].ConnectorType);
    EXPECT_EQ(2, recorder.arrived[0].Handle);
    EXPECT_EQ(0x0201, recorder.arrived[0].Version);
    ASSERT_EQ(1u, recorder.removed.size());
    EXPECT_EQ(0x11u, recorder.removed[0].Pin);

    // A device the manager cannot give: no call, and the failure is the answer.
    state.getDeviceResult = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, fake::Fire(state, 1, 1));
    state.getDeviceResult = S_OK;
    EXPECT_EQ(E_INVALIDARG, fake::Fire(state, 2, 9));  // no device with that handle
    EXPECT_EQ(1u, recorder.arrived.size());
    EXPECT_EQ(1u, recorder.removed.size());
    // Events the monitor does not handle are accepted.
    EXPECT_EQ(S_OK, fake::Fire(state, 40, 1));
}

TEST_F(MonitorFake, QueryEventAnswersOnlyAnExtendedMonitorAskedWithOne)
{
    // Event 3 gets S_OK only when both conditions hold: the monitor is extended and the code is
    // exactly 1.
    struct Case
    {
        bool extended;
        long code;
        HRESULT answer;
    } cases[] = {{false, 1, E_FAIL}, {true, 1, S_OK}, {true, 2, E_FAIL}, {false, 0, E_FAIL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "extended " << c.extended << ", code " << c.code);
        Start(c.extended);
        EXPECT_EQ(c.answer, fake::Fire(state, 3, c.code));
        monitor.reset();
    }
}

TEST_F(MonitorFake, EventsWithoutANotificationSink)
{
    AddDevice(MakeDevice(1));
    monitor.reset(CreateDeviceMonitor());
    // A null notification is accepted. The device can be read, so S_OK below shows that the event
    // is handled to its end with nobody to tell.
    ASSERT_TRUE(monitor->Initialize(nullptr, false));
    EXPECT_EQ(S_OK, fake::Fire(state, 1, 1));
    EXPECT_EQ(S_OK, fake::Fire(state, 2, 1));
}

TEST_F(MonitorFake, InitializeReadsUsbSupportAndRefusesASecondCall)
{
    // Any nonzero value counts as support, as 7 shows, and so does a value that cannot be read.
    // Only a readable 0 means no support.
    struct Case
    {
        bool present;
        long value;
        bool supports;
    } cases[] = {{true, 0, false}, {true, 1, true}, {true, 7, true}, {false, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "SUPPORTUSB " << (c.present ? std::to_string(c.value) : "unreadable"));
        if (c.present)
            state.configNumbers[L"SUPPORTUSB"] = c.value;
        else
            state.configNumbers.erase(L"SUPPORTUSB");
        state.created = 0;
        Start();
        EXPECT_EQ(c.supports, monitor->SupportsUsb());
        // A second Initialize makes no second manager and leaves the first one working.
        EXPECT_FALSE(monitor->Initialize(&recorder, true));
        EXPECT_EQ(1, state.created);
        // These counters are not reset between rows, unlike the creation count. Finished monitors
        // cancel out in the difference, which leaves the one advice of the current monitor.
        EXPECT_EQ(1, state.advises - state.unadvises);
        EXPECT_EQ(E_FAIL, fake::Fire(state, 3, 1));  // still not extended
        monitor.reset();
    }
}

TEST_F(MonitorFake, ManagerCreationFailing)
{
    state.createResult = REGDB_E_CLASSNOTREG;
    monitor.reset(CreateDeviceMonitor());
    EXPECT_FALSE(monitor->Initialize(&recorder, false));
    std::vector<DeviceInfo> devices;
    std::vector<int32_t> ports;
    EXPECT_FALSE(monitor->EnumerateDevices(devices));
    EXPECT_FALSE(monitor->GetComPorts(ports));
    // SUPPORTUSB is 1 in the fixture, so this false comes from having no manager, in contrast to
    // an unreadable value with a manager, which counts as support.
    EXPECT_FALSE(monitor->SupportsUsb());
    EXPECT_FALSE(monitor->EnableEvents(true));
    EXPECT_FALSE(monitor->EnableComPorts(true, nullptr));
    EXPECT_TRUE(state.portCalls.empty());

    // The creation can be tried again.
    state.createResult = S_OK;
    // The same monitor object is used: a failed creation binds it to nothing, so Initialize is not
    // refused as a second call.
    EXPECT_TRUE(monitor->Initialize(&recorder, false));
    EXPECT_TRUE(monitor->GetComPorts(ports));
}

TEST_F(MonitorFake, ConfigurationFailingAtInitializeKeepsTheManagerUntilTheEnd)
{
    state.getConfigurationResult = E_FAIL;
    monitor.reset(CreateDeviceMonitor());
    EXPECT_FALSE(monitor->Initialize(&recorder, false));
    // The sink is advised even though Initialize returns false, so the destructor has an advice to
    // undo, as the last check confirms.
    EXPECT_EQ(1, state.advises);
    EXPECT_FALSE(monitor->SupportsUsb());
    // Bound to its manager all the same: no second one is made.
    state.getConfigurationResult = S_OK;
    // Returns false although the configuration can now be read, because the monitor already holds
    // a manager.
    EXPECT_FALSE(monitor->Initialize(&recorder, false));
    EXPECT_EQ(1, state.created);
    std::vector<int32_t> ports;
    EXPECT_TRUE(monitor->GetComPorts(ports));
    monitor.reset();
    EXPECT_EQ(1, state.unadvises);
}

TEST_F(MonitorFake, ManagerFlagAndPortConfiguration)
{
    Start();
    monitor->SetManagerFlag(false);
    monitor->SetManagerFlag(true);
    ASSERT_EQ(2u, state.options.size());
    // The flag has to arrive as a VT_BOOL holding VARIANT_TRUE, which is -1, or VARIANT_FALSE, and
    // not as a plain integer 1 or 0.
    EXPECT_EQ(0x1001, state.options[0].first);
    EXPECT_EQ(VT_BOOL, state.options[0].second.vt);
    EXPECT_EQ(VARIANT_FALSE, state.options[0].second.boolVal);
    EXPECT_EQ(VT_BOOL, state.options[1].second.vt);
    EXPECT_EQ(VARIANT_TRUE, state.options[1].second.boolVal);

    EXPECT_TRUE(monitor->ConfigureComPort(4, true, 38400, false));
    ASSERT_EQ(1u, state.configurePortCalls.size());
    EXPECT_EQ((std::vector<long>{4, VARIANT_TRUE, 38400, VARIANT_FALSE}), state.configurePortCalls[0]);
    // S_FALSE passes the SUCCEEDED test, yet the monitor must report it as a failure: only S_OK
    // counts as configured.
    state.configurePortResult = S_FALSE;
    EXPECT_FALSE(monitor->ConfigureComPort(4, false, 0, true));
    // Changed while the monitor is running, so it has to notice that the configuration is no
    // longer offered. That attempt reaches no port call, which leaves the count at two.
    state.offersComPortConfiguration = false;
    EXPECT_FALSE(monitor->ConfigureComPort(4, true, 1, true));
    EXPECT_EQ(2u, state.configurePortCalls.size());
}

TEST_F(MonitorFake, BypassOfEveryDeviceWithThePin)
{
    AddDevice(MakeDevice(0xAB));
    AddDevice(MakeDevice(0xCD));
    AddDevice(MakeDevice(0xAB));
    AddDevice(MakeDevice(0xAB));
    // This device has the pin asked for but cannot be switched, and it must not stop the run or
    // raise an error.
    state.devices[3].answersBypass = false;  // skipped; the others are still treated
    Start()->EnableBypass(0xAB, true);
    EXPECT_TRUE(state.devices[0].bypass);
    EXPECT_EQ(0, state.devices[1].bypassCalls);
    EXPECT_TRUE(state.devices[2].bypass);
    monitor->EnableBypass(0xAB, false);
    EXPECT_FALSE(state.devices[0].bypass);
    EXPECT_FALSE(state.devices[2].bypass);
    // One call to switch on and one to switch off. The device with pin 0xCD is not called at all.
    EXPECT_EQ(2, state.devices[2].bypassCalls);
}

TEST_F(MonitorFake, BypassOnAMonitorThatWasNeverInitialisedUsesAManagerOfItsOwn)
{
    AddDevice(MakeDevice(0x42));
    monitor.reset(CreateDeviceMonitor());
    monitor->EnableBypass(0x42, true);
    EXPECT_TRUE(state.devices[0].bypass);
    monitor->EnableBypass(0x42, false);
    EXPECT_FALSE(state.devices[0].bypass);
    // One manager for each of the two EnableBypass calls. The live count of 0, checked while the
    // monitor still exists, shows that each is released again and not kept for the next call.
    EXPECT_EQ(2, state.created);
    EXPECT_EQ(0, state.advises);  // no events for such a manager
    EXPECT_EQ(0, fake::g_live);

    // The monitor is still free to be initialised afterwards.
    EXPECT_TRUE(monitor->Initialize(&recorder, false));
}

TEST_F(MonitorFake, AMonitorWithoutAManagerDoesNothing)
{
    AddDevice(MakeDevice(1));
    monitor.reset(CreateDeviceMonitor());
    // The lists start with an entry so that the check on the devices can tell a cleared list from
    // an untouched one.
    std::vector<DeviceInfo> devices(1);
    std::vector<ComPortSettings> settings(1);
    std::vector<int32_t> ports(1);
    EXPECT_FALSE(monitor->EnumerateDevices(devices));
    EXPECT_TRUE(devices.empty());
    EXPECT_FALSE(monitor->GetComPortSettings(settings));
    EXPECT_FALSE(monitor->GetComPorts(ports));
    EXPECT_FALSE(monitor->ConfigureComPort(1, true, 1, true));
    EXPECT_FALSE(monitor->EnableComPort(1, true, 1));
    EXPECT_FALSE(monitor->EnableComPorts(true, nullptr));
    EXPECT_FALSE(monitor->SupportsUsb());
    EXPECT_FALSE(monitor->EnableEvents(true));
    monitor->SetManagerFlag(false);
    // Unlike EnableBypass, none of the calls above creates a manager for itself when the monitor
    // has none.
    EXPECT_EQ(0, state.created);
    EXPECT_TRUE(state.options.empty());
}

} // namespace
