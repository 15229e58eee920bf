// The stand-in device folder against the simulated card: binding, connection and its
// lifetime, listings, the verbs, CopyIn and drops, notices and thumbnails.
#include "ShellTestSupport.h"

#include <gdiplus.h>

#include <shlwapi.h>

#include <cstdlib>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

namespace shelltest {
namespace {

// Holds one reference of an interface for the length of a test.
template <class I>
struct Ref
{
    // The one reference this object owns. Tests read it directly and may fill or clear it; null
    // means there is nothing to release.
    I* p = nullptr;
    Ref() = default;
    // Takes over the caller's reference without an AddRef, so the caller must not release it as
    // well.
    explicit Ref(I* q) : p(q) {}
    // A copy would release the same reference a second time, so pass p around and not the Ref
    // itself.
    ~Ref() { if (p) p->Release(); }
    I* operator->() { return p; }
    // Hands out the address for a COM out parameter. Nothing held before is released, so call it
    // only on an empty Ref.
    void** out() { return reinterpret_cast<void**>(&p); }
};

// Gives each test a connected root folder and the card folder below it. The folders are opened
// anew per test, so changes made to the card do not carry a stale folder into the next one.
class DeviceShellFolder : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        rootFolder.p = BindRoot(&rootList);
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // each pointer before it uses it.
        ASSERT_NE(nullptr, rootFolder.p);
        // Connect has to come before Card: an unconnected root has nothing to list or bind.
        ASSERT_EQ(S_OK, Connect(rootFolder.p, L"0x1234"));
        cardFolder.p = Card(rootFolder.p, &cardList);
        ASSERT_NE(nullptr, cardFolder.p);
    }
    void TearDown() override
    {
        CoTaskMemFree(cardList);
        // Released by hand because the Ref members are destroyed only after TearDown has returned,
        // too late for ShellTest::TearDown, which would run with the folders still open. Clearing
        // p keeps the destructors from releasing again.
        if (cardFolder.p) { cardFolder.p->Release(); cardFolder.p = nullptr; }
        if (rootFolder.p) { rootFolder.p->Release(); rootFolder.p = nullptr; }
        ShellTest::TearDown();
    }
    Ref<IShellFolder> rootFolder, cardFolder;
    // The card's absolute ID list, filled by Card and freed in TearDown. The notice test registers
    // its window with it.
    PIDLIST_ABSOLUTE cardList = nullptr;
};

