// The COM objects of the simulated device manager: the manager with its connection point,
// the devices collection and list, devices, properties, entries and the configuration.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>
#include <vector>

#include "device/DeviceManager.h"
#include "standins/devicemanager/SimChannel.h"
#include "standins/devicemanager/SimCom.h"
#include "standins/devicemanager/SimWorld.h"

namespace sim {

namespace {

// Copies the list under the world's lock, so devices attached or removed later don't change the
// count or indexes a collection has already given out. Only the pointers are copied: the states
// stay shared, so settings read through an old collection are the current ones, and a removed
// device's state lives on while something still holds it.
std::vector<std::shared_ptr<DeviceState>> Snapshot()
{
    World& world = World::Get();
    std::lock_guard<std::recursive_mutex> hold(world.lock);
    return world.devices;
}

// Ignores case, so "qbpin" and "QBPIN" are the same name. A null name matches nothing, which sends
// a null BSTR down the callers' ordinary unknown-name path.
bool Named(BSTR name, const wchar_t* expected)
{
    return name && _wcsicmp(name, expected) == 0;
}

// The numbers and texts of one device, as entries and properties give them.
HRESULT DeviceNumber(const std::shared_ptr<DeviceState>& device, BSTR name, long* value)
{
    // A null result pointer is E_POINTER and an unknown or null name is E_INVALIDARG; in the
    // second case *value is left as it was.
    if (!value)
        return E_POINTER;
    World& world = World::Get();
    // Held until return, because s below refers to the live settings and is not a copy.
    std::lock_guard<std::recursive_mutex> hold(world.lock);
    const SimDeviceSettings& s = device->settings;
    // The pin is unsigned in the settings but goes out as a signed long, so a pin of 0xFFFFFFFF
    // reads as -1. VERSION comes from a USHORT and stays within 0 to 65535.
    if (Named(name, L"NetworkType"))
        *value = s.networkType;
    else if (Named(name, L"ConnectorType"))
        *value = s.connectorType;
    else if (Named(name, L"Port"))
        *value = s.port;
    else if (Named(name, L"Pin") || Named(name, L"QBPIN"))
        *value = (long)s.pin;
    else if (Named(name, L"VERSION"))
        *value = s.version;
    else if (Named(name, L"Handle"))
        *value = device->handle;
    else
        return E_INVALIDARG;
    return S_OK;
}

// Gives the device's one text, "GUID". The caller owns the returned string and frees it with
// SysFreeString; after any failure past the pointer check, *value is null.
HRESULT DeviceText(const std::shared_ptr<DeviceState>& device, BSTR name, BSTR* value)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    if (!Named(name, L"GUID"))
        return E_INVALIDARG;
    World& world = World::Get();
    std::lock_guard<std::recursive_mutex> hold(world.lock);
    *value = SysAllocString(device->settings.guid);
    return *value ? S_OK : E_OUTOFMEMORY;
}

// Holds one value as it was when the property was fetched. A later change of the device's settings
// doesn't show here; the client has to ask Properties again.
class Property : public IDeviceProperty, public ComBase
{
public:
    // VariantInit has to come first, because VariantCopy clears its destination and would
    // otherwise try to free whatever the raw memory looks like. The copy duplicates a string, so
    // the caller can clear its own VARIANT afterwards.
    explicit Property(const VARIANT& value) { VariantInit(&m_value); VariantCopy(&m_value, const_cast<VARIANT*>(&value)); }
    ~Property() override { VariantClear(&m_value); }
    void* Find(REFIID iid) override
    {
        return iid == IID_IUnknown || iid == IID_IDeviceProperty ? static_cast<IDeviceProperty*>(this) : nullptr;
    }
    SIM_IUNKNOWN()
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* value) override
    {
        // The injected failure is looked up before any argument check, here and in the other
        // methods that call Fault, so a test sees its chosen code even with a null out pointer.
        // Only failing codes stop the call; a success code lets it go on.
        HRESULT hr = World::Get().Fault("IDeviceProperty::get_Value");
        if (FAILED(hr))
            return hr;
        if (!value)
            return E_POINTER;
        // The client may pass an uninitialised VARIANT, and VariantCopy would clear that first.
        // The client gets its own copy and must clear it.
        VariantInit(value);
        return VariantCopy(value, &m_value);
    }

private:
    VARIANT m_value;
};

