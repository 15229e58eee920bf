// Figures of the panes: filling a pane from a folder of 5000, 10000 and 20000 files (time to
// the first paint, its ratio to EnumObjects of the same folder alone and its growth per item,
// the shell calls made per item, counted by a folder that forwards to the real one, and the
// folder's own cost of the texts the column sizing needs), for the local pane over a local
// folder and, where the stand-ins are built, for the device pane over the stand-in device
// folder of the simulated device's card; then 600 pictures through a 10 ms extractor: the
// time until the visible ones show, and the image list and private memory after every
// picture was asked for (bounded by the cache's 500).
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
#ifdef VMO_PANE_BENCH_DEVICE
#include "dual_pane/DeviceFolderInterfaces.h"
#include "standins/devicemanager/SimHost.h"
#include "standins/devicemanager/SimTestDevice.h"
#include "standins/deviceshell/DeviceShellHost.h"
#endif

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

// The figures of one fill of a pane.
struct FillFigures {
    double enumeration = 0;  // the bare EnumObjects, best of three
    double firstPaint = 0;   // fill and first paint, best of two
    double texts = 0;        // the folder's own GetDetailsOf for every row's sized columns
};

// Enumerates the folder with the pane's flags and hands each item to the step.
template <class Step>
void ForEachItem(IShellFolder* folder, Step step)
{
    vmo::ComPtr<IEnumIDList> items;
    const HRESULT hr = folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, items.Receive());
    if (FAILED(hr))
        std::printf("EnumObjects failed: 0x%08lx\n", static_cast<unsigned long>(hr));
    LPITEMIDLIST id = nullptr;
    ULONG fetched = 0;
    while (items && items->Next(1, &id, &fetched) == S_OK) {
        step(id);
        ::CoTaskMemFree(id);
    }
}

// The bare enumeration, best of three.
double EnumerationAlone(IShellFolder* folder)
{
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        double t0 = bench::Milliseconds();
        ForEachItem(folder, [](LPITEMIDLIST) {});
        best = std::min(best, bench::Milliseconds() - t0);
    }
    return best;
}

// The enumeration again with every text of the first `sized` columns asked of the folder:
// what no pane can take away while it keeps the widths.
double EnumerationWithTexts(IShellFolder* folder, IShellFolder2* folder2, int sized)
{
    double t0 = bench::Milliseconds();
    ForEachItem(folder, [&](LPITEMIDLIST id) {
        for (int c = 0; c < sized; ++c) {
            SHELLDETAILS details = {};
            wchar_t text[MAX_PATH];
            if (SUCCEEDED(folder2->GetDetailsOf(id, c, &details)))
                ::StrRetToBufW(&details.str, id, text, MAX_PATH);
        }
    });
    return bench::Milliseconds() - t0;
}

