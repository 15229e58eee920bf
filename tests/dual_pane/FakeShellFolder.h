// A shell folder of the tests' own, for what the platform's folders here cannot show: more
// than five detail columns, icons extracted through IExtractIconW, pictures through an
// IExtractImage that takes a fixed time, and drop targets that record what they were told.
// Each item's id is 6 bytes: its size, then its index in the folder's table.
#pragma once

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace fakeshell {

struct FakeItem {
    std::wstring name;
    bool folder = false;
    ULONG size = 0;
    bool picture = false;          // offers IExtractImage
    SIZE pictureSize = {100, 100}; // of the extracted picture, one colour all over
    WORD pictureBits = 32;         // 1: a picture of two colours that costs an eighth of a byte a pixel
    std::wstring iconLocation = L"fake-icons.dll";
    int iconIndex = 0;
    COLORREF colour = RGB(40, 120, 200);
    bool brokenLargeIcon = false;  // hands out a large icon that no longer exists
    SFGAOF extraAttributes = 0;    // such as SFGAO_SHARE, SFGAO_LINK, SFGAO_GHOSTED
};

// The picture an item's extractor hands out (the caller deletes it), or null.
HBITMAP MakePicture(const FakeItem& item);

// What a drop target was told, in order ("enter", "over", "leave", "drop"), with the item.
struct DropLog {
    std::vector<std::wstring> calls;
    // Run inside Drop, as the message loop of a copy would run; then "dropped" is logged.
    std::function<void()> duringDrop;
    // Targets freed while a Drop's duringDrop ran.
    std::vector<std::wstring> freedDuringDrop;
    bool dropping = false;
};

class FakeShellFolder : public IShellFolder2 {
public:
    FakeShellFolder(std::vector<FakeItem> items, int columns);

    // Counters, read by the tests and the benchmark.
    std::atomic<long> detailCalls{0};
    std::atomic<long> extractCalls{0};
    std::atomic<long> locationCalls{0};
    std::atomic<DWORD> extractThread{0};
    std::vector<std::wstring> extractOrder;   // names, in the order extracted (worker only)
    std::vector<std::wstring> locationOrder;  // names, in the order their location was asked
    DWORD extractDelayMs = 0;
    // When set, every extraction first waits (up to 10 s) for this event, so a test can hold
    // the worker while requests pile up.
    HANDLE extractGate = nullptr;
    // The next extraction fails (once).
    std::atomic<bool> failNextExtract{false};
    bool offerPictures = true;
    DropLog drops;

    LONG RefCount() const { return m_refs; }
    const std::vector<FakeItem>& Items() const { return m_items; }
    std::vector<FakeItem>& MutableItems() { return m_items; }
    static int IndexOf(LPCITEMIDLIST id);
    // The id of item i (the caller frees it with CoTaskMemFree).
    static LPITEMIDLIST MakeId(int index);

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IShellFolder
    STDMETHODIMP ParseDisplayName(HWND, IBindCtx*, LPWSTR, ULONG*, LPITEMIDLIST*, ULONG*) override;
    STDMETHODIMP EnumObjects(HWND, SHCONTF, IEnumIDList** out) override;
    STDMETHODIMP BindToObject(LPCITEMIDLIST, IBindCtx*, REFIID, void**) override;
    STDMETHODIMP BindToStorage(LPCITEMIDLIST, IBindCtx*, REFIID, void**) override { return E_NOTIMPL; }
    STDMETHODIMP CompareIDs(LPARAM column, LPCITEMIDLIST a, LPCITEMIDLIST b) override;
    STDMETHODIMP CreateViewObject(HWND, REFIID iid, void** out) override;
    STDMETHODIMP GetAttributesOf(UINT count, LPCITEMIDLIST* ids, SFGAOF* attributes) override;
    STDMETHODIMP GetUIObjectOf(HWND, UINT count, LPCITEMIDLIST* ids, REFIID iid, UINT*, void** out) override;
    STDMETHODIMP GetDisplayNameOf(LPCITEMIDLIST id, SHGDNF, STRRET* name) override;
    STDMETHODIMP SetNameOf(HWND, LPCITEMIDLIST, LPCWSTR, SHGDNF, LPITEMIDLIST*) override { return E_NOTIMPL; }
    // IShellFolder2
    STDMETHODIMP GetDefaultSearchGUID(GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumSearches(IEnumExtraSearch**) override { return E_NOTIMPL; }
    STDMETHODIMP GetDefaultColumn(DWORD, ULONG*, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetDefaultColumnState(UINT, SHCOLSTATEF*) override { return E_NOTIMPL; }
    STDMETHODIMP GetDetailsEx(LPCITEMIDLIST, const SHCOLUMNID*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetDetailsOf(LPCITEMIDLIST id, UINT column, SHELLDETAILS* details) override;
    STDMETHODIMP MapColumnToSCID(UINT, SHCOLUMNID*) override { return E_NOTIMPL; }

private:
    virtual ~FakeShellFolder() = default;
    std::atomic<LONG> m_refs{1};
    std::vector<FakeItem> m_items;
    int m_columns;
};

}  // namespace fakeshell
