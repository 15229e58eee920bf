/*
 * Keeps the process-wide set of simulated devices and tells registered sinks when one arrives or
 * goes. The state is built on first access, and LoadConfiguration turns the sections of an INI
 * file into ports and Attach calls. Attach and Remove change the device lists under the lock, then
 * Fire posts one item per sink to the window of the thread that advised it. That thread's message
 * loop leads through EventWindowProc to Deliver, which looks the sink up by cookie and calls it
 * with the lock released.
 */
#include "standins/devicemanager/SimWorld.h"

#include <wincrypt.h>
#include <olectl.h>
#include <algorithm>
#include <vector>

#include "device/DeviceManager.h"
#include "standins/devicemanager/CardSpace.h"
#include "standins/devicemanager/SimChannel.h"
#include "standins/devicemanager/SimCom.h"

namespace sim {

namespace {

const wchar_t kWindowClass[] = L"VmoSimulatedDeviceManagerEvents";
const UINT kEventMessage = WM_APP + 0x51;

// One event bound for one sink. It carries the cookie, not the sink's pointer, so a sink removed
// before delivery is simply not found. The shared pointer keeps the device's state alive until
// then.
struct EventItem
{
    DWORD cookie;
    EventKind kind;
    std::shared_ptr<DeviceState> device;
    long code;
};

// The item's address travels in lParam and Deliver frees it, so nothing here may touch it
// afterwards.
LRESULT CALLBACK EventWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kEventMessage) {
        World::Get().Deliver(reinterpret_cast<void*>(lParam));
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterWindowClass()
{
    static LONG registered = 0;
    if (InterlockedCompareExchange(&registered, 1, 0) == 0) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = EventWindowProc;
        wc.hInstance = g_module;
        wc.lpszClassName = kWindowClass;
        if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            // Clearing the flag lets the next call try the registration again.
            InterlockedExchange(&registered, 0);
            return false;
        }
    }
    return true;
}

// Cuts values at 1023 characters. Callers that pass an empty fallback can test the result for an
// absent key.
std::wstring Profile(const std::wstring& file, const wchar_t* section, const wchar_t* key, const wchar_t* fallback)
{
    wchar_t buffer[1024];
    GetPrivateProfileStringW(section, key, fallback, buffer, 1024, file.c_str());
    return buffer;
}

// Only empty text gives the fallback; text that is no number gives 0. Base 16 needs a lowercase
// 0x, so 0x10 is 16, while 010 is 10 and not octal.
ULONGLONG Number(const std::wstring& text, ULONGLONG fallback)
{
    if (text.empty())
        return fallback;
    return wcstoull(text.c_str(), nullptr, text.compare(0, 2, L"0x") == 0 ? 16 : 10);
}

// Takes exactly 40 characters, two to a byte, so the pair a9 becomes 0xA9. The digest may be
// partly written when the result is false.
bool HexDigest(const std::wstring& text, BYTE digest[20])
{
    if (text.size() != 40)
        return false;
    for (int i = 0; i < 20; ++i) {
        wchar_t pair[3] = {text[2 * i], text[2 * i + 1], 0};
        wchar_t* end = nullptr;
        unsigned long v = wcstoul(pair, &end, 16);
        // wcstoul stops at the first character that is no hex digit, so anything left over means a
        // bad pair.
        if (*end)
            return false;
        digest[i] = (BYTE)v;
    }
    return true;
}

void CopyText(wchar_t* to, size_t size, const std::wstring& text)
{
    lstrcpynW(to, text.c_str(), (int)size);
}

} // namespace

bool Sha1(const void* data, size_t length, BYTE digest[20])
{
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    // Each call runs only if those before it succeeded; a handle never asked for stays 0 and the
    // cleanup skips it.
    bool ok = CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
              CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) &&
              CryptHashData(hash, static_cast<const BYTE*>(data), (DWORD)length, 0);
    DWORD size = 20;
    ok = ok && CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == 20;
    if (hash)
        CryptDestroyHash(hash);
    if (provider)
        CryptReleaseContext(provider, 0);
    return ok;
}

