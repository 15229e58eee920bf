// The device monitor. It keeps the manager only in its global interface table and takes
// it out for each operation, so every interface it obtains is released before returning.
#include "device/DeviceMonitorImpl.h"

#include <algorithm>

CDeviceMonitor* CreateDeviceMonitor()
{
    // Deleting the result through CDeviceMonitor runs this class's destructor, because the base
    // destructor is virtual.
    return new CDeviceMonitorImpl();
}

using devmon::ComPtr;
using devmon::ReadNumber;

namespace {

// Used by EnableComPorts alone; EnableComPort passes on the speed its caller gives.
const long kPortSpeed = 115200;

// VARIANT_TRUE is -1, so a plain bool, which converts to 1, would not be the value COM expects.
VARIANT_BOOL AsVariantBool(bool on)
{
    return on ? VARIANT_TRUE : VARIANT_FALSE;
}

// The manager's list of attached devices, the extended form when asked and offered.
HRESULT GetDeviceList(IDeviceManagerEx* manager, bool extended, ComPtr<IDeviceList>& list)
{
    if (extended) {
        // The plain list is the fallback for a manager without the newer interface only; when
        // GetDevicesEx itself fails, its error goes back to the caller.
        ComPtr<IDeviceManagerEx2> manager2;
        if (SUCCEEDED(manager->QueryInterface(IID_IDeviceManagerEx2, manager2.ReceiveVoid())) && manager2)
            return manager2->GetDevicesEx(0, list.Receive());
    }
    return manager->GetDevices(list.Receive());
}

// Sets the bypass mode of every attached device with the PIN; failures skip the device.
void SetBypassOf(IDeviceManagerEx* manager, uint32_t pin, bool on)
{
    ComPtr<IDeviceList> list;
    if (FAILED(manager->GetDevices(list.Receive())) || !list)
        return;
    long count = 0;
    if (FAILED(ReadNumber(list.Get(), L"NumDevices", &count)))
        return;
    // Item indexes count from 0. The loop goes on after a match, so devices that share the PIN are
    // all switched.
    for (long i = 0; i < count; ++i) {
        ComPtr<IDeviceEntry> entry;
        if (FAILED(list->GetItem(i, entry.Receive())) || !entry)
            continue;
        long itemPin = 0;
        // The manager gives the PIN as a signed long, so one above 0x7FFFFFFF reads as negative:
        // 0x80000001 arrives as -2147483647, and the cast turns it back before comparing.
        if (FAILED(ReadNumber(entry.Get(), L"Pin", &itemPin)) || (uint32_t)itemPin != pin)
            continue;
        // A list entry only describes a device. Its handle leads to the managed device, which is
        // the object asked for the bypass interface.
        long handle = 0;
        if (FAILED(ReadNumber(entry.Get(), L"Handle", &handle)))
            continue;
        ComPtr<IManagedDevice> device;
        if (FAILED(manager->GetDevice(handle, device.Receive())) || !device)
            continue;
        ComPtr<IDeviceBypass> bypass;
        if (FAILED(device->QueryInterface(IID_IDeviceBypass, bypass.ReceiveVoid())) || !bypass)
            continue;
        bypass->SetBypass(AsVariantBool(on));
    }
}

} // namespace

// Starts unbound: TakeManager reads the null table and the zero cookie as "no manager".
CDeviceMonitorImpl::CDeviceMonitorImpl()
    : m_notification(nullptr), m_table(nullptr), m_managerCookie(0), m_supportsUsb(false), m_extended(false)
{
}

