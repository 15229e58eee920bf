// What the device folder refuses and why: PC folders it cannot list, paths the device
// would never list again, PC paths past MAX_PATH, folders that nothing could go into, and
// reasons that name the side that refused. Every result is checked on the card's folder
// and the PC's.
#include "ShellTestSupport.h"

#include <shlwapi.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace shelltest {
namespace {

// The longest device path the device still lists.
const size_t DEVICE_PATH_MAX = 265;

// Records the messages; answers every question with the answer given.
class RecordingPrompts : public deviceshell::Prompts
{
public:
    bool ConfirmDelete(HWND, const wchar_t*) override { return true; }
    deviceshell::ReplaceChoice AskReplace(HWND, const wchar_t*, bool, bool* forAll) override
    {
        *forAll = false;
        if (onAsk)
            onAsk();
        return replace;
    }
    void ShowMessage(HWND, const wchar_t*, const wchar_t* text) override { messages.push_back(text); }
    deviceshell::ProgressView* StartProgress(HWND, const wchar_t*) override { return nullptr; }

    deviceshell::ReplaceChoice replace = deviceshell::REPLACE_ITEM;
    std::function<void()> onAsk;  // runs while the job waits for the answer
    std::vector<std::wstring> messages;
};

bool Has(const std::wstring& text, const std::wstring& part)
{
    return text.find(part) != std::wstring::npos;
}

// A path of any length as the file functions take it.
std::wstring Long(const std::wstring& path)
{
    return L"\\\\?\\" + path;
}

// A folder or file held open without sharing, as another program may hold it: a folder
// so held cannot be listed (error 32).
struct HeldOpen
{
    explicit HeldOpen(const std::wstring& path, DWORD access = GENERIC_READ, DWORD sharing = 0)
        : handle(CreateFileW(Long(path).c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr))
    {
    }
    ~HeldOpen()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    HANDLE handle;
};

// A data object of named items of a local folder, made from the folder's own listing as the
// PC pane makes it (parsing a name below a long path fails under wine).
IDataObject* ListedData(const std::wstring& folderPath, const std::vector<std::wstring>& names)
{
    IShellFolder* folder = LocalFolder(folderPath);
    if (!folder)
        return nullptr;
    std::vector<PITEMID_CHILD> items;
    IEnumIDList* list = nullptr;
    if (SUCCEEDED(folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &list)) && list) {
        PITEMID_CHILD item = nullptr;
        while (list->Next(1, &item, nullptr) == S_OK) {
            STRRET name = {};
            wchar_t* text = nullptr;
            if (SUCCEEDED(folder->GetDisplayNameOf(item, SHGDN_INFOLDER | SHGDN_FORPARSING, &name)) &&
                SUCCEEDED(StrRetToStrW(&name, item, &text)) &&
                std::find(names.begin(), names.end(), std::wstring(text)) != names.end())
                items.push_back(item);
            else
                CoTaskMemFree(item);
            CoTaskMemFree(text);
        }
        list->Release();
    }
    IDataObject* data = nullptr;
    if (!items.empty())
        folder->GetUIObjectOf(nullptr, static_cast<UINT>(items.size()), const_cast<PCUITEMID_CHILD_ARRAY>(items.data()),
                              IID_IDataObject, nullptr, reinterpret_cast<void**>(&data));
    for (PITEMID_CHILD item : items)
        CoTaskMemFree(item);
    folder->Release();
    return data;
}

class DeviceShellRefusals : public PromptedCardTest
{
protected:
    void SetUp() override
    {
        PromptedCardTest::SetUp();
        OpenCard(&prompts, L"ShellRefusalsOwner", DefWindowProcW, nullptr, WS_OVERLAPPEDWINDOW);
    }
    // A folder of the card below the card's folder, bound.
    IShellFolder* Sub(IShellFolder* folder, const std::wstring& name)
    {
        PITEMID_CHILD item = Item(folder, name.c_str());
        IShellFolder* sub = nullptr;
        if (item)
            folder->BindToObject(item, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&sub));
        CoTaskMemFree(item);
        return sub;
    }
    // The only message shown since the last call, or a failure of the test.
    std::wstring TakeMessage()
    {
        std::wstring text;
        EXPECT_EQ(1u, prompts.messages.size());
        if (!prompts.messages.empty())
            text = prompts.messages.back();
        prompts.messages.clear();
        return text;
    }
    void FreeSpace(LONGLONG bytes)
    {
        SimDeviceSettings s;
        sim->GetDeviceSettings(device, &s);
        s.freeSize = bytes;
        sim->SetDeviceSettings(device, s);
    }

    RecordingPrompts prompts;
};

