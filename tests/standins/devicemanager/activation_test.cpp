// Activation of the simulated device manager, its objects across apartments, and the
// device and configuration faces the device monitor and Trovana read.
#include <thread>

#include "SimTestSupport.h"

using namespace simtest;

namespace {

// Holds one COM reference and releases it at scope end, so a failed ASSERT that returns early
// still gives the interface back. Copying is not blocked, and two copies would release the same
// reference twice, so pass p instead.
template <class T>
struct Ptr
{
    T* p = nullptr;
    ~Ptr() { if (p) p->Release(); }
    // Hands out the raw slot for an out parameter without releasing what it holds. Use it on an
    // empty Ptr; a second use would overwrite the first pointer and leak its reference.
    T** operator&() { return &p; }
    T* operator->() { return p; }
};

std::wstring RegText(const wchar_t* key, const wchar_t* name)
{
    wchar_t value[MAX_PATH] = {};
    // The size goes in as bytes, not characters: 260 wide characters make 520.
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return L"<none>";
    return value;
}

// Reads a named number from an entry and frees the name itself. A failed call gives -1, so a
// stored -1 could not be told from a failure; none of the numbers expected below is -1.
long Number(IDeviceEntry* entry, const wchar_t* name)
{
    BSTR n = SysAllocString(name);
    long value = -1;
    HRESULT hr = entry->GetNumber(n, &value);
    SysFreeString(n);
    return SUCCEEDED(hr) ? value : -1;
}

} // namespace

// Walks both ways to the class, by its CLSID and through the ProgID, then asks the resulting
// objects for their other interfaces, and last makes one activation fail on demand.
TEST_F(SimTest, ActivatesByClsidAndByProgId)
{
    // "Both" lets COM create the object directly in the caller's apartment, STA or MTA, without a
    // proxy.
    EXPECT_EQ(L"Both", RegText(L"Software\\Classes\\CLSID\\{BA3D0120-E617-4F66-ADCA-585CC2FB86DB}\\InprocServer32",
                               L"ThreadingModel"));
    Ptr<IDeviceManager> byClsid;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_VMODeviceManager, nullptr, CLSCTX_ALL, IID_IDeviceManager,
                                     reinterpret_cast<void**>(&byClsid)));
    CLSID clsid;
    ASSERT_EQ(S_OK, CLSIDFromProgID(VMO_DEVICEMANAGER_PROGID, &clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_VMODeviceManager, clsid));
    Ptr<IDeviceManagerEx> byProgId;
    ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                                     IID_IDeviceManagerEx, reinterpret_cast<void**>(&byProgId)));
    // One object answers every face of the manager.
    Ptr<IDeviceManagerEx2> ex2;
    Ptr<IComPortConfiguration> ports;
    Ptr<IConnectionPointContainer> points;
    EXPECT_EQ(S_OK, byClsid->QueryInterface(IID_IDeviceManagerEx2, reinterpret_cast<void**>(&ex2)));
    EXPECT_EQ(S_OK, byProgId->QueryInterface(IID_IComPortConfiguration, reinterpret_cast<void**>(&ports)));
    EXPECT_EQ(S_OK, byProgId->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points)));

    // A count of 1 spends itself on the next activation. It is set after the two successful ones,
    // so they are not touched by it.
    sim->SetComFailure("CreateInstance", E_ACCESSDENIED, 1);
    IDeviceManager* refused = nullptr;
    EXPECT_EQ(E_ACCESSDENIED, CoCreateInstance(CLSID_VMODeviceManager, nullptr, CLSCTX_ALL, IID_IDeviceManager,
                                               reinterpret_cast<void**>(&refused)));
}

