#include "standins/deviceshell/DeviceConnection.h"

#include <new>
#include <vector>

#include "device/DeviceFileAccessImpl.h"
#include "device/DeviceManager.h"
#include "device/DevicePath.h"
#include "standins/deviceshell/DeviceShellHost.h"
#include "standins/deviceshell/LocalNames.h"
#include "standins/deviceshell/Module.h"
#include "standins/deviceshell/Transfer.h"

namespace deviceshell {

namespace {

const UINT WM_VMO_CLOSED = VMO_DEVICE_SHELL_LINK_CLOSED;
const UINT WM_VMO_PASSWORD = WM_APP + 2;
const UINT WM_VMO_NOTICE = WM_APP + 3;
const UINT WM_VMO_DESTROY = WM_APP + 4;
const UINT WM_VMO_FORGET_NOTIFY = WM_APP + 5;

// A device thread waits this long for the user's answer to a password challenge.
const DWORD PASSWORD_WAIT_MS = 5 * 60 * 1000;

// How often the window looks whether the client's link has ended without a close from the
// device: a command that fails drops the channel itself, and the device then never calls.
const UINT_PTR LINK_TIMER = 1;
const UINT LINK_CHECK_MS = 500;

const wchar_t NOTICE_CLASS[] = VMO_DEVICE_SHELL_NOTICE_CLASS;

std::mutex g_currentLock;
Connection* g_current = nullptr;

// What the window needs after the connection has gone: the notify pointer, and the client
// whose link it watches (a reference of its own).
struct WindowState
{
    IVMOShellFolderNotify* notify = nullptr;
    device_file_access* client = nullptr;
    std::atomic<bool> silenced{false};
    // ConnectionClosed is called once; set before it is called, so that a let-go that answers
    // it (from the message it posts) is known as one.
    std::atomic<bool> reported{false};
};

// Tells the notify once that the link has ended, unless the end was asked for.
void ReportClosed(HWND window, WindowState* state)
{
    KillTimer(window, LINK_TIMER);
    if (!state || state->reported || state->silenced)
        return;
    state->reported = true;
    if (state->notify)
        state->notify->ConnectionClosed();
}

// Lets go of the notify: after Disconnect its owner may be gone long before the last object
// of the connection (a device item on the clipboard lives until OLE ends).
void ForgetNotify(WindowState* state)
{
    if (state && state->notify) {
        IVMOShellFolderNotify* notify = state->notify;
        state->notify = nullptr;
        notify->Release();
    }
}

// One password question handed from a device thread to the connecting thread.
struct PasswordRequest
{
    std::wstring pin;
    int allowed = 0;
    int left = 0;
    std::wstring answer;
    bool given = false;
    HANDLE done = nullptr;
    std::atomic<long> refs{2};
    void Release()
    {
        if (--refs == 0) {
            if (!answer.empty())
                SecureZeroMemory(&answer[0], answer.size() * sizeof(wchar_t));
            CloseHandle(done);
            delete this;
        }
    }
};

void AskNotify(IVMOShellFolderNotify* notify, PasswordRequest* request)
{
    if (!notify)
        return;
    BSTR device = SysAllocString(request->pin.c_str());
    BSTR password = nullptr;
    const HRESULT hr = notify->RequestPassword(device, request->allowed, request->left, &password);
    SysFreeString(device);
    if (hr == S_OK && password) {
        const UINT length = SysStringLen(password);
        if (length > 0) {
            request->answer.assign(password, length);
            request->given = true;
        }
        SecureZeroMemory(password, length * sizeof(wchar_t));
    }
    SysFreeString(password);
}

LRESULT CALLBACK NoticeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowState* state = reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_VMO_CLOSED:
        ReportClosed(window, state);
        return 0;
    case WM_TIMER:
        if (wParam == LINK_TIMER && (!state || state->silenced || !state->client || !state->client->is_connected()))
            ReportClosed(window, state);
        return 0;
    case WM_VMO_PASSWORD: {
        PasswordRequest* request = reinterpret_cast<PasswordRequest*>(lParam);
        AskNotify(state && !state->silenced ? state->notify : nullptr, request);
        SetEvent(request->done);
        request->Release();
        return 0;
    }
    case WM_VMO_NOTICE: {
        PIDLIST_ABSOLUTE item = reinterpret_cast<PIDLIST_ABSOLUTE>(lParam);
        // Raised here, on the connecting thread: wine delivers notices synchronously.
        SHChangeNotify(static_cast<LONG>(wParam), SHCNF_IDLIST, item, nullptr);
        CoTaskMemFree(item);
        return 0;
    }
    case WM_VMO_FORGET_NOTIFY:
        ForgetNotify(state);
        return 0;
    case WM_VMO_DESTROY:
        DestroyWindow(window);
        return 0;
    case WM_NCDESTROY:
        if (state) {
            ForgetNotify(state);
            if (state->client)
                state->client->Release();
            delete state;
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        }
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

HWND MakeNoticeWindow(IVMOShellFolderNotify* notify)
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = NoticeProc;
        wc.hInstance = ModuleInstance();
        wc.lpszClassName = NOTICE_CLASS;
        RegisterClassW(&wc);
    });
    HWND window = CreateWindowExW(0, NOTICE_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ModuleInstance(), nullptr);
    if (!window)
        return nullptr;
    WindowState* state = new (std::nothrow) WindowState;
    if (!state) {
        DestroyWindow(window);
        return nullptr;
    }
    state->notify = notify;
    if (notify)
        notify->AddRef();
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    return window;
}

