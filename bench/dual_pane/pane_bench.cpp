// Figures of the panes: filling a pane from a local folder of 5000 files (time to the first
// paint and to the end, and the shell calls made per item, counted by a folder that forwards
// to the real one) beside EnumObjects of the same folder alone; then 600 pictures through a
// 10 ms extractor: the time until the visible ones show, and the image list and private
// memory after every picture was asked for (bounded by the cache's 500).
#include <windows.h>
#include <commctrl.h>
#include <psapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "bench/BenchSupport.h"
#include "FakeShellFolder.h"
#include "PaneHost.h"
#include "dual_pane/ShellListTreeCtrl.h"
#include "dual_pane/TrovanaHelpers.h"
#include "support/TestFiles.h"

namespace {

using namespace trovana;

// Forwards to a real folder and counts the calls a pane makes.
class CountingFolder : public IShellFolder2 {
public:
    explicit CountingFolder(IShellFolder2* inner) : m_inner(inner) {}
    std::atomic<long> details{0}, attributes{0}, compares{0}, uiObjects{0};
    long Total() const { return details + attributes + compares + uiObjects; }
    void Reset() { details = attributes = compares = uiObjects = 0; }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IShellFolder) || IsEqualIID(iid, IID_IShellFolder2)) {
            *out = static_cast<IShellFolder2*>(this);
            AddRef();
            return S_OK;
        }
        return m_inner->QueryInterface(iid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }  // lives on the stack
    STDMETHODIMP ParseDisplayName(HWND h, IBindCtx* b, LPWSTR n, ULONG* e, LPITEMIDLIST* p, ULONG* a) override
    {
        return m_inner->ParseDisplayName(h, b, n, e, p, a);
    }
    STDMETHODIMP EnumObjects(HWND h, SHCONTF f, IEnumIDList** out) override { return m_inner->EnumObjects(h, f, out); }
    STDMETHODIMP BindToObject(LPCITEMIDLIST p, IBindCtx* b, REFIID i, void** o) override
    {
        return m_inner->BindToObject(p, b, i, o);
    }
    STDMETHODIMP BindToStorage(LPCITEMIDLIST p, IBindCtx* b, REFIID i, void** o) override
    {
        return m_inner->BindToStorage(p, b, i, o);
    }
    STDMETHODIMP CompareIDs(LPARAM c, LPCITEMIDLIST a, LPCITEMIDLIST b) override
    {
        ++compares;
        return m_inner->CompareIDs(c, a, b);
    }
    STDMETHODIMP CreateViewObject(HWND h, REFIID i, void** o) override { return m_inner->CreateViewObject(h, i, o); }
    STDMETHODIMP GetAttributesOf(UINT n, LPCITEMIDLIST* p, SFGAOF* a) override
    {
        ++attributes;
        return m_inner->GetAttributesOf(n, p, a);
    }
    STDMETHODIMP GetUIObjectOf(HWND h, UINT n, LPCITEMIDLIST* p, REFIID i, UINT* r, void** o) override
    {
        ++uiObjects;
        return m_inner->GetUIObjectOf(h, n, p, i, r, o);
    }
    STDMETHODIMP GetDisplayNameOf(LPCITEMIDLIST p, SHGDNF f, STRRET* s) override { return m_inner->GetDisplayNameOf(p, f, s); }
    STDMETHODIMP SetNameOf(HWND h, LPCITEMIDLIST p, LPCWSTR n, SHGDNF f, LPITEMIDLIST* o) override
    {
        return m_inner->SetNameOf(h, p, n, f, o);
    }
    STDMETHODIMP GetDefaultSearchGUID(GUID* g) override { return m_inner->GetDefaultSearchGUID(g); }
    STDMETHODIMP EnumSearches(IEnumExtraSearch** e) override { return m_inner->EnumSearches(e); }
    STDMETHODIMP GetDefaultColumn(DWORD r, ULONG* s, ULONG* d) override { return m_inner->GetDefaultColumn(r, s, d); }
    STDMETHODIMP GetDefaultColumnState(UINT c, SHCOLSTATEF* f) override { return m_inner->GetDefaultColumnState(c, f); }
    STDMETHODIMP GetDetailsEx(LPCITEMIDLIST p, const SHCOLUMNID* c, VARIANT* v) override { return m_inner->GetDetailsEx(p, c, v); }
    STDMETHODIMP GetDetailsOf(LPCITEMIDLIST p, UINT c, SHELLDETAILS* d) override
    {
        if (p)
            ++details;
        return m_inner->GetDetailsOf(p, c, d);
    }
    STDMETHODIMP MapColumnToSCID(UINT c, SHCOLUMNID* s) override { return m_inner->MapColumnToSCID(c, s); }