TEST_F(DeviceShellRefusals, APcFolderThatCannotBeListedIsNamedWithItsReasonAndNotMadeOnTheCard)
{
    CreateDirectoryW((local + L"\\outer").c_str(), nullptr);
    CreateDirectoryW((local + L"\\outer\\locked").c_str(), nullptr);
    CreateDirectoryW((local + L"\\shut").c_str(), nullptr);
    WriteFileBytes(local + L"\\outer\\a.txt", "a");
    WriteFileBytes(local + L"\\outer\\locked\\x.txt", "x");
    WriteFileBytes(local + L"\\shut\\y.txt", "y");
    HeldOpen locked(local + L"\\outer\\locked"), shut(local + L"\\shut");
    ASSERT_NE(INVALID_HANDLE_VALUE, locked.handle);
    WIN32_FIND_DATAW found;
    ASSERT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW((local + L"\\shut\\*").c_str(), &found)) << "the fixture lists";

    EXPECT_NE(S_OK, CopyInto(cardFolder.p, {L"outer", L"shut"}, owner));
    EXPECT_EQ("a", ReadFileBytes(card + L"\\outer\\a.txt"));
    EXPECT_EQ(L"a.txt;", NameList(card + L"\\outer")) << "no empty folder for what could not be read";
    EXPECT_FALSE(PathExists(card + L"\\shut"));
    const std::wstring text = TakeMessage();
    for (const wchar_t* line : {L"outer\\locked: ", L"shut: "})
        EXPECT_TRUE(Has(text, std::wstring(line) + L"another program on the PC")) << Narrow(text);
    EXPECT_FALSE(Has(text, L"card")) << Narrow(text);
}

TEST_F(DeviceShellRefusals, APcFolderThatMayNotBeReadIsToldInTheWordsOfReading)
{
    // Root lists any folder: the run standins_deviceshell_unreadable (run_unreadable.sh)
    // hands over a folder holding "unreadable", of no permissions, and runs without root's
    // override of them.
    wchar_t given[MAX_PATH] = L"";
    if (!GetEnvironmentVariableW(L"VMO_UNREADABLE_PC_FOLDER", given, MAX_PATH))
        GTEST_SKIP() << "no folder that may not be read was given";
    const std::wstring folder = given;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\unreadable\\*").c_str(), &found);
    ASSERT_EQ(INVALID_HANDLE_VALUE, search) << "the fixture lists";
    ASSERT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    RawDropData data(DropBytes(sizeof(DROPFILES), folder + L"\\unreadable" + std::wstring(2, L'\0')));
    Ref<IDeviceFolder> deviceFolder;
    ASSERT_EQ(S_OK, cardFolder->QueryInterface(IID_IDeviceFolder, deviceFolder.out()));
    EXPECT_NE(S_OK, deviceFolder->CopyIn(&data, 0, owner));
    EXPECT_FALSE(PathExists(card + L"\\unreadable"));
    const std::wstring text = TakeMessage();
    EXPECT_TRUE(Has(text, L"unreadable: access was denied by the PC (you may not have the right to read it)"))
        << Narrow(text);
    for (const wchar_t* wrong : {L"read-only", L"change", L"card"})
        EXPECT_FALSE(Has(text, wrong)) << Narrow(text);
}