WindowState* StateOf(HWND window)
{
    return window ? reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA)) : nullptr;
}

// The PIN of a device: only a 32-bit integer value counts.
bool DevicePin(IDevice* device, uint32_t* pin)
{
    IDeviceProperties* properties = nullptr;
    if (FAILED(device->get_Properties(&properties)) || !properties)
        return false;
    VARIANT key;
    VariantInit(&key);
    key.vt = VT_BSTR;
    key.bstrVal = SysAllocString(L"QBPIN");
    IDeviceProperty* property = nullptr;
    HRESULT hr = properties->get_Item(key, &property);
    VariantClear(&key);
    properties->Release();
    if (FAILED(hr) || !property)
        return false;
    VARIANT value;
    VariantInit(&value);
    hr = property->get_Value(&value);
    property->Release();
    bool ok = false;
    if (SUCCEEDED(hr)) {
        switch (value.vt) {
        case VT_I4: case VT_INT: *pin = static_cast<uint32_t>(value.lVal); ok = true; break;
        case VT_UI4: case VT_UINT: *pin = value.ulVal; ok = true; break;
        default: break;
        }
    }
    VariantClear(&value);
    return ok && *pin != 0;
}

HRESULT FirstDevicePin(uint32_t* pin)
{
    IDeviceManager* manager = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_VMODeviceManager, nullptr, CLSCTX_ALL, IID_IDeviceManager,
                                  reinterpret_cast<void**>(&manager));
    if (FAILED(hr) || !manager)
        return FAILED(hr) ? hr : E_FAIL;
    IDevices* devices = nullptr;
    long count = 0;
    hr = manager->get_Devices(&devices);
    if (SUCCEEDED(hr) && devices)
        hr = devices->get_Count(&count);
    hr = FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    for (long i = 0; devices && i < count; ++i) {
        IDevice* device = nullptr;
        if (SUCCEEDED(devices->get_Item(i, &device)) && device) {
            const bool found = DevicePin(device, pin);
            device->Release();
            if (found) {
                hr = S_OK;
                break;
            }
        }
    }
    if (devices)
        devices->Release();
    manager->Release();
    return hr;
}

} // namespace

// The client's owner: its callbacks come on device threads and go to the window.
class Connection::Bridge : public device_file_access_notify
{
public:
    HWND window = nullptr;
    DWORD thread = 0;

    void on_close() override
    {
        if (window)
            PostMessageW(window, WM_VMO_CLOSED, 0, 0);
    }