World& World::Get()
{
    // Built on first use and kept until the process ends: session threads may still
    // reach it while the module goes.
    static World* world = new World();
    return *world;
}

// The environment variable wins: once it holds a path that fits, the registry is not read, even if
// that file cannot be loaded. This runs inside Get's static initialisation, so nothing called from
// here may enter Get.
World::World()
{
    DefaultPorts();
    wchar_t path[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"VMO_DEVICEMANAGER_SIM_CONFIG", path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        LoadConfiguration(path);
        return;
    }
    // RegGetValueW counts in bytes, not characters.
    DWORD size = sizeof(path);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\VMO\\DeviceManagerSim", L"ConfigFile", RRF_RT_REG_SZ, nullptr,
                     path, &size) == ERROR_SUCCESS)
        LoadConfiguration(path);
}

void World::DefaultPorts()
{
    ports.clear();
    ports[1] = PortState();
    ports[3] = PortState();
}

// The pair holds the failure code and the uses left. A count of 2 fails two calls and then gives
// S_OK; a negative count is not lowered, so it goes on failing.
HRESULT World::Fault(const char* operation)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    auto it = comFailures.find(operation);
    if (it == comFailures.end() || it->second.second == 0)
        return S_OK;
    if (it->second.second > 0)
        --it->second.second;
    return it->second.first;
}

// Attach takes handles from a counter that Reset leaves alone, so a handle from before a Reset
// gives null and not some newer device.
std::shared_ptr<DeviceState> World::Find(long handle)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    for (auto& d : devices)
        if (d->handle == handle)
            return d;
    for (auto& d : departed)
        if (d->handle == handle)
            return d;
    return nullptr;
}

// Fires no removal events. Sinks and their windows stay, so advised clients hear of devices
// attached afterwards.
void World::Reset()
{
    // Strong references taken under the lock keep the sessions alive until they are closed outside
    // it; sessions already gone fail lock() and are skipped.
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        for (auto& d : devices) {
            d->attached = false;
            for (auto& w : d->sessions)
                if (auto s = w.lock())
                    sessions.push_back(s);
        }
        devices.clear();
        departed.clear();
        DefaultPorts();
        supportsUsb = true;
        // VARIANT has no destructor, so whatever string or interface it owns must be cleared
        // before the map drops it.
        for (auto& o : options)
            VariantClear(&o.second);
        options.clear();
        comFailures.clear();
        queryOk = queryFailed = 0;
    }
    for (auto& s : sessions)
        s->CloseFromDevice();
    // Tests fill and empty card folders between runs.
    ForgetAllCardSpaces();
}

// The device is listed before its arrival is posted, so a sink can already find it by handle when
// the event comes.
long World::Attach(const SimDeviceSettings& settings)
{
    auto device = std::make_shared<DeviceState>();
    device->settings = settings;
    // A card inserted with a device may have been filled by hand.
    ForgetCardSpace(settings.cardFolder);
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        device->handle = nextHandle++;
        devices.push_back(device);
    }
    Fire(EVENT_ARRIVED, device, 0);
    return device->handle;
}

// Searches only the attached list, so removing the same handle twice returns false the second time
// and fires nothing.
bool World::Remove(long handle)
{
    std::shared_ptr<DeviceState> device;
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        auto it = std::find_if(devices.begin(), devices.end(),
                               [handle](const std::shared_ptr<DeviceState>& d) { return d->handle == handle; });
        if (it == devices.end())
            return false;
        device = *it;
        devices.erase(it);
        device->attached = false;
        // Done under the same lock as the erase, so Find has no moment in which the handle is
        // unknown.
        departed.push_back(device);
        for (auto& w : device->sessions)
            if (auto s = w.lock())
                sessions.push_back(s);
    }
    for (auto& s : sessions)
        s->CloseFromDevice();
    Fire(EVENT_REMOVED, device, 0);
    return true;
}