// The manager and a channel registered in the global interface table on an MTA thread
// work from an STA thread, and a manager registered on the STA works from the MTA.
TEST_F(SimTest, GlobalInterfaceTableBetweenApartments)
{
    // The table is process-wide: a cookie registered on one thread can be turned into a usable
    // pointer on another.
    Ptr<IGlobalInterfaceTable> git;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git)));
    Ptr<IDeviceManager> manager;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_VMODeviceManager, nullptr, CLSCTX_ALL, IID_IDeviceManager,
                                     reinterpret_cast<void**>(&manager)));
    RawLink link;
    ASSERT_EQ(S_OK, link.Open());
    DWORD managerCookie = 0, channelCookie = 0;
    // The table takes a reference of its own for each registration, held until the cookie is
    // revoked at the end of the test.
    ASSERT_EQ(S_OK, git->RegisterInterfaceInGlobal(manager.p, IID_IDeviceManager, &managerCookie));
    ASSERT_EQ(S_OK, git->RegisterInterfaceInGlobal(link.channel(), IID_IChannel, &channelCookie));

    // These start at values no successful run leaves behind. If a step on the STA thread is
    // skipped because an earlier call failed, the checks after the join fail instead of passing by
    // luck.
    long count = -1;
    HRESULT written = E_FAIL;
    DWORD staCookie = 0;
    std::thread sta([&]() {
        // The thread needs its own apartment before it touches COM, and it must release the
        // pointers it fetched before CoUninitialize ends that apartment.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        IDeviceManager* m = nullptr;
        if (SUCCEEDED(git->GetInterfaceFromGlobal(managerCookie, IID_IDeviceManager, reinterpret_cast<void**>(&m)))) {
            IDevices* devices = nullptr;
            if (SUCCEEDED(m->get_Devices(&devices))) {
                devices->get_Count(&count);
                devices->Release();
            }
            m->Release();
        }
        IChannel* c = nullptr;
        // The channel was opened on the main thread, yet it is written to here. The answer is then
        // read on the main thread through the same link.
        if (SUCCEEDED(git->GetInterfaceFromGlobal(channelCookie, IID_IChannel, reinterpret_cast<void**>(&c)))) {
            std::string request = "LIST / DFTP/1.0\r\n\r\n";
            written = c->WritePacket(reinterpret_cast<const BYTE*>(request.data()), (ULONG)request.size());
            c->Release();
        }
        IDeviceManager* own = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_VMODeviceManager, nullptr, CLSCTX_ALL, IID_IDeviceManager,
                                       reinterpret_cast<void**>(&own)))) {
            // After own is released, the table's reference is what keeps this manager alive. The
            // STA ends before the main thread fetches it, so the later fetch works only if the
            // object does not depend on the apartment that made it.
            git->RegisterInterfaceInGlobal(own, IID_IDeviceManager, &staCookie);
            own->Release();
        }
        CoUninitialize();
    });
    // The locals shared by reference are read after this point, so no lock is needed for them.
    sta.join();
    EXPECT_EQ(1, count);
    EXPECT_EQ(S_OK, written);
    // A find result of 0 means the message starts with this text; text further in would give
    // another position and missing text npos. The other tests use the same check.
    EXPECT_EQ(0u, link.Message().find("DFTP/1.0 200\r\n"));

    // The cookie stays 0 when the thread could not create or register its manager.
    ASSERT_NE(0u, staCookie);
    Ptr<IDeviceManager> fromSta;
    ASSERT_EQ(S_OK, git->GetInterfaceFromGlobal(staCookie, IID_IDeviceManager, reinterpret_cast<void**>(&fromSta)));
    Ptr<IDevices> devices;
    EXPECT_EQ(S_OK, fromSta->get_Devices(&devices));
    // Each registration is undone by its own cookie, which drops the reference the table held.
    EXPECT_EQ(S_OK, git->RevokeInterfaceFromGlobal(staCookie));
    EXPECT_EQ(S_OK, git->RevokeInterfaceFromGlobal(managerCookie));
    EXPECT_EQ(S_OK, git->RevokeInterfaceFromGlobal(channelCookie));
}