// Fills a pane of the kind from the folder twice (the second time over a full pane, as a
// refresh does) and prints each fill; then the folder's own text cost and, with steps, the
// pane's steps one at a time.
void PaneFills(IShellFolder* folder, LPCITEMIDLIST full, ULONG attributes, int kind, UINT filter, int files,
               bool steps, FillFigures& figures)
{
    vmo::ComPtr<IShellFolder2> folder2;
    vmo::ComPtr<IShellFolder>(folder).QueryInterface(IID_IShellFolder2, folder2);
    if (!folder2) {
        std::printf("the folder has no IShellFolder2\n");
        return;
    }
    CountingFolder counting(folder2.Get());
    panetest::PaneHost host;
    CShellListTreeCtrl pane(kind);
    if (!host.Open(800, 600, LVS_REPORT) || !pane.SetUp(host.List())) {
        std::printf("cannot open the pane's window (is there an X display?)\n");
        return;
    }
    pane.SetFilterOptions(filter);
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
                    round + 1, pane.ItemCount(), filled, painted, painted / figures.enumeration);
        std::printf("    shell calls while filling: %ld (%.2f per item: %ld attribute queries, %ld comparisons for the "
                    "sort, %ld detail texts, each asked once), %ld more texts for the first paint\n",
                    duringFill, static_cast<double>(duringFill) / files, attrs, compares, detailsInFill, afterPaint);
    }
    const int sized = Header_GetItemCount(reinterpret_cast<HWND>(::SendMessageW(host.List(), LVM_GETHEADER, 0, 0))) - 1;
    figures.texts = EnumerationWithTexts(folder, folder2.Get(), sized) - figures.enumeration;
    std::printf("  the folder's own texts for %d columns of every row: %.1f ms (%.1fx the enumeration); "
                "the pane's first paint without them: %.2fx\n",
                sized, figures.texts, figures.texts / figures.enumeration,
                (figures.firstPaint - figures.texts) / figures.enumeration);
    // Where the time of a fill goes: the same steps one at a time.
    if (steps) {
        double t0 = bench::Milliseconds();
        ForEachItem(folder, [&](LPITEMIDLIST id) {
            ULONG asked = PANE_DISPLAY_ATTRIBUTES;
            pane.FilterItem(folder, id, asked);
        });
        double filter = bench::Milliseconds() - t0;
        t0 = bench::Milliseconds();
        pane.Sort(0);
        double sort = bench::Milliseconds() - t0;
        t0 = bench::Milliseconds();
        for (int c = 0; c < PANE_MAX_COLUMNS; ++c)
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
}

// The local pane over a local folder of empty files.
FillFigures LocalFillBench(int files, bool steps)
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
    figures.enumeration = EnumerationAlone(folder.Get());
    std::printf("local folder, %d files: EnumObjects alone %.1f ms\n", files, figures.enumeration);
    PaneFills(folder.Get(), full, attributes, PANE_LOCAL, FILTER_FILESYSTEM_ONLY, files, steps, figures);
    testsupport::RemoveTree(folderPath);
    return figures;
}

void PrintRatios(const char* what, const int* counts, const FillFigures* figures, int n)
{
    std::printf("%s: first paint / bare enumeration:", what);
    for (int i = 0; i < n; ++i)
        std::printf("  %d files %.2fx", counts[i], figures[i].firstPaint / figures[i].enumeration);
    std::printf("\n%s: first paint per item:", what);
    for (int i = 0; i < n; ++i)
        std::printf("  %d files %.3f ms", counts[i], figures[i].firstPaint / counts[i]);
    std::printf("\n");
}

#ifdef VMO_PANE_BENCH_DEVICE
// Answers no password: the bench's device has none.
class NoPasswords : public IVMOShellFolderNotify {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IVMOShellFolderNotify)) {
            *out = static_cast<IVMOShellFolderNotify*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP ConnectionClosed() override { return S_OK; }
    STDMETHODIMP RequestPassword(BSTR, int, int, BSTR*) override { return E_FAIL; }
};

