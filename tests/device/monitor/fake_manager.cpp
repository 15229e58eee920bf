/*
 * Plays the device manager's COM server inside the test process, with every answer taken from a
 * State that the test fills in. Registration publishes a class factory; a client that creates the
 * class gets a Manager and, through it, lists, entries, managed devices and the configuration. All
 * of them hold a plain pointer to the same State, so it must outlive them. Calls worth checking
 * are recorded in the State, and results preset there make chosen calls fail. Advise puts the
 * client's event sink into the State, where Fire finds it to send an event.
 */
#include "device/monitor/fake_manager.h"

#include <ocidl.h>
#include <olectl.h>

namespace fake {

// Number of COM objects alive, raised and lowered by the Object constructor and destructor. Back
// at its earlier value, it shows that the client released everything it was given. The factory is
// not an Object and is not counted.
LONG g_live = 0;

namespace {

// The comparison is exact, letter case included. A null name, which is how COM may pass an empty
// BSTR, matches nothing instead of reaching wcscmp.
bool Named(BSTR name, const wchar_t* expected)
{
    return name && wcscmp(name, expected) == 0;
}

// Counting, identity and the free-threaded marshaler (so the objects pass through the
// global interface table).
class Object
{
public:
    // The count starts at 1 and that reference belongs to whoever created the object. Methods that
    // return a new object through an out parameter therefore hand it over without another AddRef.
    Object() : m_refs(1), m_ftm(nullptr) { InterlockedIncrement(&g_live); }
    // Virtual because Unref deletes through an Object pointer, and the derived class must be
    // destroyed as well.
    virtual ~Object()
    {
        if (m_ftm)
            m_ftm->Release();
        InterlockedDecrement(&g_live);
    }
    // Returns the pointer for an interface, or null if it is not offered, without counting a
    // reference. Overrides must cast to the exact interface first: with several base classes each
    // interface sits at its own address, and a void pointer can no longer be adjusted.
    virtual void* Find(REFIID iid) = 0;
    HRESULT Query(REFIID iid, void** out)
    {
        if (!out)
            return E_POINTER;
        *out = Find(iid);
        if (*out) {
            // The reference the caller receives is added here, once, for each interface that Find
            // knows.
            InterlockedIncrement(&m_refs);
            return S_OK;
        }
        if (iid == IID_IMarshal) {
            // The marshaler is made on the first request and kept. It is aggregated with this
            // object as its outer one, so m_ftm is the marshaler's own inner IUnknown and is
            // released in the destructor.
            if (!m_ftm && FAILED(CoCreateFreeThreadedMarshaler(static_cast<IUnknown*>(Find(IID_IUnknown)), &m_ftm)))
                return E_NOINTERFACE;
            // The IMarshal pointer from an aggregated marshaler forwards its counting to the outer
            // object, so the caller's reference keeps this object alive and needs no extra Ref.
            return m_ftm->QueryInterface(iid, out);
        }
        return E_NOINTERFACE;
    }
    ULONG Ref() { return (ULONG)InterlockedIncrement(&m_refs); }
    ULONG Unref()
    {
        // The result is kept in a local because the member no longer exists after the delete.
        LONG left = InterlockedDecrement(&m_refs);
        if (left == 0)
            delete this;
        return (ULONG)left;
    }

private:
    LONG m_refs;
    IUnknown* m_ftm;
};

// Each concrete class needs its own overrides because Object is not itself an IUnknown. One set
// serves all the interface bases of a class, so they share a single count.
#define FAKE_IUNKNOWN()                                                                          \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Query(iid, out); } \
    ULONG STDMETHODCALLTYPE AddRef() override { return Ref(); }                                  \
    ULONG STDMETHODCALLTYPE Release() override { return Unref(); }
// Late-bound calls are all turned down; clients have to use the typed methods of each interface.
#define FAKE_IDISPATCH()                                                                         \
    FAKE_IUNKNOWN()                                                                              \
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }             \
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; } \
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; } \
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override \
    {                                                                                            \
        return E_NOTIMPL;                                                                        \
    }