TEST_F(DeviceShellRefusals, PathsTheDeviceWouldNeverListAreRefusedBeforeAnythingIsWritten)
{
    // A card folder whose paths below "F2" have room for names of 40 characters.
    const std::wstring deep(DEVICE_PATH_MAX - 40 - lstrlenW(L"/SDCard/") - lstrlenW(L"/F2/"), L'd');
    ASSERT_TRUE(CreateDirectoryW(Long(card + L"\\" + deep).c_str(), nullptr));
    const std::wstring fits(40, L'f'), over(41, L'o'), overFolder(41, L'g');
    CreateDirectoryW((local + L"\\F2").c_str(), nullptr);
    CreateDirectoryW((local + L"\\F2\\" + overFolder).c_str(), nullptr);
    WriteFileBytes(local + L"\\F2\\" + fits, "fits");
    WriteFileBytes(local + L"\\F2\\" + over, "over");
    WriteFileBytes(local + L"\\F2\\" + overFolder + L"\\in.txt", "in");
    const std::wstring f2 = card + L"\\" + deep + L"\\F2";
    {
        Ref<IShellFolder> target;
        target.p = Sub(cardFolder.p, deep);
        ASSERT_NE(nullptr, target.p);
        EXPECT_NE(S_OK, CopyInto(target.p, {L"F2"}, owner)) << "to the device";
        EXPECT_EQ("fits", ReadFileBytes(Long(f2 + L"\\" + fits)));
        EXPECT_EQ(fits + L";", NameList(Long(f2))) << "nothing of the refused ones, no temporary";
        const std::wstring text = TakeMessage();
        for (const std::wstring& name : {over, overFolder})
            EXPECT_TRUE(Has(text, L"F2\\" + name + L": ")) << Narrow(text);
        EXPECT_TRUE(Has(text, L"265 characters")) << Narrow(text);
        EXPECT_FALSE(Has(text, fits)) << Narrow(text);
    }

    // A copy and a move on the device, by the clipboard: a file, and a folder moved whole
    // whose file would be too long below the new place.
    const std::wstring longName(60, L'p');
    WriteFileBytes(card + L"\\" + longName, "pasted");
    CreateDirectoryW((card + L"\\mv").c_str(), nullptr);
    WriteFileBytes(card + L"\\mv\\" + longName, "moved");
    Ref<IShellFolder> f2Folder;
    {
        Ref<IShellFolder> target;
        target.p = Sub(cardFolder.p, deep);
        ASSERT_NE(nullptr, target.p);
        f2Folder.p = Sub(target.p, L"F2");
        ASSERT_NE(nullptr, f2Folder.p);
    }
    struct PasteCase
    {
        const wchar_t* verb;
        std::wstring item;
    } pastes[] = {{L"copy", longName}, {L"cut", L"mv"}};
    for (const PasteCase& c : pastes) {
        ASSERT_EQ(S_OK, Invoke(cardFolder.p, {c.item.c_str()}, Narrow(c.verb).c_str(), nullptr, owner, 0));
        EXPECT_NE(S_OK, InvokeBackground(f2Folder.p, "paste", owner, 0)) << Narrow(c.verb);
        const std::wstring text = TakeMessage();
        EXPECT_TRUE(Has(text, L"265 characters")) << Narrow(text);
        // The folder's own path fits: what would pass the limit lies inside it.
        EXPECT_EQ(c.item == L"mv", Has(text, L"path inside it on the device would be too long")) << Narrow(text);
        EXPECT_EQ(fits + L";", NameList(Long(f2))) << Narrow(c.verb);
    }
    EXPECT_EQ("moved", ReadFileBytes(card + L"\\mv\\" + longName)) << "the folder is kept where it was";
    OleSetClipboard(nullptr);

    // Renames: a file one character past the limit, and a folder whose file would pass it.
    struct RenameCase
    {
        IShellFolder* folder;
        std::wstring from, to, stays;
    } renames[] = {
        {f2Folder.p, fits, fits + L"x", f2 + L"\\" + fits},
        {cardFolder.p, L"mv", std::wstring(200, L'r'), card + L"\\mv\\" + longName},
    };
    for (const RenameCase& c : renames) {
        PITEMID_CHILD item = Item(c.folder, c.from.c_str());
        ASSERT_NE(nullptr, item);
        PITEMID_CHILD renamed = nullptr;
        EXPECT_NE(S_OK, c.folder->SetNameOf(owner, item, c.to.c_str(), SHGDN_INFOLDER, &renamed));
        CoTaskMemFree(item);
        CoTaskMemFree(renamed);
        EXPECT_TRUE(PathExists(Long(c.stays))) << Narrow(c.to);
        const std::wstring text = TakeMessage();
        EXPECT_TRUE(Has(text, L"265 characters")) << Narrow(text);
        EXPECT_EQ(c.from == L"mv", Has(text, L"path inside it on the device would be too long")) << Narrow(text);
    }

    // A new folder where "New Folder" would pass the limit.
    const std::wstring full(DEVICE_PATH_MAX - lstrlenW(L"/SDCard/") - lstrlenW(L"/New Folder") + 1, L'n');
    ASSERT_TRUE(CreateDirectoryW(Long(card + L"\\" + full).c_str(), nullptr));
    Ref<IShellFolder> fullFolder;
    fullFolder.p = Sub(cardFolder.p, full);
    ASSERT_NE(nullptr, fullFolder.p);
    EXPECT_NE(S_OK, InvokeBackground(fullFolder.p, "create folder", owner, 0));
    EXPECT_EQ(L"", NameList(Long(card + L"\\" + full)));
    const std::wstring text = TakeMessage();
    EXPECT_TRUE(Has(text, L"265 characters")) << Narrow(text);
}

