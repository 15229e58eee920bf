/*
 * Gives tests a fresh simulated device and a raw way to talk to it. The fixture builds temporary
 * folders, attaches a device whose card is one of them, and undoes both afterwards. RawLink opens
 * a channel and is called back when data arrives, on close and on challenges; the callbacks set
 * events, and its private Pump waits on one of them and moves packets into a buffer. Message and
 * Bytes cut their results from that buffer. An environment object, added during static
 * initialisation, registers the server before the tests run.
 */
#include "SimTestSupport.h"

#include <algorithm>
#include <map>

#include "SimTestDevice.h"
#include "support/TempFolders.h"

namespace simtest {

std::wstring TempFolder(const wchar_t* tag)
{
    return testsupport::NewTempFolder(L"simdm", tag);
}

// Folders recurse in brackets, and the map sorts by name, so the result does not depend on
// enumeration order. A file a holding x and a folder d with a file b holding y give
// "a=x;d=[b=y;];".
std::string Snapshot(const std::wstring& folder)
{
    std::map<std::wstring, std::string> items;
    testsupport::ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
        const std::wstring name = data.cFileName;
        const std::wstring path = folder + L"\\" + name;
        items[name] = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "[" + Snapshot(path) + "]"
                                                                        : ReadFileBytes(path);
    });
    std::string out;
    for (auto& item : items) {
        char name[512];
        WideCharToMultiByte(CP_UTF8, 0, item.first.c_str(), -1, name, sizeof(name), nullptr, nullptr);
        out += std::string(name) + "=" + item.second + ";";
    }
    return out;
}

void SetTime(const std::wstring& path, ULONGLONG seconds)
{
    // FILETIME counts 100 ns ticks from 1601; the constant is the distance to 1970, so 0 seconds
    // gives the start of 1970 UTC.
    ULONGLONG ticks = seconds * 10000000ull + 116444736000000000ull;
    FILETIME time = {(DWORD)ticks, (DWORD)(ticks >> 32)};
    // Backup semantics let CreateFile open a folder too, so path may name either.
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
}

// "0aff" gives the bytes 0A and FF; a single digit left at the end is dropped. The length is not
// checked, so a challenge answer needs its full 40 digits.
std::string Digest(const char* hex)
{
    std::string bytes;
    for (int i = 0; hex[i] && hex[i + 1]; i += 2) {
        char pair[3] = {hex[i], hex[i + 1], 0};
        bytes.push_back((char)strtoul(pair, nullptr, 16));
    }
    return bytes;
}

RawLink::RawLink()
{
    // Auto-reset: a wait uses up the signal. The close event is manual-reset and stays set for
    // later waits.
    m_data = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

RawLink::~RawLink()
{
    // The channel is released before the events that its callbacks set are closed.
    Close();
    CloseHandle(m_data);
    CloseHandle(m_closed);
}

HRESULT RawLink::QueryInterface(REFIID iid, void** out)
{
    if (iid == IID_IUnknown || iid == IID_IChannelEvents || iid == IID_IChannelEventsEx) {
        *out = static_cast<IChannelEventsEx*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT RawLink::OnDataAvailable()
{
    // Several announcements before a wait merge into one signal, which is why Pump reads until no
    // packet is left.
    ++announced;
    SetEvent(m_data);
    return S_OK;
}

HRESULT RawLink::OnClose()
{
    // The thread and flag are stored before the events are set, so a woken waiter sees them. The
    // data event is set as well, to wake a Pump that is waiting for packets.
    closeThread = GetCurrentThreadId();
    closed = true;
    SetEvent(m_closed);
    SetEvent(m_data);
    return S_OK;
}

HRESULT RawLink::OnChallengeEx(LONG allowed, LONG left, BYTE* digest)
{
    challenges.push_back(std::make_pair(allowed, left));
    // Each challenge uses up one place in answers, even when it is refused, so the entries line up
    // with challenges. A list that has run out refuses like an empty entry.
    if (m_answer >= answers.size() || answers[m_answer].empty()) {
        ++m_answer;
        return E_FAIL;
    }
    // Copies 20 bytes unconditionally, so an entry that is not empty must hold at least that many.
    memcpy(digest, answers[m_answer].data(), 20);
    ++m_answer;
    return S_OK;
}

HRESULT RawLink::Open(const wchar_t* name)
{
    IDeviceManager* manager = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_VMODeviceManager, nullptr, CLSCTX_ALL, IID_IDeviceManager,
                                  reinterpret_cast<void**>(&manager));
    if (FAILED(hr))
        return hr;
    IDevices* devices = nullptr;
    IDevice* device = nullptr;
    hr = manager->get_Devices(&devices);
    // Each step runs only if the one before succeeded, and the first failure is what the caller
    // gets. The helper objects are released on either path; just the channel is kept.
    if (SUCCEEDED(hr))
        hr = devices->get_Item(0, &device);
    if (SUCCEEDED(hr)) {
        BSTR text = SysAllocString(name);
        hr = device->OpenChannel(text, this, &m_channel);
        SysFreeString(text);
    }
    if (device)
        device->Release();
    if (devices)
        devices->Release();
    manager->Release();
    return hr;
}

void RawLink::Close()
{
    if (m_channel)
        m_channel->Release();
    // Cleared so that the destructor's call after an explicit Close releases nothing twice.
    m_channel = nullptr;
}

HRESULT RawLink::Send(const std::string& packet)
{
    return m_channel->WritePacket(reinterpret_cast<const BYTE*>(packet.data()), (ULONG)packet.size());
}

// True means that looking again is worthwhile: packets were added, or an announcement came whose
// packets the next call will read.
bool RawLink::Pump(DWORD timeoutMs)
{
    // Takes every packet that is there; waits for an announcement when none is.
    bool any = false;
    for (;;) {
        BYTE buffer[0x10000];
        ULONG got = 0;
        HRESULT hr = m_channel->ReadPacket(buffer, sizeof(buffer), &got);
        if (hr != S_OK || got == 0)
            break;
        packetSizes.push_back(got);
        m_buffer.append(reinterpret_cast<char*>(buffer), got);
        any = true;
    }
    if (any)
        return true;
    return WaitForSingleObject(m_data, timeoutMs) == WAIT_OBJECT_0 && !closed;
}

std::string RawLink::Message(DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        size_t end = m_buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t length = 0;
            // Keeps the line break that ends the last header. The search text starts with a line
            // break, so it matches only at the start of a header line; it is 18 characters long,
            // hence the offset to the digits. Without the header the body length is 0.
            std::string head = m_buffer.substr(0, end + 2);
            size_t at = head.find("\r\nContent-length: ");
            if (at != std::string::npos)
                length = strtoul(head.c_str() + at + 18, nullptr, 10);
            // With the blank line at 36 and a length of 5, the message is complete at 36 + 4 + 5 =
            // 45 bytes; later bytes stay for the next call.
            if (m_buffer.size() >= end + 4 + length) {
                std::string message = m_buffer.substr(0, end + 4 + length);
                m_buffer.erase(0, message.size());
                return message;
            }
        }
        // Unsigned subtraction stays right when the tick counter wraps.
        DWORD spent = GetTickCount() - start;
        if (spent >= timeoutMs || !Pump(timeoutMs - spent)) {
            if (closed)
                Pump(0);
            if (GetTickCount() - start >= timeoutMs || closed)
                return std::string();
        }
    }
}