// Refers to a device by its index and copies nothing, so a change the test makes to the State
// shows through entries already handed out. The index must stay valid while the entry is in use.
class Entry : public IDeviceEntry, public Object
{
public:
    Entry(State* state, size_t index) : m_state(state), m_index(index) {}
    void* Find(REFIID iid) override
    {
        return iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IDeviceEntry ? static_cast<IDeviceEntry*>(this)
                                                                                        : nullptr;
    }
    FAKE_IDISPATCH()
    HRESULT STDMETHODCALLTYPE GetNumber(BSTR name, long* value) override
    {
        const Device& d = m_state->devices[m_index];
        // A null name is treated like an unknown one: both end at the invalid argument result,
        // with *value not written.
        auto it = name ? d.numbers.find(name) : d.numbers.end();
        if (it == d.numbers.end())
            return E_INVALIDARG;
        *value = it->second;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetText(BSTR name, BSTR* value) override
    {
        *value = nullptr;
        const Device& d = m_state->devices[m_index];
        // GUID is the only text an entry has, and hasGuid decides whether the device reports one.
        // The string is newly allocated and the caller has to free it.
        if (!Named(name, L"GUID") || !d.hasGuid)
            return E_INVALIDARG;
        *value = SysAllocString(d.guid.c_str());
        return S_OK;
    }

private:
    State* m_state;
    size_t m_index;
};

class ManagedDevice : public IManagedDevice, public IDeviceBypass, public Object
{
public:
    ManagedDevice(State* state, size_t index) : m_state(state), m_index(index) {}
    void* Find(REFIID iid) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IManagedDevice)
            return static_cast<IManagedDevice*>(this);
        // The bypass interface is offered per device, so a test can include devices that do not
        // support it.
        if (iid == IID_IDeviceBypass && m_state->devices[m_index].answersBypass)
            return static_cast<IDeviceBypass*>(this);
        return nullptr;
    }
    FAKE_IDISPATCH()
    HRESULT STDMETHODCALLTYPE GetEntry(IDeviceEntry** entry) override
    {
        *entry = new Entry(m_state, m_index);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBypass(VARIANT_BOOL on) override
    {
        Device& d = m_state->devices[m_index];
        // Counts each call, repeated ones included, while the next line keeps only the latest
        // setting.
        ++d.bypassCalls;
        // Only VARIANT_TRUE, which is -1, counts as on. A caller passing 1 would be recorded as
        // off.
        d.bypass = on == VARIANT_TRUE;
        return S_OK;
    }

private:
    State* m_state;
    size_t m_index;
};