// Events are stopped first, while the manager can still be reached: the sink counts no references,
// so the manager must not keep a pointer to it past this point. Then the ports that EnableComPorts
// switched on go off, and only after that is the registration revoked.
CDeviceMonitorImpl::~CDeviceMonitorImpl()
{
    ComPtr<IDeviceManagerEx> manager;
    if (SUCCEEDED(TakeManager(manager))) {
        Unadvise(manager.Get());
        for (int32_t port : m_enabledPorts)
            manager->EnablePort(port, VARIANT_FALSE, 0);
    }
    // The registration and the table are given back even when the manager could not be
    // taken out, so that neither outlives the monitor.
    if (m_table && m_managerCookie)
        m_table->RevokeInterfaceFromGlobal(m_managerCookie);
    m_managerCookie = 0;
    devmon::DropTable(m_table);
    m_table = nullptr;
    m_enabledPorts.clear();
}

// Gets the manager through the global interface table, which gives a pointer valid in the calling
// apartment. A success that carries no pointer becomes E_NOINTERFACE, so callers may use the
// manager after checking the result alone.
HRESULT CDeviceMonitorImpl::TakeManager(ComPtr<IDeviceManagerEx>& manager)
{
    if (!m_table || !m_managerCookie)
        return E_UNEXPECTED;
    HRESULT hr = m_table->GetInterfaceFromGlobal(m_managerCookie, IID_IDeviceManagerEx, manager.ReceiveVoid());
    if (SUCCEEDED(hr) && !manager)
        hr = E_NOINTERFACE;
    return hr;
}

bool CDeviceMonitorImpl::Initialize(IDeviceMonitorNotification* notification, bool extendedEnumeration)
{
    // A monitor is bound to one manager for its life.
    if (m_table)
        return false;
    // Table and cookie stay in locals until registration succeeds. A failure before that leaves
    // the members unset, so Initialize can be called again.
    IGlobalInterfaceTable* table = nullptr;
    if (FAILED(devmon::AcquireTable(&table)))
        return false;

    ComPtr<IDeviceManagerEx> manager;
    DWORD cookie = 0;
    if (FAILED(devmon::CreateManager(manager)) ||
        FAILED(table->RegisterInterfaceInGlobal(manager.Get(), IID_IDeviceManagerEx, &cookie))) {
        devmon::DropTable(table);
        return false;
    }
    // These three are set before Advise because an event handler needs them: the table and cookie
    // to take the manager out, the notification to report to the owner.
    m_table = table;
    m_managerCookie = cookie;
    m_notification = notification;

    // Without the events the manager is still good for every other operation.
    Advise(manager.Get());

    ComPtr<IManagerConfiguration> configuration;
    if (FAILED(manager->GetConfiguration(configuration.Receive())) || !configuration)
        return false;
    // ReadNumber leaves 0 unless the answer is S_OK. A failed read therefore means USB is
    // supported, while S_OK with 0, or another success code such as S_FALSE, means it is not.
    long supportsUsb = 0;
    // A manager that cannot say is taken to support USB.
    m_supportsUsb = FAILED(ReadNumber(configuration.Get(), L"SUPPORTUSB", &supportsUsb)) || supportsUsb != 0;
    m_extended = extendedEnumeration;
    return true;
}

bool CDeviceMonitorImpl::EnumerateDevices(std::vector<DeviceInfo>& devices)
{
    devices.clear();
    ComPtr<IDeviceManagerEx> manager;
    if (FAILED(TakeManager(manager)))
        return false;
    ComPtr<IDeviceList> list;
    if (FAILED(GetDeviceList(manager.Get(), m_extended, list)) || !list)
        return false;
    long count = 0;
    if (FAILED(ReadNumber(list.Get(), L"NumDevices", &count)))
        return false;
    // An entry that cannot be fetched is left out and the call still succeeds: with a count of 3
    // and item 1 failing, the caller gets two devices and true.
    for (long i = 0; i < count; ++i) {
        ComPtr<IDeviceEntry> entry;
        if (SUCCEEDED(list->GetItem(i, entry.Receive())) && entry)
            devices.push_back(devmon::ReadDeviceInfo(entry.Get()));
    }
    return true;
}

bool CDeviceMonitorImpl::GetComPorts(std::vector<int32_t>& ports)
{
    ports.clear();
    ComPtr<IDeviceManagerEx> manager;
    if (FAILED(TakeManager(manager)))
        return false;
    return devmon::ReadPortList(manager.Get(), ports, nullptr);
}