TEST_F(DeviceShellRefusals, FilesBelowAPcPathPastMaxPathAreCopiedAndOnlyWhatIsGoneIsNotFound)
{
    std::wstring deep = local;
    while (deep.size() < 230)
        deep += L"\\dddddddddd";
    ASSERT_TRUE(SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr) == ERROR_SUCCESS);
    const std::vector<std::wstring> names = {std::wstring(40, L'a') + L".txt", std::wstring(45, L'b') + L".txt",
                                             L"gone.txt"};
    for (const std::wstring& name : names)
        WriteFileBytes(Long(deep + L"\\" + name), Narrow(name));
    ASSERT_GT(deep.size() + 1 + names[0].size(), static_cast<size_t>(MAX_PATH - 1));
    Ref<IDataObject> data;
    data.p = ListedData(deep, names);
    ASSERT_NE(nullptr, data.p);
    DeleteFileW(Long(deep + L"\\gone.txt").c_str());
    Ref<IDeviceFolder> deviceFolder;
    ASSERT_EQ(S_OK, cardFolder->QueryInterface(IID_IDeviceFolder, deviceFolder.out()));
    EXPECT_NE(S_OK, deviceFolder->CopyIn(data.p, 0, owner));
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(Narrow(names[i]), ReadFileBytes(card + L"\\" + names[i])) << names[i].size();
    const std::wstring text = TakeMessage();
    EXPECT_TRUE(Has(text, L"gone.txt: it was not found on the PC")) << Narrow(text);
    EXPECT_FALSE(Has(text, names[0].substr(0, 20))) << Narrow(text);
}

// A new local folder of exactly length characters below base, made level by level.
std::wstring FolderOfLength(const std::wstring& base, size_t length)
{
    std::wstring folder = base;
    CreateDirectoryW(Long(folder).c_str(), nullptr);
    while (folder.size() + 11 + 20 < length) {
        folder += L"\\dddddddddd";
        CreateDirectoryW(Long(folder).c_str(), nullptr);
    }
    folder += L"\\" + std::wstring(length - folder.size() - 1, L'e');
    EXPECT_TRUE(CreateDirectoryW(Long(folder).c_str(), nullptr)) << length;
    return folder;
}

TEST_F(DeviceShellRefusals, FilesOfPcFoldersAtTheShellsPathLimitAreCopiedAndAPathCutShortIsNamedAsThePcs)
{
    // The system gives a folder's path cut at 259 characters (a folder of 260 is told as
    // 259, and its listing gives no data object under wine), and the CF_HDROP of a file
    // below 258 and more holds only its folder and a backslash: the shell id list's folder
    // is taken whole.
    Ref<IDeviceFolder> deviceFolder;
    ASSERT_EQ(S_OK, cardFolder->QueryInterface(IID_IDeviceFolder, deviceFolder.out()));
    std::wstring atLimit;
    for (size_t length : {258u, 259u}) {
        const std::wstring folder = FolderOfLength(local + L"\\at" + std::to_wstring(length), length);
        ASSERT_EQ(length, folder.size());
        const std::string bytes = "below " + std::to_string(length);
        WriteFileBytes(Long(folder + L"\\in.txt"), bytes);
        Ref<IDataObject> data;
        data.p = ListedData(folder, {L"in.txt"});
        ASSERT_NE(nullptr, data.p) << length;
        EXPECT_EQ(S_OK, deviceFolder->CopyIn(data.p, 0, owner)) << length;
        EXPECT_EQ(bytes, ReadFileBytes(card + L"\\in.txt")) << length;
        for (const std::wstring& text : prompts.messages)
            ADD_FAILURE() << length << ": " << Narrow(text);
        prompts.messages.clear();
        DeleteFileW((card + L"\\in.txt").c_str());
        if (length == 259)
            atLimit = folder;
    }

    // A CF_HDROP alone, as the PC's shell cuts it: the item is named by what the PC handed
    // over, with the PC's reason, and its folder is not taken for it.
    RawDropData cut(DropBytes(sizeof(DROPFILES), atLimit + L"\\" + std::wstring(2, L'\0')));
    EXPECT_NE(S_OK, deviceFolder->CopyIn(&cut, 0, owner));
    EXPECT_EQ(L"DCIM;b.bin;notes.txt;", NameList(card));
    const std::wstring text = TakeMessage();
    EXPECT_FALSE(Has(text, L"\n:")) << "an item without a name: " << Narrow(text);
    EXPECT_TRUE(Has(text, atLimit.substr(atLimit.size() - 20) + L"\\: the PC")) << Narrow(text);
    EXPECT_FALSE(Has(text, L"device")) << Narrow(text);
}