class List : public IDeviceList, public Object
{
public:
    explicit List(State* state) : m_state(state) {}
    void* Find(REFIID iid) override
    {
        return iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IDeviceList ? static_cast<IDeviceList*>(this)
                                                                                       : nullptr;
    }
    FAKE_IDISPATCH()
    HRESULT STDMETHODCALLTYPE GetNumber(BSTR name, long* value) override
    {
        if (!Named(name, L"NumDevices"))
            return E_INVALIDARG;
        // Only failure codes take effect. A preset success code is ignored and the number is
        // returned with S_OK.
        if (FAILED(m_state->numDevicesResult))
            return m_state->numDevicesResult;
        *value = (long)m_state->devices.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetItem(long index, IDeviceEntry** entry) override
    {
        *entry = nullptr;
        // List indexes start at 0. The bounds are tested before the device is looked at. A device
        // whose entryAvailable is false is still counted in NumDevices but cannot be fetched,
        // which lets a test put a gap in the list.
        if (index < 0 || (size_t)index >= m_state->devices.size() || !m_state->devices[index].entryAvailable)
            return E_INVALIDARG;
        *entry = new Entry(m_state, (size_t)index);
        return S_OK;
    }

private:
    State* m_state;
};

// Answers from the State's table of numbers and its one text, COMPORTS. Names that are null or
// missing give an invalid argument, as they do for entries.
class Configuration : public IManagerConfiguration, public Object
{
public:
    explicit Configuration(State* state) : m_state(state) {}
    void* Find(REFIID iid) override
    {
        return iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IManagerConfiguration
                   ? static_cast<IManagerConfiguration*>(this)
                   : nullptr;
    }
    FAKE_IDISPATCH()
    HRESULT STDMETHODCALLTYPE GetNumber(BSTR name, long* value) override
    {
        auto it = name ? m_state->configNumbers.find(name) : m_state->configNumbers.end();
        if (it == m_state->configNumbers.end())
            return E_INVALIDARG;
        *value = it->second;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetText(BSTR name, BSTR* value) override
    {
        *value = nullptr;
        if (!Named(name, L"COMPORTS") || !m_state->hasComPorts)
            return E_INVALIDARG;
        *value = SysAllocString(m_state->comPorts.c_str());
        return S_OK;
    }

private:
    State* m_state;
};

// One object serves as manager, port configuration, connection point container and connection
// point, all under a single reference count.
class Manager : public IDeviceManagerEx2, public IComPortConfiguration, public IConnectionPointContainer,
                public IConnectionPoint, public Object
{
public:
    explicit Manager(State* state) : m_state(state) {}
    void* Find(REFIID iid) override
    {
        // Several bases lead to IUnknown, so a direct cast would be ambiguous. Going through
        // IDeviceManagerEx each time also gives the same IUnknown pointer on every query, which
        // COM uses to tell whether two pointers mean one object.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IDeviceManagerEx)
            return static_cast<IDeviceManagerEx*>(this);
        // This interface and the port configuration below can be switched off, so a test can see
        // how a client manages with a manager that lacks them.
        if (iid == IID_IDeviceManagerEx2 && m_state->offersEx2)
            return static_cast<IDeviceManagerEx2*>(this);
        if (iid == IID_IComPortConfiguration && m_state->offersComPortConfiguration)
            return static_cast<IComPortConfiguration*>(this);
        if (iid == IID_IConnectionPointContainer)
            return static_cast<IConnectionPointContainer*>(this);
        return nullptr;
    }
    FAKE_IUNKNOWN()
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE GetDevice(long handle, IManagedDevice** device) override
    {
        *device = nullptr;
        if (FAILED(m_state->getDeviceResult))
            return m_state->getDeviceResult;
        // Handles start at 1, unlike the indexes of GetItem: handle 1 is devices[0], and with two
        // devices 3 is refused.
        if (handle < 1 || (size_t)handle > m_state->devices.size())
            return E_INVALIDARG;
        *device = new ManagedDevice(m_state, (size_t)handle - 1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnablePort(long port, VARIANT_BOOL on, long speed) override
    {
        // Recorded before the result is looked up, so calls that are made to fail are seen by the
        // test too.
        m_state->portCalls.push_back(PortCall{port, on, speed});
        auto it = m_state->enablePortResults.find(port);
        // A port without a preset result succeeds.
        return it == m_state->enablePortResults.end() ? S_OK : it->second;
    }
    HRESULT STDMETHODCALLTYPE GetDevices(IDeviceList** list) override
    {
        // Counts attempts, so a call that is then made to fail is included.
        ++m_state->getDevicesCalls;
        *list = nullptr;
        if (FAILED(m_state->getDevicesResult))
            return m_state->getDevicesResult;
        *list = new List(m_state);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConfiguration(IManagerConfiguration** configuration) override
    {
        *configuration = nullptr;
        if (FAILED(m_state->getConfigurationResult))
            return m_state->getConfigurationResult;
        *configuration = new Configuration(m_state);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetOption(long id, VARIANT value) override
    {
        m_state->options.push_back(std::make_pair(id, value));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved14() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevicesEx(long flags, IDeviceList** list) override
    {
        // The flags are only noted and do not filter the list. The preset failure is the one
        // GetDevices uses, so both calls fail together.
        m_state->getDevicesExFlags.push_back(flags);
        *list = nullptr;
        if (FAILED(m_state->getDevicesResult))
            return m_state->getDevicesResult;
        *list = new List(m_state);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConfigurePort(long a, VARIANT_BOOL b, long c, VARIANT_BOOL d) override
    {
        // The two booleans are widened to long, so VARIANT_TRUE is recorded as -1 and not as 1.
        m_state->configurePortCalls.push_back({a, (long)b, c, (long)d});
        return m_state->configurePortResult;
    }

    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        *point = nullptr;
        // The manager's event interface is the only one with a connection point.
        if (iid != DIID__IVMODeviceManagerEvents)
            return CONNECT_E_NOCONNECTION;
        *point = static_cast<IConnectionPoint*>(this);
        // This pointer is handed out without passing through Query, so its reference has to be
        // added by hand.
        AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override
    {
        *iid = DIID__IVMODeviceManagerEvents;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override
    {
        *container = this;
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override
    {
        // Refused attempts count as well.
        ++m_state->advises;
        if (FAILED(m_state->adviseResult))
            return m_state->adviseResult;
        // The State has room for one sink, so a second client is turned away until the first has
        // called Unadvise.
        if (m_state->sink)
            return CONNECT_E_ADVISELIMIT;
        IDispatch* dispatch = nullptr;
        if (FAILED(sink->QueryInterface(DIID__IVMODeviceManagerEvents, reinterpret_cast<void**>(&dispatch))))
            return CONNECT_E_CANNOTCONNECT;
        // The reference gained from QueryInterface passes to the State and is held until Unadvise.
        // Events are sent through IDispatch, which is the whole vtable of a dispatch-only
        // interface.
        m_state->sink = dispatch;
        *cookie = m_state->cookie = 0x5A;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override
    {
        ++m_state->unadvises;
        // A wrong cookie leaves the connection in place. The cookie given out by Advise is fixed,
        // so connections made one after the other share it.
        if (!m_state->sink || cookie != m_state->cookie)
            return CONNECT_E_NOCONNECTION;
        m_state->sink->Release();
        m_state->sink = nullptr;
        m_state->cookie = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

private:
    State* m_state;
};

// Lives exactly as long as the Registration that made it, so AddRef and Release keep no count and
// QueryInterface adds no reference.
class Factory final : public IClassFactory
{
public:
    explicit Factory(State* state) : m_state(state) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        *out = nullptr;
        // The objects keep their own count and know no outer object, so they cannot be aggregated.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        if (FAILED(m_state->createResult))
            return m_state->createResult;
        // Counts managers really built, even if the interface asked for next turns out to be
        // missing; a preset creation failure is not counted.
        ++m_state->created;
        Manager* manager = new Manager(m_state);
        HRESULT hr = manager->QueryInterface(iid, out);
        // Gives up the creation reference. If the query succeeded the client now holds the only
        // one; if it failed, the manager is destroyed here.
        manager->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    State* m_state;
};

// The ProgID must lead to the class; the simulated server registers the same pair.
HRESULT RegisterProgId()
{
    wchar_t clsid[64];
    // A GUID in text form takes 38 characters and a terminator, so 64 is ample.
    StringFromGUID2(CLSID_VMODeviceManager, clsid, 64);
    HKEY key = nullptr;
    // Writing below HKEY_LOCAL_MACHINE normally needs administrator rights. A refusal comes back
    // as the result and ends up in m_result.
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" VMO_DEVICEMANAGER_PROGID L"\\CLSID", 0,
                              nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
        // The null name sets the key's default value, where COM looks for the class identifier.
        // The size is in bytes and includes the terminator: 39 characters make 78.
        rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                            (DWORD)((wcslen(clsid) + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    return HRESULT_FROM_WIN32(rc);
}

} // namespace

Registration::Registration(State* state) : m_cookie(0), m_factory(new Factory(state))
{
    m_result = RegisterProgId();
    // The factory is registered only if the ProgID could be written. Otherwise the cookie stays 0
    // and the destructor has nothing to revoke. REGCLS_MULTIPLEUSE lets one registration serve any
    // number of creations.
    if (SUCCEEDED(m_result))
        m_result = CoRegisterClassObject(CLSID_VMODeviceManager, m_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                         &m_cookie);
}

Registration::~Registration()
{
    // Revoking comes first because COM still holds the factory pointer until then, and that
    // pointer does not keep the factory alive.
    if (m_cookie)
        CoRevokeClassObject(m_cookie);
    // The cast restores the concrete type for the delete, as COM interfaces have no virtual
    // destructor.
    delete static_cast<Factory*>(m_factory);
}

// Sends one event to the connected sink with a single long as its argument. The call is direct, so
// the sink's handler has finished when this returns, and its result is passed back to the test.
HRESULT Fire(State& state, DISPID id, long argument)
{
    if (!state.sink)
        return CONNECT_E_NOCONNECTION;
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = argument;
    // One positional argument and no named ones.
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = state.sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                                    nullptr);
    // A sink may have stored a string or an object in the result, which would leak if it were not
    // cleared.
    VariantClear(&result);
    return hr;
}

} // namespace fake