    bool get_password(vmo::VMOString pin, int32_t allowed, int32_t left, vmo::VMOString* password) override
    {
        PasswordRequest* request = new (std::nothrow) PasswordRequest;
        if (!request)
            return false;
        request->pin = wide_of(pin);
        request->allowed = allowed;
        request->left = left;
        request->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        bool answered = false;
        if (GetCurrentThreadId() == thread) {
            WindowState* state = StateOf(window);
            AskNotify(state && !state->silenced ? state->notify : nullptr, request);
            request->Release();  // the window's share
            answered = true;
        } else if (request->done && PostMessageW(window, WM_VMO_PASSWORD, 0, reinterpret_cast<LPARAM>(request))) {
            // The connecting thread pumps its messages while the client connects.
            answered = WaitForSingleObject(request->done, PASSWORD_WAIT_MS) == WAIT_OBJECT_0;
        } else {
            request->Release();
        }
        bool given = false;
        if (answered && request->given) {
            *password = vmo::VMOString(request->answer.c_str());
            given = true;
        }
        request->Release();
        return given;
    }
};

std::wstring PathKey(const std::wstring& path)
{
    std::wstring key = path;
    if (!key.empty())
        CharLowerBuffW(&key[0], static_cast<DWORD>(key.size()));
    return key;
}

Connection::Connection() : m_bridge(new Bridge) {}

Connection::~Connection()
{
    if (m_client) {
        for (auto& watch : m_watches)
            m_client->revoke_change_notification(reinterpret_cast<device_change_cookie>(watch.second.get()));
        m_client->disconnect();
        m_client->Release();
        m_client = nullptr;
    }
    if (m_window) {
        if (WindowState* state = StateOf(m_window))
            state->silenced = true;
        if (GetCurrentThreadId() == m_thread)
            DestroyWindow(m_window);
        else
            PostMessageW(m_window, WM_VMO_DESTROY, 0, 0);
    }
}

void Connection::AddRef()
{
    ++m_refs;
}

void Connection::Release()
{
    if (--m_refs == 0) {
        {
            std::lock_guard<std::mutex> guard(g_currentLock);
            if (g_current == this)
                g_current = nullptr;
        }
        delete this;
    }
}

HRESULT Connection::Open(const std::wstring& pinText, IVMOShellFolderNotify* notify, Connection** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    uint32_t pin = 0;
    if (pinText.empty()) {
        const HRESULT hr = FirstDevicePin(&pin);
        if (FAILED(hr))
            return hr;
    } else if (!ParsePinText(std::u16string(pinText.begin(), pinText.end()), &pin)) {
        return E_INVALIDARG;
    }
    // One connection per process: a new one replaces the old.
    if (Connection* old = Current()) {
        old->Close();
        old->Release();
    }
    Connection* connection = new (std::nothrow) Connection;
    if (!connection)
        return E_OUTOFMEMORY;
    const HRESULT hr = connection->Start(pin, notify);
    if (FAILED(hr)) {
        connection->Release();
        return hr;
    }
    {
        std::lock_guard<std::mutex> guard(g_currentLock);
        // Not counted: the connection lives while objects that use it do.
        g_current = connection;
    }
    *out = connection;
    return S_OK;
}

HRESULT Connection::Start(uint32_t pin, IVMOShellFolderNotify* notify)
{
    if (!initialize_device_file_access())
        return CO_E_NOTINITIALIZED;
    m_thread = GetCurrentThreadId();
    m_window = MakeNoticeWindow(notify);
    if (!m_window)
        return HRESULT_FROM_WIN32(GetLastError());
    m_bridge->window = m_window;
    m_bridge->thread = m_thread;
    m_client = create_device_file_access(m_bridge.get());
    if (!m_client)
        return E_OUTOFMEMORY;
    wchar_t text[16];
    wsprintfW(text, L"0x%x", pin);
    const device_file_access_error result = m_client->connect(vmo::VMOString(text), 0);
    if (result == DFA_OK) {
        if (WindowState* state = StateOf(m_window)) {
            m_client->AddRef();
            state->client = m_client;
            SetTimer(m_window, LINK_TIMER, LINK_CHECK_MS, nullptr);
        }
        return S_OK;
    }
    switch (result) {
    case DFA_NO_DEVICE: return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    case DFA_CHANNEL_REFUSED: return E_ACCESSDENIED;
    case DFA_TIMEOUT: return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    default: return E_FAIL;
    }
}

Connection* Connection::Current()
{
    std::lock_guard<std::mutex> guard(g_currentLock);
    if (!g_current)
        return nullptr;
    // One whose last reference is being given back is gone already.
    long refs = g_current->m_refs.load();
    while (refs > 0) {
        if (g_current->m_refs.compare_exchange_weak(refs, refs + 1))
            return g_current;
    }
    return nullptr;
}

