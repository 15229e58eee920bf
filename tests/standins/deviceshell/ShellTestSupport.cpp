/*
 * Builds the setting a device shell folder test runs in and wraps the shell's folder, menu and
 * data object calls. The simulated device manager and the shell folder are registered before the
 * first test. SetUp then resets the simulator, makes a card folder and a local folder on disk and
 * attaches a device to the card. A test binds the root through the desktop, connects it with a PIN
 * and only then opens the card's folder below it. The fixture's simulator, device handle, notify
 * object and rootList are shared by the helpers, and TearDown gives them up in the reverse of
 * their dependence.
 */
#include "ShellTestSupport.h"

#include <shlwapi.h>

#include <algorithm>
#include <functional>

#include "standins/devicemanager/SimTestDevice.h"
#include "support/TempFolders.h"

namespace shelltest {

namespace {

// Passed to the shell at registration and compared in NoticeWindow::Proc, so both must use this
// one number.
const UINT WM_NOTICE = WM_APP + 1;

// GoogleTest owns the environment object after it is added. A fatal failure in its SetUp keeps the
// tests from running, so no fixture starts without the two registrations.
class Registration : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, RegisterSimulatedDeviceManager());
        ASSERT_EQ(S_OK, RegisterDeviceShell());
    }
};

::testing::Environment* const g_registration = ::testing::AddGlobalTestEnvironment(new Registration);

typedef ULONG(WINAPI* RegisterProc)(HWND, int, LONG, UINT, int, const SHChangeNotifyEntry*);
// The notice window's destructor looks this function up by name in shell32 and calls it through
// this type.
typedef BOOL(WINAPI* DeregisterProc)(ULONG);

} // namespace

std::wstring TempFolder(const wchar_t* tag)
{
    return testsupport::NewTempFolder(L"dshell", tag);
}

// Drains the queue first and asks done() afterwards, so the condition sees the effect of the
// messages already waiting. It is asked at least once, even with a time-out of 0.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        // A null window takes the messages of every window of this thread. Windows of other
        // threads are not served here.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done())
            return true;
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // it gives 32.
        if (GetTickCount() - start > timeoutMs)
            return false;
        // Wakes early for new input and otherwise after 10 ms, so a condition changed by another
        // thread without a message is still noticed.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// The condition is never true, so this runs messages for the whole time given. It serves checks
// that something does not happen.
void Pump(DWORD ms)
{
    PumpUntil([] { return false; }, ms);
}

std::string Narrow(const std::wstring& text)
{
    // A length of -1 makes the count include the terminating null: "ab" gives 3. Text after an
    // embedded null is cut off.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // One byte is kept even when the conversion reports 0, so that &out[0] is valid and the resize
    // below cannot go under zero.
    std::string out(n > 0 ? static_cast<size_t>(n) : 1u, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    // Drops the terminating null: from 3 bytes to the 2 of "ab".
    out.resize(out.size() - 1);
    return out;
}

deviceshell::SetPromptsProc PromptsExport()
{
    // Prefers the copy already in the process, so the prompts are set in the module that is in
    // use. The module is loaded only when there is none.
    HMODULE module = GetModuleHandleW(VMO_DEVICE_SHELL_DLL);
    if (!module)
        module = LoadDeviceShell();
    return module ? reinterpret_cast<deviceshell::SetPromptsProc>(
                        reinterpret_cast<void*>(GetProcAddress(module, "VmoDeviceShellSetPrompts")))
                  : nullptr;
}

HWND TestWindow(const wchar_t* className, WNDPROC proc, void* self, DWORD style)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    // The result is ignored because a repeated registration fails and leaves the first class in
    // place. A class name must therefore keep to one window procedure within a run.
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, className, L"owner", style, 100, 100, 700, 500, nullptr, nullptr, wc.hInstance,
                                  nullptr);
    // The user data is set after creation, so proc also receives the creation messages with user
    // data of zero and must cope with that.
    if (window)
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    return window;
}

// Sorting makes the text independent of the order the directory gives: files b and a become
// "a;b;". An empty folder gives an empty text.
std::wstring NameList(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    testsupport::ForEachEntry(folder, [&](const WIN32_FIND_DATAW& e) { names.push_back(e.cFileName); });
    std::sort(names.begin(), names.end());
    std::wstring out;
    for (const std::wstring& n : names)
        out += n + L";";
    return out;
}