private:
    IShellFolder2* m_inner;
    std::atomic<ULONG> m_refs{1};
};

void FillBench(int files)
{
    std::wstring folderPath = panetest::ScratchFolder(L"pane_bench_5000");
    for (int i = 0; i < files; ++i) {
        wchar_t name[64];
        _snwprintf(name, 63, L"\\file%05d.txt", i);
        name[63] = 0;
        HANDLE h = ::CreateFileW((folderPath + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
    vmo::ComPtr<IShellFolder> folder;
    CPidl full;
    ULONG attributes = 0;
    if (!BindByDisplayName(folderPath.c_str(), folder, full, attributes)) {
        std::printf("cannot bind the bench folder\n");
        return;
    }
    vmo::ComPtr<IShellFolder2> folder2;
    folder.QueryInterface(IID_IShellFolder2, folder2);

    // Baseline: the enumeration alone, with the same flags.
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        double t0 = bench::Milliseconds();
        vmo::ComPtr<IEnumIDList> items;
        folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, items.Receive());
        LPITEMIDLIST id = nullptr;
        ULONG fetched = 0;
        int n = 0;
        while (items && items->Next(1, &id, &fetched) == S_OK) {
            ++n;
            ::CoTaskMemFree(id);
        }
        best = std::min(best, bench::Milliseconds() - t0);
        if (round == 0)
            std::printf("EnumObjects alone: %d items\n", n);
    }
    std::printf("  baseline EnumObjects: %.1f ms\n", best);

    CountingFolder counting(folder2.Get());
    panetest::PaneHost host;
    host.Open(800, 600, LVS_REPORT);
    CShellListTreeCtrl pane(PANE_LOCAL);
    pane.SetUp(host.List());
    pane.SetFilterOptions(FILTER_FILESYSTEM_ONLY);
    for (int round = 0; round < 2; ++round) {
        counting.Reset();
        double t0 = bench::Milliseconds();
        pane.fillFromFolder(&counting, full, attributes);
        double filled = bench::Milliseconds() - t0;
        long duringFill = counting.Total();
        long compares = counting.compares;
        long attrs = counting.attributes;
        long detailsInFill = counting.details;
        ::UpdateWindow(host.List());
        double painted = bench::Milliseconds() - t0;
        long afterPaint = counting.details - detailsInFill;
        std::printf("pane fill, round %d: %d items, filled in %.1f ms, first paint at %.1f ms (%.2fx the bare enumeration)\n",
                    round + 1, pane.ItemCount(), filled, painted, painted / best);
        std::printf("  shell calls while filling: %ld (%.2f per item: %ld attribute queries, %ld comparisons for the sort, "
                    "%ld detail texts for sizing the columns)\n",
                    duringFill, static_cast<double>(duringFill) / files, attrs, compares, detailsInFill);
        std::printf("  detail texts asked by the first paint: %ld (for the visible rows only, 5 columns each)\n",
                    afterPaint);
    }
    // Where the time of a fill goes: the same steps one at a time.
    {
        double t0 = bench::Milliseconds();
        vmo::ComPtr<IEnumIDList> items;
        folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, items.Receive());
        LPITEMIDLIST id = nullptr;
        ULONG fetched = 0;
        while (items && items->Next(1, &id, &fetched) == S_OK) {
            ULONG asked = PANE_DISPLAY_ATTRIBUTES;
            pane.FilterItem(folder.Get(), id, asked);
            ::CoTaskMemFree(id);
        }
        double filter = bench::Milliseconds() - t0;
        t0 = bench::Milliseconds();
        pane.Sort(0);
        double sort = bench::Milliseconds() - t0;
        t0 = bench::Milliseconds();
        for (int c = 0; c < 5; ++c)
            ::SendMessageW(host.List(), LVM_SETCOLUMNWIDTH, c, LVSCW_AUTOSIZE_USEHEADER);
        double sizing = bench::Milliseconds() - t0;
        t0 = bench::Milliseconds();
        pane.Clear(true);
        double clear = bench::Milliseconds() - t0;
        std::printf("  steps alone: enumeration with the filter's attribute queries %.1f ms, sort by the folder %.1f ms, "
                    "column sizing %.1f ms, deleting the items %.1f ms\n", filter, sort, sizing, clear);
    }
    host.Close();
    testsupport::RemoveTree(folderPath);
}

