// Figures of the panes: filling a pane from a local folder of 5000, 10000 and 20000 files
// (time to the first paint, its ratio to EnumObjects of the same folder alone and its growth
// per item, the shell calls made per item, counted by a folder that forwards to the real
// one, and the folder's own cost of the texts the column sizing needs); then 600 pictures
// through a 10 ms extractor: the time until the visible ones show, and the image list and
// private memory after every picture was asked for (bounded by the cache's 500).
#include <windows.h>
#include <commctrl.h>
#include <psapi.h>
#include <shlobj.h>
#include <shlwapi.h>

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

// The figures of one fill of a pane from a local folder of files.
struct FillFigures {
    double enumeration = 0;  // the bare EnumObjects, best of three
    double firstPaint = 0;   // fill and first paint, best of two
    double texts = 0;        // the folder's own GetDetailsOf for every row's sized columns
};

FillFigures FillBench(int files, bool steps)
{
    FillFigures figures;
    std::wstring folderPath = panetest::ScratchFolder(L"pane_bench_" + std::to_wstring(files));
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
        return figures;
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
        while (items && items->Next(1, &id, &fetched) == S_OK)
            ::CoTaskMemFree(id);
        best = std::min(best, bench::Milliseconds() - t0);
    }
    figures.enumeration = best;
    std::printf("%d files: EnumObjects alone %.1f ms\n", files, best);

    CountingFolder counting(folder2.Get());
    panetest::PaneHost host;
    CShellListTreeCtrl pane(PANE_LOCAL);
    if (!host.Open(800, 600, LVS_REPORT) || !pane.SetUp(host.List())) {
        std::printf("cannot open the pane's window (is there an X display?)\n");
        return figures;
    }
    pane.SetFilterOptions(FILTER_FILESYSTEM_ONLY);
    figures.firstPaint = 1e30;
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
        figures.firstPaint = std::min(figures.firstPaint, painted);
        long afterPaint = counting.details - detailsInFill;
        std::printf("  fill, round %d: %d items, filled in %.1f ms, first paint at %.1f ms (%.2fx the bare enumeration)\n",
                    round + 1, pane.ItemCount(), filled, painted, painted / best);
        std::printf("    shell calls while filling: %ld (%.2f per item: %ld attribute queries, %ld comparisons for the "
                    "sort, %ld detail texts, each asked once), %ld more texts for the first paint\n",
                    duringFill, static_cast<double>(duringFill) / files, attrs, compares, detailsInFill, afterPaint);
    }
    // The folder's own cost of the texts that sizing needs (every column but the last, every
    // row): what no pane can take away while it keeps the widths.
    {
        const int sized = Header_GetItemCount(reinterpret_cast<HWND>(::SendMessageW(host.List(), LVM_GETHEADER, 0, 0))) - 1;
        double t0 = bench::Milliseconds();
        vmo::ComPtr<IEnumIDList> items;
        folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, items.Receive());
        LPITEMIDLIST id = nullptr;
        ULONG fetched = 0;
        while (items && items->Next(1, &id, &fetched) == S_OK) {
            for (int c = 0; c < sized; ++c) {
                SHELLDETAILS details = {};
                wchar_t text[MAX_PATH];
                if (SUCCEEDED(folder2->GetDetailsOf(id, c, &details)))
                    ::StrRetToBufW(&details.str, id, text, MAX_PATH);
            }
            ::CoTaskMemFree(id);
        }
        figures.texts = bench::Milliseconds() - t0;
        std::printf("  the folder's own texts for %d columns of every row: %.1f ms (%.1fx the enumeration); "
                    "the pane's first paint without them: %.2fx\n",
                    sized, figures.texts, figures.texts / best, (figures.firstPaint - figures.texts) / best);
    }
    // Where the time of a fill goes: the same steps one at a time.
    if (steps) {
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
                    "the list's own column sizing over every row (texts kept) %.1f ms, deleting the items %.1f ms\n",
                    filter, sort, sizing, clear);
    }
    host.Close();
    testsupport::RemoveTree(folderPath);
    return figures;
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
    // The first paint against the enumeration, and its growth with the count.
    const int counts[] = {5000, 10000, 20000};
    FillFigures figures[3];
    for (int i = 0; i < 3; ++i)
        figures[i] = FillBench(counts[i], i == 0);
    std::printf("first paint / bare enumeration:");
    for (int i = 0; i < 3; ++i)
        std::printf("  %d files %.2fx", counts[i], figures[i].firstPaint / figures[i].enumeration);
    std::printf("\nfirst paint per item:");
    for (int i = 0; i < 3; ++i)
        std::printf("  %d files %.3f ms", counts[i], figures[i].firstPaint / counts[i]);
    std::printf("\n");
    PictureBench();
    ReleaseShellAllocator();
    ::OleUninitialize();
    return 0;
}