// Adds files up to `files` to the card's folder: names of four kinds, sizes of one to five
// digits. The names are short: a device listing holds at most 0x80000 bytes, about 100 bytes
// an entry here, so one folder of the device lists 5000 files but not 10000.
void GrowCardFolder(const std::wstring& folder, int from, int files)
{
    static const wchar_t* const kinds[] = {L"txt", L"jpg", L"mp3", L"doc"};
    for (int i = from; i < files; ++i) {
        wchar_t name[64];
        _snwprintf(name, 63, L"\\f%04d.%s", i, kinds[i % 4]);
        name[63] = 0;
        HANDLE h = ::CreateFileW((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        LARGE_INTEGER size;
        size.QuadPart = (static_cast<LONGLONG>(i) * 7919) % 100000;
        ::SetFilePointerEx(h, size, nullptr, FILE_BEGIN);
        ::SetEndOfFile(h);
        ::CloseHandle(h);
    }
}

// The device pane over the stand-in device folder of the simulated device's card, whose
// folder "big" grows to each count in turn.
void DeviceFillBenches(const int* counts, FillFigures* figures, int n)
{
    if (FAILED(RegisterSimulatedDeviceManager()) || FAILED(RegisterDeviceShell())) {
        std::printf("the simulated device or the device shell folder cannot be registered\n");
        return;
    }
    ISimulatedDeviceManager* sim = SimulatedDeviceManager();
    if (!sim)
        return;
    sim->Reset();
    const std::wstring card = panetest::ScratchFolder(L"pane_bench_card");
    const std::wstring big = card + L"\\big";
    ::CreateDirectoryW(big.c_str(), nullptr);
    const long device = simtest::AttachTestDevice(sim, card);
    NoPasswords notify;
    {
        vmo::ComPtr<IShellFolder> root;
        CPidl rootList;
        ULONG rootAttributes = 0;
        vmo::ComPtr<IDeviceFolderConnection> connection;
        if (!device || !BindByDisplayName(VMO_DEVICE_SHELL_DISPLAY_NAME, root, rootList, rootAttributes) ||
            FAILED(root.QueryInterface(IID_IDeviceFolderConnection, connection))) {
            std::printf("cannot bind the device folder\n");
            return;
        }
        BSTR pin = ::SysAllocString(L"0x1234");
        const HRESULT connected = connection->Connect(pin, nullptr, &notify);
        ::SysFreeString(pin);
        wchar_t path[] = L"/SDCard/big";
        LPITEMIDLIST relative = nullptr;
        vmo::ComPtr<IShellFolder> folder;
        if (FAILED(connected) || FAILED(root->ParseDisplayName(nullptr, nullptr, path, nullptr, &relative, nullptr)) ||
            FAILED(root->BindToObject(relative, nullptr, IID_IShellFolder, folder.ReceiveVoid())) || !folder) {
            std::printf("cannot connect to the simulated device's card (0x%08lx)\n", static_cast<unsigned long>(connected));
            ::CoTaskMemFree(relative);
            return;
        }
        CPidl full(PidlConcat(rootList, relative));
        ::CoTaskMemFree(relative);
        const ULONG attributes = SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_BROWSABLE;
        int made = 0;
        for (int i = 0; i < n; ++i) {
            GrowCardFolder(big, made, counts[i]);
            made = counts[i];
            figures[i].enumeration = EnumerationAlone(folder.Get());
            std::printf("device folder, %d files: EnumObjects alone %.1f ms\n", counts[i], figures[i].enumeration);
            PaneFills(folder.Get(), full, attributes, PANE_DEVICE, 0, counts[i], i == n - 1, figures[i]);
        }
        connection->Disconnect(nullptr, 0);
    }
    sim->Reset();
    testsupport::RemoveTree(card);
}
#endif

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

// Arguments: "local" or "device" gives that pane's figures only.
int main(int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    ::OleInitialize(nullptr);
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&icc);
    FetchShellAllocator();
    // The first paint against the enumeration, and its growth with the count.
    const int counts[] = {5000, 10000, 20000};
    const int deviceCounts[] = {1250, 2500, 5000};
    FillFigures local[3];
    if (only != "device")
        for (int i = 0; i < 3; ++i)
            local[i] = LocalFillBench(counts[i], i == 0);
#ifdef VMO_PANE_BENCH_DEVICE
    FillFigures device[3];
    if (only != "local")
        DeviceFillBenches(deviceCounts, device, 3);
#endif
    if (only != "device")
        PrintRatios("local pane", counts, local, 3);
#ifdef VMO_PANE_BENCH_DEVICE
    if (only != "local")
        PrintRatios("device pane", deviceCounts, device, 3);
#endif
    if (!only.empty()) {
        ReleaseShellAllocator();
        ::OleUninitialize();
        return 0;
    }
    PictureBench();
    ReleaseShellAllocator();
    ::OleUninitialize();
    return 0;
}