// Sets recognisable values on one device and reads them back through three faces: the property
// collection, the device lists and the device fetched by handle. They must agree.
TEST_F(SimTest, DevicesPropertiesAndEntries)
{
    Update([](SimDeviceSettings& s) {
        s.pin = 0x89ABCDEF;  // top bit set: the value keeps all 32 bits
        s.version = 0x0102;
        s.port = 4;
        s.networkType = 7;
    });
    Ptr<IDeviceManager> manager;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_VMODeviceManager, nullptr, CLSCTX_ALL, IID_IDeviceManager,
                                     reinterpret_cast<void**>(&manager)));
    Ptr<IDevices> devices;
    ASSERT_EQ(S_OK, manager->get_Devices(&devices));
    long count = 0;
    ASSERT_EQ(S_OK, devices->get_Count(&count));
    ASSERT_EQ(1, count);
    Ptr<IDevice> device;
    // The index counts from 0: with one device, item 0 exists and item 1 is already out of range.
    ASSERT_EQ(S_OK, devices->get_Item(0, &device));
    IDevice* none = nullptr;
    EXPECT_EQ(E_INVALIDARG, devices->get_Item(1, &none));
    Ptr<IDeviceProperties> properties;
    ASSERT_EQ(S_OK, device->get_Properties(&properties));

    // One row for each property: the type decides which of number and text is compared. "QBPIN"
    // and "Pin" are two names for the same number. As a signed long, 0x89ABCDEF is -1985229329.
    struct { const wchar_t* name; VARTYPE type; long number; const wchar_t* text; } table[] = {
        {L"QBPIN", VT_I4, (long)0x89ABCDEF, nullptr},
        {L"Pin", VT_I4, (long)0x89ABCDEF, nullptr},
        {L"Handle", VT_I4, 0, nullptr},
        {L"ConnectorType", VT_I4, 2, nullptr},
        {L"GUID", VT_BSTR, 0, L"{00000000-0000-0000-0000-000000001234}"},
    };
    // The handle is known at run time only, so the row is patched by position. Keep "Handle" at
    // index 2 when adding or moving rows.
    table[2].number = this->device;
    for (const auto& row : table) {
        VARIANT key;
        // Both fields used are set by hand, so no VariantInit is needed. The VARIANT then owns the
        // string, and VariantClear frees it.
        key.vt = VT_BSTR;
        key.bstrVal = SysAllocString(row.name);
        Ptr<IDeviceProperty> property;
        ASSERT_EQ(S_OK, properties->get_Item(key, &property)) << row.name;
        VARIANT value;
        VariantInit(&value);
        ASSERT_EQ(S_OK, property->get_Value(&value));
        EXPECT_EQ(row.type, value.vt) << row.name;
        if (row.type == VT_I4)
            EXPECT_EQ(row.number, value.lVal) << row.name;
        else
            EXPECT_STREQ(row.text, value.bstrVal);
        // For the GUID row this frees the returned string; for the numbers it just empties the
        // variant.
        VariantClear(&value);
        VariantClear(&key);
    }

    Ptr<IDeviceManagerEx2> ex;
    ASSERT_EQ(S_OK, manager->QueryInterface(IID_IDeviceManagerEx2, reinterpret_cast<void**>(&ex)));
    // The first pass uses GetDevices and the second GetDevicesEx with 0. Both must describe the
    // device alike. The Ptr objects live inside the loop, so each pass starts with empty ones.
    for (int extended = 0; extended < 2; ++extended) {
        Ptr<IDeviceList> list;
        ASSERT_EQ(S_OK, extended ? ex->GetDevicesEx(0, &list) : ex->GetDevices(&list));
        BSTR numDevices = SysAllocString(L"NumDevices");
        long n = 0;
        EXPECT_EQ(S_OK, list->GetNumber(numDevices, &n));
        SysFreeString(numDevices);
        EXPECT_EQ(1, n);
        Ptr<IDeviceEntry> entry;
        ASSERT_EQ(S_OK, list->GetItem(0, &entry));
        EXPECT_EQ((long)0x89ABCDEF, Number(entry.p, L"Pin"));
        EXPECT_EQ(0x0102, Number(entry.p, L"VERSION"));
        EXPECT_EQ(4, Number(entry.p, L"Port"));
        EXPECT_EQ(7, Number(entry.p, L"NetworkType"));
        EXPECT_EQ(2, Number(entry.p, L"ConnectorType"));
        EXPECT_EQ(this->device, Number(entry.p, L"Handle"));
        BSTR guidName = SysAllocString(L"GUID"), guid = nullptr;
        // The returned string belongs to the caller, so it is freed here along with the name.
        EXPECT_EQ(S_OK, entry->GetText(guidName, &guid));
        EXPECT_STREQ(L"{00000000-0000-0000-0000-000000001234}", guid);
        SysFreeString(guid);
        SysFreeString(guidName);
    }

    // The monitor's bypass switch reaches the device by its handle.
    Ptr<IManagedDevice> managed;
    // This lookup takes the device's handle, not its position in a list as GetItem does.
    ASSERT_EQ(S_OK, ex->GetDevice(this->device, &managed));
    Ptr<IDeviceEntry> entry;
    ASSERT_EQ(S_OK, managed->GetEntry(&entry));
    EXPECT_EQ((long)0x89ABCDEF, Number(entry.p, L"Pin"));
    Ptr<IDeviceBypass> bypass;
    ASSERT_EQ(S_OK, managed->QueryInterface(IID_IDeviceBypass, reinterpret_cast<void**>(&bypass)));
    EXPECT_EQ(S_OK, bypass->SetBypass(VARIANT_TRUE));
    // The switch is set through COM and read back through the simulator's own interface, which
    // shows that the call changed the device and not just the COM object.
    EXPECT_TRUE(sim->GetBypass(this->device));
    EXPECT_EQ(S_OK, bypass->SetBypass(VARIANT_FALSE));
    EXPECT_FALSE(sim->GetBypass(this->device));
    IManagedDevice* missing = nullptr;
    // A handle well past the one in use belongs to no device, and the call must say so instead of
    // returning an object.
    EXPECT_EQ(E_INVALIDARG, ex->GetDevice(this->device + 100, &missing));
}