std::string RawLink::Bytes(size_t count, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    while (m_buffer.size() < count) {
        DWORD spent = GetTickCount() - start;
        if (spent >= timeoutMs)
            break;
        if (!Pump(timeoutMs - spent) && closed) {
            // Picks up packets that arrived just before the close.
            Pump(0);
            break;
        }
    }
    std::string bytes;
    bytes.swap(m_buffer);
    return bytes;
}

std::string RawLink::Exchange(const std::string& request)
{
    // The marker text makes a failed send stand out from the empty string of a time-out.
    if (FAILED(Send(request)))
        return "<send failed>";
    return Message();
}

bool RawLink::WaitClosed(DWORD timeoutMs)
{
    return WaitForSingleObject(m_closed, timeoutMs) == WAIT_OBJECT_0;
}

void Registration::SetUp()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(S_OK, RegisterSimulatedDeviceManager());
}

void SimTest::SetUp()
{
    // In the multithreaded apartment callbacks can arrive without a message loop, on other
    // threads.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    sim = SimulatedDeviceManager();
    ASSERT_NE(nullptr, sim);
    // Starts each test without devices or settings left by an earlier one.
    sim->Reset();
    root = TempFolder(L"t");
    card = root + L"\\card";
    canary = root + L"\\canary";
    CreateDirectoryW(card.c_str(), nullptr);
    CreateDirectoryW(canary.c_str(), nullptr);
    // A known file outside the card, so a test can tell whether an operation strayed beyond the
    // card folder.
    WriteFileBytes(canary + L"\\keep.txt", "canary");
    device = simtest::AttachTestDevice(sim, card);
    ASSERT_NE(0, device);
}

void SimTest::TearDown()
{
    // TearDown also runs when SetUp stopped early, so sim may be null. The reset comes before the
    // card's folder is removed.
    if (sim)
        sim->Reset();
    RemoveTree(root);
    CoUninitialize();
}

void SimTest::Update(const std::function<void(SimDeviceSettings&)>& change)
{
    // Reads the current settings first, so whatever change leaves alone keeps its value.
    SimDeviceSettings s = Settings();
    change(s);
    ASSERT_TRUE(sim->SetDeviceSettings(device, s));
}

SimDeviceSettings SimTest::Settings()
{
    SimDeviceSettings s;
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(sim->GetDeviceSettings(device, &s));
    return s;
}

} // namespace simtest

// GoogleTest takes ownership of the environment. The return value exists so that a static
// initialiser can make the call before main.
int RegisterEnvironment()
{
    ::testing::AddGlobalTestEnvironment(new simtest::Registration);
    return 0;
}
static int g_registered = RegisterEnvironment();
