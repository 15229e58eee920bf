// The one device connection of the process: the device-access client, the window on the
// connecting thread to which every callback is posted, the change counters that
// HasChanged reads and the items marked by "cut". Wine makes a new root folder for every
// bind, so the connection lives here, counted by every object that uses it; the device
// channel closes on Disconnect or when the last of them goes.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "device/DeviceFileAccess.h"
#include "dual_pane/DeviceFolderInterfaces.h"

namespace deviceshell {

// Counts the device's change notices of one directory's items. The client does not say which
// item a notice names, and it may be a folder above this one (gone with the card it was on):
// a directory's changes are its own notices and those of every directory above it.
class ChangeWatch : public device_change_listener
{
public:
    explicit ChangeWatch(const ChangeWatch* above) : m_above(above) {}
    void on_change() override { ++m_count; }
    unsigned long Changes() const { return m_count.load() + (m_above ? m_above->Changes() : 0); }

private:
    const ChangeWatch* const m_above;
    std::atomic<unsigned long> m_count{0};
};

class Connection
{
public:
    // Connects to the device whose PIN the text gives (empty: the first device). Password
    // challenges call notify->RequestPassword on this thread; ConnectionClosed and change
    // notices are posted to a window of this thread, which must run a message loop.
    // ConnectionClosed comes once, however the link ends (the device closes it, or a
    // failed command made the client drop it), unless Close ended it.
    static HRESULT Open(const std::wstring& pinText, IVMOShellFolderNotify* notify, Connection** out);
    // The open connection with a reference for the caller, or null.
    static Connection* Current();

    void AddRef();
    void Release();

    // Stops the client (the channel closes) and takes the connection out of use; objects
    // that still hold it get failures. No ConnectionClosed follows. Called while a job of
    // this connection waits on this thread, of the owner's own accord (not after EndTold),
    // it ends that job (EndJobOver), which stops the client when it has ended.
    void Close();
    // True once ConnectionClosed was called: a Disconnect then answers the link's end.
    bool EndTold() const;

    bool closed() const { return m_closed; }
    device_file_access* client() { return m_client; }
    bool connected() { return m_client && m_client->is_connected(); }

    // The counter of a directory's notices, registered with the client on first use with
    // those of the directories above it; it lives as long as the connection.
    ChangeWatch* Watch(const std::wstring& directory);

    // Raises a shell change notice for the absolute item id list on the connecting thread.
    void PostNotice(LONG event, PCIDLIST_ABSOLUTE item);

    // Items marked by "cut" (device paths); a new cut or copy replaces them.
    void SetCut(const std::set<std::wstring>& paths);
    bool IsCut(const std::wstring& path);

    // The HRESULT of a client result, from the calling thread's last refusal.
    HRESULT ResultOf(device_file_access_error error);

    // The window of the connecting thread (for tests and owners of message boxes).
    HWND window() const { return m_window; }

private:
    class Bridge;
    Connection();
    ~Connection();
    HRESULT Start(uint32_t pin, IVMOShellFolderNotify* notify);
    ChangeWatch* WatchHeld(const std::wstring& directory);  // m_lock held

    std::atomic<long> m_refs{1};
    std::atomic<bool> m_closed{false};
    HWND m_window = nullptr;
    DWORD m_thread = 0;
    std::unique_ptr<Bridge> m_bridge;
    device_file_access* m_client = nullptr;

    std::mutex m_lock;
    std::map<std::wstring, std::unique_ptr<ChangeWatch>> m_watches;
    std::set<std::wstring> m_cut;
};

// Holds one reference to a connection.
class ConnectionRef
{
public:
    ConnectionRef() = default;
    explicit ConnectionRef(Connection* adopted) : m_p(adopted) {}
    ConnectionRef(const ConnectionRef& o) : m_p(o.m_p) { if (m_p) m_p->AddRef(); }
    ConnectionRef& operator=(const ConnectionRef& o)
    {
        ConnectionRef copy(o);
        std::swap(m_p, copy.m_p);
        return *this;
    }
    ~ConnectionRef() { if (m_p) m_p->Release(); }
    Connection* operator->() const { return m_p; }
    Connection* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    Connection* m_p = nullptr;
};

// Lower-case key of a device path.
std::wstring PathKey(const std::wstring& path);

} // namespace deviceshell