TEST_F(DeviceShellFolder, ListsTheCardWithItsDetailsAndNamesThatParseBack)
{
    EXPECT_EQ(L"SDCard;", Listing(rootFolder.p));
    EXPECT_EQ(L"DCIM;b.bin;notes.txt;", Listing(cardFolder.p));

    // Six columns, so the pane's cap of five has something to cut.
    SHELLDETAILS details;
    Ref<IShellFolder2> folder2;
    ASSERT_EQ(S_OK, cardFolder->QueryInterface(IID_IShellFolder2, folder2.out()));
    // Without an item GetDetailsOf describes the column itself. Columns 0 to 5 answer and 6 fails,
    // and that first failure is how a caller learns where the columns end.
    for (UINT column = 0; column < 6; ++column)
        EXPECT_EQ(S_OK, folder2->GetDetailsOf(nullptr, column, &details)) << column;
    EXPECT_NE(S_OK, folder2->GetDetailsOf(nullptr, 6, &details));

    PITEMID_CHILD dcim = Item(cardFolder.p, L"DCIM");
    PITEMID_CHILD notes = Item(cardFolder.p, L"notes.txt");
    ASSERT_TRUE(dcim && notes);
    // The mask goes in as the question and comes back as the answer: of the three bits asked for,
    // DCIM keeps folder and rename and loses SFGAO_STREAM. The file below loses SFGAO_FOLDER
    // instead.
    SFGAOF a = SFGAO_FOLDER | SFGAO_CANRENAME | SFGAO_STREAM;
    EXPECT_EQ(S_OK, cardFolder->GetAttributesOf(1, const_cast<PCUITEMID_CHILD*>(&dcim), &a));
    EXPECT_EQ(SFGAO_FOLDER | SFGAO_CANRENAME, a);
    a = SFGAO_FOLDER | SFGAO_STREAM;
    EXPECT_EQ(S_OK, cardFolder->GetAttributesOf(1, const_cast<PCUITEMID_CHILD*>(&notes), &a));
    EXPECT_EQ(SFGAO_STREAM, a);
    ASSERT_EQ(S_OK, folder2->GetDetailsOf(notes, 1, &details));

    // The address-bar name parses back to the same item, from the root too.
    STRRET text;
    wchar_t name[MAX_PATH];
    ASSERT_EQ(S_OK, cardFolder->GetDisplayNameOf(notes, SHGDN_FORADDRESSBAR | SHGDN_FORPARSING, &text));
    // Turns whichever form the STRRET has into plain text; it needs the item too, since a STRRET
    // may point into the ID list.
    StrRetToBufW(&text, notes, name, MAX_PATH);
    EXPECT_STREQ(L"/SDCard/notes.txt", name);
    PIDLIST_RELATIVE parsed = nullptr;
    // The name is a full path from the root, yet the card folder must return a list relative to
    // itself, or the comparison with its own child would not give 0.
    ASSERT_EQ(S_OK, cardFolder->ParseDisplayName(nullptr, nullptr, name, nullptr, &parsed, nullptr));
    // CompareIDs returns the order in the low 16 bits of the HRESULT, so a code of 0 means the
    // same item.
    EXPECT_EQ(0, HRESULT_CODE(cardFolder->CompareIDs(0, notes, parsed)));
    CoTaskMemFree(parsed);
    // A path relative to the root, with backslashes and no leading separator, must parse as well.
    // It is an array because ParseDisplayName takes a writable string.
    wchar_t nested[] = L"SDCard\\DCIM\\one.txt";
    ASSERT_EQ(S_OK, rootFolder->ParseDisplayName(nullptr, nullptr, nested, nullptr, &parsed, nullptr));
    Ref<IShellFolder> dcimFolder;
    ASSERT_EQ(S_OK, cardFolder->BindToObject(dcim, nullptr, IID_IShellFolder, dcimFolder.out()));
    EXPECT_EQ(L"one.txt;", Listing(dcimFolder.p));
    Ref<IShellFolder> notFolder;
    // The list has three levels, SDCard, DCIM and one.txt; the bind must walk all of them and
    // refuse at the last.
    EXPECT_NE(S_OK, rootFolder->BindToObject(parsed, nullptr, IID_IShellFolder, notFolder.out())) << "a file is no folder";
    CoTaskMemFree(parsed);

    // Every folder answers IDeviceFolder; only the root the connection.
    Ref<IDeviceFolder> deviceFolder;
    EXPECT_EQ(S_OK, dcimFolder->QueryInterface(IID_IDeviceFolder, deviceFolder.out()));
    Ref<IDeviceFolderConnection> notRoot;
    EXPECT_EQ(E_NOINTERFACE, dcimFolder->QueryInterface(IID_IDeviceFolderConnection, notRoot.out()));
    CoTaskMemFree(dcim);
    CoTaskMemFree(notes);
}

TEST_F(DeviceShellFolder, CopiesToLocalAndKeepsWhatIsThere)
{
    char target[MAX_PATH];
    // The verb takes its target directory as a narrow string, so the path goes through the ANSI
    // code page.
    WideCharToMultiByte(CP_ACP, 0, local.c_str(), -1, target, MAX_PATH, nullptr, nullptr);
    // Put there before the copy, so that one of the three items collides with a file of different
    // content.
    WriteFileBytes(local + L"\\notes.txt", "local notes");
    // The result is a failure although two of the three items are copied: one collision neither
    // stops the others nor goes unreported.
    EXPECT_NE(S_OK, Invoke(cardFolder.p, {L"DCIM", L"b.bin", L"notes.txt"}, "copy_to_local", target))
        << "the existing local file is reported";
    EXPECT_EQ(L"DCIM;b.bin;notes.txt;", NameList(local)) << "no temporary name is left";
    EXPECT_EQ(std::string(70000, 'b'), ReadFileBytes(local + L"\\b.bin"));
    EXPECT_EQ("first file", ReadFileBytes(local + L"\\DCIM\\one.txt"));
    EXPECT_EQ("local notes", ReadFileBytes(local + L"\\notes.txt"));
}

TEST_F(DeviceShellFolder, ADroppedLinkLeavesNoPartialFileUnderTheRealName)
{
    char target[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, local.c_str(), -1, target, MAX_PATH, nullptr, nullptr);
    SimDeviceSettings s;
    // Read first and then changed, so that the other settings of the device stay as they were.
    sim->GetDeviceSettings(device, &s);
    s.receiveSize = 1024;  // packet sizes are fixed when a channel opens: connect again
    // Thirty packets of at most 1024 bytes carry no more than 30,720 bytes, less than half of the
    // 70,000 in b.bin, so the link drops in the middle of the file.
    s.dropAfterPackets = 30;
    sim->SetDeviceSettings(device, s);
    ASSERT_EQ(S_OK, Connect(rootFolder.p, L"0x1234"));
    // Bound after the new connection; cardFolder from SetUp was made under the one it replaced.
    Ref<IShellFolder> smallPackets(Card(rootFolder.p));
    ASSERT_NE(nullptr, smallPackets.p);
    EXPECT_NE(S_OK, Invoke(smallPackets.p, {L"b.bin"}, "copy_to_local", target));
    // An empty directory rules out both a partial b.bin and a leftover temporary file.
    EXPECT_EQ(L"", NameList(local));
}