TEST_F(DeviceShellRefusals, AFolderThatNothingCouldGoIntoIsNotLeftEmptyOnTheCard)
{
    CreateDirectoryW((local + L"\\DirA").c_str(), nullptr);
    CreateDirectoryW((local + L"\\DirA\\inner").c_str(), nullptr);
    WriteFileBytes(local + L"\\DirA\\one.bin", std::string(5000, '1'));
    WriteFileBytes(local + L"\\DirA\\inner\\two.bin", std::string(5000, '2'));
    // Room for the names, not for the bytes.
    FreeSpace(100);
    EXPECT_NE(S_OK, CopyInto(cardFolder.p, {L"DirA"}, owner));
    EXPECT_FALSE(PathExists(card + L"\\DirA")) << Narrow(NameList(card + L"\\DirA"));
    const std::wstring text = TakeMessage();
    EXPECT_TRUE(Has(text, L"DirA: nothing in it could be copied")) << Narrow(text);
    EXPECT_TRUE(Has(text, L"DirA\\one.bin: there is not enough free space on the card")) << Narrow(text);

    // A folder that was there before stays, and one that something went into stays.
    FreeSpace(-1);
    CreateDirectoryW((card + L"\\DirA").c_str(), nullptr);
    CreateDirectoryW((local + L"\\DirA\\empty").c_str(), nullptr);
    WriteFileBytes(local + L"\\DirA\\inner\\two.bin", std::string());
    FreeSpace(100);
    EXPECT_NE(S_OK, CopyInto(cardFolder.p, {L"DirA"}, owner));
    EXPECT_EQ(L"empty;inner;", NameList(card + L"\\DirA"));
    EXPECT_EQ(L"two.bin;", NameList(card + L"\\DirA\\inner"));
    TakeMessage();
}

TEST_F(DeviceShellRefusals, EveryReasonNamesTheSideThatRefusedAndWhatItSaid)
{
    // A device file copied onto a PC file that another program holds open (wine denies
    // the replacing rename as it would for a read-only file).
    const std::wstring pc = local + L"\\pc";
    CreateDirectoryW(pc.c_str(), nullptr);
    WriteFileBytes(pc + L"\\b.bin", "in use");
    char target[MAX_PATH * 2] = "";
    WideCharToMultiByte(CP_ACP, 0, pc.c_str(), -1, target, sizeof(target), nullptr, nullptr);
    {
        HeldOpen inUse(pc + L"\\b.bin");
        EXPECT_NE(S_OK, Invoke(cardFolder.p, {L"notes.txt", L"b.bin"}, "copy_to_local", target, owner, 0));
    }
    EXPECT_EQ("some notes", ReadFileBytes(pc + L"\\notes.txt"));
    EXPECT_EQ("in use", ReadFileBytes(pc + L"\\b.bin"));
    std::wstring text = TakeMessage();
    EXPECT_TRUE(Has(text, L"b.bin: another program on the PC is using it")) << Narrow(text);
    EXPECT_FALSE(Has(text, L"card")) << Narrow(text);

    // The PC folder goes away while the copy asks about a file in the way: the file's
    // download and the folder after it fail on the PC, whatever the code.
    const std::wstring gone = local + L"\\gone";
    prompts.onAsk = [&] { MoveFileW(pc.c_str(), gone.c_str()); };
    EXPECT_NE(S_OK, Invoke(cardFolder.p, {L"notes.txt", L"DCIM"}, "copy_to_local", target, owner, 0));
    prompts.onAsk = nullptr;
    text = TakeMessage();
    EXPECT_TRUE(Has(text, L"notes.txt: it was not found on the PC")) << Narrow(text);
    EXPECT_TRUE(Has(text, L"DCIM: it was not found on the PC")) << Narrow(text);
    EXPECT_FALSE(Has(text, L"device")) << Narrow(text);
    EXPECT_EQ("some notes", ReadFileBytes(gone + L"\\notes.txt"));

    // A PC file in use and a full card, in one copy to the device.
    WriteFileBytes(local + L"\\held.txt", "held");
    WriteFileBytes(local + L"\\big.bin", std::string(5000, 'g'));
    FreeSpace(100);
    {
        HeldOpen held(local + L"\\held.txt");
        EXPECT_NE(S_OK, CopyInto(cardFolder.p, {L"held.txt", L"big.bin"}, owner));
    }
    text = TakeMessage();
    EXPECT_TRUE(Has(text, L"held.txt: another program on the PC is using it")) << Narrow(text);
    EXPECT_TRUE(Has(text, L"big.bin: there is not enough free space on the card")) << Narrow(text);
    EXPECT_EQ(L"DCIM;b.bin;notes.txt;", NameList(card));
}

