// Devices, ports and knobs from a configuration file: loaded on request, or when the
// server's state is first made, from the file an environment variable or a registry
// value names.
#include "SimTestSupport.h"

#include "standins/devicemanager/TransferGate.h"

using namespace simtest;

// Replaces the fixture's device by one from a file and checks each setting where it takes effect:
// in the settings, the password state or the answers on a channel.
TEST_F(SimTest, LoadsAConfigurationFile)
{
    std::wstring other = root + L"\\cfgcard";
    CreateDirectoryW(other.c_str(), nullptr);
    WriteFileBytes(other + L"\\a.txt", "a");
    std::wstring file = root + L"\\sim.ini";
    std::string text = "[device1]\r\npin=0x00C0FFEE\r\ncard_folder=";
    char folder[MAX_PATH];
    // The file is written as bytes in the ANSI code page, so the folder is converted from wide
    // text. The length of -1 converts the terminator too, which lets folder be used as a C string.
    WideCharToMultiByte(CP_ACP, 0, other.c_str(), -1, folder, MAX_PATH, nullptr, nullptr);
    text += std::string(folder) + "\r\ntotal_size=4096\r\nreceive_size=512\r\n"
            "password_sha1=e53e230f35ee1f058832fec639bce320e95a6ebf\r\ntries=5\r\nfault_DELETE=403,11\r\n"
            "drop_at_verb=COPY\r\n";
    WriteFileBytes(file, text);
    // Removed first so that the loaded device is the one the link below finds.
    sim->RemoveDevice(device);
    ASSERT_TRUE(sim->LoadConfiguration(file.c_str()));
    // A missing file is reported as false and leaves the device that was just loaded in place, as
    // the next checks show.
    EXPECT_FALSE(sim->LoadConfiguration((root + L"\\none.ini").c_str()));

    // The removed device's handle is not used again: the new device gets the next number.
    long handle = device + 1;
    SimDeviceSettings s;
    ASSERT_TRUE(sim->GetDeviceSettings(handle, &s));
    EXPECT_EQ(0xC0FFEEu, s.pin);
    EXPECT_EQ(4096u, s.totalSize);
    EXPECT_EQ(512, s.receiveSize);
    EXPECT_STREQ("COPY", s.dropAtVerb);
    long allowed = 0, left = 0;
    bool locked = true;
    ASSERT_TRUE(sim->GetPasswordState(handle, &allowed, &left, &locked));
    EXPECT_EQ(5, allowed);

    RawLink link;
    // The file holds the password's hash, not its text, and the answer is made from that same
    // hash.
    link.answers = {Digest("e53e230f35ee1f058832fec639bce320e95a6ebf")};
    ASSERT_EQ(S_OK, link.Open());
    // The 122 is the body's length in bytes. The used size is 1 for the single byte in a.txt,
    // since the file names no free size.
    EXPECT_EQ("DFTP/1.0 200\r\nContent-type: text/xml\r\nContent-length: 122\r\n\r\n"
              "<list><root><name>SDCard</name><totalsize>4096</totalsize><usedsize>1</usedsize>"
              "<maxfilesize>0</maxfilesize></root></list>",
              link.Exchange("LIST / DFTP/1.0\r\n\r\n"));
    // The two numbers in fault_DELETE are the status and the error detail.
    EXPECT_EQ("DFTP/1.0 403\r\nError-details: 11\r\n\r\n", link.Exchange("DELETE /SDCard/a.txt DFTP/1.0\r\n\r\n"));
}