// Keeps one configuration object throughout while ports and switches change, so each later read
// shows that the object follows the manager's present state and is not a snapshot.
TEST_F(SimTest, ConfigurationPortsAndOptions)
{
    Ptr<IDeviceManagerEx> manager;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_VMODeviceManager, nullptr, CLSCTX_INPROC_SERVER, IID_IDeviceManagerEx,
                                     reinterpret_cast<void**>(&manager)));
    Ptr<IManagerConfiguration> configuration;
    ASSERT_EQ(S_OK, manager->GetConfiguration(&configuration));
    // Returns the HRESULT rather than the number, so that a name that does not exist can be tested
    // as well as a value.
    auto number = [&](const wchar_t* name, long* value) {
        BSTR n = SysAllocString(name);
        HRESULT hr = configuration->GetNumber(n, value);
        SysFreeString(n);
        return hr;
    };
    BSTR comPorts = SysAllocString(L"COMPORTS"), text = nullptr;
    // The list puts a semicolon after each port number, the last one included: ports 1 and 3 give
    // "1;3;".
    ASSERT_EQ(S_OK, configuration->GetText(comPorts, &text));
    EXPECT_STREQ(L"1;3;", text);
    SysFreeString(text);

    long value = 0;
    EXPECT_EQ(S_OK, number(L"SUPPORTUSB", &value));
    EXPECT_EQ(1, value);
    EXPECT_EQ(S_OK, number(L"LINKS::COMPORT1::SPEED", &value));
    EXPECT_EQ(115200, value);
    // Port 3 is in the list although it is disabled, so being listed does not mean being enabled.
    EXPECT_EQ(S_OK, number(L"LINKS::COMPORT3::ENABLED", &value));
    EXPECT_EQ(0, value);
    // Port 2 is not in the list, and asking for its speed fails rather than giving a default.
    EXPECT_NE(S_OK, number(L"LINKS::COMPORT2::SPEED", &value));

    // Changes a port that already exists; the same configuration object must show the new state
    // and speed at once.
    EXPECT_EQ(S_OK, manager->EnablePort(3, VARIANT_TRUE, 57600));
    EXPECT_EQ(S_OK, number(L"LINKS::COMPORT3::ENABLED", &value));
    EXPECT_EQ(1, value);
    EXPECT_EQ(S_OK, number(L"LINKS::COMPORT3::SPEED", &value));
    EXPECT_EQ(57600, value);
    // EnablePort does not add ports: port 9 is unknown and is refused. Compare ConfigurePort
    // below, which does add one.
    EXPECT_EQ(E_INVALIDARG, manager->EnablePort(9, VARIANT_TRUE, 115200));

    Ptr<IComPortConfiguration> ports;
    ASSERT_EQ(S_OK, manager->QueryInterface(IID_IComPortConfiguration, reinterpret_cast<void**>(&ports)));
    // Port 7 did not exist before. This call creates it, and it then shows up in the list and
    // under its own names.
    EXPECT_EQ(S_OK, ports->ConfigurePort(7, VARIANT_TRUE, 9600, VARIANT_TRUE));
    // The earlier string has been freed, so text can take the new one without a leak.
    EXPECT_EQ(S_OK, configuration->GetText(comPorts, &text));
    EXPECT_STREQ(L"1;3;7;", text);
    SysFreeString(text);
    SysFreeString(comPorts);
    EXPECT_EQ(S_OK, number(L"LINKS::COMPORT7::USBTOSERIAL", &value));
    EXPECT_EQ(1, value);

    // Flipping the switch in the simulator turns the same name from 1 to 0, without fetching the
    // configuration again.
    sim->SetSupportsUsb(false);
    EXPECT_EQ(S_OK, number(L"SUPPORTUSB", &value));
    EXPECT_EQ(0, value);

    VARIANT flag;
    flag.vt = VT_BOOL;
    flag.boolVal = VARIANT_FALSE;
    EXPECT_EQ(S_OK, manager->SetOption(VMO_MANAGER_OPTION_PORT_PAGE, flag));
    VARIANT stored = sim->GetOption(VMO_MANAGER_OPTION_PORT_PAGE);
    // The type is checked too, because an option that was never stored could also hold a zero in
    // boolVal.
    EXPECT_EQ(VT_BOOL, stored.vt);
    EXPECT_EQ(VARIANT_FALSE, stored.boolVal);
}

