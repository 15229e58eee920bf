// Fixtures of the stand-in device shell folder's tests: the simulated device with a card
// folder of its own, the folder bound through the desktop by its display name, a notify
// object that records its callbacks and answers passwords, and a window that collects
// shell change notices.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dual_pane/DeviceFolderInterfaces.h"
#include "standins/devicemanager/SimControl.h"
#include "standins/devicemanager/SimHost.h"
#include "standins/deviceshell/DeviceShellHost.h"
#include "standins/deviceshell/DeviceShellPrompts.h"
#include "support/TestFiles.h"

namespace shelltest {

using testsupport::PathExists;
using testsupport::ReadFileBytes;
using testsupport::RemoveTree;
using testsupport::WriteFileBytes;

std::wstring TempFolder(const wchar_t* tag);
// Runs the thread's messages until done() or the time-out; false on time-out.
// The limit of a wait for what must come: only a hang reaches it, however busy the machine.
const DWORD kHangMs = 60000;
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = kHangMs);
void Pump(DWORD ms);
std::wstring NameList(const std::wstring& folder);  // local names, sorted, ';' after each
std::string Narrow(const std::wstring& text);       // UTF-8, for the tests' messages

// One reference to a COM object, released with it.
template <class I>
struct Ref
{
    I* p = nullptr;
    ~Ref() { Reset(); }
    void Reset()
    {
        if (p)
            p->Release();
        p = nullptr;
    }
    I* operator->() { return p; }
    void** out() { return reinterpret_cast<void**>(&p); }
};

// A local folder of wine's file-system folders, bound through the desktop, or null.
IShellFolder* LocalFolder(const std::wstring& folder);
// The folder's export that puts a test's prompts in place of its boxes, or null.
deviceshell::SetPromptsProc PromptsExport();
// A top-level window of the calling thread whose messages go to proc, with self as its
// user data.
HWND TestWindow(const wchar_t* className, WNDPROC proc, void* self, DWORD style);

// A data object whose CF_HDROP is the given bytes, as another program may offer it.
class RawDropData : public IDataObject
{
public:
    explicit RawDropData(const std::vector<BYTE>& bytes) : m_bytes(bytes) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        *out = (iid == IID_IUnknown || iid == IID_IDataObject) ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (format->cfFormat != CF_HDROP || !(format->tymed & TYMED_HGLOBAL))
            return DV_E_FORMATETC;
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, m_bytes.size());
        memcpy(GlobalLock(g), m_bytes.data(), m_bytes.size());
        GlobalUnlock(g);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = g;
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override
    {
        return format->cfFormat == CF_HDROP ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

private:
    std::vector<BYTE> m_bytes;
};

// A DROPFILES block: the header with the given offset, then the bytes of the list.
std::vector<BYTE> DropBytes(DWORD offset, const std::wstring& list);

class Notify : public IVMOShellFolderNotify
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE ConnectionClosed() override;
    HRESULT STDMETHODCALLTYPE RequestPassword(BSTR device, int allowed, int left, BSTR* password) override;

    std::vector<std::wstring> answers;  // in order; an empty one answers E_FAIL
    std::vector<DWORD> passwordThreads;
    std::vector<std::wstring> devices;
    int closed = 0;
    DWORD closedThread = 0;
};

// A window that records the shell change notices registered for it.
class NoticeWindow
{
public:
    NoticeWindow();
    ~NoticeWindow();
    HWND hwnd() const { return m_hwnd; }
    // Registers for notices below the absolute list, recursively.
    bool Register(PCIDLIST_ABSOLUTE folder, LONG events);
    std::vector<LONG> events;
    std::vector<DWORD> threads;

private:
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
    HWND m_hwnd = nullptr;
    ULONG m_registration = 0;
};

class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Binds a new root through the desktop; the absolute list goes to rootList when given.
    IShellFolder* BindRoot(PIDLIST_ABSOLUTE* rootList = nullptr);
    HRESULT Connect(IShellFolder* root, const wchar_t* pin);
    // The card's folder ("/SDCard") of a connected root, and its absolute list.
    IShellFolder* Card(IShellFolder* root, PIDLIST_ABSOLUTE* cardList = nullptr);
    // Binds a root (its list in rootList), connects it to the test's device and opens the
    // card's folder; fails the test when it cannot.
    void ConnectCard(Ref<IShellFolder>* rootFolder, Ref<IShellFolder>* cardFolder);
    // Names of a folder's items, sorted, each followed by ';'.
    std::wstring Listing(IShellFolder* folder);
    // The single-level id of a named item of the folder (freed by the caller).
    PITEMID_CHILD Item(IShellFolder* folder, const wchar_t* name);
    // The context menu of named items of the folder.
    HRESULT Menu(IShellFolder* folder, const std::vector<const wchar_t*>& names, HWND owner, IContextMenu** menu);
    static HRESULT InvokeMenu(IContextMenu* menu, const char* verb, const char* parameters, HWND owner, DWORD mask);
    // A verb of the context menu on named items of the folder.
    HRESULT Invoke(IShellFolder* folder, const std::vector<const wchar_t*>& names, const char* verb,
                   const char* parameters = nullptr, HWND owner = nullptr, DWORD mask = CMIC_MASK_FLAG_NO_UI);
    HRESULT InvokeBackground(IShellFolder* folder, const char* verb, HWND owner = nullptr,
                             DWORD mask = CMIC_MASK_FLAG_NO_UI);
    // A data object of local files as wine's own file-system folder gives it (CF_HDROP).
    IDataObject* LocalData(const std::wstring& folder, const std::vector<std::wstring>& names);
    // Copies the named files of the local folder into the device folder (IDeviceFolder::CopyIn).
    HRESULT CopyInto(IShellFolder* folder, const std::vector<std::wstring>& names, HWND owner);
    ULONG ChannelsOpen();

    ISimulatedDeviceManager* sim = nullptr;
    Notify notify;
    std::wstring root, card, local;
    long device = 0;
    PIDLIST_ABSOLUTE rootList = nullptr;
};

// A connected card's folder, the folder's prompts given to the test (or its own boxes) and
// an owner window for its verbs.
class PromptedCardTest : public ShellTest
{
protected:
    // prompts null keeps the folder's own boxes; the window's messages go to proc, with
    // self as its user data.
    void OpenCard(deviceshell::Prompts* prompts, const wchar_t* windowClass, WNDPROC proc, void* self, DWORD style);
    void TearDown() override;

    deviceshell::SetPromptsProc setPrompts = nullptr;
    HWND owner = nullptr;
    Ref<IShellFolder> rootFolder, cardFolder;
};

} // namespace shelltest