// A DROPFILES block: the header with the given offset, then the bytes of the list.
std::vector<BYTE> DropBytes(DWORD offset, const std::wstring& list)
{
    DROPFILES header = {};
    // The offset is stored as given and not checked against the list, which starts right behind
    // the 20-byte header. A test can so describe a block whose offset points elsewhere.
    header.pFiles = offset;
    header.fWide = TRUE;
    // Exactly list.size() characters are copied and no terminator is added, so the caller puts the
    // nulls into the list. Five characters make 20 + 10 = 30 bytes.
    std::vector<BYTE> bytes(sizeof(header) + list.size() * sizeof(wchar_t));
    memcpy(bytes.data(), &header, sizeof(header));
    memcpy(bytes.data() + sizeof(header), list.data(), list.size() * sizeof(wchar_t));
    return bytes;
}

// The pointer goes out without AddRef because this object does not count references. It lives as
// long as its owner, so whoever is given it must let go before that.
HRESULT STDMETHODCALLTYPE Notify::QueryInterface(REFIID iid, void** out)
{
    if (iid == IID_IUnknown || iid == IID_IVMOShellFolderNotify) {
        *out = static_cast<IVMOShellFolderNotify*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE Notify::ConnectionClosed()
{
    ++closed;
    // Kept so that a test can check on which thread the callback arrived.
    closedThread = GetCurrentThreadId();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Notify::RequestPassword(BSTR device, int, int, BSTR* password)
{
    passwordThreads.push_back(GetCurrentThreadId());
    // A null BSTR stands for an empty string, and a std::wstring must not be built from a null
    // pointer.
    devices.push_back(device ? device : L"");
    // Each call uses up one answer. With answers {"", "12"} the first call fails and removes the
    // empty one, the second gives "12", and the third fails because none is left.
    if (answers.empty() || answers.front().empty()) {
        if (!answers.empty())
            answers.erase(answers.begin());
        return E_FAIL;
    }
    *password = SysAllocString(answers.front().c_str());
    // The string handed out was allocated for the caller, who frees it with SysFreeString.
    answers.erase(answers.begin());
    return S_OK;
}

NoticeWindow::NoticeWindow()
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ShellTestNotices";
    RegisterClassW(&wc);
    m_hwnd = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    // Proc finds its object through this pointer. Messages that came during creation found null
    // and went to the default procedure.
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

NoticeWindow::~NoticeWindow()
{
    // The registration ends before its window is destroyed, so that the shell does not post to a
    // window that is gone. An id of 0 means nothing was registered.
    if (m_registration) {
        HMODULE shell = GetModuleHandleW(L"shell32.dll");
        DeregisterProc deregister = reinterpret_cast<DeregisterProc>(reinterpret_cast<void*>(GetProcAddress(shell, "SHChangeNotifyDeregister")));
        if (deregister)
            deregister(m_registration);
    }
    DestroyWindow(m_hwnd);
}

// Call it once per object: only the last id is kept, and the destructor deregisters that one.
bool NoticeWindow::Register(PCIDLIST_ABSOLUTE folder, LONG eventMask)
{
    SHChangeNotifyEntry entry = {folder, TRUE};
    // Without the new-delivery flag the event id arrives directly in lParam, which is what Proc
    // reads.
    m_registration = SHChangeNotifyRegister(m_hwnd, SHCNRF_ShellLevel | SHCNRF_RecursiveInterrupt, eventMask, WM_NOTICE, 1, &entry);
    return m_registration != 0;
}

LRESULT CALLBACK NoticeWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    NoticeWindow* self = reinterpret_cast<NoticeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NOTICE && self) {
        self->events.push_back(static_cast<LONG>(lParam));
        self->threads.push_back(GetCurrentThreadId());
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void ShellTest::SetUp()
{
    // SUCCEEDED also accepts S_FALSE, which OLE returns when the thread was initialized before.
    // Such a call still needs its OleUninitialize.
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    sim = SimulatedDeviceManager();
    ASSERT_NE(nullptr, sim);
    // Drops what an earlier test left in the simulator, before this test attaches its own device.
    sim->Reset();
    root = TempFolder(L"t");
    card = root + L"\\card";
    local = root + L"\\local";
    CreateDirectoryW(card.c_str(), nullptr);
    CreateDirectoryW(local.c_str(), nullptr);
    CreateDirectoryW((card + L"\\DCIM").c_str(), nullptr);
    WriteFileBytes(card + L"\\DCIM\\one.txt", "first file");
    WriteFileBytes(card + L"\\notes.txt", "some notes");
    // At 70000 bytes this is larger than 64 KiB, unlike the two short text files.
    WriteFileBytes(card + L"\\b.bin", std::string(70000, 'b'));
    // The device is attached after the card's files exist, so its first listing can already show
    // DCIM, b.bin and notes.txt.
    device = simtest::AttachTestDevice(sim, card);
    ASSERT_NE(0, device);
}

void ShellTest::TearDown()
{
    // As an owner does before it goes: the folder holds the notify until Disconnect.
    if (IShellFolder* folder = BindRoot()) {
        // Stays null when the query fails. The folder is released in either case.
        IDeviceFolderConnection* connection = nullptr;
        if (SUCCEEDED(folder->QueryInterface(IID_IDeviceFolderConnection, reinterpret_cast<void**>(&connection)))) {
            connection->Disconnect(nullptr, 0);
            connection->Release();
        }
        folder->Release();
    }
    // Runs what the disconnect may have left in this thread's queue while the fixture's objects
    // still exist.
    Pump(50);
    CoTaskMemFree(rootList);
    rootList = nullptr;
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so sim may still be null
    // here.
    if (sim)
        sim->Reset();
    // The folders go after the simulator's reset, once no device is attached to the card.
    RemoveTree(root);
    OleUninitialize();
}

IShellFolder* ShellTest::BindRoot(PIDLIST_ABSOLUTE* list)
{
    IShellFolder* desktop = nullptr;
    if (FAILED(SHGetDesktopFolder(&desktop)))
        return nullptr;
    PIDLIST_RELATIVE pidl = nullptr;
    // ParseDisplayName takes a writable string, hence an array and not a pointer to the literal.
    wchar_t name[] = VMO_DEVICE_SHELL_DISPLAY_NAME;
    IShellFolder* folder = nullptr;
    if (SUCCEEDED(desktop->ParseDisplayName(nullptr, nullptr, name, nullptr, &pidl, nullptr)))
        desktop->BindToObject(pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder));
    desktop->Release();
    // A list parsed by the desktop folder is already absolute, so the cast is enough. The caller
    // owns it, also when the binding failed and the returned folder is null.
    if (list)
        *list = reinterpret_cast<PIDLIST_ABSOLUTE>(pidl);
    else
        CoTaskMemFree(pidl);
    return folder;
}

HRESULT ShellTest::Connect(IShellFolder* folder, const wchar_t* pin)
{
    IDeviceFolderConnection* connection = nullptr;
    HRESULT hr = folder->QueryInterface(IID_IDeviceFolderConnection, reinterpret_cast<void**>(&connection));
    if (FAILED(hr))
        return hr;
    BSTR text = SysAllocString(pin);
    // The folder gets a pointer to the fixture's own notify object, so the link must be ended
    // before the fixture goes, as TearDown does.
    hr = connection->Connect(text, nullptr, &notify);
    SysFreeString(text);
    connection->Release();
    return hr;
}

IShellFolder* ShellTest::Card(IShellFolder* folder, PIDLIST_ABSOLUTE* cardList)
{
    PITEMID_CHILD item = Item(folder, L"SDCard");
    if (!item)
        return nullptr;
    IShellFolder* sub = nullptr;
    folder->BindToObject(item, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&sub));
    // The absolute list can be formed only when rootList was filled, as ConnectCard does.
    // Otherwise the caller gets null.
    if (cardList)
        *cardList = rootList ? ILCombine(rootList, item) : nullptr;
    CoTaskMemFree(item);
    return sub;
}

std::wstring ShellTest::Listing(IShellFolder* folder)
{
    IEnumIDList* items = nullptr;
    // An enumeration may succeed without giving an enumerator, so the pointer is checked too. That
    // case also reads as "<failed>", apart from the empty text of a folder with no items.
    if (FAILED(folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN, &items)) || !items)
        return L"<failed>";
    std::vector<std::wstring> names;
    PITEMID_CHILD item = nullptr;
    // The end is reported as S_FALSE, which is a success code, so the loop compares with S_OK.
    while (items->Next(1, &item, nullptr) == S_OK) {
        STRRET text;
        wchar_t name[MAX_PATH] = L"";
        // An item whose name cannot be read keeps an empty name and still shows as a lone ';'.
        if (SUCCEEDED(folder->GetDisplayNameOf(item, SHGDN_INFOLDER, &text)))
            StrRetToBufW(&text, item, name, MAX_PATH);
        names.push_back(name);
        CoTaskMemFree(item);
    }
    items->Release();
    std::sort(names.begin(), names.end());
    std::wstring out;
    for (const std::wstring& n : names)
        out += n + L";";
    return out;
}