// Returns false with nothing changed when the file does not exist. Devices are added to those
// already attached, whereas a comports list replaces the ports; without one the present ports
// stay.
bool World::LoadConfiguration(const std::wstring& file)
{
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES)
        return false;
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        std::wstring comPorts = Profile(file, L"manager", L"comports", L"");
        if (!comPorts.empty()) {
            ports.clear();
            // For 1;;4 the walk reads 1, then an empty piece that becomes 0 and is skipped, then
            // 4, whose settings come from section port4. At the last piece semi is npos and substr
            // stops at the end of the text.
            for (size_t at = 0; at < comPorts.size();) {
                size_t semi = comPorts.find(L';', at);
                long port = (long)Number(comPorts.substr(at, semi - at), 0);
                if (port > 0) {
                    wchar_t section[32];
                    _snwprintf(section, 32, L"port%ld", port);
                    section[31] = 0;
                    PortState p;
                    p.speed = (long)Number(Profile(file, section, L"speed", L""), 115200);
                    p.enabled = Number(Profile(file, section, L"enabled", L""), 0) != 0;
                    p.usbToSerial = Number(Profile(file, section, L"usbtoserial", L""), 0) != 0;
                    ports[port] = p;
                }
                if (semi == std::wstring::npos)
                    break;
                at = semi + 1;
            }
        }
        supportsUsb = Number(Profile(file, L"manager", L"supportusb", L""), 1) != 0;
    }
    // Sections are read in sequence until one has no pin, so a gap ends the list: with device1 and
    // device3, only device1 is attached.
    for (int i = 1;; ++i) {
        wchar_t section[32];
        _snwprintf(section, 32, L"device%d", i);
        section[31] = 0;
        if (Profile(file, section, L"pin", L"").empty())
            break;
        SimDeviceSettings s;
        SimDefaultSettings(&s);
        s.pin = (ULONG)Number(Profile(file, section, L"pin", L""), 0);
        CopyText(s.guid, 64, Profile(file, section, L"guid", L""));
        s.connectorType = (long)Number(Profile(file, section, L"connector", L""), 2);
        s.port = (long)Number(Profile(file, section, L"port", L""), 0);
        s.networkType = (long)Number(Profile(file, section, L"networktype", L""), 0);
        s.version = (USHORT)Number(Profile(file, section, L"version", L""), 0);
        CopyText(s.cardName, 64, Profile(file, section, L"card_name", L"SDCard"));
        CopyText(s.cardFolder, MAX_PATH, Profile(file, section, L"card_folder", L""));
        s.totalSize = Number(Profile(file, section, L"total_size", L""), s.totalSize);
        std::wstring free = Profile(file, section, L"free_size", L"");
        // An absent key gives -1, which stays distinct from a written 0.
        s.freeSize = free.empty() ? -1 : (LONGLONG)Number(free, 0);
        s.maxFileSize = Number(Profile(file, section, L"max_file_size", L""), 0);
        s.readOnly = Number(Profile(file, section, L"read_only", L""), 0) != 0;
        s.sendSize = (USHORT)Number(Profile(file, section, L"send_size", L""), s.sendSize);
        s.receiveSize = (USHORT)Number(Profile(file, section, L"receive_size", L""), s.receiveSize);
        s.responseDelayMs = (ULONG)Number(Profile(file, section, L"delay_ms", L""), 0);
        s.linkRate = (ULONG)Number(Profile(file, section, L"link_rate", L""), 0);
        s.dropAfterPackets = (ULONG)Number(Profile(file, section, L"drop_after_packets", L""), 0);
        s.stallAfterPackets = (ULONG)Number(Profile(file, section, L"stall_after_packets", L""), 0);
        WideCharToMultiByte(CP_ACP, 0, Profile(file, section, L"drop_at_verb", L"").c_str(), -1, s.dropAtVerb,
                            sizeof(s.dropAtVerb) - 1, nullptr, nullptr);
        WideCharToMultiByte(CP_ACP, 0, Profile(file, section, L"stall_at_verb", L"").c_str(), -1, s.stallAtVerb,
                            sizeof(s.stallAtVerb) - 1, nullptr, nullptr);
        s.sendNotices = Number(Profile(file, section, L"notices", L""), 1) != 0;
        // Attach takes only the settings; password, gate and faults belong to the DeviceState, so
        // they are filled in through its handle.
        long handle = Attach(s);

        // Find takes this lock again, which works because the mutex is recursive. It gives null if
        // another thread has reset the world since Attach, hence the tests of d below.
        std::lock_guard<std::recursive_mutex> hold(lock);
        std::shared_ptr<DeviceState> d = Find(handle);
        BYTE digest[20];
        if (d && HexDigest(Profile(file, section, L"password_sha1", L""), digest)) {
            d->hasPassword = true;
            memcpy(d->digest, digest, 20);
            d->triesAllowed = d->triesLeft = (long)Number(Profile(file, section, L"tries", L""), 10);
        }
        // Kept only if the named mapping could be opened; otherwise the device's gate stays null.
        auto gate = std::make_shared<TransferGate>();
        if (d && gate->Open(Profile(file, section, L"transfer_gate", L"")))
            d->gate = gate;
        static const char* const verbs[] = {"LIST", "STAT", "GET", "PUT", "MOVE", "COPY", "MKDIR", "DELETE"};
        for (const char* verb : verbs) {
            wchar_t key[32];
            // In a wide format %S takes a narrow string, giving keys such as fault_GET.
            _snwprintf(key, 32, L"fault_%S", verb);
            key[31] = 0;
            std::wstring fault = Profile(file, section, key, L"");
            if (d && !fault.empty()) {
                // 0x70,5 gives status 112 and details 5; a lone 5 gives status 5 and details 0.
                // Status 0 arms nothing.
                size_t comma = fault.find(L',');
                ULONG status = (ULONG)Number(fault.substr(0, comma), 0);
                ULONG details = comma == std::wstring::npos ? 0 : (ULONG)Number(fault.substr(comma + 1), 0);
                if (status)
                    d->faults[verb] = std::make_pair(status, details);
            }
        }
    }
    return true;
}