class Properties : public IDeviceProperties, public ComBase
{
public:
    explicit Properties(const std::shared_ptr<DeviceState>& device) : m_device(device) {}
    void* Find(REFIID iid) override
    {
        return iid == IID_IUnknown || iid == IID_IDeviceProperties ? static_cast<IDeviceProperties*>(this) : nullptr;
    }
    SIM_IUNKNOWN()
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    // Finds the type of a property by trying: a name known to DeviceNumber becomes VT_I4, anything
    // else is tried as text and becomes VT_BSTR. With pin 1234, "QBPIN" gives the number 1234,
    // while "GUID" fails the first lookup and succeeds in the second.
    HRESULT STDMETHODCALLTYPE get_Item(VARIANT key, IDeviceProperty** property) override
    {
        HRESULT hr = World::Get().Fault("IDeviceProperties::get_Item");
        if (FAILED(hr))
            return hr;
        if (!property)
            return E_POINTER;
        *property = nullptr;
        // The type must be exactly VT_BSTR. Other types are not converted, and a string passed by
        // reference (VT_BSTR | VT_BYREF) is refused too.
        if (key.vt != VT_BSTR)
            return E_INVALIDARG;
        VARIANT value;
        VariantInit(&value);
        long number = 0;
        if (SUCCEEDED(DeviceNumber(m_device, key.bstrVal, &number))) {
            value.vt = VT_I4;
            value.lVal = number;
        } else {
            BSTR text = nullptr;
            hr = DeviceText(m_device, key.bstrVal, &text);
            // A name unknown to both lookups ends here with DeviceText's E_INVALIDARG. Nothing has
            // been allocated yet, so there is nothing to free.
            if (FAILED(hr))
                return hr;
            value.vt = VT_BSTR;
            value.bstrVal = text;
        }
        Property* p = Make<Property>(value);
        // Property made its own copy, so the local string is freed here whether or not the object
        // could be made.
        VariantClear(&value);
        if (!p)
            return E_OUTOFMEMORY;
        *property = p;
        return S_OK;
    }

private:
    std::shared_ptr<DeviceState> m_device;
};

// Gives the same names as Properties but without the VARIANT wrapping, and reads the shared state
// at each call, so one entry kept by a client follows later changes of the settings.
class Entry : public IDeviceEntry, public ComBase
{
public:
    explicit Entry(const std::shared_ptr<DeviceState>& device) : m_device(device) {}
    void* Find(REFIID iid) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IDeviceEntry)
            return static_cast<IDeviceEntry*>(this);
        return nullptr;
    }
    SIM_IUNKNOWN()
    SIM_NO_DISPATCH()
    HRESULT STDMETHODCALLTYPE GetNumber(BSTR name, long* value) override
    {
        HRESULT hr = World::Get().Fault("IDeviceEntry::GetNumber");
        return FAILED(hr) ? hr : DeviceNumber(m_device, name, value);
    }
    HRESULT STDMETHODCALLTYPE GetText(BSTR name, BSTR* value) override
    {
        HRESULT hr = World::Get().Fault("IDeviceEntry::GetText");
        return FAILED(hr) ? hr : DeviceText(m_device, name, value);
    }

private:
    std::shared_ptr<DeviceState> m_device;
};

