// The file manager's device connection without its dialog: PIN texts and values, which
// devices it connects and when, the closed connection, the desktop password's one
// hand-out, and the shell notice registration, against the stand-in folder.
#include "ShellTestSupport.h"

#include <functional>
#include <thread>

#include "dual_pane/DeviceConnection.h"
#include "dual_pane/DevicePinText.h"
#include "dual_pane/TrovanaHelpers.h"
#include "dual_pane/resources/resource.h"

namespace shelltest {
namespace {

using trovana::CDeviceConnection;

// ---- PIN texts and values ----------------------------------------------------------

TEST(DeviceConnectionPins, TargetTextsAndDeviceTexts)
{
    // An empty text is valid and gives 0. The limits lie at 32 bits: 4294967295 is the largest
    // value, while 4294967296 and the nine digits of 0x1CAFE0001 are one bit too long. Blanks,
    // signs and a doubled prefix are refused.
    struct Case { const char* text; bool matches; uint32_t pin; };
    for (const Case& c : {Case{"", true, 0}, Case{"0x1234", true, 0x1234}, Case{"0X1234", true, 0x1234},
                          Case{"0xcafe0001", true, 0xCAFE0001}, Case{"0xFFFFFFFF", true, 0xFFFFFFFF},
                          Case{"4660", true, 4660}, Case{"4294967295", true, 0xFFFFFFFF},
                          Case{"0x", false, 0}, Case{"0x12zz", false, 0}, Case{"junk", false, 0},
                          Case{"12 ", false, 0}, Case{" 12", false, 0}, Case{"-1", false, 0},
                          Case{"0x1CAFE0001", false, 0}, Case{"4294967296", false, 0},
                          Case{"0x0x12", false, 0}}) {
        // No row expects 99, so a parser that reports success without writing the value is caught.
        uint32_t pin = 99;
        EXPECT_EQ(c.matches, trovana::ParseTargetPin(c.text, &pin)) << c.text;
        if (c.matches) {
            EXPECT_EQ(c.pin, pin) << c.text;
        }
    }
    // The text is lower-case hex without leading zeros, whichever form the PIN was typed in.
    EXPECT_EQ("0x1234", trovana::DevicePinText(0x1234));
    EXPECT_EQ("0xcafe0001", trovana::DevicePinText(0xCAFE0001));
    EXPECT_EQ("0x0", trovana::DevicePinText(0));
}

// A device whose "QBPIN" value is whatever the test puts there.
class FakeDevice : public IDevice, public IDeviceProperties, public IDeviceProperty
{
public:
    // One object plays device, property set and property. It lives on the test's stack, so
    // references are not counted.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override { *out = nullptr; return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE get_Properties(IDeviceProperties** p) override
    {
        *p = failAt == 1 ? nullptr : static_cast<IDeviceProperties*>(this);
        return failAt == 1 ? E_FAIL : S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenChannel(BSTR, IChannelEvents*, IChannel**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Item(VARIANT key, IDeviceProperty** p) override
    {
        // Records whether the last lookup used a string key with exactly this name.
        keyWasPin = key.vt == VT_BSTR && lstrcmpW(key.bstrVal, L"QBPIN") == 0;
        *p = failAt == 2 ? nullptr : static_cast<IDeviceProperty*>(this);
        return failAt == 2 ? E_INVALIDARG : S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* v) override
    {
        if (failAt == 3)
            return E_FAIL;
        // The reader gets its own copy, with a string duplicated or an object's count raised, and
        // has to clear it.
        return VariantCopy(v, &value);
    }
    // Not initialized here. Each test calls VariantInit before it sets a type.
    VARIANT value;
    // The step that fails: 1 for the property set, 2 for the item, 3 for its value. With 0 all
    // three succeed.
    int failAt = 0;
    bool keyWasPin = false;
};

// Counts its references, to show that the value was cleared.
class Counted : public IUnknown
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override { *out = nullptr; return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
    // Starts at 1 for the test's own reference, so a balanced use ends at 1 again.
    long refs = 1;
};

// The accepted types are the signed and unsigned 32-bit ones. 0xCAFE0001 has its top bit set, so
// the signed types hold a negative number that must come back as the same 32 bits.
TEST(DeviceConnectionPins, OnlyThirtyTwoBitIntegersArePins)
{
    FakeDevice device;
    struct Case { VARTYPE vt; bool ok; };
    for (const Case& c : {Case{VT_I4, true}, Case{VT_UI4, true}, Case{VT_INT, true}, Case{VT_UINT, true},
                          Case{VT_I2, false}, Case{VT_UI8, false}, Case{VT_R8, false}, Case{VT_EMPTY, false},
                          Case{VT_BSTR, false}}) {
        VariantInit(&device.value);
        device.value.vt = c.vt;
        // A string value needs a real BSTR, because the copy duplicates it and VariantClear frees
        // it.
        if (c.vt == VT_BSTR)
            device.value.bstrVal = SysAllocString(L"0x1234");
        else
            device.value.ulVal = 0xCAFE0001;
        uint32_t pin = 0;
        EXPECT_EQ(c.ok, trovana::GetDevicePin(&device, &pin)) << c.vt;
        EXPECT_TRUE(device.keyWasPin);
        if (c.ok) {
            EXPECT_EQ(0xCAFE0001u, pin);
        }
        VariantClear(&device.value);
    }
    // An object is no PIN, but reading it raises the count from 1 to 2. Only a reader that clears
    // its copy brings it back to 1.
    Counted object;
    VariantInit(&device.value);
    device.value.vt = VT_UNKNOWN;
    device.value.punkVal = &object;
    uint32_t pin = 0;
    EXPECT_FALSE(trovana::GetDevicePin(&device, &pin));
    EXPECT_EQ(1, object.refs) << "the value read was cleared";
    // An accepted type again, so the failures below come from the failing step and not from the
    // type. No VariantClear is needed before the change, since the variant held the pointer
    // without a reference of its own.
    device.value.vt = VT_I4;
    for (int step = 1; step <= 3; ++step) {
        device.failAt = step;
        EXPECT_FALSE(trovana::GetDevicePin(&device, &pin)) << step;
    }
}

// ---- the connection against the stand-in folder -------------------------------------

class FakeDesktop : public trovana::DesktopPasswordSource
{
public:
    // An empty password stands for a failed exchange and leaves out untouched. The call and its
    // connect string are recorded either way.
    bool Fetch(const std::string& connectString, std::string& out) override
    {
        ++calls;
        seen = connectString;
        if (password.empty())
            return false;
        out = password;
        return true;
    }
    std::string password;
    std::string seen;
    int calls = 0;
};

// Takes the main dialog's part for the connection: it keeps the folder and list it is given,
// counts fills and resets, and passes window messages on. The tests read these records instead of
// real controls.
class Host : public trovana::DeviceConnectionHost
{
public:
    Host();
    ~Host() override;
    HWND DialogWindow() override { return window; }
    bool FillDevicePane(IShellFolder* folder, LPCITEMIDLIST absolute, ULONG) override
    {
        ++fills;
        // The old folder is released before the new one is taken. If both are the same object, the
        // caller's reference keeps it alive in between.
        if (pane)
            pane->Release();
        pane = folder;
        pane->AddRef();
        CoTaskMemFree(paneList);
        // A copy is kept because the list passed in belongs to the caller.
        paneList = ILClone(absolute);
        return true;
    }
    // Only the folder is let go. The list of the last fill stays and is still what
    // DevicePaneFolder returns.
    void ResetDevicePane() override
    {
        ++resets;
        if (pane)
            pane->Release();
        pane = nullptr;
    }
    LPCITEMIDLIST DevicePaneFolder() override { return paneList; }
    // A fixed text while a folder is shown, so a test can tell a path taken from the pane from the
    // text for no device.
    std::wstring DevicePaneAddress() override { return pane ? L"device pane" : L""; }
    void SetDevicePath(const std::wstring& text) override { path = text; }

    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);

    HWND window = nullptr;
    // Null outside the connection's life. Proc then leaves the device messages to the default
    // procedure.
    CDeviceConnection* connection = nullptr;
    IShellFolder* pane = nullptr;
    LPITEMIDLIST paneList = nullptr;
    int fills = 0, resets = 0;
    std::wstring path;
    std::vector<LONG> notices;
    // Run when kRunQueued arrives: what the dialog would do for a message queued meanwhile.
    std::function<void()> queued;
};

// Lets a test run code of its own from inside the message queue. It has an effect only while
// queued holds a function.
const UINT kRunQueued = WM_APP + 40;

Host::Host()
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"DeviceConnectionHost";
    RegisterClassW(&wc);
    // Not visible: the window serves as a target for posted messages and shell notices.
    window = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Host::~Host()
{
    if (pane)
        pane->Release();
    CoTaskMemFree(paneList);
    DestroyWindow(window);
}

LRESULT CALLBACK Host::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Host* self = reinterpret_cast<Host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Arrival and close are handled on the thread that runs this window's messages, whichever
    // thread caused them. This is why the tests pump before they check the state.
    if (self && self->connection) {
        if (message == trovana::WM_DEVICE_ARRIVED)
            return self->connection->OnDeviceUpdate(wParam, lParam);
        if (message == trovana::WM_DEVICE_CLOSED)
            return self->connection->OnConnectionClosed();
    }
    if (self && message == kRunQueued && self->queued) {
        self->queued();
        return 0;
    }
    if (self && message == trovana::WM_SHELL_NOTICE) {
        // The event id is taken from lParam and kept in the order of arrival.
        self->notices.push_back(static_cast<LONG>(lParam));
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Adds a connection with a bound device folder to the simulated device. Nothing is connected yet
// when a test starts, so it chooses the PIN and the moment itself.
class DeviceConnectionTest : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_EQ(S_OK, trovana::FetchShellAllocator());
        // Held by pointer so that TearDown can end it before the base class takes the simulator
        // and OLE away.
        connection = new CDeviceConnection(host, desktop);
        // Set before the device manager is created, so that an arrival it reports finds the
        // connection.
        host.connection = connection;
        ASSERT_EQ(S_OK, connection->CreateDeviceManager());
        ASSERT_EQ(S_OK, connection->BindDeviceFolder(VMO_DEVICE_SHELL_DISPLAY_NAME));
    }
    void TearDown() override
    {
        // First cut off from the window, then deleted, so that a message still in the queue cannot
        // reach a deleted object.
        host.connection = nullptr;
        delete connection;
        ShellTest::TearDown();
    }
    long Attach(ULONG pin, const std::wstring& folder)
    {
        SimDeviceSettings s;
        // The defaults go in first and the PIN and folder replace their own fields, so the other
        // settings keep usable values.
        SimDefaultSettings(&s);
        s.pin = pin;
        lstrcpyW(s.cardFolder, folder.c_str());
        return sim->AttachDevice(s);
    }
    // Like ChannelsOpen, but for a device other than the fixture's.
    ULONG OpenOn(long handle)
    {
        SimDeviceCounters counters = {};
        sim->GetCounters(handle, &counters);
        return counters.channelsOpen;
    }