// Takes the port numbers and the configuration from one ReadPortList call, then looks up each
// port's values by a name built from its number. The result can be shorter than that of
// GetComPorts, since a port without a readable ENABLED or SPEED is left out.
bool CDeviceMonitorImpl::GetComPortSettings(std::vector<ComPortSettings>& ports)
{
    ports.clear();
    ComPtr<IDeviceManagerEx> manager;
    if (FAILED(TakeManager(manager)))
        return false;
    std::vector<int32_t> numbers;
    ComPtr<IManagerConfiguration> configuration;
    if (!devmon::ReadPortList(manager.Get(), numbers, &configuration))
        return false;
    for (int32_t p : numbers) {
        wchar_t name[128];
        long enabled = 0, speed = 0, usbToSerial = 0;
        // Port 3 gives LINKS::COMPORT3::ENABLED. _snwprintf writes no terminator when the text
        // fills the buffer, hence the explicit zero after each call.
        _snwprintf(name, 128, L"LINKS::COMPORT%d::ENABLED", (int)p);
        name[127] = 0;
        if (ReadNumber(configuration.Get(), name, &enabled) != S_OK)
            continue;
        _snwprintf(name, 128, L"LINKS::COMPORT%d::SPEED", (int)p);
        name[127] = 0;
        if (ReadNumber(configuration.Get(), name, &speed) != S_OK)
            continue;
        _snwprintf(name, 128, L"LINKS::COMPORT%d::USBTOSERIAL", (int)p);
        name[127] = 0;
        // Unlike the two values above, this one is optional: a port without it is still listed,
        // with UsbToSerial false.
        HRESULT usbRead = ReadNumber(configuration.Get(), name, &usbToSerial);
        ComPortSettings settings;
        settings.Port = p;
        settings.Speed = (int32_t)speed;
        settings.Enabled = enabled != 0;
        settings.UsbToSerial = usbRead == S_OK && usbToSerial != 0;
        ports.push_back(settings);
    }
    return true;
}

bool CDeviceMonitorImpl::ConfigureComPort(int32_t a, bool b, int32_t c, bool d)
{
    ComPtr<IDeviceManagerEx> manager;
    if (FAILED(TakeManager(manager)))
        return false;
    ComPtr<IComPortConfiguration> configuration;
    if (FAILED(manager->QueryInterface(IID_IComPortConfiguration, configuration.ReceiveVoid())) || !configuration)
        return false;
    // Only S_OK counts as success; S_FALSE is answered as false.
    return configuration->ConfigurePort(a, AsVariantBool(b), c, AsVariantBool(d)) == S_OK;
}

// The port is not recorded in m_enabledPorts, so one switched on here stays on when the monitor is
// deleted.
bool CDeviceMonitorImpl::EnableComPort(int32_t port, bool on, int32_t speed)
{
    ComPtr<IDeviceManagerEx> manager;
    if (FAILED(TakeManager(manager)))
        return false;
    return manager->EnablePort(port, AsVariantBool(on), speed) == S_OK;
}

bool CDeviceMonitorImpl::EnableComPorts(bool all, const std::vector<int32_t>* ports)
{
    ComPtr<IDeviceManagerEx> manager;
    if (FAILED(TakeManager(manager)))
        return false;
    // Declared outside the branch because ports may point to it during the loop below.
    std::vector<int32_t> configured;
    if (all) {
        devmon::ReadPortList(manager.Get(), configured, nullptr);
        ports = &configured;
    }
    if (!ports)
        return true;
    // A port the manager refuses is skipped and not recorded, and the answer is still true.
    for (int32_t port : *ports) {
        if (manager->EnablePort(port, VARIANT_TRUE, kPortSpeed) != S_OK)
            continue;
        // Keeps each port once, so enabling port 3 twice makes the destructor switch it off once.
        if (std::find(m_enabledPorts.begin(), m_enabledPorts.end(), port) == m_enabledPorts.end())
            m_enabledPorts.push_back(port);
    }
    return true;
}

