// The main dialog's device connection: it finds the attached device, connects the device's
// shell folder to it and fills the device pane; it reacts when a device arrives or the
// folder's connection ends; and it holds the device password fetched from the desktop
// application at start-up and hands it to the shell folder once.
//
// The dialog embeds one, passes itself as the host (its window and its device pane), and
// routes WM_APP+5 to OnDeviceUpdate and WM_APP+3 to OnConnectionClosed. Everything but the
// two callback faces runs on the user-interface thread; the callbacks only post.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <stdint.h>
#include <mutex>
#include <string>

#include "common/ComPtr.h"
#include "device/DeviceManager.h"
#include "dual_pane/DeviceFolderInterfaces.h"
#include "dual_pane/Pidl.h"
#include "dual_pane/ShellChangeRegistry.h"

namespace trovana {

// Messages of the dialog.
const UINT WM_SHELL_NOTICE = WM_APP + 1;      // shell change notice of the device pane's folder
const UINT WM_DEVICE_CLOSED = WM_APP + 3;     // the device folder's connection ended
const UINT WM_DEVICE_ARRIVED = WM_APP + 5;    // wParam 1: lParam is the arrived device's PIN

// The device path box.
const int IDC_DEVICE_PATH = 11045;

// What the connection needs of the dialog.
class DeviceConnectionHost
{
public:
    virtual ~DeviceConnectionHost() {}
    virtual HWND DialogWindow() = 0;
    // Makes folder the device pane's root and lists it.
    virtual bool FillDevicePane(IShellFolder* folder, LPCITEMIDLIST absolute, ULONG attributes) = 0;
    // Empties the device pane and binds it to its root again without listing it.
    virtual void ResetDevicePane() = 0;
    // The full list of the device pane's current folder; null when it has none.
    virtual LPCITEMIDLIST DevicePaneFolder() = 0;
    // Its address-bar name; empty when the pane has no window.
    virtual std::wstring DevicePaneAddress() = 0;
    virtual void SetDevicePath(const std::wstring& text) = 0;
    // The COM identity the connection's faces answer for IUnknown (and every interface but
    // their own); null: the connection's own.
    virtual IUnknown* Identity() { return nullptr; }
};

// The exchange with the desktop application: true with the device password (narrow text),
// false with it left empty.
class DesktopPasswordSource
{
public:
    virtual ~DesktopPasswordSource() {}
    virtual bool Fetch(const std::string& connectString, std::string& password) = 0;
};

// The PIN of a device, from its property "QBPIN": only a 32-bit integer value (VT_I4,
// VT_UI4, VT_INT, VT_UINT) is taken. Every VARIANT is cleared.
bool GetDevicePin(IDevice* device, uint32_t* pin);

class CDeviceConnection final : public IDeviceManagerEvents, public IVMOShellFolderNotify
{
public:
    enum State { NOT_CONNECTED = 0, CONNECTING = 1, CONNECTED = 2 };

    CDeviceConnection(DeviceConnectionHost& host, DesktopPasswordSource& desktop);
    ~CDeviceConnection();

    // From the command line: "/pin" and "/desktopCommV2".
    void SetPinText(const std::string& pin) { m_pinText = pin; }
    const std::string& PinText() const { return m_pinText; }
    void SetConnectString(const std::string& text) { m_connectString = text; }

    // Makes the device manager and advises this object; the result of the failing step.
    HRESULT CreateDeviceManager();
    // Binds the device's root folder from its display name ("virtual_folder"), keeps its
    // full list, attributes and connection.
    HRESULT BindDeviceFolder(const std::wstring& displayName);
    // Lets the connection and the root go (before the wizard runs), after Disconnect.
    void ReleaseDeviceFolder();
    bool HasDeviceFolder() const { return static_cast<bool>(m_connection); }

    // The start-up exchange with the desktop application; nothing without a PIN text.
    void fetchDesktopPassword();
    // Connects every attached device that matches the target PIN.
    void _update_connection();
    // Watches the device pane's folder for shell change notices (again whenever the pane is
    // bound to another folder) and shows the folder's name.
    void UpdateDeviceView();
    // Gives every shell change registration back (at the end of the dialog).
    void DeregisterNotices() { m_registry.DeregisterAll(); }

    LRESULT OnDeviceUpdate(WPARAM wParam, LPARAM lParam);  // WM_APP+5
    LRESULT OnConnectionClosed();                           // WM_APP+3; after the attempt while connecting

    int state() const { return m_state; }
    bool HoldsPassword();

    // IUnknown: owned by the dialog, so the counts are not kept. The two faces answer each
    // other; anything else is the host's identity's to answer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // IDeviceManagerEvents: on the device manager's threads.
    HRESULT STDMETHODCALLTYPE DeviceConnect(IDevice* device) override;
    HRESULT STDMETHODCALLTYPE DeviceDisconnect(IDevice* device) override;
    // IVMOShellFolderNotify: on the shell folder's threads.
    HRESULT STDMETHODCALLTYPE ConnectionClosed() override;
    HRESULT STDMETHODCALLTYPE RequestPassword(BSTR device, int attemptsAllowed, int attemptsLeft,
                                              BSTR* password) override;

private:
    CDeviceConnection(const CDeviceConnection&) = delete;
    CDeviceConnection& operator=(const CDeviceConnection&) = delete;

    void ClearPassword();
    bool Connect(uint32_t pin);

    DeviceConnectionHost& m_host;
    DesktopPasswordSource& m_desktop;
    std::string m_pinText;
    std::string m_connectString;
    int m_state = NOT_CONNECTED;

    // Read and emptied by RequestPassword and ConnectionClosed on other threads; wiped
    // whenever it is emptied.
    std::mutex m_passwordLock;
    std::string m_password;

    IDeviceManager* m_manager = nullptr;
    DWORD m_cookie = 0;
    vmo::ComPtr<IDeviceFolderConnection> m_connection;
    CPidl m_rootList;
    ULONG m_rootAttributes = 0;

    // A close that came while the folder's Connect ran: handled once that has returned.
    bool m_closedWhileConnecting = false;

    ShellChangeRegistry m_registry;
    // The folder the notices are registered for; null before the pane was first bound.
    CPidl m_watched;
};

}  // namespace trovana