// A thin wrapper around a shared DeviceState. Several Device objects can stand for one device:
// they have different COM identities but act on the same state, so clients must compare handles or
// pins, not pointers. The shared pointer keeps the state valid after the device has left the
// world's list.
class Device : public IDevice, public IManagedDevice, public IDeviceBypass, public ComBase
{
public:
    explicit Device(const std::shared_ptr<DeviceState>& device) : m_device(device) {}
    void* Find(REFIID iid) override
    {
        // Each interface base has its own IUnknown part at its own address. IID_IUnknown must
        // therefore go through the same base every time, or COM's identity comparison of two
        // pointers to this object would fail.
        if (iid == IID_IUnknown || iid == IID_IDevice)
            return static_cast<IDevice*>(this);
        if (iid == IID_IDispatch || iid == IID_IManagedDevice)
            return static_cast<IManagedDevice*>(this);
        if (iid == IID_IDeviceBypass)
            return static_cast<IDeviceBypass*>(this);
        return nullptr;
    }
    SIM_IUNKNOWN()
    SIM_NO_DISPATCH()

    HRESULT STDMETHODCALLTYPE get_Properties(IDeviceProperties** properties) override
    {
        HRESULT hr = World::Get().Fault("IDevice::get_Properties");
        if (FAILED(hr))
            return hr;
        if (!properties)
            return E_POINTER;
        *properties = Make<Properties>(m_device);
        return *properties ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE OpenChannel(BSTR name, IChannelEvents* events, IChannel** channel) override
    {
        // The sim:: qualifier is needed: inside this class the plain name finds this method and
        // hides the namespace function that opens the channel.
        return sim::OpenChannel(m_device, name, events, channel);
    }
    HRESULT STDMETHODCALLTYPE GetEntry(IDeviceEntry** entry) override
    {
        HRESULT hr = World::Get().Fault("IManagedDevice::GetEntry");
        if (FAILED(hr))
            return hr;
        if (!entry)
            return E_POINTER;
        *entry = Make<Entry>(m_device);
        return *entry ? S_OK : E_OUTOFMEMORY;
    }
    // The reserved methods are part of the interface and must be overridden for the class to be
    // instantiable. They answer E_NOTIMPL without asking for an injected fault.
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBypass(VARIANT_BOOL on) override
    {
        HRESULT hr = World::Get().Fault("IDeviceBypass::SetBypass");
        if (FAILED(hr))
            return hr;
        std::lock_guard<std::recursive_mutex> hold(World::Get().lock);
        // Any non-zero VARIANT_BOOL counts as on, not just VARIANT_TRUE (-1). The flag is kept in
        // the shared state, so it outlasts this wrapper and applies to every other wrapper of the
        // device.
        m_device->bypass = on != VARIANT_FALSE;
        return S_OK;
    }

private:
    std::shared_ptr<DeviceState> m_device;
};

class Devices : public IDevices, public ComBase
{
public:
    // The snapshot is taken once, at creation. To see newly attached devices a client has to fetch
    // a new collection from the manager.
    Devices() : m_devices(Snapshot()) {}
    void* Find(REFIID iid) override
    {
        return iid == IID_IUnknown || iid == IID_IDevices ? static_cast<IDevices*>(this) : nullptr;
    }
    SIM_IUNKNOWN()
    HRESULT STDMETHODCALLTYPE get_Count(long* count) override
    {
        HRESULT hr = World::Get().Fault("IDevices::get_Count");
        if (FAILED(hr))
            return hr;
        if (!count)
            return E_POINTER;
        *count = (long)m_devices.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Item(long index, IDevice** device) override
    {
        HRESULT hr = World::Get().Fault("IDevices::get_Item");
        if (FAILED(hr))
            return hr;
        if (!device)
            return E_POINTER;
        *device = nullptr;
        // Indexes start at zero: with three devices, 0 to 2 are valid and 3 or -1 gives
        // E_INVALIDARG with *device null.
        if (index < 0 || (size_t)index >= m_devices.size())
            return E_INVALIDARG;
        // A new wrapper is made for each call, so asking twice for index 0 gives two objects over
        // one state, each with its own reference for the client to release.
        Device* d = Make<Device>(m_devices[index]);
        if (!d)
            return E_OUTOFMEMORY;
        *device = d;
        return S_OK;
    }

private:
    std::vector<std::shared_ptr<DeviceState>> m_devices;
};

// The dispatch-style counterpart of Devices: it takes its own snapshot in the same way, but hands
// out entries instead of devices and gives its count through a named number.
class DeviceList : public IDeviceList, public ComBase
{
public:
    DeviceList() : m_devices(Snapshot()) {}
    void* Find(REFIID iid) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IDeviceList)
            return static_cast<IDeviceList*>(this);
        return nullptr;
    }
    SIM_IUNKNOWN()
    SIM_NO_DISPATCH()
    HRESULT STDMETHODCALLTYPE GetNumber(BSTR name, long* value) override
    {
        HRESULT hr = World::Get().Fault("IDeviceList::GetNumber");
        if (FAILED(hr))
            return hr;
        if (!value)
            return E_POINTER;
        // The list has this one number; values of a single device are read from the entries that
        // GetItem returns.
        if (!Named(name, L"NumDevices"))
            return E_INVALIDARG;
        *value = (long)m_devices.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetItem(long index, IDeviceEntry** entry) override
    {
        HRESULT hr = World::Get().Fault("IDeviceList::GetItem");
        if (FAILED(hr))
            return hr;
        if (!entry)
            return E_POINTER;
        *entry = nullptr;
        // Same zero-based range as Devices::get_Item, checked against this list's own snapshot.
        if (index < 0 || (size_t)index >= m_devices.size())
            return E_INVALIDARG;
        *entry = Make<Entry>(m_devices[index]);
        return *entry ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::vector<std::shared_ptr<DeviceState>> m_devices;
};

// Port numbers in "COMPORTS" and "LINKS::COMPORT<n>::<name>" numbers.
bool PortNumberName(BSTR name, long* port, std::wstring* field)
{
    // Splits a name such as "LINKS::COMPORT3::SPEED" into port 3 and field "SPEED". It checks the
    // form only; whether the port and the field exist is for the caller to decide.
    const wchar_t prefix[] = L"LINKS::COMPORT";
    if (!name || _wcsnicmp(name, prefix, wcslen(prefix)) != 0)
        return false;
    wchar_t* end = nullptr;
    *port = wcstol(name + wcslen(prefix), &end, 10);
    // wcstol stops at the first character that is not part of the number, which must begin the
    // second "::". "LINKS::COMPORT3" alone is refused, though *port has been written by then, so
    // callers must not use it after false.
    if (!end || wcsncmp(end, L"::", 2) != 0)
        return false;
    *field = end + 2;
    return true;
}

// Has no state of its own and takes no snapshot: each call reads the world as it is then, so a
// client can keep one object and still see port changes.
class Configuration : public IManagerConfiguration, public ComBase
{
public:
    void* Find(REFIID iid) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IManagerConfiguration)
            return static_cast<IManagerConfiguration*>(this);
        return nullptr;
    }
    SIM_IUNKNOWN()
    SIM_NO_DISPATCH()
    HRESULT STDMETHODCALLTYPE GetNumber(BSTR name, long* value) override
    {
        HRESULT hr = World::Get().Fault("IManagerConfiguration::GetNumber");
        if (FAILED(hr))
            return hr;
        if (!value)
            return E_POINTER;
        World& world = World::Get();
        // One lock covers both the check that the port exists and the reads below, so another
        // thread cannot remove the port in between.
        std::lock_guard<std::recursive_mutex> hold(world.lock);
        if (Named(name, L"SUPPORTUSB")) {
            *value = world.supportsUsb ? 1 : 0;
            return S_OK;
        }
        long port = 0;
        std::wstring field;
        // The count test must come before the indexing below, because operator[] would add a port
        // for an unknown number and a mere query would change the configuration.
        if (!PortNumberName(name, &port, &field) || !world.ports.count(port))
            return E_INVALIDARG;
        const PortState& p = world.ports[port];
        // Field names ignore case, like the names compared by Named. The two flags are given as 1
        // or 0, and an unknown field is E_INVALIDARG even when the port exists.
        if (_wcsicmp(field.c_str(), L"SPEED") == 0)
            *value = p.speed;
        else if (_wcsicmp(field.c_str(), L"ENABLED") == 0)
            *value = p.enabled ? 1 : 0;
        else if (_wcsicmp(field.c_str(), L"USBTOSERIAL") == 0)
            *value = p.usbToSerial ? 1 : 0;
        else
            return E_INVALIDARG;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetText(BSTR name, BSTR* value) override
    {
        HRESULT hr = World::Get().Fault("IManagerConfiguration::GetText");
        if (FAILED(hr))
            return hr;
        if (!value)
            return E_POINTER;
        *value = nullptr;
        if (!Named(name, L"COMPORTS"))
            return E_INVALIDARG;
        World& world = World::Get();
        std::wstring text;
        {
            std::lock_guard<std::recursive_mutex> hold(world.lock);
            // Each number is followed by a semicolon, the last one included: ports 1 and 3 give
            // "1;3;".
            for (const auto& p : world.ports)
                text += std::to_wstring(p.first) + L";";
        }
        *value = SysAllocString(text.c_str());
        return *value ? S_OK : E_OUTOFMEMORY;
    }
};

class Manager;

// Sinks are registered under the owning manager, not under this object, so a client may release
// the point after Advise and later unadvise through another point of the same manager. The point
// holds a reference to its container, while the manager keeps none to the point, so there is no
// reference cycle.
class ConnectionPoint : public IConnectionPoint, public ComBase
{
public:
    ConnectionPoint(IConnectionPointContainer* container, void* owner) : m_container(container), m_owner(owner)
    {
        m_container->AddRef();
    }
    // This may be the manager's last reference, in which case its destructor runs here and removes
    // its sinks.
    ~ConnectionPoint() override { m_container->Release(); }
    void* Find(REFIID iid) override
    {
        return iid == IID_IUnknown || iid == IID_IConnectionPoint ? static_cast<IConnectionPoint*>(this) : nullptr;
    }
    SIM_IUNKNOWN()
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override
    {
        if (!iid)
            return E_POINTER;
        *iid = DIID__IVMODeviceManagerEvents;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override
    {
        if (!container)
            return E_POINTER;
        *container = m_container;
        m_container->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override
    {
        HRESULT hr = World::Get().Fault("IConnectionPoint::Advise");
        if (FAILED(hr))
            return hr;
        if (!sink || !cookie)
            return E_POINTER;
        IDispatch* dispatch = nullptr;
        // A sink may know the event interface by its own id or only as IDispatch. Event
        // dispinterfaces use IDispatch's layout, so either answer fits the same pointer; the
        // second query runs only if the first fails.
        if (FAILED(sink->QueryInterface(DIID__IVMODeviceManagerEvents, reinterpret_cast<void**>(&dispatch))) &&
            FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
            return CONNECT_E_CANNOTCONNECT;
        // The true marks a dispatch sink; Manager::Advise passes false for sinks with the custom
        // interface. Unadvise has to pass the same flag along with the cookie.
        hr = World::Get().AddSink(m_owner, true, dispatch, cookie);
        // Gives back the reference taken by QueryInterface above, whether or not the sink was
        // added.
        dispatch->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override { return World::Get().RemoveSink(m_owner, true, cookie); }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

private:
    IConnectionPointContainer* m_container;
    void* m_owner;
};

class Manager : public IDeviceManager, public IDeviceManagerEx2, public IComPortConfiguration,
                public IConnectionPointContainer, public ComBase
{
public:
    // Removes sinks the client never unadvised, since this address is their owner key and may be
    // reused by a later manager. Connection points hold references to the manager, so none of them
    // is left when this runs.
    ~Manager() override { World::Get().RemoveSinksOf(this); }
    void* Find(REFIID iid) override
    {
        if (iid == IID_IUnknown || iid == IID_IDeviceManager)
            return static_cast<IDeviceManager*>(this);
        // IDispatch and both extended interfaces share one face. IID_IUnknown stays with the
        // IDeviceManager face above, so the identity is the same whichever interface the client
        // starts from.
        if (iid == IID_IDispatch || iid == IID_IDeviceManagerEx || iid == IID_IDeviceManagerEx2)
            return static_cast<IDeviceManagerEx2*>(this);
        if (iid == IID_IComPortConfiguration)
            return static_cast<IComPortConfiguration*>(this);
        if (iid == IID_IConnectionPointContainer)
            return static_cast<IConnectionPointContainer*>(this);
        return nullptr;
    }
    SIM_IUNKNOWN()
    SIM_NO_DISPATCH()

    // IDeviceManager
    HRESULT STDMETHODCALLTYPE get_Devices(IDevices** devices) override
    {
        HRESULT hr = World::Get().Fault("IDeviceManager::get_Devices");
        if (FAILED(hr))
            return hr;
        if (!devices)
            return E_POINTER;
        *devices = Make<Devices>();
        return *devices ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE Advise(IDeviceManagerEvents* sink, DWORD* cookie) override
    {
        HRESULT hr = World::Get().Fault("IDeviceManager::Advise");
        if (FAILED(hr))
            return hr;
        return World::Get().AddSink(this, false, sink, cookie);
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override { return World::Get().RemoveSink(this, false, cookie); }

    // IDeviceManagerEx
    HRESULT STDMETHODCALLTYPE GetDevice(long handle, IManagedDevice** device) override
    {
        HRESULT hr = World::Get().Fault("IDeviceManagerEx::GetDevice");
        if (FAILED(hr))
            return hr;
        if (!device)
            return E_POINTER;
        *device = nullptr;
        std::shared_ptr<DeviceState> state = World::Get().Find(handle);
        // A handle that is not found gives E_INVALIDARG, with *device already null.
        if (!state)
            return E_INVALIDARG;
        Device* d = Make<Device>(state);
        if (!d)
            return E_OUTOFMEMORY;
        *device = d;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnablePort(long port, VARIANT_BOOL on, long speed) override
    {
        HRESULT hr = World::Get().Fault("IDeviceManagerEx::EnablePort");
        if (FAILED(hr))
            return hr;
        World& world = World::Get();
        std::lock_guard<std::recursive_mutex> hold(world.lock);
        // Uses find, not operator[], so only an existing port can be switched here; ConfigurePort
        // is the call that adds one.
        auto it = world.ports.find(port);
        if (it == world.ports.end())
            return E_INVALIDARG;
        it->second.enabled = on != VARIANT_FALSE;
        // Switching off ignores the speed argument and keeps the stored one: a port at 115200 that
        // is switched off with speed 0 still reports 115200.
        if (on != VARIANT_FALSE)
            it->second.speed = speed;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevices(IDeviceList** list) override
    {
        HRESULT hr = World::Get().Fault("IDeviceManagerEx::GetDevices");
        if (FAILED(hr))
            return hr;
        if (!list)
            return E_POINTER;
        *list = Make<DeviceList>();
        return *list ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetConfiguration(IManagerConfiguration** configuration) override
    {
        HRESULT hr = World::Get().Fault("IDeviceManagerEx::GetConfiguration");
        if (FAILED(hr))
            return hr;
        if (!configuration)
            return E_POINTER;
        *configuration = Make<Configuration>();
        return *configuration ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE SetOption(long id, VARIANT value) override
    {
        HRESULT hr = World::Get().Fault("IDeviceManagerEx::SetOption");
        if (FAILED(hr))
            return hr;
        World& world = World::Get();
        std::lock_guard<std::recursive_mutex> hold(world.lock);
        VARIANT& stored = world.options[id];
        // Releases the string or interface of an earlier value before the new one is copied in.
        // The world keeps its own copy, so the option outlasts both the caller's VARIANT and this
        // manager.
        VariantClear(&stored);
        return VariantCopy(&stored, &value);
    }
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved14() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevicesEx(long flags, IDeviceList** list) override
    {
        HRESULT hr = World::Get().Fault("IDeviceManagerEx2::GetDevicesEx");
        if (FAILED(hr))
            return hr;
        if (flags != 0)
            return E_INVALIDARG;
        // GetDevices checks the list pointer and also asks for its own fault, so a failure set for
        // either operation name makes this call fail.
        return GetDevices(list);
    }

    // IComPortConfiguration: the port's switch, speed and USB-to-serial mark.
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConfigurePort(long port, VARIANT_BOOL enabled, long speed, VARIANT_BOOL usbToSerial) override
    {
        HRESULT hr = World::Get().Fault("IComPortConfiguration::ConfigurePort");
        if (FAILED(hr))
            return hr;
        if (port <= 0)
            return E_INVALIDARG;
        World& world = World::Get();
        std::lock_guard<std::recursive_mutex> hold(world.lock);
        // Adds the port if it is not there yet: configuring port 5 makes "5;" appear in
        // "COMPORTS". Unlike EnablePort, the speed is stored even when the port is switched off.
        PortState& p = world.ports[port];
        p.enabled = enabled != VARIANT_FALSE;
        p.speed = speed;
        p.usbToSerial = usbToSerial != VARIANT_FALSE;
        return S_OK;
    }

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    // Makes a new point for each call. The owner is passed as the plain Manager pointer, because
    // the destructor removes sinks by that same address; the address of one of the interface faces
    // could differ and would not match.
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        if (!point)
            return E_POINTER;
        *point = nullptr;
        if (iid != DIID__IVMODeviceManagerEvents)
            return CONNECT_E_NOCONNECTION;
        *point = Make<ConnectionPoint>(static_cast<IConnectionPointContainer*>(this), this);
        return *point ? S_OK : E_OUTOFMEMORY;
    }
};

// Does not use ComBase: there is one static instance that must never be deleted, so it has no
// reference count of its own and is not among the live objects.
class ClassFactory : public IClassFactory
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is static: its references only keep the module loaded.
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&g_serverLocks); }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)InterlockedDecrement(&g_serverLocks); }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        HRESULT hr = World::Get().Fault("CreateInstance");
        if (FAILED(hr))
            return hr;
        Manager* manager = Make<Manager>();
        if (!manager)
            return E_OUTOFMEMORY;
        // Make leaves one reference and a successful query adds a second, so the Release below
        // leaves the client with exactly one. If the interface is unknown, that Release destroys
        // the manager and *out stays null.
        hr = manager->QueryInterface(iid, out);
        manager->Release();
        return hr;
    }
    // Shares its counter with the factory's own references, so each lock needs a matching unlock
    // or the count never returns to zero.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock)
            InterlockedIncrement(&g_serverLocks);
        else
            InterlockedDecrement(&g_serverLocks);
        return S_OK;
    }
};

ClassFactory g_factory;

} // namespace

// Returns the object with one reference, which the caller must release, or null when it can't be
// made. The cast through IDevice is needed because Device has several IUnknown bases, and it gives
// the same identity pointer as Find.
IUnknown* NewDeviceObject(const std::shared_ptr<DeviceState>& device)
{
    Device* d = Make<Device>(device);
    return d ? static_cast<IDevice*>(d) : nullptr;
}

// Any class id but the manager's is refused with *out null. On success the reference handed out is
// counted in g_serverLocks until the client releases the factory.
HRESULT GetFactory(REFCLSID clsid, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_VMODeviceManager)
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

} // namespace sim
