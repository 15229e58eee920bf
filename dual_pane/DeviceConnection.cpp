/*
 * Finds devices through the device manager, connects to them through the shell folder that
 * BindDeviceFolder bound, and shows the result in the host's pane. OnDeviceUpdate leads to
 * _update_connection and on to Connect, which does nothing useful until CreateDeviceManager and
 * BindDeviceFolder have run. m_state and the folder belong to the user-interface thread;
 * DeviceConnect and ConnectionClosed reach it by posted messages. The password is the one value
 * shared across threads: fetchDesktopPassword stores it and RequestPassword hands it out, both
 * under m_passwordLock.
 */
#include "dual_pane/DeviceConnection.h"

#include <vector>

#include "dual_pane/DevicePinText.h"
#include "dual_pane/TrovanaHelpers.h"
#include "dual_pane/resources/resource.h"

namespace trovana {

namespace {

// clear() alone would leave the characters in the buffer. SecureZeroMemory is used because the
// compiler may not drop it, as it may a plain memset before the text is given up.
void Wipe(std::string& text)
{
    if (!text.empty())
        SecureZeroMemory(&text[0], text.size());
    text.clear();
}

unsigned PointerValue(const void* p)
{
    // For traces only: a 64-bit pointer is cut to its low 32 bits.
    return static_cast<unsigned>(reinterpret_cast<UINT_PTR>(p));
}

}  // namespace

// Walks from the device to its property collection, to the "QBPIN" item and to its value,
// releasing each interface as soon as the next is in hand. The caller keeps its reference to
// device. On false *pin is unchanged, so callers must test the result.
bool GetDevicePin(IDevice* device, uint32_t* pin)
{
    if (!device || !pin)
        return false;
    IDeviceProperties* properties = nullptr;
    HRESULT hr = device->get_Properties(&properties);
    if (FAILED(hr) || !properties) {
        // A call that succeeds but gives no object is traced as E_POINTER, since its own code
        // would read as success.
        Trace(L"_get_device_pin::get_Properties failed %X", static_cast<unsigned>(FAILED(hr) ? hr : E_POINTER));
        return false;
    }
    VARIANT key;
    VariantInit(&key);
    key.vt = VT_BSTR;
    key.bstrVal = SysAllocString(L"QBPIN");
    IDeviceProperty* property = nullptr;
    hr = key.bstrVal ? properties->get_Item(key, &property) : E_OUTOFMEMORY;
    // Also frees the key's string, whether or not the item was found.
    VariantClear(&key);
    properties->Release();
    if (FAILED(hr) || !property) {
        Trace(L"_get_device_pin::get_Item failed %X", static_cast<unsigned>(FAILED(hr) ? hr : E_POINTER));
        return false;
    }
    VARIANT value;
    VariantInit(&value);
    hr = property->get_Value(&value);
    property->Release();
    if (FAILED(hr)) {
        Trace(L"_get_device_pin::get_Value failed %X", static_cast<unsigned>(hr));
        VariantClear(&value);
        return false;
    }
    // Only a 32-bit integer is a PIN; any other type would be read as garbage.
    bool ok = true;
    switch (value.vt) {
    case VT_I4: *pin = static_cast<uint32_t>(value.lVal); break;
    case VT_UI4: *pin = value.ulVal; break;
    case VT_INT: *pin = static_cast<uint32_t>(value.intVal); break;
    case VT_UINT: *pin = value.uintVal; break;
    default:
        Trace(L"_get_device_pin::get_Value type %u", static_cast<unsigned>(value.vt));
        ok = false;
        break;
    }
    VariantClear(&value);
    return ok;
}

CDeviceConnection::CDeviceConnection(DeviceConnectionHost& host, DesktopPasswordSource& desktop)
    : m_host(host), m_desktop(desktop)
{
}

CDeviceConnection::~CDeviceConnection()
{
    // Taken down in reverse of use: first the change notices, then the folder's link, then the
    // manager. Unadvise comes before Release, so that the manager holds no callback to an object
    // that is going away.
    m_registry.DeregisterAll();
    ReleaseDeviceFolder();
    if (m_manager) {
        if (m_cookie)
            m_manager->Unadvise(m_cookie);
        m_manager->Release();
        m_manager = nullptr;
    }
    ClearPassword();
}

// The two callback interfaces are answered here before the host is asked. IUnknown falls to this
// object only when the host has no identity to give.
HRESULT STDMETHODCALLTYPE CDeviceConnection::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (iid == IID_IDeviceManagerEvents) {
        *out = static_cast<IDeviceManagerEvents*>(this);
        return S_OK;
    }
    if (iid == IID_IVMOShellFolderNotify) {
        *out = static_cast<IVMOShellFolderNotify*>(this);
        return S_OK;
    }
    // One object to COM: the host's identity answers IUnknown and its own faces.
    if (IUnknown* identity = m_host.Identity())
        return identity->QueryInterface(iid, out);
    if (iid == IID_IUnknown) {
        *out = static_cast<IDeviceManagerEvents*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT CDeviceConnection::CreateDeviceManager()
{
    if (m_manager)
        return S_OK;
    HRESULT hr = CoCreateInstance(CLSID_VMODeviceManager, nullptr, CLSCTX_ALL, IID_IDeviceManager,
                                  reinterpret_cast<void**>(&m_manager));
    if (FAILED(hr) || !m_manager) {
        m_manager = nullptr;
        return FAILED(hr) ? hr : E_POINTER;
    }
    hr = m_manager->Advise(static_cast<IDeviceManagerEvents*>(this), &m_cookie);
    // Zero means there is nothing to undo; the destructor tests it before Unadvise.
    if (FAILED(hr))
        m_cookie = 0;
    return hr;
}

HRESULT CDeviceConnection::BindDeviceFolder(const std::wstring& displayName)
{
    // The old folder goes first, so a bind that fails leaves none bound and m_state at
    // NOT_CONNECTED.
    ReleaseDeviceFolder();
    vmo::ComPtr<IShellFolder> desktop;
    HRESULT hr = SHGetDesktopFolder(desktop.Receive());
    if (FAILED(hr))
        return hr;
    // ParseDisplayName takes a writable buffer, hence the copy.
    std::wstring name = displayName;
    LPITEMIDLIST list = nullptr;
    // Goes in as the set of attributes asked about and comes back as those the folder has.
    ULONG attributes = SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_BROWSABLE | SFGAO_DROPTARGET;
    hr = desktop->ParseDisplayName(nullptr, nullptr, &name[0], nullptr, &list, &attributes);
    if (FAILED(hr))
        return hr;
    CPidl root(list);
    vmo::ComPtr<IShellFolder> folder;
    hr = desktop->BindToObject(root, nullptr, IID_IShellFolder, folder.ReceiveVoid());
    if (FAILED(hr) || !folder)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    hr = folder->QueryInterface(IID_IDeviceFolderConnection, m_connection.ReceiveVoid());
    if (FAILED(hr) || !m_connection) {
        m_connection.Reset();
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    // Stored only after every step has succeeded, so the list and attributes always describe the
    // folder in m_connection.
    m_rootList = std::move(root);
    m_rootAttributes = attributes;
    return S_OK;
}

// May run inside a Connect, from a message dispatched there. Clearing m_connection and m_state is
// how Connect learns, once its call returns, that the folder was let go.
void CDeviceConnection::ReleaseDeviceFolder()
{
    if (m_connection) {
        m_connection->Disconnect(m_host.DialogWindow(), 0);
        m_connection.Reset();
    }
    m_rootList.Take(nullptr);
    m_rootAttributes = 0;
    m_state = NOT_CONNECTED;
}

void CDeviceConnection::fetchDesktopPassword()
{
    // Started by the desktop application only when it names the device.
    if (m_pinText.empty())
        return;
    std::string password;
    // Fetched into a local without the lock, so a RequestPassword on another thread is not held up
    // by the exchange.
    const bool fetched = m_desktop.Fetch(m_connectString, password);
    {
        std::lock_guard<std::mutex> guard(m_passwordLock);
        // The old password goes even when the fetch failed, so one meant for an earlier connection
        // is not handed out.
        Wipe(m_password);
        if (fetched)
            m_password.swap(password);
    }
    Wipe(password);
}

void CDeviceConnection::_update_connection()
{
    if (!m_manager || !m_connection)
        return;
    IDevices* devices = nullptr;
    HRESULT hr = m_manager->get_Devices(&devices);
    if (FAILED(hr) || !devices) {
        Trace(L"_update_connection::get_Devices failed %X", static_cast<unsigned>(FAILED(hr) ? hr : E_POINTER));
        return;
    }
    long count = 0;
    hr = devices->get_Count(&count);
    if (FAILED(hr)) {
        Trace(L"_update_connection::get_Count failed %X", static_cast<unsigned>(hr));
        devices->Release();
        return;
    }
    if (count <= 0) {
        devices->Release();
        return;
    }
    Trace(L"_update_connection:: num_devices %d", static_cast<int>(count));
    uint32_t target = 0;
    // A PIN text that does not parse names no device: "any device" would connect the wrong one.
    const bool anyTarget = ParseTargetPin(m_pinText.c_str(), &target);
    // A connect dispatches messages: the dialog may have let the folder go meanwhile.
    for (long i = 0; anyTarget && i < count && m_connection; ++i) {
        IDevice* device = nullptr;
        if (FAILED(devices->get_Item(i, &device)) || !device)
            continue;
        uint32_t pin = 0;
        const bool known = GetDevicePin(device, &pin);
        device->Release();
        // A target of 0 takes each device whose PIN is known and not 0; any other target takes
        // only its own PIN.
        if (!known || pin == 0 || (target != 0 && target != pin))
            continue;
        Connect(pin);
    }
    devices->Release();
}

// CONNECTING marks the time in which messages are dispatched: OnDeviceUpdate then ignores
// arrivals, and OnConnectionClosed only sets m_closedWhileConnecting. What happened meanwhile is
// sorted out after the folder's call returns, before the result of that call is looked at. A
// failed attempt leaves the folder bound, so a later arrival can try again.
bool CDeviceConnection::Connect(uint32_t pin)
{
    const std::string text = DevicePinText(pin);
    const std::wstring wide(text.begin(), text.end());
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    m_state = CONNECTING;
    m_closedWhileConnecting = false;
    BSTR pinText = SysAllocString(wide.c_str());
    HWND window = m_host.DialogWindow();
    // The folder's Connect dispatches this thread's messages while it waits; whatever they
    // do, the folder lives until its Connect has returned.
    const vmo::ComPtr<IDeviceFolderConnection> connection = m_connection;
    const HRESULT hr = pinText ? connection->Connect(pinText, window, static_cast<IVMOShellFolderNotify*>(this))
                               : E_OUTOFMEMORY;
    SysFreeString(pinText);
    bool connected = false;
    // Both tests are needed. The pointer differs when the folder was released or replaced, and the
    // local reference keeps the old address from being reused; the state differs even if the same
    // folder was bound again.
    if (m_connection.Get() != connection.Get() || m_state != CONNECTING) {
        // Let go meanwhile (the dialog ended): a link nobody shows is closed again.
        if (SUCCEEDED(hr))
            connection->Disconnect(window, 0);
    } else if (m_closedWhileConnecting) {
        // However the attempt went, the link that was reported closed is not shown.
        m_state = NOT_CONNECTED;
        // m_state had to leave CONNECTING first, or this call would only set the flag again and
        // return.
        OnConnectionClosed();
    } else if (FAILED(hr)) {
        m_state = NOT_CONNECTED;
    } else {
        m_state = CONNECTED;
        // A device that returns while a job or a modal window keeps the dialog disabled
        // leaves it so: enabling it would let input in under them.
        const bool enabled = window && IsWindowEnabled(window);
        // The window takes no input while the pane is filled, and is enabled again only if it was
        // enabled before.
        if (enabled)
            EnableWindow(window, FALSE);
        vmo::ComPtr<IShellFolder> folder;
        if (SUCCEEDED(m_connection->QueryInterface(IID_IShellFolder, folder.ReceiveVoid())) && folder)
            m_host.FillDevicePane(folder.Get(), m_rootList, m_rootAttributes);
        UpdateDeviceView();
        if (enabled)
            EnableWindow(window, TRUE);
        connected = true;
    }
    SetCursor(previous);
    return connected;
}

void CDeviceConnection::UpdateDeviceView()
{
    // Each folder the pane is bound to is watched: a pane without one (before the first
    // connection, while the wizard runs) gives nothing to register, and a registration of
    // nothing would never deliver a notice.
    LPCITEMIDLIST folder = m_host.DevicePaneFolder();
    const UINT size = PidlSize(folder);
    // The sizes are compared first, so memcmp reads the same number of bytes from both lists. A
    // folder already watched is not registered again.
    const bool watched = size != 0 && size == PidlSize(m_watched) && memcmp(folder, m_watched.Get(), size) == 0;
    if (size != 0 && !watched) {
        if (m_registry.Register(m_host.DialogWindow(), folder, WM_SHELL_NOTICE, VMO_NOTICE_EVENTS))
            m_watched.AssignCopy(folder);
        else
            m_watched.Free();
    }
    m_host.SetDevicePath(m_host.DevicePaneAddress());
}

// wParam 1 means that lParam carries a PIN, which becomes the new target. With any other value the
// earlier m_pinText stays in force. Arrivals while connecting or connected change nothing.
LRESULT CDeviceConnection::OnDeviceUpdate(WPARAM wParam, LPARAM lParam)
{
    if (m_state == NOT_CONNECTED) {
        if (wParam == 1)
            m_pinText = DevicePinText(static_cast<uint32_t>(lParam));
        _update_connection();
    }
    return 1;
}

LRESULT CDeviceConnection::OnConnectionClosed()
{
    // Closing the folder while its Connect runs would pull the link from under it.
    if (m_state == CONNECTING) {
        m_closedWhileConnecting = true;
        return 1;
    }
    // The link is closed but the folder stays bound, so the next arrival can connect without
    // another BindDeviceFolder.
    if (m_connection)
        m_connection->Disconnect(m_host.DialogWindow(), 0);
    m_state = NOT_CONNECTED;
    m_host.ResetDevicePane();
    UpdateDeviceView();
    // Must follow UpdateDeviceView, which sets the path from the pane's address and would
    // overwrite this text.
    m_host.SetDevicePath(LoadResString(IDS_NO_DEVICE));
    return 1;
}

HRESULT STDMETHODCALLTYPE CDeviceConnection::DeviceConnect(IDevice* device)
{
    Trace(L"DeviceConnect %X", PointerValue(device));
    // The state belongs to the user-interface thread: the PIN travels with the message and
    // is taken there only while nothing is connected.
    uint32_t pin = 0;
    const bool known = GetDevicePin(device, &pin);
    HWND window = m_host.DialogWindow();
    // Posted, not sent, so the caller does not wait for a connection attempt. On 32-bit builds a
    // PIN such as 0x80000001 travels as a negative LPARAM, and the cast in OnDeviceUpdate restores
    // it.
    if (window)
        PostMessageW(window, WM_DEVICE_ARRIVED, known ? 1 : 0, known ? static_cast<LPARAM>(pin) : 0);
    return S_OK;
}

// Only traced; the pane is reset through OnConnectionClosed.
HRESULT STDMETHODCALLTYPE CDeviceConnection::DeviceDisconnect(IDevice* device)
{
    Trace(L"DeviceDisconnect %X", PointerValue(device));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDeviceConnection::ConnectionClosed()
{
    // Cleared at once on the calling thread, without waiting for the window to handle the message.
    ClearPassword();
    HWND window = m_host.DialogWindow();
    if (window)
        PostMessageW(window, WM_DEVICE_CLOSED, 0, 0);
    return S_OK;
}

// Converts the stored bytes from the ANSI code page to a BSTR, which the caller then owns. A
// failure leaves the password in place for another request; after a success, requests get E_FAIL
// until fetchDesktopPassword stores a new one.
HRESULT STDMETHODCALLTYPE CDeviceConnection::RequestPassword(BSTR device, int attemptsAllowed, int attemptsLeft,
                                                             BSTR* password)
{
    Trace(L"RequestPassword:: Device:%s MA: %d AR: %d", device ? device : L"", attemptsAllowed, attemptsLeft);
    if (!password)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(m_passwordLock);
    if (m_password.empty())
        return E_FAIL;
    // The size is passed explicitly, so length counts no terminator: 8 ASCII characters give 8,
    // and SysAllocStringLen adds the terminator itself.
    const int length = MultiByteToWideChar(CP_ACP, 0, m_password.data(), static_cast<int>(m_password.size()), nullptr, 0);
    if (length <= 0)
        return E_FAIL;
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    if (!text)
        return E_OUTOFMEMORY;
    MultiByteToWideChar(CP_ACP, 0, m_password.data(), static_cast<int>(m_password.size()), text, length);
    *password = text;
    // Handed out once.
    Wipe(m_password);
    return S_OK;
}

bool CDeviceConnection::HoldsPassword()
{
    std::lock_guard<std::mutex> guard(m_passwordLock);
    return !m_password.empty();
}

void CDeviceConnection::ClearPassword()
{
    std::lock_guard<std::mutex> guard(m_passwordLock);
    Wipe(m_password);
}

}  // namespace trovana