// Each named COM operation can be made to fail, for a count of calls or always.
TEST_F(SimTest, ComFailuresByOperation)
{
    Ptr<IDeviceManager> manager;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_VMODeviceManager, nullptr, CLSCTX_ALL, IID_IDeviceManager,
                                     reinterpret_cast<void**>(&manager)));
    Ptr<IDevices> devices;
    ASSERT_EQ(S_OK, manager->get_Devices(&devices));
    // Operations are named by interface and method, while activation above is plain
    // "CreateInstance". With a count of 1 the first call fails and the second, on the same object,
    // succeeds.
    sim->SetComFailure("IDevices::get_Count", E_ACCESSDENIED, 1);
    long count = 0;
    EXPECT_EQ(E_ACCESSDENIED, devices->get_Count(&count));
    EXPECT_EQ(S_OK, devices->get_Count(&count));

    // A count of -1 does not run out, so both opens fail until S_OK with 0 clears the fault. The
    // same link is used throughout, so a failed Open must leave it fit for another try.
    sim->SetComFailure("IDevice::OpenChannel", E_OUTOFMEMORY, -1);
    RawLink link;
    EXPECT_EQ(E_OUTOFMEMORY, link.Open());
    EXPECT_EQ(E_OUTOFMEMORY, link.Open());
    sim->SetComFailure("IDevice::OpenChannel", S_OK, 0);
    ASSERT_EQ(S_OK, link.Open());

    // A failed write must not harm the channel: the next request on the same link is answered as
    // usual.
    sim->SetComFailure("IChannel::WritePacket", E_UNEXPECTED, 1);
    EXPECT_EQ(E_UNEXPECTED, link.Send("LIST / DFTP/1.0\r\n\r\n"));
    EXPECT_EQ(0u, link.Exchange("LIST / DFTP/1.0\r\n\r\n").find("DFTP/1.0 200"));
}