TEST_F(DeviceShellFolder, CopyInDropAndPasteOfLocalFiles)
{
    WriteFileBytes(local + L"\\in.txt", "copied in");
    CreateDirectoryW((local + L"\\tree").c_str(), nullptr);
    WriteFileBytes(local + L"\\tree\\leaf.txt", "leaf");
    Ref<IDataObject> data(LocalData(local, {L"in.txt", L"tree"}));
    ASSERT_NE(nullptr, data.p);

    Ref<IDeviceFolder> deviceFolder;
    ASSERT_EQ(S_OK, cardFolder->QueryInterface(IID_IDeviceFolder, deviceFolder.out()));
    EXPECT_EQ(S_OK, deviceFolder->CopyIn(data.p, 0, nullptr));
    // The simulated card is a local directory, so the result is read there directly and does not
    // depend on the folder under test.
    EXPECT_EQ("copied in", ReadFileBytes(card + L"\\in.txt"));
    EXPECT_EQ("leaf", ReadFileBytes(card + L"\\tree\\leaf.txt"));

    // Dropped onto the DCIM folder's own target.
    PITEMID_CHILD dcim = Item(cardFolder.p, L"DCIM");
    Ref<IDropTarget> target;
    // Asked of the DCIM item, not of the open card folder, so the drop must land inside DCIM.
    ASSERT_EQ(S_OK, cardFolder->GetUIObjectOf(nullptr, 1, const_cast<PCUITEMID_CHILD*>(&dcim), IID_IDropTarget, nullptr,
                                              target.out()));
    CoTaskMemFree(dcim);
    // DragEnter reads the effects the source allows from this value and writes back the one it
    // chose. Offered both copy and move, the folder must choose copy; Drop then gets that narrowed
    // value.
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    POINTL at = {0, 0};
    EXPECT_EQ(S_OK, target->DragEnter(data.p, MK_LBUTTON, at, &effect));
    EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_COPY), effect);
    EXPECT_EQ(S_OK, target->Drop(data.p, MK_LBUTTON, at, &effect));
    EXPECT_EQ("copied in", ReadFileBytes(card + L"\\DCIM\\in.txt"));

    // Pasted from the clipboard into a new folder.
    ASSERT_EQ(S_OK, InvokeBackground(cardFolder.p, "create folder"));
    PITEMID_CHILD made = Item(cardFolder.p, L"New Folder");
    ASSERT_NE(nullptr, made);
    Ref<IShellFolder> newFolder;
    ASSERT_EQ(S_OK, cardFolder->BindToObject(made, nullptr, IID_IShellFolder, newFolder.out()));
    CoTaskMemFree(made);
    ASSERT_EQ(S_OK, OleSetClipboard(data.p));
    EXPECT_EQ(S_OK, InvokeBackground(newFolder.p, "paste"));
    // Empties the clipboard so that it does not hold on to the data object after the test.
    OleSetClipboard(nullptr);
    EXPECT_EQ("leaf", ReadFileBytes(card + L"\\New Folder\\tree\\leaf.txt"));
}