// The caller holds the lock, since m_windows is shared. A recorded window must still exist and
// belong to this thread, because windows die with their thread and Windows may reuse both ids.
HWND World::WindowOfThisThread()
{
    DWORD thread = GetCurrentThreadId();
    auto it = m_windows.find(thread);
    if (it != m_windows.end() && IsWindow(it->second) &&
        GetWindowThreadProcessId(it->second, nullptr) == thread)
        return it->second;
    if (!RegisterWindowClass())
        return nullptr;
    HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_module, nullptr);
    if (!window)
        return nullptr;
    m_windows[thread] = window;
    return window;
}

// Call it on the thread that is to receive the events, as the window is made for the calling
// thread. The reference taken on the sink is held until RemoveSink.
HRESULT World::AddSink(void* owner, bool dispatch, IUnknown* sink, DWORD* cookie)
{
    if (!sink || !cookie)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock);
    HWND window = WindowOfThisThread();
    if (!window)
        return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_CANNOT_MAKE);
    Sink s = {m_nextCookie++, owner, dispatch, sink, GetCurrentThreadId(), window};
    // After 0xFFFFFFFF the counter wraps to 0, which is skipped, so 0 is not handed out as a
    // cookie.
    if (m_nextCookie == 0)
        m_nextCookie = 1;
    sink->AddRef();
    m_sinks.push_back(s);
    *cookie = s.cookie;
    return S_OK;
}

// Owner and kind must match as well as the cookie, so one manager object cannot end another's
// advice.
HRESULT World::RemoveSink(void* owner, bool dispatch, DWORD cookie)
{
    IUnknown* sink = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        auto it = std::find_if(m_sinks.begin(), m_sinks.end(), [&](const Sink& s) {
            return s.cookie == cookie && s.owner == owner && s.dispatch == dispatch;
        });
        if (it == m_sinks.end())
            return CONNECT_E_NOCONNECTION;
        sink = it->sink;
        DWORD thread = it->thread;
        HWND window = it->window;
        m_sinks.erase(it);
        bool last = std::none_of(m_sinks.begin(), m_sinks.end(), [&](const Sink& s) { return s.thread == thread; });
        // A window can only be destroyed by its own thread; another thread's stays for reuse.
        if (last && thread == GetCurrentThreadId()) {
            m_windows.erase(thread);
            DestroyWindow(window);
        }
    }
    // Released outside the locked block, since the last Release may run the sink's own code.
    sink->Release();
    return S_OK;
}