TEST_F(DeviceShellRefusals, APcFileAnotherProgramHoldsOpenIsToldAsInUseWhetherItIsWrittenOrRead)
{
    // Held as an editor holds a file (reading and writing shared, not deleting), or not
    // shared at all; a file the copy writes over, or one it reads, opened by the other
    // program before the copy or while it asks about an item in the way.
    const std::wstring pc = local + L"\\pc";
    CreateDirectoryW(pc.c_str(), nullptr);
    char target[MAX_PATH * 2] = "";
    WideCharToMultiByte(CP_ACP, 0, pc.c_str(), -1, target, sizeof(target), nullptr, nullptr);
    struct Case
    {
        bool toPc;
        DWORD sharing;
        bool whileAsking;
    } cases[] = {{true, 0, false},
                 {true, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
                 {true, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
                 {false, 0, false},
                 {false, 0, true}};
    for (const Case& c : cases) {
        const std::string label = std::string(c.toPc ? "to the PC" : "to the device") + ", sharing " +
                                  std::to_string(c.sharing) + (c.whileAsking ? ", held while asking" : "");
        // notes.txt is in the way, so that the copy asks (and replaces) before it comes to
        // b.bin.
        WriteFileBytes(pc + L"\\b.bin", "in use");
        WriteFileBytes(pc + L"\\notes.txt", "pc notes");
        DeleteFileW((card + L"\\b.bin").c_str());
        WriteFileBytes(card + L"\\b.bin", "card b");
        if (!c.toPc)
            DeleteFileW((card + L"\\b.bin").c_str());
        std::unique_ptr<HeldOpen> held;
        const auto hold = [&] { held.reset(new HeldOpen(pc + L"\\b.bin", GENERIC_READ | GENERIC_WRITE, c.sharing)); };
        if (!c.whileAsking)
            hold();
        prompts.onAsk = [&] {
            if (c.whileAsking && !held)
                hold();
        };
        HRESULT hr = S_OK;
        if (c.toPc) {
            hr = Invoke(cardFolder.p, {L"notes.txt", L"b.bin"}, "copy_to_local", target, owner, 0);
        } else {
            IDataObject* data = LocalData(pc, {L"notes.txt", L"b.bin"});
            ASSERT_NE(nullptr, data) << label;
            Ref<IDeviceFolder> deviceFolder;
            ASSERT_EQ(S_OK, cardFolder->QueryInterface(IID_IDeviceFolder, deviceFolder.out()));
            hr = deviceFolder->CopyIn(data, 0, owner);
            data->Release();
        }
        prompts.onAsk = nullptr;
        ASSERT_NE(nullptr, held.get()) << label;
        ASSERT_NE(INVALID_HANDLE_VALUE, held->handle) << label;
        held.reset();
        EXPECT_NE(S_OK, hr) << label;
        EXPECT_EQ("in use", ReadFileBytes(pc + L"\\b.bin")) << label;
        if (c.toPc)
            EXPECT_EQ("card b", ReadFileBytes(card + L"\\b.bin")) << label;
        else
            EXPECT_FALSE(PathExists(card + L"\\b.bin")) << label;
        const std::wstring text = TakeMessage();
        EXPECT_TRUE(Has(text, L"b.bin: another program on the PC is using it")) << label << ": " << Narrow(text);
        EXPECT_FALSE(Has(text, L"denied")) << label << ": " << Narrow(text);
    }
}

} // namespace
} // namespace shelltest