TEST_F(DeviceShellFolder, CopyCutPasteDeleteRenameAndNewFolders)
{
    ASSERT_EQ(S_OK, InvokeBackground(cardFolder.p, "create folder"));
    ASSERT_EQ(S_OK, InvokeBackground(cardFolder.p, "create folder"));
    ASSERT_EQ(S_OK, InvokeBackground(cardFolder.p, "create folder"));
    // Each new folder takes the next free name: New Folder, then (2), then (3). The listing puts
    // folders before files.
    EXPECT_EQ(L"DCIM;New Folder;New Folder (2);New Folder (3);b.bin;notes.txt;", Listing(cardFolder.p));

    PITEMID_CHILD dcim = Item(cardFolder.p, L"DCIM");
    Ref<IShellFolder> dcimFolder;
    ASSERT_EQ(S_OK, cardFolder->BindToObject(dcim, nullptr, IID_IShellFolder, dcimFolder.out()));
    CoTaskMemFree(dcim);

    // The verb only fills the clipboard; the transfer happens in the paste, which must leave the
    // source in place after a copy.
    ASSERT_EQ(S_OK, Invoke(cardFolder.p, {L"notes.txt"}, "copy"));
    EXPECT_EQ(S_OK, InvokeBackground(dcimFolder.p, "paste"));
    EXPECT_EQ("some notes", ReadFileBytes(card + L"\\DCIM\\notes.txt"));
    EXPECT_EQ("some notes", ReadFileBytes(card + L"\\notes.txt"));

    ASSERT_EQ(S_OK, Invoke(cardFolder.p, {L"b.bin"}, "cut"));
    PITEMID_CHILD bin = Item(cardFolder.p, L"b.bin");
    // Set to the bit in question before the call, since GetAttributesOf answers only for bits in
    // the mask.
    SFGAOF a = SFGAO_GHOSTED;
    cardFolder->GetAttributesOf(1, const_cast<PCUITEMID_CHILD*>(&bin), &a);
    EXPECT_EQ(SFGAO_GHOSTED, a) << "a cut item looks cut";
    CoTaskMemFree(bin);
    EXPECT_EQ(S_OK, InvokeBackground(dcimFolder.p, "paste"));
    // After a cut, the paste removes the source; until then the item is still there and only shown
    // as ghosted.
    EXPECT_FALSE(PathExists(card + L"\\b.bin"));
    EXPECT_TRUE(PathExists(card + L"\\DCIM\\b.bin"));

    // DCIM is not empty: it holds one.txt and the two files pasted above, so this also covers
    // deleting a whole tree.
    EXPECT_EQ(S_OK, Invoke(cardFolder.p, {L"DCIM", L"New Folder (2)"}, "delete"));
    EXPECT_EQ(L"New Folder;New Folder (3);notes.txt;", Listing(cardFolder.p));

    PITEMID_CHILD notes = Item(cardFolder.p, L"notes.txt");
    PITEMID_CHILD renamed = nullptr;
    // Renaming yields a new child ID. The old one still carries the former name, so everything
    // after this uses the new one.
    EXPECT_EQ(S_OK, cardFolder->SetNameOf(nullptr, notes, L"renamed.txt", SHGDN_NORMAL, &renamed));
    ASSERT_NE(nullptr, renamed);
    STRRET text;
    wchar_t name[MAX_PATH];
    cardFolder->GetDisplayNameOf(renamed, SHGDN_INFOLDER, &text);
    StrRetToBufW(&text, renamed, name, MAX_PATH);
    EXPECT_STREQ(L"renamed.txt", name);
    EXPECT_EQ("some notes", ReadFileBytes(card + L"\\renamed.txt"));
    // In turn: a path that climbs out, a separator, a reserved device name, a colon, an empty name
    // and a trailing dot. Each must be refused before it changes anything on the card.
    for (const wchar_t* bad : {L"..\\x", L"a/b", L"CON", L"x:y", L"", L"end."})
        EXPECT_NE(S_OK, cardFolder->SetNameOf(nullptr, renamed, bad, SHGDN_NORMAL, nullptr)) << bad;
    // Read from the card's own directory, this shows that none of the refused names left a trace.
    EXPECT_EQ(L"New Folder;New Folder (3);renamed.txt;", NameList(card));
    CoTaskMemFree(notes);
    CoTaskMemFree(renamed);
}

TEST_F(DeviceShellFolder, DataObjectDescribesTheTreeAndStreamsItsFiles)
{
    PITEMID_CHILD items[2] = {Item(cardFolder.p, L"DCIM"), Item(cardFolder.p, L"notes.txt")};
    ASSERT_TRUE(items[0] && items[1]);
    Ref<IDataObject> data;
    ASSERT_EQ(S_OK, cardFolder->GetUIObjectOf(nullptr, 2, const_cast<PCUITEMID_CHILD*>(items), IID_IDataObject, nullptr,
                                              data.out()));
    CoTaskMemFree(items[0]);
    CoTaskMemFree(items[1]);
    // The descriptor describes the whole selection at once, hence lindex -1; the contents below
    // are asked for one file at a time.
    FORMATETC format = {static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_FILEDESCRIPTORW)), nullptr,
                        DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium = {};
    ASSERT_EQ(S_OK, data->GetData(&format, &medium));
    const FILEGROUPDESCRIPTORW* group = static_cast<const FILEGROUPDESCRIPTORW*>(GlobalLock(medium.hGlobal));
    // Two selected items give three entries, because DCIM brings its file along. A folder comes
    // before what it holds, so a receiver can create it first, and names are relative to the
    // selection.
    ASSERT_EQ(3u, group->cItems);
    EXPECT_STREQ(L"DCIM", group->fgd[0].cFileName);
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY), group->fgd[0].dwFileAttributes);
    EXPECT_STREQ(L"DCIM\\one.txt", group->fgd[1].cFileName);
    EXPECT_STREQ(L"notes.txt", group->fgd[2].cFileName);
    // The size of the text "some notes", ten characters of one byte each.
    EXPECT_EQ(10u, group->fgd[2].nFileSizeLow);
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);

    format.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_FILECONTENTS));
    format.tymed = TYMED_ISTREAM;
    // An index into the descriptor's entries, not into the selection: 2 is notes.txt, though it
    // was the second item selected.
    format.lindex = 2;
    ASSERT_EQ(S_OK, data->GetData(&format, &medium));
    ASSERT_EQ(static_cast<DWORD>(TYMED_ISTREAM), medium.tymed);
    char bytes[64] = {};
    ULONG got = 0;
    medium.pstm->Read(bytes, sizeof(bytes), &got);
    EXPECT_EQ("some notes", std::string(bytes, got));
    // Releases the stream, as the earlier call freed the global memory; the caller owns whatever
    // medium GetData returned.
    ReleaseStgMedium(&medium);
    format.lindex = 0;
    EXPECT_NE(S_OK, data->GetData(&format, &medium)) << "a folder has no contents";
    // One past the last of the three entries, 0 to 2.
    format.lindex = 3;
    EXPECT_NE(S_OK, data->GetData(&format, &medium));
}