void PictureBench()
{
    std::vector<fakeshell::FakeItem> items(600);
    for (int i = 0; i < 600; ++i) {
        items[i].name = L"picture" + std::to_wstring(10000 + i);
        items[i].picture = true;
    }
    auto* folder = new fakeshell::FakeShellFolder(items, 5);
    folder->extractDelayMs = 10;
    panetest::PaneHost host;
    host.Open(800, 600, LVS_REPORT);
    {
        CShellListTreeCtrl pane(PANE_DEVICE);
        pane.SetUp(host.List());
        pane.fillFromFolder(folder, nullptr, 0);
        const SIZE_T before = bench::WorkingSetBytes();
        double t0 = bench::Milliseconds();
        pane.SetViewMode(PANE_VIEW_THUMBNAILS, true);
        ::UpdateWindow(host.List());
        auto settled = [&] {
            if (pane.QueuedRequests() != 0)
                return false;
            for (int i = 0; i < pane.ItemCount(); ++i)
                if (pane.ItemData(i)->thumbState & CShellListCtrl::THUMB_REQUESTED)
                    return false;
            return true;
        };
        panetest::PumpUntil(settled, 60000);
        double visible = bench::Milliseconds() - t0;
        long firstScreen = folder->extractCalls;
        std::printf("600 pictures, 10 ms each: the %ld visible ones shown after %.1f ms (%.1f ms per picture)\n",
                    firstScreen, visible, visible / (firstScreen ? firstScreen : 1));
        // Scroll through all of them, so every picture is asked for.
        SIZE_T peak = before;
        for (int i = 0; i < 600; i += 8) {
            ::SendMessageW(host.List(), LVM_ENSUREVISIBLE, i, FALSE);
            ::UpdateWindow(host.List());
            panetest::PumpUntil(settled, 10000);
            peak = std::max(peak, bench::WorkingSetBytes());
        }
        ::SendMessageW(host.List(), LVM_ENSUREVISIBLE, 599, FALSE);
        ::UpdateWindow(host.List());
        panetest::PumpUntil(settled, 10000);
        std::printf("  after scrolling through all: %ld extracted, %d images in the list (cache %zu), working set +%.1f MiB (peak +%.1f MiB)\n",
                    static_cast<long>(folder->extractCalls), ::ImageList_GetImageCount(pane.ThumbnailImages()),
                    pane.Cache().Size(), (bench::WorkingSetBytes() - before) / 1048576.0, (peak - before) / 1048576.0);
        std::printf("  (500 pictures of 100 x 100 x 32 bits are %.1f MiB)\n", 500 * 100 * 100 * 4 / 1048576.0);
        host.Close();
    }
    folder->Release();
}

}  // namespace

int main()
{
    ::OleInitialize(nullptr);
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&icc);
    FetchShellAllocator();
    FillBench(5000);
    PictureBench();
    ReleaseShellAllocator();
    ::OleUninitialize();
    return 0;
}