void ShellTest::ConnectCard(Ref<IShellFolder>* rootFolder, Ref<IShellFolder>* cardFolder)
{
    // The references are filled directly, so both must be empty on entry. The root's list goes to
    // rootList, which TearDown frees.
    rootFolder->p = BindRoot(&rootList);
    ASSERT_NE(nullptr, rootFolder->p);
    ASSERT_EQ(S_OK, Connect(rootFolder->p, L"0x1234"));
    cardFolder->p = Card(rootFolder->p);
    ASSERT_NE(nullptr, cardFolder->p);
}

PITEMID_CHILD ShellTest::Item(IShellFolder* folder, const wchar_t* name)
{
    // A writable copy, since ParseDisplayName may not be given the caller's constant text.
    std::wstring text = name;
    PIDLIST_RELATIVE item = nullptr;
    if (FAILED(folder->ParseDisplayName(nullptr, nullptr, &text[0], nullptr, &item, nullptr)))
        return nullptr;
    return reinterpret_cast<PITEMID_CHILD>(item);
}

HRESULT ShellTest::Menu(IShellFolder* folder, const std::vector<const wchar_t*>& names, HWND owner,
                        IContextMenu** menu)
{
    *menu = nullptr;
    std::vector<PITEMID_CHILD> items;
    HRESULT hr = S_OK;
    for (const wchar_t* name : names) {
        PITEMID_CHILD item = Item(folder, name);
        if (!item) {
            // One unknown name fails the whole call. The ids found before it are still freed
            // below.
            hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            break;
        }
        items.push_back(item);
    }
    // The ids are lent for the call only and are freed after it, whatever it returned.
    if (SUCCEEDED(hr))
        hr = folder->GetUIObjectOf(owner, static_cast<UINT>(items.size()), const_cast<PCUITEMID_CHILD_ARRAY>(items.data()),
                                   IID_IContextMenu, nullptr, reinterpret_cast<void**>(menu));
    for (PITEMID_CHILD item : items)
        CoTaskMemFree(item);
    return hr;
}