TEST_F(DeviceShellFolder, MenusOfferTheirVerbsByOffset)
{
    PITEMID_CHILD bin = Item(cardFolder.p, L"b.bin");
    Ref<IContextMenu2> menu;
    ASSERT_EQ(S_OK, cardFolder->GetUIObjectOf(nullptr, 1, const_cast<PCUITEMID_CHILD*>(&bin), IID_IContextMenu2,
                                              nullptr, menu.out()));
    CoTaskMemFree(bin);
    HMENU items = CreatePopupMenu();
    // Command IDs start at 100, but the verbs are addressed by offset from that: copy 0, cut 1,
    // delete 2, properties 3. So the menu item with ID 102 is invoked as 2.
    const HRESULT added = menu->QueryContextMenu(items, 0, 100, 0x7FFF, CMF_NORMAL);
    EXPECT_TRUE(SUCCEEDED(added));
    EXPECT_EQ(4, GetMenuItemCount(items)) << "copy, cut, delete, properties";
    char verb[32] = "";
    ASSERT_EQ(S_OK, menu->GetCommandString(2, GCS_VERBA, nullptr, verb, sizeof(verb)));
    EXPECT_STREQ("delete", verb);
    EXPECT_EQ(S_OK, menu->HandleMenuMsg(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(items), 0));
    DestroyMenu(items);
    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof(info);
    // Asks the verbs to show no windows; a confirmation box would stop the test with nobody to
    // answer it.
    info.fMask = CMIC_MASK_FLAG_NO_UI;
    // The offset travels in the pointer itself: a value that fits in the low word is a number,
    // anything else is the address of a verb name. Both forms must reject what the menu does not
    // offer.
    info.lpVerb = MAKEINTRESOURCEA(2);
    EXPECT_EQ(S_OK, menu->InvokeCommand(&info));
    EXPECT_FALSE(PathExists(card + L"\\b.bin"));
    info.lpVerb = MAKEINTRESOURCEA(40);
    EXPECT_EQ(E_INVALIDARG, menu->InvokeCommand(&info));
    info.lpVerb = "format card";
    EXPECT_EQ(E_INVALIDARG, menu->InvokeCommand(&info));

    Ref<IContextMenu> background;
    // A view object for the folder itself, with no items selected, so its menu has the verbs that
    // act on the folder.
    ASSERT_EQ(S_OK, cardFolder->CreateViewObject(nullptr, IID_IContextMenu, background.out()));
    items = CreatePopupMenu();
    background->QueryContextMenu(items, 0, 1, 0x7FFF, CMF_NORMAL);
    EXPECT_EQ(3, GetMenuItemCount(items)) << "paste, new folder, properties";
    DestroyMenu(items);
}