// Registration writes exactly the class and ProgID keys and unregistration removes them;
// run against a scratch key standing in for HKLM.
TEST_F(SimTest, RegistersAndUnregistersUnderMachineClasses)
{
    // The exports are called directly in this process, which is what lets the registry redirection
    // below apply to them.
    HMODULE module = LoadSimulatedDeviceManager();
    ASSERT_NE(nullptr, module);
    typedef HRESULT(STDAPICALLTYPE * Proc)();
    // The cast goes through void* because GetProcAddress returns a different function type, and
    // some compilers warn about a direct cast.
    Proc reg = reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    Proc unreg = reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")));
    ASSERT_TRUE(reg && unreg);

    const wchar_t scratch[] = L"Software\\VmoSimRegistrationTest";
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, scratch, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                             nullptr));
    // From here on, HKLM in this process means the scratch key, for the exports and for RegText
    // alike. Other processes are not affected.
    ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_LOCAL_MACHINE, key));
    // Results are collected in locals and checked after the redirection is lifted. An ASSERT in
    // this stretch would return with HKLM still redirected and spoil later tests.
    HRESULT registered = reg();
    std::wstring server = RegText(L"Software\\Classes\\CLSID\\{BA3D0120-E617-4F66-ADCA-585CC2FB86DB}\\InprocServer32", nullptr);
    std::wstring model = RegText(L"Software\\Classes\\CLSID\\{BA3D0120-E617-4F66-ADCA-585CC2FB86DB}\\InprocServer32",
                                 L"ThreadingModel");
    std::wstring progid = RegText(L"Software\\Classes\\VMODeviceManager.DeviceManager\\CLSID", nullptr);
    HRESULT unregistered = unreg();
    std::wstring after = RegText(L"Software\\Classes\\VMODeviceManager.DeviceManager\\CLSID", nullptr);
    std::wstring afterClass = RegText(L"Software\\Classes\\CLSID\\{BA3D0120-E617-4F66-ADCA-585CC2FB86DB}\\InprocServer32",
                                      nullptr);
    // A null key restores the real HKLM. This has to come before the last check, which reads the
    // registration made outside this test.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegCloseKey(key);
    // The tree is deleted by its path under HKCU, so the redirection and the open handle are given
    // up first.
    RegDeleteTreeW(HKEY_CURRENT_USER, scratch);

    EXPECT_EQ(S_OK, registered);
    // Looks for the file name alone, since the folder depends on where the module was loaded from.
    EXPECT_NE(std::wstring::npos, server.find(L"VMODeviceManagerSim.dll"));
    EXPECT_EQ(L"Both", model);
    EXPECT_EQ(L"{BA3D0120-E617-4F66-ADCA-585CC2FB86DB}", progid);
    EXPECT_EQ(S_OK, unregistered);
    EXPECT_EQ(L"<none>", after);
    EXPECT_EQ(L"<none>", afterClass);
    // The prefix's own registration is untouched.
    EXPECT_EQ(L"Both", RegText(L"Software\\Classes\\CLSID\\{BA3D0120-E617-4F66-ADCA-585CC2FB86DB}\\InprocServer32",
                               L"ThreadingModel"));
}