HRESULT ShellTest::InvokeMenu(IContextMenu* menu, const char* verb, const char* parameters, HWND owner, DWORD mask)
{
    if (!menu)
        return E_POINTER;
    CMINVOKECOMMANDINFO info = {};
    // The size names the plain structure, whose verb and parameters are narrow strings.
    info.cbSize = sizeof(info);
    info.fMask = mask;
    info.hwnd = owner;
    info.lpVerb = verb;
    info.lpParameters = parameters;
    info.nShow = SW_SHOWNORMAL;
    return menu->InvokeCommand(&info);
}

HRESULT ShellTest::Invoke(IShellFolder* folder, const std::vector<const wchar_t*>& names, const char* verb,
                          const char* parameters, HWND owner, DWORD mask)
{
    IContextMenu* menu = nullptr;
    HRESULT hr = Menu(folder, names, owner, &menu);
    if (FAILED(hr))
        return hr;
    hr = InvokeMenu(menu, verb, parameters, owner, mask);
    menu->Release();
    return hr;
}

HRESULT ShellTest::InvokeBackground(IShellFolder* folder, const char* verb, HWND owner, DWORD mask)
{
    IContextMenu* menu = nullptr;
    // The view object is the menu of the folder itself, so no item ids are involved.
    HRESULT hr = folder->CreateViewObject(owner, IID_IContextMenu, reinterpret_cast<void**>(&menu));
    if (FAILED(hr))
        return hr;
    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = mask;
    info.hwnd = owner;
    info.lpVerb = verb;
    hr = menu->InvokeCommand(&info);
    menu->Release();
    return hr;
}

