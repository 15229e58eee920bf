// Arrival and removal reach each sink on the thread that advised it, from that thread's
// message loop, for both event interfaces.
#include <mutex>
#include <thread>

#include "SimTestSupport.h"

using namespace simtest;

namespace {

// Checks that device arrivals, removals and queries are delivered on the thread that advised the
// sinks. Two sinks, one for the manager's own event interface and one for the dispatch interface,
// write what they receive into a shared log together with the current thread's id. The test runs
// them on a second thread with a message loop, triggers events from the main thread and polls the
// log. The log is locked because both threads use it at once; after the second thread is joined it
// is read directly.
struct Seen
{
    std::mutex lock;
    std::vector<std::string> events;  // "connect <pin>", "disconnect <pin>", "dispatch <id> <arg>"
    std::vector<DWORD> threads;
    // Both vectors grow under one lock, so they stay equally long. The id is that of the thread
    // the sink was called on, which is what the test is about.
    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(what);
        threads.push_back(GetCurrentThreadId());
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return events.size();
    }
};

// Reads the PIN through the device's properties and returns it in decimal, so 0x5678 becomes
// "22136". A failed step gives "?", which shows up as a mismatch in the log. The key's BSTR
// belongs to this function and is freed by VariantClear on the path past get_Item, whether or not
// the item was found.
std::string PinOf(IDevice* device)
{
    IDeviceProperties* properties = nullptr;
    if (FAILED(device->get_Properties(&properties)))
        return "?";
    VARIANT key;
    key.vt = VT_BSTR;
    key.bstrVal = SysAllocString(L"QBPIN");
    IDeviceProperty* property = nullptr;
    std::string pin = "?";
    if (SUCCEEDED(properties->get_Item(key, &property))) {
        VARIANT value;
        VariantInit(&value);
        if (SUCCEEDED(property->get_Value(&value)))
            pin = std::to_string((unsigned long)value.lVal);
        property->Release();
    }
    VariantClear(&key);
    properties->Release();
    return pin;
}

// Lives on the advising thread's stack, so AddRef and Release count nothing and never delete it.
// It has to be unadvised before that stack frame ends. The log is borrowed and must outlive the
// sink.
class ManagerSink : public IDeviceManagerEvents
{
public:
    explicit ManagerSink(Seen* seen) : m_seen(seen) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_IDeviceManagerEvents) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE DeviceConnect(IDevice* device) override
    {
        m_seen->Add("connect " + PinOf(device));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeviceDisconnect(IDevice* device) override
    {
        m_seen->Add("disconnect " + PinOf(device));
        return S_OK;
    }

private:
    Seen* m_seen;
};

// Answers only the dispatch interface of the events, as a monitor's sink does.
class DispatchSink : public IDispatch
{
public:
    explicit DispatchSink(Seen* seen) : m_seen(seen) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == DIID__IVMODeviceManagerEvents) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // The argument is logged as -1 unless there is exactly one and it is a VT_I4. For a query the
    // return value is the sink's answer: 1 is accepted and other values are refused with E_FAIL,
    // which lets the test count one answer of each kind.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        long arg = params && params->cArgs == 1 && params->rgvarg[0].vt == VT_I4 ? params->rgvarg[0].lVal : -1;
        m_seen->Add("dispatch " + std::to_string(id) + " " + std::to_string(arg));
        return id == VMO_DISPID_QUERY && arg != 1 ? E_FAIL : S_OK;
    }

private:
    Seen* m_seen;
};

// Posted to the thread, not to a window. It asks the thread to unadvise itself, so that the sinks
// are withdrawn on the thread that advised them.
const UINT kUnadvise = WM_APP + 7;

} // namespace