TEST_F(DeviceShellFolder, PropertiesShowTheItemsInABoxOfTheOwner)
{
    std::wstring shown;
    // InvokeCommand does not return while the box is open, so another thread has to find, read and
    // close it, and must be running before the call.
    std::thread closer([&] {
        HWND box = nullptr;
        // Looks up to 500 times with 10 ms between, about five seconds. If no box appears, shown
        // stays empty and the last check fails.
        for (int i = 0; i < 500 && !box; ++i) {
            box = FindWindowW(L"#32770", L"Properties");
            if (!box)
                Sleep(10);
        }
        if (!box)
            return;
        // VMO_HOLD_WINDOWS_MS keeps the box up for a look at the screen.
        wchar_t hold[16] = L"";
        if (GetEnvironmentVariableW(L"VMO_HOLD_WINDOWS_MS", hold, 16))
            Sleep(_wtoi(hold));
        wchar_t text[512] = L"";
        // Reads the box's message text. The request is answered by the thread that owns the box,
        // which is in its modal loop at that time.
        GetDlgItemTextW(box, 0xFFFF, text, 512);
        shown = text;
        // Posted and not sent, so this thread does not wait for the box to close. The text is
        // already saved by then.
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    PITEMID_CHILD notes = Item(cardFolder.p, L"notes.txt");
    Ref<IContextMenu> menu;
    ASSERT_EQ(S_OK, cardFolder->GetUIObjectOf(nullptr, 1, const_cast<PCUITEMID_CHILD*>(&notes), IID_IContextMenu,
                                              nullptr, menu.out()));
    CoTaskMemFree(notes);
    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof(info);
    info.lpVerb = "properties";
    info.nShow = SW_SHOWNORMAL;
    EXPECT_EQ(S_OK, menu->InvokeCommand(&info));
    // The thread writes shown, so it must have ended before the string is read.
    closer.join();
    EXPECT_NE(std::wstring::npos, shown.find(L"/SDCard/notes.txt")) << std::string(shown.begin(), shown.end());
}

TEST_F(DeviceShellFolder, NoticesArriveOnTheConnectingThreadAndDeviceChangesOnlySetTheFlag)
{
    NoticeWindow window;
    ASSERT_TRUE(window.Register(cardList, VMO_NOTICE_EVENTS));
    ASSERT_EQ(S_OK, InvokeBackground(cardFolder.p, "create folder"));
    // The notices come in as window messages, so without pumping they would never be seen.
    ASSERT_TRUE(PumpUntil([&] { return !window.events.empty(); }));
    EXPECT_EQ(VMO_NOTICE_RELIST, window.events[0]);
    ASSERT_EQ(S_OK, Invoke(cardFolder.p, {L"notes.txt"}, "cut"));
    // The first event is still in the list, so the cut's notice is the second.
    ASSERT_TRUE(PumpUntil([&] { return window.events.size() >= 2; }));
    EXPECT_EQ(VMO_NOTICE_ITEM_STATES, window.events[1]);
    for (DWORD thread : window.threads)
        EXPECT_EQ(GetCurrentThreadId(), thread);
    OleSetClipboard(nullptr);

    Ref<IDeviceFolder> deviceFolder;
    ASSERT_EQ(S_OK, cardFolder->QueryInterface(IID_IDeviceFolder, deviceFolder.out()));
    VARIANT_BOOL changed = VARIANT_TRUE;
    // Lets notices still under way arrive before the flag and the event list are cleared, so that
    // they are not taken for the effect of the device notice below.
    Pump(200);
    deviceFolder->HasChanged(&changed);  // the folder created above
    window.events.clear();
    ASSERT_TRUE(sim->SendNotice(device, "/SDCard/elsewhere.txt", nullptr));
    // The notice arrives some time after SendNotice returns. Asking clears the flag, so the loop
    // must stop at the first true answer.
    ASSERT_TRUE(PumpUntil([&] {
        deviceFolder->HasChanged(&changed);
        return changed == VARIANT_TRUE;
    }));
    EXPECT_EQ(S_OK, deviceFolder->HasChanged(&changed));
    EXPECT_EQ(VARIANT_FALSE, changed) << "asked once, answered once";
    // Gives a wrongly raised shell notice time to arrive; checking at once would pass even if one
    // were on its way.
    Pump(100);
    EXPECT_TRUE(window.events.empty()) << "a device notice raises no shell notice";
}

// The client tells a folder's counter that one of its items changed, not which: the change
// reaches every folder below it as well, however deep, since one of them may be gone.
TEST_F(DeviceShellFolder, ADeviceNoticeReachesTheFolderOfItsItemAndEveryFolderBelowIt)
{
    // Made directly in the card's directory and before any notice is sent, so the folders can be
    // bound below.
    CreateDirectoryW((card + L"\\DCIM\\sub").c_str(), nullptr);
    CreateDirectoryW((card + L"\\Music").c_str(), nullptr);
    // Returns a reference the caller owns, or null when the name is not listed or does not bind.
    auto bind = [&](IShellFolder* parent, const wchar_t* name) {
        IShellFolder* folder = nullptr;
        PITEMID_CHILD item = Item(parent, name);
        if (item)
            parent->BindToObject(item, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder));
        CoTaskMemFree(item);
        return folder;
    };
    Ref<IShellFolder> dcim(bind(cardFolder.p, L"DCIM"));
    ASSERT_NE(nullptr, dcim.p);
    Ref<IShellFolder> sub(bind(dcim.p, L"sub"));
    Ref<IShellFolder> music(bind(cardFolder.p, L"Music"));
    ASSERT_TRUE(sub.p && music.p);
    // Bit i stands for watched[i], so the order here and in that array must stay the same.
    enum { CARD = 1, DCIM = 2, SUB = 4, MUSIC = 8 };
    struct Watched
    {
        const char* name;
        IShellFolder* folder;
    };
    const Watched watched[] = {{"the card", cardFolder.p}, {"DCIM", dcim.p}, {"DCIM/sub", sub.p}, {"Music", music.p}};
    // Asking also resets the folder's flag, so each change can be seen through this only once.
    auto changed = [](const Watched& w) {
        Ref<IDeviceFolder> asked;
        VARIANT_BOOL answer = VARIANT_FALSE;
        if (SUCCEEDED(w.folder->QueryInterface(IID_IDeviceFolder, asked.out())))
            asked->HasChanged(&answer);
        return answer == VARIANT_TRUE;
    };
    struct Case
    {
        const char* notice;
        int seen;
        int unseen;  // the rest is not looked at: which item of a folder changed is not told
    };
    // The folder that counts is the parent of the named item. For /SDCard/DCIM/a.jpg that is DCIM,
    // so DCIM and sub see it but the card does not. For /SDCard/DCIM it is the card; Music is then
    // below it too and is left out of both masks. The last path differs in case and must still
    // match.
    const Case cases[] = {
        {"/SDCard/DCIM/sub/a.jpg", SUB, CARD | DCIM | MUSIC},
        {"/SDCard/DCIM/a.jpg", DCIM | SUB, CARD | MUSIC},
        {"/SDCard/DCIM", CARD | DCIM | SUB, 0},
        {"/sdcard/MUSIC/a.mp3", MUSIC, CARD | DCIM | SUB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        Pump(100);
        for (const Watched& w : watched)
            changed(w);  // what came before
        ASSERT_TRUE(sim->SendNotice(device, c.notice, nullptr));
        // The folders that must see the notice are waited for first. Once they have, it has
        // arrived, and a false answer from the others below means something.
        for (size_t i = 0; i < std::size(watched); ++i) {
            if (c.seen & (1 << i)) {
                EXPECT_TRUE(PumpUntil([&] { return changed(watched[i]); }, kHangMs)) << watched[i].name;
            }
        }
        for (size_t i = 0; i < std::size(watched); ++i) {
            if (c.unseen & (1 << i)) {
                EXPECT_FALSE(changed(watched[i])) << watched[i].name;
            }
        }
    }
}

TEST_F(DeviceShellFolder, ExtractsPicturesThatFitOnAWorkerThread)
{
    // Pictures of one colour, written by GDI+: wider than tall as JPEG; smaller than the box
    // and taller than wide as BMP. Each thumbnail fits the box with its proportions kept.
    struct Picture {
        const wchar_t* name;
        const CLSID* format;
        int width, height;
        LONG thumbWidth, thumbHeight;
    };
    static const CLSID jpeg = {0x557CF401, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
    static const CLSID bmp = {0x557CF400, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
    // The box is 100 by 100. 400x200 shrinks by 4 to 100x50 and 300x400 by 4 to 75x100. 64x48 is
    // enlarged by 100/64 = 1.5625 to 100x75, so small pictures are scaled up and not left as they
    // are.
    const Picture pictures[] = {
        {L"wide.jpg", &jpeg, 400, 200, 100, 50},
        {L"small.bmp", &bmp, 64, 48, 100, 75},
        {L"tall.bmp", &bmp, 300, 400, 75, 100},
    };
    using namespace Gdiplus;
    GdiplusStartupInput input;
    ULONG_PTR token = 0;
    ASSERT_EQ(Ok, GdiplusStartup(&token, &input, nullptr));
    for (const Picture& p : pictures) {
        // The GDI+ objects live inside the loop body, so they are gone before GdiplusShutdown, as
        // GDI+ requires.
        Bitmap picture(p.width, p.height, PixelFormat24bppRGB);
        Graphics g(&picture);
        SolidBrush red(Color(255, 200, 30, 30));
        g.FillRectangle(&red, 0, 0, p.width, p.height);
        ASSERT_EQ(Ok, picture.Save((card + L"\\DCIM\\" + p.name).c_str(), p.format, nullptr));
    }
    // Ended before any thumbnail is asked for, so the extraction cannot lean on the test's own
    // GDI+ session.
    GdiplusShutdown(token);

    PITEMID_CHILD dcim = Item(cardFolder.p, L"DCIM");
    Ref<IShellFolder> dcimFolder;
    ASSERT_EQ(S_OK, cardFolder->BindToObject(dcim, nullptr, IID_IShellFolder, dcimFolder.out()));
    CoTaskMemFree(dcim);
    PITEMID_CHILD text = Item(dcimFolder.p, L"one.txt");
    IExtractImage* none = nullptr;
    // A file that is no picture must give no extractor at all, rather than one that fails later.
    EXPECT_NE(S_OK, dcimFolder->GetUIObjectOf(nullptr, 1, const_cast<PCUITEMID_CHILD*>(&text), IID_IExtractImage,
                                              nullptr, reinterpret_cast<void**>(&none)));

    // A folder and a file have icons of their own, which the icons' locations tell apart.
    std::set<std::wstring> locations;
    PITEMID_CHILD sub = Item(cardFolder.p, L"DCIM");
    for (std::pair<IShellFolder*, PITEMID_CHILD> item : {std::make_pair(dcimFolder.p, text), std::make_pair(cardFolder.p, sub)}) {
        Ref<IExtractIconW> icon;
        ASSERT_EQ(S_OK, item.first->GetUIObjectOf(nullptr, 1, const_cast<PCUITEMID_CHILD*>(&item.second),
                                                  IID_IExtractIconW, nullptr, icon.out()));
        wchar_t file[MAX_PATH];
        int index = -1;
        UINT flags = 0;
        ASSERT_EQ(S_OK, icon->GetIconLocation(0, file, MAX_PATH, &index, &flags));
        // File and index together name an icon; two icons from the same file differ only in the
        // index. Two entries in the set mean two different icons.
        locations.insert(std::wstring(file) + L"," + std::to_wstring(index));
        HICON large = nullptr, small = nullptr;
        // The low word is the size of the large icon and the high word that of the small one. The
        // caller owns both icons and destroys them.
        EXPECT_EQ(S_OK, icon->Extract(file, static_cast<UINT>(index), &large, &small, MAKELONG(32, 16)));
        EXPECT_TRUE(large && small);
        if (large)
            DestroyIcon(large);
        if (small)
            DestroyIcon(small);
    }
    CoTaskMemFree(sub);
    EXPECT_EQ(2u, locations.size());
    CoTaskMemFree(text);

    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        PITEMID_CHILD photo = Item(dcimFolder.p, p.name);
        // A plain pointer and not a Ref, because the worker thread gives up the reference.
        IExtractImage* extract = nullptr;
        ASSERT_EQ(S_OK, dcimFolder->GetUIObjectOf(nullptr, 1, const_cast<PCUITEMID_CHILD*>(&photo), IID_IExtractImage,
                                                  nullptr, reinterpret_cast<void**>(&extract)));
        CoTaskMemFree(photo);
        HRESULT located = E_FAIL, extracted = E_FAIL;
        BITMAP bits = {};
        std::vector<DWORD> pixels;
        // The worker is in the multithreaded apartment and uses the pointer without marshalling,
        // so the object has to work away from the thread that made it.
        std::thread worker([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            wchar_t location[MAX_PATH];
            DWORD priority = 0, flags = 0;
            SIZE box = {100, 100};
            // Has to come before Extract: the box size and colour depth are handed over here, and
            // Extract takes neither.
            located = extract->GetLocation(location, MAX_PATH, &priority, &box, 32, &flags);
            HBITMAP bitmap = nullptr;
            extracted = extract->Extract(&bitmap);
            if (bitmap) {
                GetObjectW(bitmap, sizeof(bits), &bits);
                // GetObject sets bmBits only for a DIB section. For another kind of bitmap pixels
                // stays empty and the size check below fails. At 32 bits a row has no padding, so
                // width times height covers the whole picture.
                if (bits.bmBits && bits.bmBitsPixel == 32)
                    pixels.assign(static_cast<const DWORD*>(bits.bmBits),
                                  static_cast<const DWORD*>(bits.bmBits) + bits.bmWidth * bits.bmHeight);
                DeleteObject(bitmap);
            }
            // Released while COM is still initialised on this thread.
            extract->Release();
            CoUninitialize();
        });
        // This thread pumps no messages while it waits, so an extraction that needed it to answer
        // would hang here.
        worker.join();
        EXPECT_EQ(S_OK, located);
        EXPECT_EQ(S_OK, extracted);
        EXPECT_EQ(p.thumbWidth, bits.bmWidth);
        EXPECT_EQ(p.thumbHeight, bits.bmHeight);
        // Opaque and of the picture's colour to the edges: nothing of the transparent outside
        // is blended into the border.
        ASSERT_EQ(static_cast<size_t>(p.thumbWidth * p.thumbHeight), pixels.size());
        size_t off = 0;
        // Counts the pixels that are not fully opaque or have a channel more than 3 away from the
        // painted 200, 30, 30. The margin allows for JPEG loss and scaling: a red of 203 passes
        // and 204 counts. Alpha gets no margin, as a blended edge would show there first.
        for (DWORD px : pixels)
            off += (px >> 24) != 0xFF || std::abs(static_cast<int>((px >> 16) & 0xFF) - 200) > 3 ||
                   std::abs(static_cast<int>((px >> 8) & 0xFF) - 30) > 3 || std::abs(static_cast<int>(px & 0xFF) - 30) > 3;
        EXPECT_EQ(0u, off);
    }
}

} // namespace
} // namespace shelltest