// The cookies are copied first because RemoveSink erases from m_sinks, which would invalidate a
// loop over it.
void World::RemoveSinksOf(void* owner)
{
    std::vector<DWORD> cookies[2];
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        for (const Sink& s : m_sinks)
            if (s.owner == owner)
                cookies[s.dispatch ? 1 : 0].push_back(s.cookie);
    }
    for (int d = 0; d < 2; ++d)
        for (DWORD c : cookies[d])
            RemoveSink(owner, d == 1, c);
}

// Posting only queues the item, so this returns without waiting for a sink to handle it. A posted
// item belongs to Deliver.
void World::Fire(EventKind kind, const std::shared_ptr<DeviceState>& device, long code)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    for (const Sink& s : m_sinks) {
        // Deliver's branch for other sinks knows only connect and disconnect, and would report a
        // query as a disconnect.
        if (kind == EVENT_QUERY && !s.dispatch)
            continue;
        EventItem* item = new (std::nothrow) EventItem{s.cookie, kind, device, code};
        if (item && !PostMessageW(s.window, kEventMessage, 0, reinterpret_cast<LPARAM>(item)))
            delete item;  // the advising thread has gone
    }
}

// Owns the item and frees it even when its cookie is no longer registered. The extra reference
// keeps the sink alive through the unlocked call, during which it may be removed.
void World::Deliver(void* raw)
{
    EventItem* item = static_cast<EventItem*>(raw);
    IUnknown* sink = nullptr;
    bool dispatch = false;
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        for (const Sink& s : m_sinks)
            if (s.cookie == item->cookie) {
                sink = s.sink;
                dispatch = s.dispatch;
                sink->AddRef();
            }
    }
    if (sink) {
        if (dispatch) {
            VARIANT arg;
            VariantInit(&arg);
            arg.vt = VT_I4;
            arg.lVal = item->kind == EVENT_QUERY ? item->code : item->device->handle;
            DISPPARAMS params = {&arg, nullptr, 1, 0};
            DISPID id = item->kind == EVENT_ARRIVED ? VMO_DISPID_DEVICE_ARRIVED
                        : item->kind == EVENT_REMOVED ? VMO_DISPID_DEVICE_REMOVED
                                                      : VMO_DISPID_QUERY;
            VARIANT result;
            VariantInit(&result);
            HRESULT hr = static_cast<IDispatch*>(sink)->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                                               &params, &result, nullptr, nullptr);
            // A sink may answer in the call's result or in its own result.
            if (SUCCEEDED(hr) && result.vt == VT_ERROR)
                hr = result.scode;
            // If Invoke gives S_OK but the result is a VT_I4 of 0x80004005, the query counts as
            // failed.
            if (SUCCEEDED(hr) && (result.vt == VT_I4 || result.vt == VT_HRESULT))
                hr = result.lVal;
            VariantClear(&result);
            if (item->kind == EVENT_QUERY) {
                std::lock_guard<std::recursive_mutex> hold(lock);
                ++(SUCCEEDED(hr) ? queryOk : queryFailed);
            }
        } else {
            // The object is made for this one event and released after the call, so a sink that
            // keeps the pointer must add its own reference.
            IUnknown* device = NewDeviceObject(item->device);
            if (device) {
                IDevice* d = nullptr;
                if (SUCCEEDED(device->QueryInterface(IID_IDevice, reinterpret_cast<void**>(&d)))) {
                    IDeviceManagerEvents* events = static_cast<IDeviceManagerEvents*>(sink);
                    if (item->kind == EVENT_ARRIVED)
                        events->DeviceConnect(d);
                    else
                        events->DeviceDisconnect(d);
                    d->Release();
                }
                device->Release();
            }
        }
        sink->Release();
    }
    delete item;
}

} // namespace sim