TEST_F(SimTest, EventsArriveOnTheAdvisingThread)
{
    Seen seen;
    // A manual-reset event, used for two handshakes: sinks advised, then sinks unadvised. It must
    // be reset in between, or the second wait would return at once.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD uiThread = 0;
    HRESULT advised = E_FAIL, dispatchAdvised = E_FAIL;
    std::thread ui([&]() {
        uiThread = GetCurrentThreadId();
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        MSG msg;
        // A thread gets its message queue on its first call of this kind. Making it before the
        // event is set ensures that the messages posted later have a queue to land in.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
        ManagerSink sink(&seen);
        DispatchSink dispatch(&seen);
        IDeviceManager* manager = nullptr;
        IConnectionPoint* point = nullptr;
        DWORD cookie = 0, dispatchCookie = 0;
        if (SUCCEEDED(CoCreateInstance(CLSID_VMODeviceManager, nullptr, CLSCTX_ALL, IID_IDeviceManager,
                                       reinterpret_cast<void**>(&manager)))) {
            advised = manager->Advise(&sink, &cookie);
            IConnectionPointContainer* points = nullptr;
            if (SUCCEEDED(manager->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points)))) {
                if (SUCCEEDED(points->FindConnectionPoint(DIID__IVMODeviceManagerEvents, &point)))
                    dispatchAdvised = point->Advise(&dispatch, &dispatchCookie);
                points->Release();
            }
        }
        // Set even when advising failed, so the main thread need not run into its timeout; it then
        // judges the two HRESULTs, which were written before this call.
        SetEvent(ready);
        // Calls into a single-threaded apartment are delivered through this loop, so the sinks
        // hear nothing unless it runs. The test for > 0 ends it on WM_QUIT (0) and on an error
        // (-1).
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == kUnadvise && manager) {
                manager->Unadvise(cookie);
                point->Unadvise(dispatchCookie);
                SetEvent(ready);
            }
            DispatchMessageW(&msg);
        }
        if (point)
            point->Release();
        if (manager)
            manager->Release();
        CoUninitialize();
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 10000));
    ResetEvent(ready);
    ASSERT_EQ(S_OK, advised);
    ASSERT_EQ(S_OK, dispatchAdvised);

    // Waits up to about five seconds and returns the actual count, so the caller's equality check
    // fails on missing events and on surplus ones already logged.
    auto waitFor = [&](size_t count) {
        for (int i = 0; i < 500 && seen.Count() < count; ++i)
            Sleep(10);
        return seen.Count();
    };
    SimDeviceSettings s = Settings();
    s.pin = 0x5678;
    long second = sim->AttachDevice(s);
    // One arrival makes two entries, one from each sink.
    ASSERT_EQ(2u, waitFor(2));
    ASSERT_TRUE(sim->RemoveDevice(second));
    ASSERT_EQ(4u, waitFor(4));
    sim->FireQuery(1);
    sim->FireQuery(2);
    ASSERT_EQ(6u, waitFor(6));
    long ok = 0, failed = 0;
    // An answer can be counted only after Invoke has returned, which may be later than the log
    // entry that ended the wait above, so the counters are polled too.
    for (int i = 0; i < 100 && ok + failed < 2; ++i, Sleep(10))
        sim->GetQueryAnswers(&ok, &failed);
    EXPECT_EQ(1, ok);
    EXPECT_EQ(1, failed);

    // After Unadvise nothing more arrives.
    PostThreadMessageW(uiThread, kUnadvise, 0, 0);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 10000));
    // The sinks are gone by now. The pause gives a stray event time to arrive, and it would then
    // show up as a seventh entry in the final comparison.
    sim->AttachDevice(s);
    Sleep(200);
    PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
    ui.join();
    CloseHandle(ready);

    // Which sink hears an arrival or a removal first is not fixed, so each pair is sorted by
    // itself, here and in the expected list. Sorting the whole log would hide a removal reported
    // before its arrival. The two queries reach one sink and keep their order.
    std::sort(seen.events.begin(), seen.events.begin() + 2);
    std::sort(seen.events.begin() + 2, seen.events.begin() + 4);
    std::vector<std::string> expected = {
        "connect 22136", "dispatch 1 " + std::to_string(second), "disconnect 22136",
        "dispatch 2 " + std::to_string(second), "dispatch 3 1", "dispatch 3 2"};
    std::sort(expected.begin(), expected.begin() + 2);
    std::sort(expected.begin() + 2, expected.begin() + 4);
    EXPECT_EQ(expected, seen.events);
    // The ids were not reordered with the events, which does no harm because all of them are
    // compared with the same thread.
    for (DWORD thread : seen.threads)
        EXPECT_EQ(uiThread, thread);
}
