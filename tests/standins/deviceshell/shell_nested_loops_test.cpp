// Work that reaches the device folder from a message dispatched inside one of its message
// loops. While a slow listing waits for its answer on the window's thread, a message asks
// for a copy, a delete, a drop, a paste, New Folder, another listing, a typed path, a
// rename or the change poll: none may wait for the listing (which cannot end before it)
// nor send a request into the middle of it. And a drop target let go of by its caller
// while its copy's loop runs stays alive until its Drop returns. Each case runs under a
// watchdog, so that a deadlock fails at once.
#include "ShellTestSupport.h"

#include <functional>

#include "standins/deviceshell/DeviceShellPrompts.h"
#include "support/Watchdog.h"

namespace shelltest {
namespace {

const UINT WM_RUN_NESTED = WM_APP + 20;
// A case that has not ended by then is hung.
const DWORD CASE_LIMIT_MS = 20000;
// The large folder: its listing comes in many packets over the slowed link.
const int BIG_ENTRIES = 150;
const ULONG SLOW_LINK_BYTES_PER_SECOND = 40000;

bool Has(const std::wstring& text, const wchar_t* part)
{
    return text.find(part) != std::wstring::npos;
}

// Agrees to deletes and records what it is asked and told.
class RecordingPrompts final : public deviceshell::Prompts
{
public:
    bool ConfirmDelete(HWND, const wchar_t*) override
    {
        ++deleteQuestions;
        return true;
    }
    deviceshell::ReplaceChoice AskReplace(HWND, const wchar_t*, bool, bool*) override { return deviceshell::CANCEL_COPY; }
    void ShowMessage(HWND, const wchar_t*, const wchar_t* text) override { messages.push_back(text); }
    deviceshell::ProgressView* StartProgress(HWND, const wchar_t*) override { return nullptr; }

    int deleteQuestions = 0;
    std::vector<std::wstring> messages;
};

class NestedLoops : public PromptedCardTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        CreateDirectoryW((card + L"\\big").c_str(), nullptr);
        for (int i = 0; i < BIG_ENTRIES; ++i)
            WriteFileBytes(card + L"\\big\\entry number " + std::to_wstring(i) + L" of the large folder.txt", "x");
        WriteFileBytes(local + L"\\in.txt", "from the pc");
        OpenCard(&prompts, L"NestedLoopsOwner", Proc, this, WS_OVERLAPPEDWINDOW);
        if (HasFatalFailure())
            return;
        PITEMID_CHILD big = Item(cardFolder.p, L"big");
        ASSERT_NE(nullptr, big);
        cardFolder->BindToObject(big, nullptr, IID_IShellFolder, bigFolder.out());
        CoTaskMemFree(big);
        ASSERT_NE(nullptr, bigFolder.p);
    }
    void TearDown() override
    {
        bigFolder.Reset();
        PromptedCardTest::TearDown();
    }

    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        NestedLoops* self = reinterpret_cast<NestedLoops*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_RUN_NESTED && self && self->nested) {
            self->dispatchedInside = self->listing;
            std::function<void()> run;
            run.swap(self->nested);
            run();
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    void SlowLink()
    {
        SimDeviceSettings s;
        sim->GetDeviceSettings(device, &s);
        s.linkRate = SLOW_LINK_BYTES_PER_SECOND;
        sim->SetDeviceSettings(device, s);
    }

    // Lists the large folder on this thread with inner posted to run from the first message
    // that the listing's waits dispatch; the listing's entry count.
    int ListWith(const std::function<void()>& inner)
    {
        nested = inner;
        dispatchedInside = false;
        PostMessageW(owner, WM_RUN_NESTED, 0, 0);
        listing = true;
        IEnumIDList* items = nullptr;
        int count = -1;
        if (SUCCEEDED(bigFolder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &items)) && items) {
            count = 0;
            PITEMID_CHILD item = nullptr;
            while (items->Next(1, &item, nullptr) == S_OK) {
                ++count;
                CoTaskMemFree(item);
            }
            items->Release();
        }
        listing = false;
        return count;
    }

    // The context menu of named card items, made before the listing: naming them asks the device.
    IContextMenu* CardMenu(const std::vector<const wchar_t*>& names)
    {
        IContextMenu* menu = nullptr;
        Menu(cardFolder.p, names, owner, &menu);
        return menu;
    }
    static HRESULT Run(IContextMenu* menu, const char* verb, const char* parameters = nullptr, HWND owner = nullptr)
    {
        return InvokeMenu(menu, verb, parameters, owner, 0);
    }

    RecordingPrompts prompts;
    Ref<IShellFolder> bigFolder;
    std::function<void()> nested;
    bool listing = false;
    bool dispatchedInside = false;
    testsupport::Watchdog watchdog;
};