// The gate a driver in another process holds transfers with: GET and PUT wait while it
// allows none, other verbs pass, and a channel closed meanwhile ends the wait.
TEST_F(SimTest, ATransferGateNamedInTheConfigurationHoldsGetAndPutUntilItsDriverAllows)
{
    sim::TransferGate gate;
    // The process number keeps test runs going on at the same time from sharing a gate.
    const std::wstring name = L"VmoSimTestGate-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(gate.Create(name));
    // One transfer is allowed before the device is loaded. The first GET uses it up, the LIST
    // passes without one, and the second GET has to wait.
    gate.Allow(1);
    WriteFileBytes(card + L"\\a.txt", "a");
    std::wstring file = root + L"\\gate.ini";
    char folder[MAX_PATH], gateName[64];
    WideCharToMultiByte(CP_ACP, 0, card.c_str(), -1, folder, MAX_PATH, nullptr, nullptr);
    WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, gateName, 64, nullptr, nullptr);
    WriteFileBytes(file, std::string("[device1]\r\npin=0x1234\r\ncard_folder=") + folder +
                             "\r\ntransfer_gate=" + gateName + "\r\n");
    sim->RemoveDevice(device);
    ASSERT_TRUE(sim->LoadConfiguration(file.c_str()));
    const long handle = device + 1;

    RawLink link;
    ASSERT_EQ(S_OK, link.Open());
    const std::string get = "GET /SDCard/a.txt DFTP/1.0\r\n\r\n";
    const std::string got = "DFTP/1.0 200\r\nContent-type: application/octet-stream\r\nContent-length: 1\r\n\r\na";
    EXPECT_EQ(got, link.Exchange(get));
    EXPECT_EQ(0u, link.Exchange("LIST /SDCard DFTP/1.0\r\n\r\n").find("DFTP/1.0 200"));
    ASSERT_EQ(S_OK, link.Send(get));
    EXPECT_EQ("", link.Message(300));
    // Opening the gate releases the GET already waiting and lets the following one through as
    // well.
    gate.Allow(sim::TransferGate::kOpen);
    EXPECT_EQ(got, link.Message());
    EXPECT_EQ(got, link.Exchange(get));

    gate.Allow(0);
    // The request and its body arrive in full, but nothing may be written to the card while the
    // gate is shut.
    ASSERT_EQ(S_OK, link.Send("PUT /SDCard/b.txt DFTP/1.0\r\nContent-length: 1\r\n\r\nb"));
    EXPECT_EQ("", link.Message(300));
    link.Close();
    SimDeviceCounters counters = {};
    // The channel ends on another thread, so its count is polled every 20 ms for up to about five
    // seconds, stopping as soon as it reaches 0.
    for (int waited = 0; waited < 5000 && sim->GetCounters(handle, &counters) && counters.channelsOpen; waited += 20)
        Sleep(20);
    EXPECT_EQ(0u, counters.channelsOpen);
    EXPECT_FALSE(PathExists(card + L"\\b.txt"));
}

namespace {

// True when the variable is set to exactly this kind. An unset variable makes the call return 0,
// so an ordinary run skips the tests below.
bool FreshRun(const char* kind)
{
    char value[32] = {};
    return GetEnvironmentVariableA("VMO_SIM_FRESH", value, sizeof(value)) && strcmp(value, kind) == 0;
}

// Checks the devices and ports both sources must lead to. The fixed handles 1 and 2 hold because
// the process is fresh and no device was made before. A failed ASSERT leaves just this helper.
void ExpectConfiguredWorld(ISimulatedDeviceManager* sim)
{
    SimDeviceSettings s;
    ASSERT_TRUE(sim->GetDeviceSettings(1, &s));
    EXPECT_EQ(0xCAFE0001u, s.pin);
    EXPECT_EQ(1, s.connectorType);
    EXPECT_EQ(5, s.port);
    EXPECT_EQ(0x0102, s.version);
    EXPECT_STREQ(L"{12345678-0000-0000-0000-000000000001}", s.guid);
    ASSERT_TRUE(sim->GetDeviceSettings(2, &s));
    EXPECT_EQ(77u, s.pin);
    long speed = 0;
    bool enabled = false, usbToSerial = true;
    // The fixture's world has a port 1; here it must be missing, so the ports are those of the
    // file.
    EXPECT_FALSE(sim->GetComPort(1, &speed, &enabled, &usbToSerial));
    ASSERT_TRUE(sim->GetComPort(5, &speed, &enabled, &usbToSerial));
    EXPECT_EQ(57600, speed);
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(usbToSerial);
    ASSERT_TRUE(sim->GetComPort(2, &speed, &enabled, &usbToSerial));
    EXPECT_FALSE(enabled);
}

} // namespace

// Runs alone (see CMakeLists.txt) with the variable naming the build's sample file.
TEST(SimConfigFromOutside, Environment)
{
    // The configuration is read when the server's state is first made. After any other test in the
    // same process it would be too late.
    if (!FreshRun("environment"))
        GTEST_SKIP() << "needs a process of its own";
    ExpectConfiguredWorld(SimulatedDeviceManager());
}

TEST(SimConfigFromOutside, Registry)
{
    if (!FreshRun("registry"))
        GTEST_SKIP() << "needs a process of its own";
    wchar_t path[MAX_PATH] = {};
    ASSERT_NE(0u, GetEnvironmentVariableW(L"VMO_SIM_CONFIG_PATH", path, MAX_PATH));
    HKEY key = nullptr;
    // The value has to be in place before SimulatedDeviceManager is first called, since that call
    // makes the state that reads it.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\VMO\\DeviceManagerSim", 0, nullptr, 0,
                                             KEY_SET_VALUE, nullptr, &key, nullptr));
    // The size is in bytes and counts the terminating zero, as REG_SZ data requires.
    RegSetValueExW(key, L"ConfigFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                   (DWORD)((wcslen(path) + 1) * sizeof(wchar_t)));
    ExpectConfiguredWorld(SimulatedDeviceManager());
    // The value outlives the process, so it is removed or later runs would load the same file.
    RegDeleteValueW(key, L"ConfigFile");
    RegCloseKey(key);
}