IShellFolder* LocalFolder(const std::wstring& folder)
{
    IShellFolder* desktop = nullptr;
    if (FAILED(SHGetDesktopFolder(&desktop)))
        return nullptr;
    std::wstring path = folder;
    PIDLIST_RELATIVE folderList = nullptr;
    IShellFolder* parent = nullptr;
    // On any failure parent stays null, and freeing a null list does nothing.
    if (SUCCEEDED(desktop->ParseDisplayName(nullptr, nullptr, &path[0], nullptr, &folderList, nullptr)))
        desktop->BindToObject(folderList, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&parent));
    desktop->Release();
    CoTaskMemFree(folderList);
    return parent;
}

IDataObject* ShellTest::LocalData(const std::wstring& folder, const std::vector<std::wstring>& names)
{
    IShellFolder* parent = LocalFolder(folder);
    if (!parent)
        return nullptr;
    std::vector<PIDLIST_RELATIVE> items;
    for (const std::wstring& name : names) {
        std::wstring n = name;
        PIDLIST_RELATIVE item = nullptr;
        // A name that does not parse is left out, so the data object may hold fewer files than
        // were asked for.
        if (SUCCEEDED(parent->ParseDisplayName(nullptr, nullptr, &n[0], nullptr, &item, nullptr)))
            items.push_back(item);
    }
    IDataObject* data = nullptr;
    parent->GetUIObjectOf(nullptr, static_cast<UINT>(items.size()), const_cast<PCUITEMID_CHILD_ARRAY>(reinterpret_cast<PITEMID_CHILD*>(items.data())),
                          IID_IDataObject, nullptr, reinterpret_cast<void**>(&data));
    for (PIDLIST_RELATIVE item : items)
        CoTaskMemFree(item);
    parent->Release();
    return data;
}

HRESULT ShellTest::CopyInto(IShellFolder* folder, const std::vector<std::wstring>& names, HWND owner)
{
    Ref<IDataObject> data;
    // The source is always the fixture's local folder. Both references last until CopyIn has
    // returned.
    data.p = LocalData(local, names);
    if (!data.p)
        return E_FAIL;
    Ref<IDeviceFolder> deviceFolder;
    HRESULT hr = folder->QueryInterface(IID_IDeviceFolder, deviceFolder.out());
    return FAILED(hr) ? hr : deviceFolder->CopyIn(data.p, 0, owner);
}

void PromptedCardTest::OpenCard(deviceshell::Prompts* prompts, const wchar_t* windowClass, WNDPROC proc, void* self,
                                DWORD style)
{
    setPrompts = PromptsExport();
    ASSERT_NE(nullptr, setPrompts) << "the folder offers no prompts export";
    // The prompts are in place before the connection is made, so they cover questions asked while
    // it connects.
    setPrompts(prompts);
    owner = TestWindow(windowClass, proc, self, style);
    ASSERT_NE(nullptr, owner);
    ConnectCard(&rootFolder, &cardFolder);
}

void PromptedCardTest::TearDown()
{
    // The folders are released before the prompts are withdrawn and before the base class ends
    // OLE.
    cardFolder.Reset();
    rootFolder.Reset();
    // The prompts belong to the test, so the folder must not keep a pointer to them beyond it.
    if (setPrompts)
        setPrompts(nullptr);
    DestroyWindow(owner);
    ShellTest::TearDown();
}

// Counts on the handle in device. A test that attaches its device again must store the new handle
// there first.
ULONG ShellTest::ChannelsOpen()
{
    SimDeviceCounters counters = {};
    sim->GetCounters(device, &counters);
    return counters.channelsOpen;
}

} // namespace shelltest