TEST_F(NestedLoops, WorkAskedForInsideADeviceRequestIsRefusedAndTheRequestEnds)
{
    // What each way of asking needs, made before the listing: naming items asks the device.
    Ref<IContextMenu> notesMenu, backgroundMenu, dcimBackground;
    notesMenu.p = CardMenu({L"notes.txt"});
    ASSERT_NE(nullptr, notesMenu.p);
    ASSERT_EQ(S_OK, cardFolder->CreateViewObject(owner, IID_IContextMenu, backgroundMenu.out()));
    Ref<IShellFolder> dcim;
    PITEMID_CHILD dcimItem = Item(cardFolder.p, L"DCIM");
    ASSERT_NE(nullptr, dcimItem);
    ASSERT_EQ(S_OK, cardFolder->BindToObject(dcimItem, nullptr, IID_IShellFolder, dcim.out()));
    CoTaskMemFree(dcimItem);
    ASSERT_EQ(S_OK, dcim->CreateViewObject(owner, IID_IContextMenu, dcimBackground.out()));
    PITEMID_CHILD notes = Item(cardFolder.p, L"notes.txt");
    ASSERT_NE(nullptr, notes);
    Ref<IDeviceFolder> deviceFolder;
    ASSERT_EQ(S_OK, cardFolder->QueryInterface(IID_IDeviceFolder, deviceFolder.out()));
    Ref<IDropTarget> dropTarget;
    ASSERT_EQ(S_OK, cardFolder->CreateViewObject(owner, IID_IDropTarget, dropTarget.out()));
    Ref<IDataObject> pcFiles;
    pcFiles.p = LocalData(local, {L"in.txt"});
    ASSERT_NE(nullptr, pcFiles.p);
    // The paste finds notes.txt on the clipboard.
    ASSERT_EQ(S_OK, Run(notesMenu.p, "copy"));
    char pc[MAX_PATH * 2] = "";
    WideCharToMultiByte(CP_ACP, 0, local.c_str(), -1, pc, sizeof(pc), nullptr, nullptr);
    SlowLink();

    const HRESULT busy = HRESULT_FROM_WIN32(ERROR_BUSY);
    struct Case
    {
        const char* what;
        std::function<HRESULT()> inner;
        bool job;  // refused with the job's message
    } cases[] = {
        {"delete", [&] { return Run(notesMenu.p, "delete", nullptr, owner); }, true},
        {"copy to the PC", [&] { return Run(notesMenu.p, "copy_to_local", pc, owner); }, true},
        {"copy in", [&] { return deviceFolder->CopyIn(pcFiles.p, 0, owner); }, true},
        {"drop from another program",
         [&] {
             DWORD effect = DROPEFFECT_COPY;
             POINTL point = {0, 0};
             dropTarget->DragEnter(pcFiles.p, 0, point, &effect);
             return dropTarget->Drop(pcFiles.p, 0, point, &effect);
         },
         true},
        {"paste", [&] { return Run(dcimBackground.p, "paste", nullptr, owner); }, false},
        {"new folder", [&] { return Run(backgroundMenu.p, "create folder", nullptr, owner); }, false},
        {"listing",
         [&] {
             Ref<IEnumIDList> items;
             return cardFolder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &items.p);
         },
         false},
        {"typed path",
         [&] {
             wchar_t typed[] = L"/SDCard/DCIM/one.txt";
             PIDLIST_RELATIVE found = nullptr;
             const HRESULT hr = cardFolder->ParseDisplayName(nullptr, nullptr, typed, nullptr, &found, nullptr);
             CoTaskMemFree(found);
             return hr;
         },
         false},
        {"rename",
         [&] {
             PITEMID_CHILD renamed = nullptr;
             const HRESULT hr = cardFolder->SetNameOf(owner, notes, L"renamed.txt", SHGDN_INFOLDER, &renamed);
             CoTaskMemFree(renamed);
             return hr;
         },
         false},
    };
    const std::wstring cardBefore = NameList(card), dcimBefore = NameList(card + L"\\DCIM");
    for (const Case& c : cases) {
        const size_t messages = prompts.messages.size();
        HRESULT inner = S_OK;
        watchdog.Arm(std::string("nested ") + c.what, CASE_LIMIT_MS);
        const int listed = ListWith([&] { inner = c.inner(); });
        watchdog.Disarm();
        ASSERT_TRUE(dispatchedInside) << c.what << ": the listing dispatched no message while it waited";
        EXPECT_EQ(BIG_ENTRIES, listed) << c.what << ": the listing was spoilt";
        EXPECT_EQ(busy, inner) << c.what;
        EXPECT_EQ(cardBefore, NameList(card)) << c.what << ": the card changed";
        EXPECT_EQ(dcimBefore, NameList(card + L"\\DCIM")) << c.what;
        if (c.job) {
            ASSERT_EQ(messages + 1, prompts.messages.size()) << c.what;
            EXPECT_TRUE(Has(prompts.messages.back(), L"still running")) << c.what;
        }
    }
    EXPECT_EQ(0, prompts.deleteQuestions) << "a delete that is refused asks nothing first";
    CoTaskMemFree(notes);
    // The copied item would keep the connection, and with it this test's notify, past the test.
    OleSetClipboard(nullptr);

    // Afterwards each works.
    EXPECT_EQ(L"DCIM;b.bin;big;notes.txt;", Listing(cardFolder.p));
    EXPECT_EQ(S_OK, deviceFolder->CopyIn(pcFiles.p, 0, owner));
    EXPECT_EQ("from the pc", ReadFileBytes(card + L"\\in.txt"));
}

