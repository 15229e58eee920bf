// A device-access client whose card is a local folder: "/" lists the folder's sub-folders
// as card roots, files move with CopyFileW. Faults, hooks and made-up entries let a test
// stage what a real device could do.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device/DeviceFileAccess.h"

class FolderDevice : public device_file_access
{
public:
    explicit FolderDevice(const std::wstring& root) : m_root(root) {}

    // The folder that holds the device's "/".
    std::wstring m_root;
    device_file_access_notify* notify = nullptr;

    bool connectFails = false;
    // Password challenge on connect: the tries the device allows and has left (0: none).
    int challengeAllowed = 0;
    int challengeLeft = 0;
    std::wstring expectedPassword;

    int failGetAt = 0;  // the n-th get_file fails (1-based; 0: none)
    int failPutAt = 0;
    std::set<std::wstring> failList;  // device paths whose listing fails
    std::map<std::wstring, std::vector<device_file_object> > extraEntries;  // per listed path
    std::map<std::wstring, uint32_t> dropped;  // per listed path
    // Run before the n-th get_file / put_file (1-based), on the caller's thread.
    std::function<void(int)> beforeGet;
    std::function<void(int)> beforePut;

    std::atomic<int> gets{0};
    std::atomic<int> puts{0};
    std::atomic<int> connects{0};
    std::atomic<bool> connected{false};
    std::mutex lock;
    std::vector<std::wstring> localWrites;  // every local path get_file was given
    std::wstring lastListed;

    static device_file_object MakeEntry(const std::wstring& parent, const std::wstring& name, uint32_t flags,
                                        const std::wstring& fullPath = std::wstring());

    // device_file_access
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }  // owned by the test
    bool is_connected() override { return connected; }
    device_file_access_error connect(vmo::VMOString pin, int32_t) override;
    void disconnect() override { connected = false; }
    device_file_access_error get_file_stat(vmo::VMOString, device_file_object&) override { return DFA_REQUEST_FAILED; }
    device_file_access_error put_file(vmo::VMOString local_path, vmo::VMOString device_path,
                                      device_file_progress*) override;
    device_file_access_error get_file(vmo::VMOString, device_rfstream**) override { return DFA_REQUEST_FAILED; }
    device_file_access_error get_file(vmo::VMOString device_path, vmo::VMOString local_path,
                                      device_file_progress*) override;
    device_file_access_error move_file(vmo::VMOString, vmo::VMOString) override { return DFA_REQUEST_FAILED; }
    device_file_access_error copy_file(vmo::VMOString, vmo::VMOString) override { return DFA_REQUEST_FAILED; }
    device_file_access_error list_directory(vmo::VMOString path, std::vector<device_file_object>* entries) override;
    int32_t register_change_notification(vmo::VMOString, device_change_listener*) override { return 0; }
    int32_t revoke_change_notification(device_change_cookie) override { return 1; }
    device_file_access_error create_directory(vmo::VMOString path) override;
    device_file_access_error delete_file(vmo::VMOString) override { return DFA_REQUEST_FAILED; }
    device_file_access_last_error get_last_error() override { return device_file_access_last_error(); }
    HRESULT get_last_hresult() override { return S_OK; }

    // Entries dropped by the calling thread's last listing (the engine's hook).
    uint32_t DroppedOfLastListing();
    std::wstring LocalOf(const std::wstring& devicePath) const;

private:
    std::atomic<ULONG> m_refs{1};
};

// Test helpers for local trees.
std::wstring MakeScratchFolder(const std::wstring& tag);
bool WriteTextFile(const std::wstring& path, const std::string& content);
bool MakeFolders(const std::wstring& path);  // with missing parents
// Relative path -> content of every file under folder; folders as "path\" -> "".
std::map<std::wstring, std::string> ReadTree(const std::wstring& folder);
// Every file and folder under folder, as full paths.
std::vector<std::wstring> ListAll(const std::wstring& folder);