    Host host;
    FakeDesktop desktop;
    CDeviceConnection* connection = nullptr;
};

// Two devices are attached, so connecting to the wrong one would show in the channel counts.
TEST_F(DeviceConnectionTest, APinConnectsOnlyItsDeviceAndJunkConnectsNone)
{
    const std::wstring second = root + L"\\second";
    CreateDirectoryW(second.c_str(), nullptr);
    const long other = Attach(0xCAFE0001, second);  // the top bit set
    ASSERT_NE(0, other);

    // Bad digits after the prefix, a value over 32 bits, and hex digits without a prefix. None may
    // fall back to connecting some device.
    for (const char* junk : {"0x12zz", "0x1CAFE0001", "cafe0001"}) {
        connection->SetPinText(junk);
        connection->_update_connection();
        EXPECT_EQ(CDeviceConnection::NOT_CONNECTED, connection->state()) << junk;
    }
    EXPECT_EQ(0, host.fills);

    // The capital X and the top bit are both accepted, and the PIN must match the second device's
    // as an unsigned value.
    connection->SetPinText("0XCAFE0001");
    connection->_update_connection();
    EXPECT_EQ(CDeviceConnection::CONNECTED, connection->state());
    EXPECT_EQ(1, host.fills);
    EXPECT_EQ(1u, OpenOn(other));
    EXPECT_EQ(0u, OpenOn(device));
    EXPECT_EQ(L"device pane", host.path);
    // The dialog's window must be usable again once the attempt is over.
    EXPECT_TRUE(IsWindowEnabled(host.window));
}

// With an empty PIN text the first device to arrive is taken and its PIN becomes the text. That
// text then keeps a later device with another PIN from being connected.
TEST_F(DeviceConnectionTest, WithoutAPinAnArrivalConnectsAndASecondChangesNothing)
{
    // Takes away the device that SetUp attached.
    sim->Reset();  // no device at start
    connection->_update_connection();
    EXPECT_EQ(CDeviceConnection::NOT_CONNECTED, connection->state());

    const long first = Attach(0xCAFE0001, card);
    // Nothing here asks for a connection: the arrival message, run by the pump, makes it.
    ASSERT_TRUE(PumpUntil([&] { return connection->state() == CDeviceConnection::CONNECTED; }));
    EXPECT_EQ("0xcafe0001", connection->PinText());
    EXPECT_EQ(1u, OpenOn(first));
    EXPECT_EQ(1, host.fills);

    const std::wstring second = root + L"\\second";
    CreateDirectoryW(second.c_str(), nullptr);
    const long later = Attach(0x5678, second);
    // The second arrival must change nothing, so there is no condition to wait for and a fixed
    // time is pumped.
    Pump(300);
    EXPECT_EQ("0xcafe0001", connection->PinText());
    EXPECT_EQ(1, host.fills);
    EXPECT_EQ(0u, OpenOn(later));
    EXPECT_EQ(1u, OpenOn(first));
}

TEST_F(DeviceConnectionTest, ARemovedDeviceEndsTheConnectionAndItsPassword)
{
    desktop.password = "kept";
    connection->SetConnectString("00ff");
    // Without a PIN the desktop is not asked at all, so the count stays 0. The same call after
    // SetPinText goes through with the connect string set above.
    connection->fetchDesktopPassword();
    EXPECT_EQ(0, desktop.calls) << "no exchange without a PIN";
    connection->SetPinText("0x1234");
    connection->fetchDesktopPassword();
    EXPECT_EQ("00ff", desktop.seen);
    EXPECT_TRUE(connection->HoldsPassword());
    connection->_update_connection();
    ASSERT_EQ(CDeviceConnection::CONNECTED, connection->state());

    // Removed from another thread. The connection learns of it only when the messages run below.
    std::thread remover([&] { sim->RemoveDevice(device); });
    remover.join();
    ASSERT_TRUE(PumpUntil([&] { return host.resets > 0; }));
    EXPECT_EQ(CDeviceConnection::NOT_CONNECTED, connection->state());
    EXPECT_EQ(trovana::LoadResString(IDS_NO_DEVICE), host.path);
    EXPECT_FALSE(connection->HoldsPassword()) << "a closed connection drops the password";
    BSTR given = nullptr;
    // After the close there is nothing to give, although the desktop source still has its
    // password.
    EXPECT_EQ(E_FAIL, connection->RequestPassword(nullptr, 3, 3, &given));
    EXPECT_EQ(0u, ChannelsOpen());
}

TEST_F(DeviceConnectionTest, HoweverTheLinkEndsTheConnectionIsClosedAndTheDeviceReturns)
{
    // The pane lists the card: each way of losing the link during that listing.
    struct Case
    {
        const char* what;
        bool dropAtList;  // else an answer the client cannot read: it drops the channel itself
    };
    for (const Case& c : {Case{"the device closes the channel", true}, Case{"the client gives up on the link", false}}) {
        SCOPED_TRACE(c.what);
        connection->SetPinText("0x1234");
        connection->_update_connection();
        ASSERT_EQ(CDeviceConnection::CONNECTED, connection->state());
        // Cleared after the connection is up, so that what is counted and shown below comes from
        // the lost link.
        host.resets = 0;
        host.path.clear();
        if (c.dropAtList) {
            SimDeviceSettings s;
            // The settings are read, changed in one field and written back, so the PIN and card
            // folder stay as they are.
            ASSERT_TRUE(sim->GetDeviceSettings(device, &s));
            lstrcpyA(s.dropAtVerb, "LIST");
            ASSERT_TRUE(sim->SetDeviceSettings(device, s));
        } else {
            // The stated length of 4 matches the body "abcd", so the answer is complete. It is its
            // content that cannot serve as a listing.
            const std::string answer = "DFTP/1.0 200\r\nContent-type: text/plain\r\nContent-length: 4\r\n\r\nabcd";
            ASSERT_TRUE(sim->SetRawResponse(device, answer.data(), static_cast<ULONG>(answer.size()), 0));
        }
        // Listing gives this text when the enumeration fails, so the loss shows as an error and
        // not as an empty folder.
        EXPECT_EQ(L"<failed>", Listing(host.pane));
        EXPECT_TRUE(PumpUntil([&] { return connection->state() == CDeviceConnection::NOT_CONNECTED; }));
        // The close may be reported more than once, so one reset is the least and not the exact
        // number.
        EXPECT_GE(host.resets, 1);
        EXPECT_EQ(trovana::LoadResString(IDS_NO_DEVICE), host.path);
        EXPECT_TRUE(PumpUntil([&] { return ChannelsOpen() == 0; }));

        // Plugged in again: the arrival connects.
        sim->RemoveDevice(device);
        // The device has a new handle, which the next round's settings and the channel count
        // depend on.
        device = Attach(0x1234, card);
        // The PIN text is still set, so the arrival of the same PIN connects without a call from
        // the test.
        EXPECT_TRUE(PumpUntil([&] { return connection->state() == CDeviceConnection::CONNECTED; }));
    }
}

// One fetch allows one successful request. Later requests fail until another fetch succeeds, and a
// close drops a password not yet used.
TEST_F(DeviceConnectionTest, ThePasswordIsHandedOutOnce)
{
    // The byte 0xE4 must come back as U+00E4, which holds for an ANSI code page such as 1252.
    desktop.password = "p\xe4ss";  // narrow text in the ANSI code page
    connection->SetPinText("0x1234");
    connection->fetchDesktopPassword();
    BSTR given = nullptr;
    ASSERT_EQ(S_OK, connection->RequestPassword(SysAllocString(L"0x1234"), 5, 5, &given));
    EXPECT_STREQ(L"p\u00e4ss", given);
    SysFreeString(given);
    given = nullptr;
    // The password went with the first request. The failing call leaves the out pointer null.
    EXPECT_EQ(E_FAIL, connection->RequestPassword(nullptr, 5, 4, &given));
    EXPECT_EQ(nullptr, given);

    desktop.password.clear();  // a failed exchange leaves none
    connection->fetchDesktopPassword();
    EXPECT_EQ(E_FAIL, connection->RequestPassword(nullptr, 5, 4, &given));

    desktop.password = "again";
    connection->fetchDesktopPassword();
    // Called directly, without a link, to show that the close itself drops the password fetched
    // just before.
    EXPECT_EQ(S_OK, connection->ConnectionClosed());
    EXPECT_EQ(E_FAIL, connection->RequestPassword(nullptr, 5, 4, &given)) << "dropped by ConnectionClosed";
}

TEST_F(DeviceConnectionTest, TheDesktopPasswordOpensAProtectedDevice)
{
    ASSERT_TRUE(sim->SetPassword(device, L"s3cret", 3));
    desktop.password = "s3cret";
    connection->SetPinText("0x1234");
    // Fetched before connecting, because the device asks for the password while the connection is
    // being made.
    connection->fetchDesktopPassword();
    connection->_update_connection();
    EXPECT_EQ(CDeviceConnection::CONNECTED, connection->state());
    // The device's request used it up.
    EXPECT_FALSE(connection->HoldsPassword());

    // Once given, a second connection has none to give: the device refuses it.
    connection->_update_connection();
    EXPECT_EQ(CDeviceConnection::NOT_CONNECTED, connection->state());
}

// The pane holds the root, while the change is made one level down in the card. The notice must
// therefore come from a registration that covers the levels below.
TEST_F(DeviceConnectionTest, TheDevicePaneIsWatchedFromItsRoot)
{
    connection->SetPinText("0x1234");
    connection->_update_connection();
    ASSERT_EQ(CDeviceConnection::CONNECTED, connection->state());
    ASSERT_NE(nullptr, host.pane);
    IShellFolder* cardFolder = Card(host.pane);
    ASSERT_NE(nullptr, cardFolder);
    ASSERT_EQ(S_OK, InvokeBackground(cardFolder, "create folder"));
    ASSERT_TRUE(PumpUntil([&] { return !host.notices.empty(); }));
    EXPECT_EQ(0x1000, host.notices[0]);
    cardFolder->Release();

    connection->DeregisterNotices();
    // Emptied after the registration has ended, so that anything found later would be a new
    // notice.
    host.notices.clear();
    IShellFolder* again = Card(host.pane);
    ASSERT_EQ(S_OK, InvokeBackground(again, "create folder"));
    // No notice is expected, so the wait is a fixed time.
    Pump(200);
    EXPECT_TRUE(host.notices.empty());
    again->Release();
}

// Covers messages that change the connection while its own call to Connect is still running. When
// that call returns, the link it made must be given up and not shown.
TEST_F(DeviceConnectionTest, MessagesHandledWhileTheFolderConnects)
{
    // The folder's Connect dispatches this thread's queue: what is queued before it runs
    // inside it.
    struct Case
    {
        const char* what;
        bool release;  // else a close is reported
    };
    for (const Case& c : {Case{"the folder let go (exit, wizard)", true}, Case{"the link reported closed", false}}) {
        SCOPED_TRACE(c.what);
        // The first case lets the folder go, so the second has to bind it again.
        if (!connection->HasDeviceFolder()) {
            ASSERT_EQ(S_OK, connection->BindDeviceFolder(VMO_DEVICE_SHELL_DISPLAY_NAME));
        }
        host.fills = host.resets = 0;
        host.path.clear();
        host.queued = [&] { connection->ReleaseDeviceFolder(); };
        // Posted and not sent, so it stays in the queue until something dispatches it.
        PostMessageW(host.window, c.release ? kRunQueued : trovana::WM_DEVICE_CLOSED, 0, 0);
        connection->SetPinText("0x1234");
        connection->_update_connection();
        EXPECT_EQ(CDeviceConnection::NOT_CONNECTED, connection->state());
        // A fill counted here would mean that the result of Connect was used without looking at
        // what happened during it.
        EXPECT_EQ(0, host.fills) << "no pane filled from a link that is gone";
        if (c.release) {
            EXPECT_FALSE(connection->HasDeviceFolder());
        } else {
            EXPECT_GE(host.resets, 1);
            EXPECT_EQ(trovana::LoadResString(IDS_NO_DEVICE), host.path);
        }
        EXPECT_TRUE(PumpUntil([&] { return ChannelsOpen() == 0; })) << "the link is closed again";
        // The function refers to this test's connection, so it is dropped after each round.
        host.queued = nullptr;
    }
    // And the next attempt connects.
    ASSERT_TRUE(connection->HasDeviceFolder());
    // The PIN text is still set and the second case left the folder bound, so the call alone is
    // enough. The one fill is counted from the 0 set in that round.
    connection->_update_connection();
    EXPECT_EQ(CDeviceConnection::CONNECTED, connection->state());
    EXPECT_EQ(1, host.fills);
}

TEST_F(DeviceConnectionTest, AViewUpdateBeforeAnyFolderWasBoundStillLetsNoticesIn)
{
    // The wizard empties the pane and updates the view before any device has connected.
    ASSERT_EQ(nullptr, host.DevicePaneFolder());
    // There is no list to watch yet. This call must not keep the later connection from registering
    // for notices.
    connection->UpdateDeviceView();
    connection->SetPinText("0x1234");
    connection->_update_connection();
    ASSERT_EQ(CDeviceConnection::CONNECTED, connection->state());
    IShellFolder* cardFolder = Card(host.pane);
    ASSERT_NE(nullptr, cardFolder);
    ASSERT_EQ(S_OK, InvokeBackground(cardFolder, "create folder"));
    // The notice for the new folder shows that the registration was made once the pane had its
    // folder.
    EXPECT_TRUE(PumpUntil([&] { return !host.notices.empty(); }));
    cardFolder->Release();
}

} // namespace
} // namespace shelltest