bool Connection::EndTold() const
{
    const WindowState* state = StateOf(m_window);
    return state && state->reported;
}

void Connection::Close()
{
    {
        std::lock_guard<std::mutex> guard(g_currentLock);
        if (g_current == this)
            g_current = nullptr;
    }
    m_closed = true;
    // Why it is let go of: in answer to the link's end told by ConnectionClosed (the device
    // went, however that was first seen), or else of its owner's own accord.
    const bool answersEnd = EndTold();
    if (WindowState* state = StateOf(m_window)) {
        state->silenced = true;
        // The notify is used on the window's thread only.
        if (GetCurrentThreadId() == m_thread)
            ForgetNotify(state);
        else
            PostMessageW(m_window, WM_VMO_FORGET_NOTIFY, 0, 0);
    }
    // Let go of of its own accord from a message that a job of this connection dispatched
    // (the program is closing): the job ends first and stops the client itself once it has
    // cleaned up. In answer to the link's end the job runs on to its end, which tells what
    // the link left undone, whatever the client still says of the link.
    if (m_client && (answersEnd || !EndJobOver(m_client)))
        m_client->disconnect();
}

ChangeWatch* Connection::Watch(const std::wstring& directory)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return WatchHeld(directory);
}

ChangeWatch* Connection::WatchHeld(const std::wstring& directory)
{
    const std::wstring key = PathKey(directory);
    auto found = m_watches.find(key);
    if (found != m_watches.end())
        return found->second.get();
    // The directory above, up to the card's: no notice names an item of the device's root.
    const size_t slash = directory.size() > 1 ? directory.rfind(L'/', directory.size() - 2) : std::wstring::npos;
    ChangeWatch* above = nullptr;
    if (slash != std::wstring::npos && slash > 0) {
        above = WatchHeld(directory.substr(0, slash));
        if (!above)
            return nullptr;
    }
    std::unique_ptr<ChangeWatch> watch(new (std::nothrow) ChangeWatch(above));
    if (!watch)
        return nullptr;
    ChangeWatch* raw = watch.get();
    m_watches[key] = std::move(watch);
    if (m_client)
        m_client->register_change_notification(vmo::VMOString(directory.c_str()), raw);
    return raw;
}

void Connection::PostNotice(LONG event, PCIDLIST_ABSOLUTE item)
{
    if (!m_window || !item)
        return;
    PIDLIST_ABSOLUTE copy = ILCloneFull(item);
    if (copy && !PostMessageW(m_window, WM_VMO_NOTICE, static_cast<WPARAM>(event), reinterpret_cast<LPARAM>(copy)))
        CoTaskMemFree(copy);
}

void Connection::SetCut(const std::set<std::wstring>& paths)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_cut.clear();
    for (const std::wstring& path : paths)
        m_cut.insert(PathKey(path));
}

bool Connection::IsCut(const std::wstring& path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cut.count(PathKey(path)) != 0;
}

HRESULT Connection::ResultOf(device_file_access_error error)
{
    switch (error) {
    case DFA_OK: return S_OK;
    case DFA_INVALID_ARGUMENT: return E_INVALIDARG;
    case DFA_NO_DEVICE: return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    case DFA_TIMEOUT: return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    case DFA_LOCAL_FILE: {
        // The PC's own reason (a full disk, a refused folder) where the client kept one.
        const DWORD local = m_client ? get_local_file_error(m_client) : 0;
        return HRESULT_FROM_WIN32(local ? local : ERROR_OPEN_FAILED);
    }
    case DFA_NO_SPACE: return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case DFA_FILE_TOO_LARGE: return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    case DFA_CLOSED: case DFA_CHANNEL_ERROR: return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    case DFA_BUSY: return HRESULT_FROM_WIN32(ERROR_BUSY);
    case DFA_REQUEST_FAILED: {
        const device_file_access_last_error last = m_client ? m_client->get_last_error() : device_file_access_last_error{0, 0};
        switch (last.status) {
        case 400: return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
        case 403: return E_ACCESSDENIED;
        case 404: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        case 409: return last.details == 8 ? HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY) : HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
        case 413: return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
        case 500: return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
        case 507: return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
        default: return E_FAIL;
        }
    }
    default: return E_FAIL;
    }
}

} // namespace deviceshell