// Answers from the value read by Initialize; the manager is taken out only to check that it can
// still be reached.
bool CDeviceMonitorImpl::SupportsUsb()
{
    ComPtr<IDeviceManagerEx> manager;
    if (FAILED(TakeManager(manager)))
        return false;
    return m_supportsUsb;
}

bool CDeviceMonitorImpl::EnableEvents(bool on)
{
    // Returning early when nothing changes keeps the sink from being advised twice or unadvised
    // without a connection.
    if (on == Advised())
        return on;
    ComPtr<IDeviceManagerEx> manager;
    if (FAILED(TakeManager(manager)))
        return Advised();
    if (on)
        Advise(manager.Get());
    else
        Unadvise(manager.Get());
    // The state the manager took, not the one asked for.
    return Advised();
}

void CDeviceMonitorImpl::EnableBypass(uint32_t pin, bool on)
{
    ComPtr<IDeviceManagerEx> manager;
    // A bound monitor whose lookup fails gives up here and does not create a second manager.
    if (m_table) {
        if (FAILED(TakeManager(manager)))
            return;
    } else if (FAILED(devmon::CreateManager(manager))) {
        // A monitor that was never bound reaches a manager of its own, without events.
        return;
    }
    SetBypassOf(manager.Get(), pin, on);
}

void CDeviceMonitorImpl::SetManagerFlag(bool on)
{
    ComPtr<IDeviceManagerEx> manager;
    if (FAILED(TakeManager(manager)))
        return;
    // A VT_BOOL variant owns no memory, so it needs no VariantClear after the call.
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BOOL;
    value.boolVal = AsVariantBool(on);
    manager->SetOption(VMO_MANAGER_OPTION_PORT_PAGE, value);
}

// Goes from handle to managed device to entry and copies the entry into a DeviceInfo. On failure
// *device is left untouched, and a success without a pointer becomes E_POINTER.
HRESULT CDeviceMonitorImpl::ReadEventDevice(long handle, DeviceInfo* device)
{
    ComPtr<IDeviceManagerEx> manager;
    HRESULT hr = TakeManager(manager);
    if (FAILED(hr))
        return hr;
    ComPtr<IManagedDevice> managed;
    hr = manager->GetDevice(handle, managed.Receive());
    if (FAILED(hr))
        return hr;
    if (!managed)
        return E_POINTER;
    ComPtr<IDeviceEntry> entry;
    hr = managed->GetEntry(entry.Receive());
    if (FAILED(hr))
        return hr;
    if (!entry)
        return E_POINTER;
    *device = devmon::ReadDeviceInfo(entry.Get());
    return S_OK;
}

// The event carries only a handle, so the details are read back from the manager. If that fails,
// the owner is not told and the error is returned.
HRESULT CDeviceMonitorImpl::OnDeviceArrivedEvent(long handle)
{
    DeviceInfo device;
    HRESULT hr = ReadEventDevice(handle, &device);
    if (SUCCEEDED(hr) && m_notification)
        m_notification->OnDeviceArrived(device);
    return hr;
}

// Works like the arrival handler, so the manager must still answer for the handle of the removed
// device.
HRESULT CDeviceMonitorImpl::OnDeviceRemovedEvent(long handle)
{
    DeviceInfo device;
    HRESULT hr = ReadEventDevice(handle, &device);
    if (SUCCEEDED(hr) && m_notification)
        m_notification->OnDeviceRemoved(device);
    return hr;
}

HRESULT CDeviceMonitorImpl::OnQueryEvent(long code)
{
    // Only code 1 on a monitor with extended enumeration gets S_OK; code 2, or code 1 without it,
    // gets E_FAIL.
    return code == 1 && m_extended ? S_OK : E_FAIL;
}