TEST_F(NestedLoops, AChangeSeenInsideADeviceRequestWaitsForTheNextPoll)
{
    Ref<IDeviceFolder> deviceFolder;
    ASSERT_EQ(S_OK, cardFolder->QueryInterface(IID_IDeviceFolder, deviceFolder.out()));
    VARIANT_BOOL changed = VARIANT_TRUE;
    ASSERT_EQ(S_OK, deviceFolder->HasChanged(&changed));
    // A change on the card: the device tells of it.
    SimDeviceCounters counters = {};
    sim->GetCounters(device, &counters);
    const ULONG acks = counters.acksReceived;
    ASSERT_EQ(S_OK, InvokeBackground(cardFolder.p, "create folder"));
    ASSERT_TRUE(PumpUntil([&] {
        sim->GetCounters(device, &counters);
        return counters.acksReceived > acks;
    }));
    Pump(100);
    SlowLink();

    HRESULT inner = E_FAIL;
    changed = VARIANT_TRUE;
    watchdog.Arm("nested change poll", CASE_LIMIT_MS);
    EXPECT_EQ(BIG_ENTRIES, ListWith([&] { inner = deviceFolder->HasChanged(&changed); }));
    watchdog.Disarm();
    ASSERT_TRUE(dispatchedInside);
    EXPECT_EQ(S_OK, inner);
    EXPECT_EQ(VARIANT_FALSE, changed) << "its new listing would be refused";
    ASSERT_EQ(S_OK, deviceFolder->HasChanged(&changed));
    EXPECT_EQ(VARIANT_TRUE, changed) << "the change was kept for the next poll";
}

TEST_F(NestedLoops, ADropTargetLetGoOfDuringItsCopyStaysUntilItsDropReturns)
{
    WriteFileBytes(local + L"\\second.txt", "second");
    Ref<IDataObject> pcFiles;
    pcFiles.p = LocalData(local, {L"in.txt", L"second.txt"});
    ASSERT_NE(nullptr, pcFiles.p);
    IDropTarget* target = nullptr;
    ASSERT_EQ(S_OK, cardFolder->CreateViewObject(owner, IID_IDropTarget, reinterpret_cast<void**>(&target)));
    // The device answers slowly: the copy's worker still needs the target's folder path
    // when the caller, from inside the copy's loop, gives up its only reference.
    SimDeviceSettings s;
    sim->GetDeviceSettings(device, &s);
    s.responseDelayMs = 300;
    sim->SetDeviceSettings(device, s);
    // What the caller's release leaves: the target's own hold on itself while its Drop runs.
    ULONG left = 0;
    nested = [&] { left = target->Release(); };
    PostMessageW(owner, WM_RUN_NESTED, 0, 0);
    DWORD effect = DROPEFFECT_COPY;
    POINTL point = {0, 0};
    ASSERT_EQ(S_OK, target->DragEnter(pcFiles.p, 0, point, &effect));
    watchdog.Arm("drop released during its copy", CASE_LIMIT_MS);
    EXPECT_EQ(S_OK, target->Drop(pcFiles.p, 0, point, &effect));
    watchdog.Disarm();
    EXPECT_FALSE(nested) << "the caller let go during the copy";
    EXPECT_NE(0u, left) << "the target went while its Drop still ran";
    EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_COPY), effect);
    EXPECT_EQ("from the pc", ReadFileBytes(card + L"\\in.txt"));
    EXPECT_EQ("second", ReadFileBytes(card + L"\\second.txt"));
    EXPECT_TRUE(prompts.messages.empty()) << (prompts.messages.empty() ? "" : "a message came");
}

} // namespace
} // namespace shelltest
