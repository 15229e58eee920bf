/*
 * Builds the surroundings of a client test: a simulated device whose card is a temporary folder,
 * and a client that reaches it in-process. SetUp starts COM, resets the simulator, attaches the
 * device over the card folder and only then creates the client, which is handed SimFactory for its
 * device manager and Notify for password requests. TearDown releases the client before it resets
 * the simulator and removes the folders. Runner stands apart: it queues work that runs when the
 * window's thread dispatches messages.
 */
#include "ClientFixture.h"

#include <stdio.h>

#include "support/TempFolders.h"

namespace clienttest {

std::wstring TempFolder(const wchar_t* tag)
{
    return testsupport::NewTempFolder(L"dfa", tag);
}

// The same size and seed give the same bytes, so a test can rebuild the expected content. The
// arithmetic wraps by design, and bits 16 to 23 are taken because the low bits of such a generator
// repeat after short cycles.
std::string Pattern(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(x >> 16);
    }
    return bytes;
}

HRESULT SimFactory::create_manager(IDeviceManager** manager)
{
    // Counted before anything can fail: calls is the number of attempts, not of managers made.
    ++calls;
    *manager = nullptr;
    HMODULE module = LoadSimulatedDeviceManager();
    if (!module)
        return E_FAIL;
    typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void**);
    GetClassObject get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!get)
        return E_FAIL;
    IClassFactory* classFactory = nullptr;
    HRESULT hr = get(CLSID_VMODeviceManager, IID_IClassFactory, reinterpret_cast<void**>(&classFactory));
    if (FAILED(hr))
        return hr;
    hr = classFactory->CreateInstance(nullptr, IID_IDeviceManager, reinterpret_cast<void**>(manager));
    classFactory->Release();
    return hr;
}

bool Notify::get_password(vmo::VMOString pin, int32_t allowed, int32_t left, vmo::VMOString* password)
{
    std::lock_guard<std::mutex> guard(lock);
    pins.push_back(pin.GetWide() ? pin.GetWide() : L"");
    counts.push_back(std::make_pair(allowed, left));
    if (answers.empty())
        return false;
    // A copy, since erase destroys the element. An empty answer is used up as well: with "" and
    // "x" listed, the first request is refused and the second gets x.
    const std::wstring answer = answers.front();
    answers.erase(answers.begin());
    if (answer.empty())
        return false;
    *password = answer.c_str();
    return true;
}

namespace {
const UINT WM_RUN = WM_APP + 30;
} // namespace

Runner::Runner()
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ClientTestRunner";
    RegisterClassW(&wc);
    m_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    // Messages sent during CreateWindowExW come before this, find no Runner in Proc and get the
    // default handling.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Runner::~Runner()
{
    DestroyWindow(m_window);
}

void Runner::Post(const std::function<void()>& work)
{
    // There is one slot: a second Post before the first has run replaces its work, and the spare
    // message then finds nothing to run.
    m_work = work;
    PostMessageW(m_window, WM_RUN, 0, 0);
}

LRESULT CALLBACK Runner::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Runner* self = reinterpret_cast<Runner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_RUN && self && self->m_work) {
        std::function<void()> work;
        // Emptied before the call, so ran() is already true inside the work, and the work may Post
        // again.
        work.swap(self->m_work);
        work();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

device_file_access_timeouts ShortTimeouts()
{
    device_file_access_timeouts t;
    t.list_ms = 3000;
    t.stat_ms = 3000;
    t.get_stream_ms = 3000;
    t.get_file_ms = 3000;
    t.put_minimum_ms = 3000;
    t.move_ms = 3000;
    t.copy_ms = 3000;
    t.mkdir_ms = 3000;
    t.delete_ms = 3000;
    t.read_ms = 1500;
    return t;
}

void ClientTest::SetUp()
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_TRUE(initialize_device_file_access());
    sim = SimulatedDeviceManager();
    ASSERT_NE(nullptr, sim);
    sim->Reset();
    root = TempFolder(L"client");
    card = root + L"\\card";
    local = root + L"\\local";
    CreateDirectoryW(card.c_str(), nullptr);
    CreateDirectoryW(local.c_str(), nullptr);
    SimDeviceSettings s;
    SimDefaultSettings(&s);
    s.pin = 0x1234;
    lstrcpynW(s.cardFolder, card.c_str(), MAX_PATH);
    device = sim->AttachDevice(s);
    ASSERT_NE(0, device);
    client = NewClient();
    ASSERT_NE(nullptr, client);
}

void ClientTest::TearDown()
{
    // gtest calls TearDown even after an ASSERT in SetUp has failed, so client and sim may still
    // be null here.
    if (client) {
        client->disconnect();
        client->Release();
        client = nullptr;
    }
    if (sim)
        sim->Reset();
    RemoveTree(root);
    CoUninitialize();
}

device_file_access* ClientTest::NewClient(const device_file_access_timeouts& timeouts)
{
    return create_device_file_access(&notify, &factory, timeouts);
}

void ClientTest::Update(void (*change)(SimDeviceSettings&))
{
    SimDeviceSettings s;
    ASSERT_TRUE(sim->GetDeviceSettings(device, &s));
    change(s);
    ASSERT_TRUE(sim->SetDeviceSettings(device, s));
}

SimDeviceSettings ClientTest::Settings()
{
    SimDeviceSettings s;
    sim->GetDeviceSettings(device, &s);
    return s;
}

SimDeviceCounters ClientTest::Counters()
{
    SimDeviceCounters c = {};
    sim->GetCounters(device, &c);
    return c;
}

void ClientTest::Connect()
{
    // The text matches the pin SetUp gave the device. A failed ASSERT leaves only this method; the
    // calling test runs on.
    ASSERT_EQ(DFA_OK, client->connect(L"0x1234", 0));
    ASSERT_TRUE(client->is_connected());
}

void ClientTest::Raw(const std::string& bytes, ULONG packetSize)
{
    ASSERT_TRUE(sim->SetRawResponse(device, bytes.data(), static_cast<ULONG>(bytes.size()), packetSize));
}

} // namespace clienttest
