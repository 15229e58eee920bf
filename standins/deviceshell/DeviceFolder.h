// One folder of the device's card in the shell namespace. The root ("/") answers the
// connection; every folder answers IDeviceFolder. Every incoming item id is checked
// before use; a bad one gets E_INVALIDARG.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <string>
#include <vector>

#include "dual_pane/DeviceFolderInterfaces.h"
#include "standins/deviceshell/DeviceConnection.h"
#include "standins/deviceshell/ItemIds.h"

namespace deviceshell {

// One item of a folder: its device path and what its id carries.
struct ItemRef
{
    std::wstring path;
    DeviceItem item;
    bool folder() const { return (item.flags & ITEM_FOLDER) != 0; }
};

std::wstring WideOf(const std::u16string& text);
std::u16string U16Of(const std::wstring& text);
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
// A new single-item id list (with its terminator), or null.
PITEMID_CHILD MakeItemId(const DeviceItem& item);
DeviceItem ItemOf(const device_file_object& entry);

class Folder final : public IShellFolder2, public IPersistFolder2, public IDeviceFolderConnection, public IDeviceFolder
{
public:
    // The root of a bind.
    Folder();
    // A folder below it; absolute may be null.
    Folder(const ConnectionRef& connection, const std::wstring& path, PCIDLIST_ABSOLUTE absolute);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IShellFolder
    HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND owner, IBindCtx* bind, LPWSTR name, ULONG* eaten,
                                               PIDLIST_RELATIVE* item, ULONG* attributes) override;
    HRESULT STDMETHODCALLTYPE EnumObjects(HWND owner, SHCONTF flags, IEnumIDList** items) override;
    HRESULT STDMETHODCALLTYPE BindToObject(PCUIDLIST_RELATIVE item, IBindCtx* bind, REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE BindToStorage(PCUIDLIST_RELATIVE item, IBindCtx* bind, REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM column, PCUIDLIST_RELATIVE first, PCUIDLIST_RELATIVE second) override;
    HRESULT STDMETHODCALLTYPE CreateViewObject(HWND owner, REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT count, PCUITEMID_CHILD_ARRAY items, SFGAOF* attributes) override;
    HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND owner, UINT count, PCUITEMID_CHILD_ARRAY items, REFIID iid,
                                            UINT* reserved, void** out) override;
    HRESULT STDMETHODCALLTYPE GetDisplayNameOf(PCUITEMID_CHILD item, SHGDNF flags, STRRET* name) override;
    HRESULT STDMETHODCALLTYPE SetNameOf(HWND owner, PCUITEMID_CHILD item, LPCWSTR name, SHGDNF flags,
                                        PITEMID_CHILD* renamed) override;

    // IShellFolder2
    HRESULT STDMETHODCALLTYPE GetDefaultSearchGUID(GUID* guid) override;
    HRESULT STDMETHODCALLTYPE EnumSearches(IEnumExtraSearch** searches) override;
    HRESULT STDMETHODCALLTYPE GetDefaultColumn(DWORD reserved, ULONG* sort, ULONG* display) override;
    HRESULT STDMETHODCALLTYPE GetDefaultColumnState(UINT column, SHCOLSTATEF* state) override;
    HRESULT STDMETHODCALLTYPE GetDetailsEx(PCUITEMID_CHILD item, const SHCOLUMNID* id, VARIANT* value) override;
    HRESULT STDMETHODCALLTYPE GetDetailsOf(PCUITEMID_CHILD item, UINT column, SHELLDETAILS* details) override;
    HRESULT STDMETHODCALLTYPE MapColumnToSCID(UINT column, SHCOLUMNID* id) override;

    // IPersistFolder2
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override;
    HRESULT STDMETHODCALLTYPE Initialize(PCIDLIST_ABSOLUTE absolute) override;
    HRESULT STDMETHODCALLTYPE GetCurFolder(PIDLIST_ABSOLUTE* absolute) override;

    // IDeviceFolderConnection (root only)
    HRESULT STDMETHODCALLTYPE Connect(BSTR pin, HWND owner, IVMOShellFolderNotify* notify) override;
    HRESULT STDMETHODCALLTYPE Disconnect(HWND owner, DWORD reserved) override;

    // IDeviceFolder
    HRESULT STDMETHODCALLTYPE CopyIn(IDataObject* files, DWORD reserved, HWND owner) override;
    HRESULT STDMETHODCALLTYPE HasChanged(VARIANT_BOOL* changed) override;

    // For the objects this folder hands out.
    ConnectionRef connection();
    const std::wstring& path() const { return m_path; }
    // This folder's absolute id list (null when it was never told); a notice goes there.
    PCIDLIST_ABSOLUTE absolute() const { return m_absolute; }
    void Notice(LONG event);
    // Checks single-level ids and gives their paths.
    HRESULT ItemsOf(UINT count, PCUITEMID_CHILD_ARRAY items, std::vector<ItemRef>* refs);

private:
    ~Folder();
    // Counts the device's notices for this folder from now on.
    void Track(const ConnectionRef& connection);

    std::atomic<long> m_refs{1};
    const bool m_root;
    const std::wstring m_path;
    PIDLIST_ABSOLUTE m_absolute = nullptr;
    ConnectionRef m_connection;
    ConnectionRef m_watchConnection;
    ChangeWatch* m_watch = nullptr;
    unsigned long m_seen = 0;
};

// Objects handed out by folders (ShellObjects.cpp).
HRESULT CreateItemEnumerator(std::vector<PITEMID_CHILD>&& items, IEnumIDList** out);
HRESULT CreateContextMenu(Folder* folder, const std::vector<ItemRef>& items, bool background, REFIID iid, void** out);
HRESULT CreateDataObject(Folder* folder, const std::vector<ItemRef>& items, REFIID iid, void** out);
// owner: the window that owns the drop's boxes.
HRESULT CreateDropTarget(Folder* folder, const std::wstring& path, HWND owner, REFIID iid, void** out);
HRESULT CreateExtractIcon(const ItemRef& item, REFIID iid, void** out);
// Only for files whose extension names a picture.
HRESULT CreateExtractImage(Folder* folder, const ItemRef& item, REFIID iid, void** out);
bool IsImageName(const std::wstring& name);

} // namespace deviceshell
