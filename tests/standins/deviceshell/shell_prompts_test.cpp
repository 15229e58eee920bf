// What the device folder asks and tells while it copies and deletes: the delete question,
// items of the same name in the way, the one message about what was not done, the
// progress with its Cancel, a window that keeps answering, and a second copy refused.
// The folder's boxes are replaced by scripted answers through its prompts export.
#include "ShellTestSupport.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "standins/devicemanager/SimTestDevice.h"
#include "standins/deviceshell/DeviceShellPrompts.h"

namespace shelltest {
namespace {

using deviceshell::CANCEL_COPY;
using deviceshell::REPLACE_ITEM;
using deviceshell::ReplaceChoice;
using deviceshell::SKIP_ITEM;

template <class I>
struct Ref
{
    I* p = nullptr;
    ~Ref() { if (p) p->Release(); }
    I* operator->() { return p; }
    void** out() { return reinterpret_cast<void**>(&p); }
};

struct ProgressUpdate
{
    std::wstring item;
    ULONGLONG done, total;
    bool ownerEnabled;
};

class ScriptedProgress final : public deviceshell::ProgressView
{
public:
    ScriptedProgress(std::vector<ProgressUpdate>* log, HWND owner, std::function<bool(const ProgressUpdate&)>* onUpdate)
        : m_log(log), m_owner(owner), m_onUpdate(onUpdate) {}
    void Update(const wchar_t* item, ULONGLONG done, ULONGLONG total) override
    {
        m_log->push_back(ProgressUpdate{item, done, total, m_owner && IsWindowEnabled(m_owner) != FALSE});
        if (*m_onUpdate && (*m_onUpdate)(m_log->back()))
            m_cancelled = true;
    }
    bool Cancelled() override { return m_cancelled; }
    HWND Window() override { return nullptr; }
    void Show() override {}
    void Close() override { delete this; }

private:
    std::vector<ProgressUpdate>* m_log;
    HWND m_owner;
    std::function<bool(const ProgressUpdate&)>* m_onUpdate;
    bool m_cancelled = false;
};

// Answers from lists and records what was asked and told.
class ScriptedPrompts : public deviceshell::Prompts
{
public:
    bool ConfirmDelete(HWND owner, const wchar_t* question) override
    {
        owners.push_back(owner);
        deleteQuestions.push_back(question);
        if (whileAsked)
            whileAsked();
        return deleteAnswer;
    }
    ReplaceChoice AskReplace(HWND, const wchar_t* question, bool offerForAll, bool* forAll) override
    {
        replaceQuestions.push_back(question);
        if (whileAsked)
            whileAsked();
        offered.push_back(offerForAll);
        *forAll = answerForAll;
        if (replaceAnswers.empty())
            return CANCEL_COPY;
        const ReplaceChoice c = replaceAnswers.front();
        replaceAnswers.erase(replaceAnswers.begin());
        return c;
    }
    void ShowMessage(HWND owner, const wchar_t*, const wchar_t* text) override
    {
        owners.push_back(owner);
        messages.push_back(text);
    }
    deviceshell::ProgressView* StartProgress(HWND owner, const wchar_t*) override
    {
        ++progressViews;
        return new ScriptedProgress(&updates, owner, &onUpdate);
    }

    bool deleteAnswer = false;
    std::vector<ReplaceChoice> replaceAnswers;
    bool answerForAll = false;
    // Called on every progress update; true presses Cancel.
    std::function<bool(const ProgressUpdate&)> onUpdate;
    // Called while a question is up, before it is answered.
    std::function<void()> whileAsked;

    std::vector<HWND> owners;
    std::vector<std::wstring> deleteQuestions, replaceQuestions, messages;
    std::vector<bool> offered;
    std::vector<ProgressUpdate> updates;
    int progressViews = 0;
};

bool Has(const std::wstring& text, const wchar_t* part)
{
    return text.find(part) != std::wstring::npos;
}

void MakeNumberedFiles(const std::wstring& folder, const wchar_t* format, int count, size_t size);

class DeviceShellPrompts : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        HMODULE module = GetModuleHandleW(VMO_DEVICE_SHELL_DLL);
        if (!module)
            module = LoadDeviceShell();
        setPrompts = reinterpret_cast<deviceshell::SetPromptsProc>(
            reinterpret_cast<void*>(GetProcAddress(module, "VmoDeviceShellSetPrompts")));
        // Without the export the folder's own behaviour is still checked below.
        EXPECT_NE(nullptr, setPrompts) << "the folder offers no prompts export";
        if (setPrompts)
            setPrompts(&prompts);
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ShellPromptsOwner";
        RegisterClassW(&wc);
        owner = CreateWindowExW(0, wc.lpszClassName, L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                wc.hInstance, nullptr);
        ASSERT_NE(nullptr, owner);
        rootFolder.p = BindRoot(&rootList);
        ASSERT_NE(nullptr, rootFolder.p);
        ASSERT_EQ(S_OK, Connect(rootFolder.p, L"0x1234"));
        cardFolder.p = Card(rootFolder.p, &cardList);
        ASSERT_NE(nullptr, cardFolder.p);
    }
    void TearDown() override
    {
        CoTaskMemFree(cardList);
        cardList = nullptr;
        if (cardFolder.p) { cardFolder.p->Release(); cardFolder.p = nullptr; }
        if (rootFolder.p) { rootFolder.p->Release(); rootFolder.p = nullptr; }
        if (setPrompts)
            setPrompts(nullptr);
        DestroyWindow(owner);
        ShellTest::TearDown();
    }

    // A verb on named items of the card, with the owner window and the flags given.
    HRESULT Verb(const std::vector<const wchar_t*>& names, const char* verb, DWORD mask = 0, const char* parameters = nullptr)
    {
        return Invoke(cardFolder.p, names, verb, parameters, owner, mask);
    }
    HRESULT CopyToPc(const std::vector<const wchar_t*>& names, const std::wstring& folder, DWORD mask = 0)
    {
        char target[MAX_PATH * 2] = "";
        WideCharToMultiByte(CP_ACP, 0, folder.c_str(), -1, target, sizeof(target), nullptr, nullptr);
        return Verb(names, "copy_to_local", mask, target);
    }
    HRESULT CopyIn(const std::vector<std::wstring>& names) { return CopyInto(cardFolder.p, names, owner); }
    // A new connection in place of one let go of.
    void ConnectAgain()
    {
        cardFolder.p->Release();
        cardFolder.p = nullptr;
        rootFolder.p->Release();
        rootFolder.p = BindRoot();
        ASSERT_NE(nullptr, rootFolder.p);
        ASSERT_EQ(S_OK, Connect(rootFolder.p, L"0x1234"));
        cardFolder.p = Card(rootFolder.p);
        ASSERT_NE(nullptr, cardFolder.p);
    }
    // Jobs that would each run for half a minute once slowed (SlowForJob): a file each way
    // on a slow link, a folder's delete on a slow device.
    static const size_t kLongJobBytes = 1200000, kLongJobFiles = 100;
    void PlantLongJobs(std::wstring* tree, std::wstring* pc)
    {
        WriteFileBytes(local + L"\\big.bin", std::string(kLongJobBytes, 'x'));
        WriteFileBytes(card + L"\\down.bin", std::string(kLongJobBytes, 'y'));
        *tree = card + L"\\tree";
        MakeNumberedFiles(*tree, L"f%03d.txt", static_cast<int>(kLongJobFiles), 1);
        *pc = local + L"\\pc";
        CreateDirectoryW(pc->c_str(), nullptr);
    }
    void SlowForJob(bool deleting)
    {
        if (deleting) {
            SlowLink(0);
            SlowAnswers(300);
        } else {
            SlowLink(40000);
        }
    }
    void SlowLink(ULONG bytesPerSecond)
    {
        SimDeviceSettings s;
        sim->GetDeviceSettings(device, &s);
        s.linkRate = bytesPerSecond;
        sim->SetDeviceSettings(device, s);
    }
    void ResponseDelay(ULONG ms)
    {
        SimDeviceSettings s;
        sim->GetDeviceSettings(device, &s);
        s.responseDelayMs = ms;
        sim->SetDeviceSettings(device, s);
    }
    // "paste" from the background menu of a folder, with the owner window.
    HRESULT Paste(IShellFolder* folder, DWORD mask = 0) { return InvokeBackground(folder, "paste", owner, mask); }
    // A folder of the card, bound.
    IShellFolder* Sub(const wchar_t* name)
    {
        PITEMID_CHILD item = Item(cardFolder.p, name);
        IShellFolder* folder = nullptr;
        if (item)
            cardFolder->BindToObject(item, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder));
        CoTaskMemFree(item);
        return folder;
    }
    bool LooksCut(IShellFolder* folder, const wchar_t* name)
    {
        PITEMID_CHILD item = Item(folder, name);
        SFGAOF a = SFGAO_GHOSTED;
        const bool ok = item && SUCCEEDED(folder->GetAttributesOf(1, const_cast<PCUITEMID_CHILD*>(&item), &a));
        CoTaskMemFree(item);
        return ok && (a & SFGAO_GHOSTED) != 0;
    }
    void WriteProtect()
    {
        SimDeviceSettings s;
        sim->GetDeviceSettings(device, &s);
        s.readOnly = true;
        sim->SetDeviceSettings(device, s);
    }
    // A device again after a test pulled it (device 0), connected, and the card's folder
    // bound anew.
    void EnsureDevice()
    {
        if (device)
            return;
        device = simtest::AttachTestDevice(sim, card);
        ASSERT_NE(0, device);
        ASSERT_EQ(S_OK, Connect(rootFolder.p, L"0x1234"));
        cardFolder.p->Release();
        cardFolder.p = Card(rootFolder.p);
        ASSERT_NE(nullptr, cardFolder.p);
    }
    void SlowAnswers(ULONG ms)
    {
        SimDeviceSettings s;
        sim->GetDeviceSettings(device, &s);
        s.responseDelayMs = ms;
        sim->SetDeviceSettings(device, s);
    }

    deviceshell::SetPromptsProc setPrompts = nullptr;
    ScriptedPrompts prompts;
    HWND owner = nullptr;
    Ref<IShellFolder> rootFolder, cardFolder;
    PIDLIST_ABSOLUTE cardList = nullptr;
};

// The longest device path the device still lists.
const size_t kDevicePathMax = 265;

// A path of any length as the file functions take it.
std::wstring Long(const std::wstring& path)
{
    return L"\\\\?\\" + path;
}

size_t CountEntries(const std::wstring& folder)
{
    size_t n = 0;
    testsupport::ForEachEntry(folder, [&](const WIN32_FIND_DATAW&) { ++n; });
    return n;
}

// A new folder of count files named by format from 0 up, the file numbered i holding size
// bytes of the digit i.
void MakeNumberedFiles(const std::wstring& folder, const wchar_t* format, int count, size_t size)
{
    CreateDirectoryW(folder.c_str(), nullptr);
    for (int i = 0; i < count; ++i) {
        wchar_t name[32];
        wsprintfW(name, format, i);
        WriteFileBytes(folder + L"\\" + name, std::string(size, static_cast<char>('0' + i % 10)));
    }
}

// Does something to the device from a thread of its own as soon as a file of the card has
// gone: between the request that took the file away and its answer, when the device
// waits before it answers.
class WhenGone
{
public:
    WhenGone(const std::wstring& file, const std::function<void()>& action)
        : WhenGone([file] { return !PathExists(file); }, action)
    {
    }
    // The same once seen() holds.
    WhenGone(const std::function<bool()>& seen, const std::function<void()>& action)
        : m_thread([this, seen, action] {
              while (!m_stop) {
                  if (seen()) {
                      action();
                      m_done = true;
                      return;
                  }
                  Sleep(2);
              }
          })
    {
    }
    ~WhenGone() { Stop(); }
    // True when the file went and the action ran.
    bool Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_done;
    }

private:
    std::atomic<bool> m_stop{false}, m_done{false};
    std::thread m_thread;
};

TEST_F(DeviceShellPrompts, DeleteAsksTheOwnerFirstAndNoKeepsEverything)
{
    struct Case
    {
        std::vector<const wchar_t*> names;
        bool answer;
        DWORD mask;
        const wchar_t* asked;  // part of the question; null: no question
        const wchar_t* left;
    } cases[] = {
        {{L"DCIM", L"notes.txt"}, false, 0, L"these 2 items", L"DCIM;b.bin;notes.txt;"},
        {{L"DCIM"}, false, 0, L"the folder \"DCIM\" and everything in it", L"DCIM;b.bin;notes.txt;"},
        {{L"notes.txt"}, true, 0, L"\"notes.txt\"", L"DCIM;b.bin;"},
        {{L"b.bin"}, false, CMIC_MASK_FLAG_NO_UI, nullptr, L"DCIM;"},
    };
    for (const Case& c : cases) {
        const size_t before = prompts.deleteQuestions.size();
        prompts.deleteAnswer = c.answer;
        Verb(c.names, "delete", c.mask);
        EXPECT_EQ(c.left, NameList(card)) << Narrow(c.names[0]);
        if (!c.asked) {
            EXPECT_EQ(before, prompts.deleteQuestions.size()) << "no question without UI";
            continue;
        }
        ASSERT_EQ(before + 1, prompts.deleteQuestions.size()) << Narrow(c.names[0]);
        const std::wstring& q = prompts.deleteQuestions.back();
        EXPECT_TRUE(Has(q, c.asked)) << Narrow(q);
        EXPECT_TRUE(Has(q, L"no Recycle Bin")) << Narrow(q);
        EXPECT_EQ(owner, prompts.owners.back());
    }
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(DeviceShellPrompts, AFileInTheWayIsReplacedOnlyWhenTheUserSaysSoInBothDirections)
{
    // clash.txt and other.txt lie on both sides; new.txt only on the PC.
    WriteFileBytes(card + L"\\clash.txt", "card clash");
    WriteFileBytes(card + L"\\other.txt", "card other");
    WriteFileBytes(local + L"\\clash.txt", "pc clash");
    WriteFileBytes(local + L"\\other.txt", "pc other");
    WriteFileBytes(local + L"\\new.txt", "pc new");
    struct Case
    {
        bool toDevice;
        std::vector<ReplaceChoice> answers;
        bool forAll;
        size_t questions;
        const char* clash;
        const char* other;
    } cases[] = {
        {true, {SKIP_ITEM, SKIP_ITEM}, false, 2, "card clash", "card other"},
        {true, {REPLACE_ITEM, SKIP_ITEM}, false, 2, "pc clash", "card other"},
        {true, {CANCEL_COPY}, false, 1, "card clash", "card other"},
        {true, {REPLACE_ITEM}, true, 1, "pc clash", "pc other"},
        {false, {SKIP_ITEM, REPLACE_ITEM}, false, 2, "pc clash", "card other"},
        {false, {SKIP_ITEM}, true, 1, "pc clash", "pc other"},
    };
    for (const Case& c : cases) {
        WriteFileBytes(card + L"\\clash.txt", "card clash");
        WriteFileBytes(card + L"\\other.txt", "card other");
        WriteFileBytes(local + L"\\clash.txt", "pc clash");
        WriteFileBytes(local + L"\\other.txt", "pc other");
        DeleteFileW((card + L"\\new.txt").c_str());
        prompts.replaceQuestions.clear();
        prompts.offered.clear();
        prompts.replaceAnswers = c.answers;
        prompts.answerForAll = c.forAll;
        const std::string label = std::string(c.toDevice ? "to the device, " : "to the PC, ") + c.clash + "/" + c.other;
        if (c.toDevice)
            CopyIn({L"clash.txt", L"new.txt", L"other.txt"});
        else
            CopyToPc({L"clash.txt", L"other.txt"}, local);
        const std::wstring side = c.toDevice ? card : local;
        EXPECT_EQ(c.clash, ReadFileBytes(side + L"\\clash.txt")) << label;
        EXPECT_EQ(c.other, ReadFileBytes(side + L"\\other.txt")) << label;
        EXPECT_EQ(c.questions, prompts.replaceQuestions.size()) << label;
        if (c.toDevice) {
            const bool cancelled = c.answers.size() == 1 && c.answers[0] == CANCEL_COPY;
            EXPECT_EQ(!cancelled, PathExists(card + L"\\new.txt")) << label << ": only a cancel stops the rest";
        }
        if (!prompts.replaceQuestions.empty()) {
            EXPECT_TRUE(Has(prompts.replaceQuestions[0], L"\"clash.txt\"")) << Narrow(prompts.replaceQuestions[0]);
            EXPECT_TRUE(prompts.offered[0]) << "two files are in the way: \"for all\" is offered";
        }
    }
    EXPECT_TRUE(prompts.messages.empty()) << Narrow(prompts.messages.empty() ? L"" : prompts.messages[0]);
    EXPECT_EQ(L"DCIM;b.bin;clash.txt;notes.txt;other.txt;", NameList(card)) << "no temporary is left";
    EXPECT_EQ(L"clash.txt;new.txt;other.txt;", NameList(local)) << "no temporary is left";

    // One file in the way: no "for all".
    prompts.replaceAnswers = {SKIP_ITEM};
    prompts.offered.clear();
    CopyToPc({L"clash.txt", L"notes.txt"}, local);
    ASSERT_EQ(1u, prompts.offered.size());
    EXPECT_FALSE(prompts.offered[0]);
}

TEST_F(DeviceShellPrompts, WhatWasNotDoneIsNamedInOneMessage)
{
    // A PC folder so deep that the card's folder DCIM and its file long-name-file.txt would
    // pass the limits of a path while notes.txt and b.bin fit.
    std::wstring deep = local;
    while (deep.size() < 230)
        deep += L"\\ddddddddd";
    deep += L"\\" + std::wstring(247 - deep.size() - 1, L'e');
    ASSERT_EQ(247u, deep.size());
    ASSERT_TRUE(SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr) == ERROR_SUCCESS);
    WriteFileBytes(card + L"\\long-name-file.txt", "long");
    EXPECT_NE(S_OK, CopyToPc({L"DCIM", L"notes.txt", L"long-name-file.txt", L"b.bin"}, deep));
    EXPECT_EQ("some notes", ReadFileBytes(deep + L"\\notes.txt"));
    EXPECT_EQ(std::string(70000, 'b'), ReadFileBytes(deep + L"\\b.bin")) << "a name near the limit still fits";
    ASSERT_EQ(1u, prompts.messages.size());
    EXPECT_TRUE(Has(prompts.messages[0], L"DCIM:")) << Narrow(prompts.messages[0]);
    EXPECT_TRUE(Has(prompts.messages[0], L"long-name-file.txt:")) << Narrow(prompts.messages[0]);
    EXPECT_TRUE(Has(prompts.messages[0], L"too long")) << Narrow(prompts.messages[0]);
    EXPECT_FALSE(Has(prompts.messages[0], L"notes.txt")) << Narrow(prompts.messages[0]);

    // A name the ANSI code page cannot hold, from the PC.
    const std::wstring wide = L"\u4E2D\u6587.txt";
    BOOL lost = FALSE;
    char narrow[64];
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, narrow, 64, nullptr, &lost);
    if (lost) {
        WriteFileBytes(local + L"\\" + wide, "cjk");
        WriteFileBytes(local + L"\\plain.txt", "plain");
        prompts.messages.clear();
        CopyIn({wide, L"plain.txt"});
        EXPECT_EQ("plain", ReadFileBytes(card + L"\\plain.txt"));
        ASSERT_EQ(1u, prompts.messages.size());
        EXPECT_TRUE(Has(prompts.messages[0], wide.c_str()));
        EXPECT_TRUE(Has(prompts.messages[0], L"code page")) << Narrow(prompts.messages[0]);

        // The same name on the card, in a folder copied to the PC.
        WriteFileBytes(card + L"\\DCIM\\" + wide, "cjk on the card");
        const std::wstring pc = local + L"\\pc";
        CreateDirectoryW(pc.c_str(), nullptr);
        prompts.messages.clear();
        CopyToPc({L"DCIM"}, pc);
        EXPECT_EQ("first file", ReadFileBytes(pc + L"\\DCIM\\one.txt"));
        ASSERT_EQ(1u, prompts.messages.size());
        EXPECT_TRUE(Has(prompts.messages[0], L"DCIM\\")) << Narrow(prompts.messages[0]);
        EXPECT_TRUE(Has(prompts.messages[0], L"code page")) << Narrow(prompts.messages[0]);
    }

    // A write-protected card refuses both.
    WriteProtect();
    WriteFileBytes(local + L"\\in.txt", "in");
    prompts.messages.clear();
    EXPECT_NE(S_OK, CopyIn({L"in.txt"}));
    prompts.deleteAnswer = true;
    EXPECT_NE(S_OK, Verb({L"notes.txt"}, "delete"));
    EXPECT_FALSE(PathExists(card + L"\\in.txt"));
    EXPECT_TRUE(PathExists(card + L"\\notes.txt"));
    ASSERT_EQ(2u, prompts.messages.size());
    EXPECT_TRUE(Has(prompts.messages[0], L"in.txt") && Has(prompts.messages[0], L"write-protected"))
        << Narrow(prompts.messages[0]);
    EXPECT_TRUE(Has(prompts.messages[1], L"notes.txt") && Has(prompts.messages[1], L"not deleted"))
        << Narrow(prompts.messages[1]);
}

TEST_F(DeviceShellPrompts, ADeleteStopsAtTheNextItemOnCancelOrQuitAndTellsWhatWentAndWhatIsLeft)
{
    // One folder of 40 files on a device that takes 40 ms for every request.
    const size_t FILES = 40;
    SlowAnswers(40);
    struct Case
    {
        const char* name;
        bool agree;  // the answer to the delete question
        bool quit;   // the program is told to quit instead of Cancel
    } cases[] = {{"No", false, false}, {"Cancel", true, false}, {"quit", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring tree = card + L"\\tree";
        CreateDirectoryW(tree.c_str(), nullptr);
        for (size_t i = 0; i < FILES; ++i) {
            wchar_t name[32];
            wsprintfW(name, L"\\file%02u.txt", static_cast<unsigned>(i));
            WriteFileBytes(tree + name, "x");
        }
        NoticeWindow window;
        ASSERT_TRUE(window.Register(cardList, VMO_NOTICE_EVENTS));
        prompts.messages.clear();
        prompts.deleteAnswer = c.agree;
        // Stop as soon as the first file has gone.
        bool stopped = false;
        prompts.onUpdate = [&](const ProgressUpdate&) {
            if (stopped || CountEntries(tree) == FILES)
                return false;
            stopped = true;
            if (c.quit)
                PostQuitMessage(3);
            return !c.quit;
        };
        const HRESULT hr = Verb({L"tree"}, "delete");
        MSG quit;
        const bool quitKept = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
        EXPECT_EQ(c.quit, quitKept) << "the quit is handed on once the delete has stopped";
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_CANCELLED), hr);
        const size_t left = PathExists(tree) ? CountEntries(tree) : 0;
        if (!c.agree) {
            EXPECT_EQ(FILES, left);
            EXPECT_TRUE(prompts.messages.empty());
            RemoveTree(tree);
            continue;
        }
        ASSERT_TRUE(stopped);
        ASSERT_TRUE(PathExists(tree)) << "the delete ran on to the end";
        EXPECT_GE(left, FILES / 2) << "the delete did not stop at the next item";
        EXPECT_LT(left, FILES);
        ASSERT_EQ(1u, prompts.messages.size());
        const std::wstring& m = prompts.messages[0];
        wchar_t went[64];
        wsprintfW(went, FILES - left == 1 ? L"%u item was deleted." : L"%u items were deleted.",
                  static_cast<unsigned>(FILES - left));
        EXPECT_TRUE(Has(m, L"The delete was cancelled.") && Has(m, went)) << Narrow(m);
        EXPECT_TRUE(Has(m, L"tree: partly deleted; the delete was cancelled inside it.")) << Narrow(m);
        // The card changed: the folder's items are listed again.
        EXPECT_TRUE(PumpUntil([&] { return !window.events.empty(); }, kHangMs)) << "no change notice";
        if (!window.events.empty()) {
            EXPECT_EQ(VMO_NOTICE_RELIST, window.events[0]);
        }
        RemoveTree(tree);
    }
}

TEST_F(DeviceShellPrompts, AFolderDeleteStoppedByARefusedItemNamesItAndWhatIsLeft)
{
    // The device lists folders first, then files, each by name: sub\d.txt, sub and a.txt go
    // before the read-only b.txt; c.txt and one.txt come after it.
    const std::wstring dcim = card + L"\\DCIM";
    CreateDirectoryW((dcim + L"\\sub").c_str(), nullptr);
    WriteFileBytes(dcim + L"\\sub\\d.txt", "d");
    WriteFileBytes(dcim + L"\\a.txt", "a");
    WriteFileBytes(dcim + L"\\b.txt", "b");
    WriteFileBytes(dcim + L"\\c.txt", "c");
    ASSERT_TRUE(SetFileAttributesW((dcim + L"\\b.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    prompts.deleteAnswer = true;
    EXPECT_EQ(E_ACCESSDENIED, Verb({L"DCIM", L"notes.txt"}, "delete"));
    EXPECT_EQ(L"b.txt;c.txt;one.txt;", NameList(dcim));
    EXPECT_FALSE(PathExists(card + L"\\notes.txt")) << "the next chosen item is still deleted";
    ASSERT_EQ(1u, prompts.messages.size());
    const std::wstring& m = prompts.messages[0];
    EXPECT_TRUE(Has(m, L"4 items were deleted.")) << Narrow(m);
    EXPECT_TRUE(Has(m, L"DCIM\\b.txt: access was denied")) << Narrow(m);
    EXPECT_TRUE(Has(m, L"DCIM: partly deleted; the delete stopped at DCIM\\b.txt and did not try the items after it."))
        << Narrow(m);
    EXPECT_FALSE(Has(m, L"notes.txt")) << Narrow(m);
    SetFileAttributesW((dcim + L"\\b.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(DeviceShellPrompts, AnItemWhoseDeleteTheLostLinkCutMayHaveGoneAndCountsNeitherWay)
{
    // The device is pulled while it holds the answer to the delete of tree\f02.txt, which
    // it has carried out.
    const std::wstring tree = card + L"\\tree";
    MakeNumberedFiles(tree, L"f%02d.txt", 6, 1);
    ResponseDelay(300);
    prompts.deleteAnswer = true;
    WhenGone pull(tree + L"\\f02.txt", [&] { sim->RemoveDevice(device); });
    EXPECT_NE(S_OK, Verb({L"tree", L"notes.txt"}, "delete"));
    ASSERT_TRUE(pull.Stop());
    EXPECT_EQ(L"f03.txt;f04.txt;f05.txt;", NameList(tree));
    EXPECT_TRUE(PathExists(card + L"\\notes.txt"));
    ASSERT_EQ(1u, prompts.messages.size());
    const std::wstring& m = prompts.messages[0];
    EXPECT_TRUE(Has(m, L"2 items were deleted.")) << Narrow(m);
    const size_t uncertain = m.find(L"These items may not have been deleted:");
    ASSERT_NE(std::wstring::npos, uncertain) << Narrow(m);
    const size_t named = m.find(L"tree\\f02.txt:");
    EXPECT_GT(named, uncertain) << "named only as an item that may have gone: " << Narrow(m);
    EXPECT_EQ(std::wstring::npos, m.find(L"tree\\f02.txt", named + 1)) << Narrow(m);
    EXPECT_TRUE(Has(m, L"tree: partly deleted; the delete stopped at tree\\f02.txt")) << Narrow(m);
}

TEST_F(DeviceShellPrompts, WhatAPulledDeviceLeftUntriedIsNamedAsNotTried)
{
    // The device is pulled once the second file of the folder is on the PC.
    const std::wstring many = card + L"\\many";
    MakeNumberedFiles(many, L"f%02d.bin", 6, 20000);
    const std::wstring pc = local + L"\\pc";
    CreateDirectoryW(pc.c_str(), nullptr);
    // A folder that is there already is merged: what it would hold is named item by item.
    CreateDirectoryW((pc + L"\\DCIM").c_str(), nullptr);
    ResponseDelay(200);
    std::thread pull;
    std::atomic<bool> pulled{false};
    prompts.onUpdate = [&](const ProgressUpdate&) {
        if (!pulled && PathExists(pc + L"\\many\\f01.bin")) {
            pulled = true;
            pull = std::thread([&] { sim->RemoveDevice(device); });
        }
        return false;
    };
    EXPECT_NE(S_OK, CopyToPc({L"many", L"notes.txt", L"DCIM"}, pc));
    prompts.onUpdate = nullptr;
    if (pull.joinable())
        pull.join();
    ASSERT_TRUE(pulled);
    ASSERT_EQ(1u, prompts.messages.size());
    const std::wstring& m = prompts.messages[0];
    // The file under way when the link went has the link's reason; none after it.
    EXPECT_TRUE(Has(m, L"many\\f05.bin: it was not tried, as the device is no longer connected.")) << Narrow(m);
    EXPECT_TRUE(Has(m, L"notes.txt: it was not tried, as the device is no longer connected.")) << Narrow(m);
    EXPECT_TRUE(Has(m, L"DCIM\\one.txt: it was not tried, as the device is no longer connected.")) << Narrow(m);
    const size_t cut = m.find(L": the device is no longer connected.");
    if (cut != std::wstring::npos) {
        EXPECT_EQ(std::wstring::npos, m.find(L": the device is no longer connected.", cut + 1)) << Narrow(m);
    }
    EXPECT_FALSE(PathExists(pc + L"\\many\\f05.bin"));
}

TEST_F(DeviceShellPrompts, AFolderMadeBeforeTheLinkEndedIsNotToldAsLeftEmpty)
{
    // The device is pulled while the first file of up\a, which the copy has made, is under
    // way: what was not copied is named as not tried, not the folder as left empty.
    const std::wstring up = local + L"\\up";
    CreateDirectoryW(up.c_str(), nullptr);
    MakeNumberedFiles(up + L"\\a", L"f%02d.bin", 3, 20000);
    ResponseDelay(300);
    std::thread pull;
    std::atomic<bool> pulled{false};
    prompts.onUpdate = [&](const ProgressUpdate& u) {
        if (!pulled && u.item == L"up\\a\\f00.bin") {
            pulled = true;
            pull = std::thread([&] { sim->RemoveDevice(device); });
        }
        return false;
    };
    EXPECT_NE(S_OK, CopyIn({L"up"}));
    prompts.onUpdate = nullptr;
    if (pull.joinable())
        pull.join();
    ASSERT_TRUE(pulled);
    EXPECT_EQ(L"a;", NameList(card + L"\\up"));
    ASSERT_EQ(1u, prompts.messages.size());
    const std::wstring& m = prompts.messages[0];
    EXPECT_TRUE(Has(m, L"up\\a\\f02.bin: it was not tried, as the device is no longer connected.")) << Narrow(m);
    EXPECT_FALSE(Has(m, L"nothing in it could be copied")) << Narrow(m);
}

TEST_F(DeviceShellPrompts, APathTypedWhileTheDeviceIsGoneSaysSoOverTheWindowGiven)
{
    std::thread([&] { sim->RemoveDevice(device); }).join();
    ASSERT_TRUE(PumpUntil([&] { return notify.closed > 0; }, kHangMs)) << "the removal was never told";
    Ref<IDeviceFolderConnection> connection;
    ASSERT_EQ(S_OK, rootFolder->QueryInterface(IID_IDeviceFolderConnection, connection.out()));
    // As the link ended, and once its owner has let it go, as the file manager does.
    for (const char* when : {"link ended", "disconnected"}) {
        if (std::string(when) == "disconnected")
            connection->Disconnect(owner, 0);
        for (HWND window : {owner, static_cast<HWND>(nullptr)}) {
            const std::string label = std::string(when) + (window ? ", with a window" : ", without a window");
            prompts.messages.clear();
            prompts.owners.clear();
            wchar_t typed[] = L"/SDCard";
            PIDLIST_RELATIVE list = nullptr;
            EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED),
                      rootFolder->ParseDisplayName(window, nullptr, typed, nullptr, &list, nullptr))
                << label;
            EXPECT_EQ(nullptr, list) << label;
            CoTaskMemFree(list);
            if (!window) {
                EXPECT_TRUE(prompts.messages.empty()) << label;
                continue;
            }
            ASSERT_EQ(1u, prompts.messages.size()) << label;
            EXPECT_EQ(owner, prompts.owners[0]) << label;
            EXPECT_TRUE(Has(prompts.messages[0], L"/SDCard") && Has(prompts.messages[0], L"not connected"))
                << label << ": " << Narrow(prompts.messages[0]);
        }
    }
    // A long path is shortened in its middle, as every name in the folder's boxes is.
    std::wstring longTyped = L"/SDCard/" + std::wstring(240, L'x');
    prompts.messages.clear();
    PIDLIST_RELATIVE list = nullptr;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED),
              rootFolder->ParseDisplayName(owner, nullptr, &longTyped[0], nullptr, &list, nullptr));
    CoTaskMemFree(list);
    ASSERT_EQ(1u, prompts.messages.size());
    const std::wstring& m = prompts.messages[0];
    EXPECT_FALSE(Has(m, longTyped.c_str())) << Narrow(m);
    EXPECT_TRUE(Has(m, L"/SDCard/xx") && Has(m, L"...") && Has(m, L"not connected")) << Narrow(m);
}

TEST_F(DeviceShellPrompts, ARenameTheDeviceRefusesSaysWhyOverTheWindowGiven)
{
    struct Case
    {
        const wchar_t* name;
        const wchar_t* why;  // part of the message; null: taken without one
    } cases[] = {
        {L"b.bin", L"already holds an item named \"b.bin\""},
        {L"a/b.txt", L"cannot hold any of these characters:\r\n\\ / :"},
        {L"..\\x.txt", L"cannot hold any of these characters"},
        {L"..", L"cannot be \".\" or \"..\""},
        {L"CON.txt", L"keeps that name for a device"},
        {L"end.", L"cannot end with a period or a space"},
        {L"notes.txt", nullptr},
    };
    PITEMID_CHILD notes = Item(cardFolder.p, L"notes.txt");
    ASSERT_NE(nullptr, notes);
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        prompts.messages.clear();
        prompts.owners.clear();
        const HRESULT hr = cardFolder->SetNameOf(owner, notes, c.name, SHGDN_NORMAL, nullptr);
        EXPECT_EQ(L"DCIM;b.bin;notes.txt;", NameList(card));
        if (!c.why) {
            EXPECT_EQ(S_OK, hr) << "the same name again";
            EXPECT_TRUE(prompts.messages.empty());
            continue;
        }
        EXPECT_TRUE(FAILED(hr));
        ASSERT_EQ(1u, prompts.messages.size());
        EXPECT_EQ(owner, prompts.owners[0]);
        EXPECT_TRUE(Has(prompts.messages[0], L"Cannot rename \"notes.txt\".")) << Narrow(prompts.messages[0]);
        EXPECT_TRUE(Has(prompts.messages[0], c.why)) << Narrow(prompts.messages[0]);
    }
    // Without a window nothing is shown.
    prompts.messages.clear();
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), cardFolder->SetNameOf(nullptr, notes, L"b.bin", SHGDN_NORMAL, nullptr));
    EXPECT_TRUE(prompts.messages.empty());
    // Refusals of the device itself, and of the card.
    WriteProtect();
    EXPECT_EQ(E_ACCESSDENIED, cardFolder->SetNameOf(owner, notes, L"renamed.txt", SHGDN_NORMAL, nullptr));
    CoTaskMemFree(notes);
    PITEMID_CHILD sd = Item(rootFolder.p, L"SDCard");
    ASSERT_NE(nullptr, sd);
    EXPECT_EQ(E_ACCESSDENIED, rootFolder->SetNameOf(owner, sd, L"Card", SHGDN_NORMAL, nullptr));
    CoTaskMemFree(sd);
    ASSERT_EQ(2u, prompts.messages.size());
    EXPECT_TRUE(Has(prompts.messages[0], L"write-protected")) << Narrow(prompts.messages[0]);
    EXPECT_TRUE(Has(prompts.messages[1], L"The card itself cannot be renamed.")) << Narrow(prompts.messages[1]);
}

// Answers a message sent from another thread within the time, as a live window does.
bool Answers(HWND window, UINT ms)
{
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, ms, &result) != 0 &&
           !IsHungAppWindow(window);
}

// Asks a window from another thread, every so often, whether it answers while a copy runs.
class OwnerWatch
{
public:
    OwnerWatch(HWND window, DWORD firstMs, DWORD everyMs)
        : m_thread([this, window, firstMs, everyMs] {
              Sleep(firstMs);
              while (m_running) {
                  const bool answers = Answers(window, 500);
                  // A question still open when the copy ends meets the wait for this thread.
                  if (m_running) {
                      ++asked;
                      answered += answers ? 1 : 0;
                  }
                  Sleep(everyMs);
              }
          })
    {
    }
    ~OwnerWatch() { Stop(); }
    void Stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::atomic<int> asked{0}, answered{0};

private:
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

TEST_F(DeviceShellPrompts, ACopyShowsItsProgressWhileTheWindowKeepsAnswering)
{
    WriteFileBytes(local + L"\\big.bin", std::string(240000, 'x'));
    WriteFileBytes(card + L"\\down.bin", std::string(240000, 'y'));
    SlowLink(120000);
    for (bool toDevice : {true, false}) {
        prompts.updates.clear();
        OwnerWatch watch(owner, 400, 200);
        const std::wstring pc = local + (toDevice ? L"" : L"\\pc");
        CreateDirectoryW(pc.c_str(), nullptr);
        EXPECT_EQ(S_OK, toDevice ? CopyIn({L"big.bin"}) : CopyToPc({L"down.bin"}, pc));
        watch.Stop();
        const char* way = toDevice ? "to the device" : "to the PC";
        const std::wstring name = toDevice ? L"big.bin" : L"down.bin";
        EXPECT_GT(watch.asked, 2) << way << ": the copy was too quick to watch";
        EXPECT_EQ(watch.asked, watch.answered) << way << ": the owner stopped answering";
        ASSERT_FALSE(prompts.updates.empty()) << way;
        ULONGLONG before = 0;
        bool between = false;
        for (const ProgressUpdate& u : prompts.updates) {
            if (u.total == 0 && u.item.empty())
                continue;  // still looking at what to copy
            EXPECT_EQ(240000u, u.total) << way;
            EXPECT_GE(u.done, before) << way;
            EXPECT_FALSE(u.ownerEnabled) << way << ": the owner takes no input meanwhile";
            between = between || (u.done > 0 && u.done < u.total && u.item == name);
            before = u.done;
        }
        EXPECT_TRUE(between) << way << ": the bytes were counted during the file";
        EXPECT_TRUE(IsWindowEnabled(owner)) << way;
        EXPECT_EQ(std::string(240000, toDevice ? 'x' : 'y'), ReadFileBytes((toDevice ? card : pc) + L"\\" + name));
    }
}

TEST_F(DeviceShellPrompts, CancelStopsAfterTheCurrentFileAndRemovesItsCopy)
{
    WriteFileBytes(local + L"\\a.txt", "first");
    WriteFileBytes(local + L"\\big.bin", std::string(200000, 'x'));
    WriteFileBytes(local + L"\\c.txt", "third");
    WriteFileBytes(card + L"\\a.txt", "first");
    WriteFileBytes(card + L"\\big.bin", std::string(200000, 'y'));
    WriteFileBytes(card + L"\\c.txt", "third");
    const std::wstring pc = local + L"\\pc";
    CreateDirectoryW(pc.c_str(), nullptr);
    SlowLink(100000);
    prompts.onUpdate = [](const ProgressUpdate& u) { return u.item == L"big.bin"; };
    for (bool toDevice : {true, false}) {
        HRESULT hr;
        std::wstring folder;
        if (toDevice) {
            // Into a fresh device folder, so that all three are new there.
            CreateDirectoryW((card + L"\\fresh").c_str(), nullptr);
            PITEMID_CHILD fresh = Item(cardFolder.p, L"fresh");
            ASSERT_NE(nullptr, fresh);
            Ref<IShellFolder> sub;
            ASSERT_EQ(S_OK, cardFolder->BindToObject(fresh, nullptr, IID_IShellFolder, sub.out()));
            CoTaskMemFree(fresh);
            Ref<IDeviceFolder> deviceFolder;
            ASSERT_EQ(S_OK, sub->QueryInterface(IID_IDeviceFolder, deviceFolder.out()));
            Ref<IDataObject> data;
            data.p = LocalData(local, {L"a.txt", L"big.bin", L"c.txt"});
            hr = deviceFolder->CopyIn(data.p, 0, owner);
            folder = card + L"\\fresh";
        } else {
            hr = CopyToPc({L"a.txt", L"big.bin", L"c.txt"}, pc);
            folder = pc;
        }
        const char* way = toDevice ? "to the device" : "to the PC";
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_CANCELLED), hr) << way;
        EXPECT_EQ(L"a.txt;", NameList(folder)) << way << ": the one before stays, the current one goes";
        EXPECT_TRUE(prompts.messages.empty()) << way;
    }
    // The connection is still good.
    EXPECT_NE(L"<failed>", Listing(cardFolder.p));
}

// A window that lets go of the folder's connection when its message comes, as the file
// manager does when its window is closed: from the loop of the job that runs.
class LetGoWindow
{
public:
    explicit LetGoWindow(IShellFolder* root) : m_root(root)
    {
        m_hwnd = TestWindow(L"ShellLetGo", Proc, this, 0);
    }
    ~LetGoWindow() { DestroyWindow(m_hwnd); }
    void Post() { PostMessageW(m_hwnd, WM_APP, 0, 0); }
    DWORD at = 0;  // when Disconnect returned; 0 before
    std::function<void()> before;  // run just before Disconnect, when given

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        LetGoWindow* self = reinterpret_cast<LetGoWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message != WM_APP || !self)
            return DefWindowProcW(window, message, wParam, lParam);
        if (self->before)
            self->before();
        Ref<IDeviceFolderConnection> connection;
        if (SUCCEEDED(self->m_root->QueryInterface(IID_IDeviceFolderConnection, connection.out())))
            connection->Disconnect(window, 0);
        self->at = GetTickCount();
        return 0;
    }
    IShellFolder* m_root;
    HWND m_hwnd = nullptr;
};

TEST_F(DeviceShellPrompts, AConnectionLetGoOfDuringAJobEndsItAtOnceAndShowsNothing)
{
    std::wstring tree, pc;
    PlantLongJobs(&tree, &pc);
    const size_t FILES = kLongJobFiles;
    prompts.deleteAnswer = true;
    enum Kind { UPLOAD, DOWNLOAD, DELETE_TREE };
    for (Kind kind : {UPLOAD, DOWNLOAD, DELETE_TREE}) {
        const char* name = kind == UPLOAD ? "upload" : kind == DOWNLOAD ? "download" : "delete";
        SCOPED_TRACE(name);
        SlowForJob(kind == DELETE_TREE);
        const std::wstring cardBefore = NameList(card);
        prompts.messages.clear();
        prompts.replaceQuestions.clear();
        prompts.updates.clear();
        LetGoWindow letGo(rootFolder.p);
        size_t updatesAtLetGo = 0;
        // Let go once the bytes of the file (or the first deleted file) are under way.
        prompts.onUpdate = [&](const ProgressUpdate& u) {
            const bool underWay = kind == DELETE_TREE ? CountEntries(tree) < FILES : u.done > 0 && u.done < u.total;
            if (underWay && !updatesAtLetGo) {
                updatesAtLetGo = prompts.updates.size();
                letGo.Post();
            }
            return false;
        };
        HRESULT hr;
        if (kind == UPLOAD)
            hr = CopyIn({L"big.bin"});
        else if (kind == DOWNLOAD)
            hr = CopyToPc({L"down.bin"}, pc);
        else
            hr = Verb({L"tree"}, "delete");
        const DWORD returned = GetTickCount();
        prompts.onUpdate = nullptr;
        ASSERT_NE(0u, letGo.at) << "the job ended before the connection was let go of";
        EXPECT_LT(returned - letGo.at, 10000u) << "the job ran on";
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_CANCELLED), hr);
        EXPECT_TRUE(prompts.messages.empty()) << Narrow(prompts.messages.empty() ? L"" : prompts.messages[0]);
        EXPECT_TRUE(prompts.replaceQuestions.empty());
        EXPECT_EQ(updatesAtLetGo, prompts.updates.size()) << "the progress went on showing";
        // The link closed with the job, and nothing is left of the file on either side: the
        // device drops an upload it did not get whole.
        EXPECT_TRUE(PumpUntil([&] { return ChannelsOpen() == 0; }, kHangMs)) << "the link stayed open";
        if (kind == DELETE_TREE) {
            const size_t left = CountEntries(tree);
            EXPECT_GT(left, 0u);
            EXPECT_LT(left, FILES);
        } else {
            EXPECT_TRUE(PumpUntil([&] { return NameList(card) == cardBefore; }, kHangMs)) << Narrow(NameList(card));
            EXPECT_EQ(L"", NameList(pc));
        }
        // A new connection works as before.
        ASSERT_NO_FATAL_FAILURE(ConnectAgain());
    }
}

TEST_F(DeviceShellPrompts, ALinkEndToldBeforeTheClientSeesItEndsTheJobWithWhatWasNotDone)
{
    // The device's close of the link reaches the folder's window while the client still
    // takes the link for up (every run: the device stays, only its notice comes), and the
    // owner lets go of the connection from a message the job's loop runs, in answer to the
    // ConnectionClosed it was told, as the file manager does: that is no closed window.
    std::wstring tree, pc;
    PlantLongJobs(&tree, &pc);
    const size_t FILES = kLongJobFiles;
    prompts.deleteAnswer = true;
    struct Case
    {
        const char* what;
        const wchar_t* named;  // in the closing message, with the link's end as its reason
        const wchar_t* why;
        std::function<HRESULT()> run;
        std::function<bool(const ProgressUpdate&)> underWay;
    } cases[] = {
        {"upload", L"big.bin: ", L"no longer connected", [&] { return CopyIn({L"big.bin"}); },
         [](const ProgressUpdate& u) { return u.done > 0 && u.done < u.total; }},
        {"download", L"down.bin: ", L"no longer connected", [&] { return CopyToPc({L"down.bin"}, pc); },
         [](const ProgressUpdate& u) { return u.done > 0 && u.done < u.total; }},
        {"delete", L"tree\\f", L"the link to the device was lost", [&] { return Verb({L"tree"}, "delete"); },
         [&](const ProgressUpdate&) { return CountEntries(tree) < FILES; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SlowForJob(std::string(c.what) == "delete");
        prompts.messages.clear();
        const int closedBefore = notify.closed;
        LetGoWindow letGo(rootFolder.p);
        int toldAtLetGo = -1;
        ULONG channelsAtLetGo = 0;
        letGo.before = [&] {
            toldAtLetGo = notify.closed - closedBefore;
            channelsAtLetGo = ChannelsOpen();
        };
        bool posted = false;
        prompts.onUpdate = [&](const ProgressUpdate& u) {
            if (!posted && c.underWay(u)) {
                posted = true;
                // The notice first, then the owner's answer to it, in the order they are run.
                EXPECT_LT(0, PostDeviceShellLinkClosed());
                letGo.Post();
            }
            return false;
        };
        const HRESULT hr = c.run();
        prompts.onUpdate = nullptr;
        ASSERT_NE(0u, letGo.at) << "the job ended before the connection was let go of";
        EXPECT_EQ(1, toldAtLetGo) << "the let-go answered the folder's ConnectionClosed";
        EXPECT_NE(0u, channelsAtLetGo) << "the device still held the link when it was let go of";
        EXPECT_TRUE(FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_CANCELLED)) << std::hex << hr;
        ASSERT_EQ(1u, prompts.messages.size()) << "what the link left undone is told";
        const std::wstring& m = prompts.messages[0];
        EXPECT_TRUE(Has(m, c.named) && m.find(c.why, m.find(c.named)) != std::wstring::npos) << Narrow(m);
        EXPECT_TRUE(PumpUntil([&] { return ChannelsOpen() == 0; }, kHangMs)) << "the link stayed open";
        ASSERT_NO_FATAL_FAILURE(ConnectAgain());
    }
}

TEST_F(DeviceShellPrompts, AQuestionAnsweredAfterItsOwnerLetTheFolderGoDoesNothingMore)
{
    // The owner lets go of the connection while a question is up (its window closed), and
    // the question then comes back as a Yes: nothing is deleted or replaced, and nothing is
    // told, least of all that the device is no longer connected.
    WriteFileBytes(card + L"\\DCIM\\notes.txt", "dcim notes");
    Ref<IShellFolder> dcim;
    dcim.p = Sub(L"DCIM");
    ASSERT_NE(nullptr, dcim.p);
    ASSERT_EQ(S_OK, Verb({L"notes.txt"}, "copy", CMIC_MASK_FLAG_NO_UI));
    const auto letGo = [&] {
        Ref<IDeviceFolderConnection> connection;
        if (SUCCEEDED(rootFolder->QueryInterface(IID_IDeviceFolderConnection, connection.out())))
            connection->Disconnect(owner, 0);
    };
    struct Case
    {
        const char* what;
        std::function<HRESULT()> ask;
    } cases[] = {
        {"delete question", [&] { return Verb({L"notes.txt"}, "delete"); }},
        {"question of an item in the way", [&] { return Paste(dcim.p); }},
    };
    prompts.deleteAnswer = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.messages.clear();
        prompts.replaceAnswers = {REPLACE_ITEM};
        prompts.whileAsked = letGo;
        const HRESULT hr = c.ask();
        prompts.whileAsked = nullptr;
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_CANCELLED), hr) << std::hex << hr;
        EXPECT_TRUE(prompts.messages.empty()) << Narrow(prompts.messages.empty() ? L"" : prompts.messages[0]);
        EXPECT_EQ("some notes", ReadFileBytes(card + L"\\notes.txt"));
        EXPECT_EQ("dcim notes", ReadFileBytes(card + L"\\DCIM\\notes.txt"));
        EXPECT_EQ(L"notes.txt;one.txt;", NameList(card + L"\\DCIM")) << "no temporary is left";
        dcim.p->Release();
        dcim.p = nullptr;
        ASSERT_NO_FATAL_FAILURE(ConnectAgain());
        dcim.p = Sub(L"DCIM");
        ASSERT_NE(nullptr, dcim.p);
    }
    OleSetClipboard(nullptr);
}

TEST_F(DeviceShellPrompts, ASecondCopyWhileOneRunsIsRefusedWithAMessage)
{
    WriteFileBytes(local + L"\\big.bin", std::string(200000, 'x'));
    WriteFileBytes(local + L"\\second.txt", "second");
    SlowLink(100000);
    HRESULT second = S_OK, secondDelete = S_OK;
    bool tried = false;
    prompts.deleteAnswer = true;
    prompts.onUpdate = [&](const ProgressUpdate&) {
        if (!tried) {
            tried = true;
            second = CopyIn({L"second.txt"});
            secondDelete = Verb({L"notes.txt"}, "delete");
        }
        return false;
    };
    EXPECT_EQ(S_OK, CopyIn({L"big.bin"}));
    ASSERT_TRUE(tried);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BUSY), second);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BUSY), secondDelete);
    ASSERT_EQ(2u, prompts.messages.size());
    EXPECT_TRUE(Has(prompts.messages[0], L"still running")) << Narrow(prompts.messages[0]);
    EXPECT_EQ(std::string(200000, 'x'), ReadFileBytes(card + L"\\big.bin"));
    EXPECT_FALSE(PathExists(card + L"\\second.txt"));
    EXPECT_TRUE(PathExists(card + L"\\notes.txt"));
    // Refused, not mixed into the first: the connection still answers.
    EXPECT_EQ(L"DCIM;b.bin;big.bin;notes.txt;", Listing(cardFolder.p));
    EXPECT_EQ(S_OK, CopyIn({L"second.txt"}));
    EXPECT_EQ("second", ReadFileBytes(card + L"\\second.txt"));
}

// A folder at the root of the temporary folder's drive, so that names near the longest a
// folder holds still fit in a path of the PC below it.
std::wstring NearTheRoot(const wchar_t* tag)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t name[32];
    wsprintfW(name, L"%s%lx", tag, GetCurrentProcessId());
    const std::wstring folder = std::wstring(temp, 3) + name;
    RemoveTree(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// Makes every level of a path that may pass MAX_PATH.
bool MakeDeepFolder(const std::wstring& path)
{
    for (size_t at = path.find(L'\\', 3); ; at = path.find(L'\\', at + 1)) {
        const std::wstring level = L"\\\\?\\" + path.substr(0, at);
        if (!CreateDirectoryW(level.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        if (at == std::wstring::npos)
            return true;
    }
}

TEST_F(DeviceShellPrompts, NamesAndPathsThatFitAreNeverRefusedForTheirTemporarySake)
{
    const std::wstring pcFolder = NearTheRoot(L"vl");
    const std::wstring back = pcFolder + L"\\back";
    CreateDirectoryW(back.c_str(), nullptr);
    // A name whose temporary fits beside it, and names too long for that: the longest has
    // just room in the path of the PC's folder.
    std::vector<std::wstring> names;
    for (size_t length : std::vector<size_t>{200, 242, MAX_PATH - 2 - back.size()}) {
        names.push_back(std::wstring(length - 4, static_cast<wchar_t>(L'a' + names.size())) + L".bin");
        WriteFileBytes(pcFolder + L"\\" + names.back(), std::string(60000, static_cast<char>('a' + names.size())));
    }
    ASSERT_LT(back.size() + 1 + names.back().size(), static_cast<size_t>(MAX_PATH));
    SlowLink(300000);
    // The temporaries seen beside the targets while the copies run.
    std::set<std::wstring> temporaries;
    prompts.onUpdate = [&](const ProgressUpdate&) {
        for (const std::wstring& folder : {card, back}) {
            WIN32_FIND_DATAW found;
            HANDLE search = FindFirstFileW((L"\\\\?\\" + folder + L"\\*").c_str(), &found);
            if (search == INVALID_HANDLE_VALUE)
                continue;
            do {
                const std::wstring name = found.cFileName;
                if (name.find(L".vmo-") != std::wstring::npos || name.compare(0, 4, L"~vmo") == 0)
                    temporaries.insert(name);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        return false;
    };
    Ref<IDataObject> data;
    data.p = LocalData(pcFolder, names);
    ASSERT_NE(nullptr, data.p);
    Ref<IDeviceFolder> deviceFolder;
    ASSERT_EQ(S_OK, cardFolder->QueryInterface(IID_IDeviceFolder, deviceFolder.out()));
    EXPECT_EQ(S_OK, deviceFolder->CopyIn(data.p, 0, owner)) << "to the device";
    std::vector<const wchar_t*> items;
    for (const std::wstring& name : names) {
        EXPECT_TRUE(ReadFileBytes(pcFolder + L"\\" + name) == ReadFileBytes(L"\\\\?\\" + card + L"\\" + name))
            << name.size() << " characters, to the device";
        items.push_back(name.c_str());
    }
    EXPECT_EQ(S_OK, CopyToPc(items, back)) << "to the PC";
    for (const std::wstring& name : names)
        EXPECT_TRUE(ReadFileBytes(pcFolder + L"\\" + name) == ReadFileBytes(back + L"\\" + name))
            << name.size() << " characters, to the PC";
    // Where the long temporary does not fit, the short one carries the process.
    wchar_t process[32];
    wsprintfW(process, L"~vmo%lx-", GetCurrentProcessId());
    bool shortOnes = false;
    for (const std::wstring& name : temporaries)
        shortOnes = shortOnes || name.compare(0, lstrlenW(process), process) == 0;
    EXPECT_TRUE(shortOnes) << temporaries.size() << " temporaries seen";
    prompts.onUpdate = nullptr;

    // Files in folders whose paths leave room for nothing longer than their names.
    for (size_t path : {255u, 259u}) {
        std::wstring deep = local;
        while (deep.size() + 12 < path - 6)
            deep += L"\\dddddddddd";
        deep += L"\\" + std::wstring(path - 6 - deep.size() - 1, L'e');
        ASSERT_TRUE(MakeDeepFolder(deep)) << path;
        EXPECT_EQ(S_OK, CopyToPc({L"b.bin"}, deep)) << path << " characters";
        EXPECT_TRUE(std::string(70000, 'b') == ReadFileBytes(deep + L"\\b.bin")) << path << " characters";
    }
    EXPECT_TRUE(prompts.messages.empty()) << Narrow(prompts.messages.empty() ? L"" : prompts.messages[0]);
    for (const std::wstring& name : names)
        DeleteFileW((L"\\\\?\\" + card + L"\\" + name).c_str());
    RemoveTree(pcFolder);
}

TEST_F(DeviceShellPrompts, EveryRefusalOfTheDeviceIsNamedInWords)
{
    WriteFileBytes(local + L"\\in.txt", "in");
    struct Case
    {
        ULONG status, details;
        const wchar_t* reason;
    } cases[] = {
        {400, 3, L"the device does not accept its name"},
        {500, 12, L"the device could not read or write"},
        {501, 1, L"the device refused it without saying why"},
    };
    for (const Case& c : cases) {
        prompts.messages.clear();
        ASSERT_TRUE(sim->SetStatusFault(device, "PUT", c.status, c.details));
        EXPECT_NE(S_OK, CopyIn({L"in.txt"}));
        ASSERT_EQ(1u, prompts.messages.size()) << c.status;
        EXPECT_TRUE(Has(prompts.messages[0], (std::wstring(L"in.txt: ") + c.reason).c_str()))
            << c.status << ": " << Narrow(prompts.messages[0]);
    }
    sim->SetStatusFault(device, "PUT", 0, 0);
    EXPECT_EQ(L"DCIM;b.bin;notes.txt;", NameList(card)) << "no temporary is left";
}

TEST_F(DeviceShellPrompts, AReplaceTheDeviceRefusesKeepsTheFileInTheWay)
{
    const ULONG kDelay = 400;
    Ref<IShellFolder> dcim;
    dcim.p = Sub(L"DCIM");
    ASSERT_NE(nullptr, dcim.p);
    enum Refusal
    {
        EVERY_RENAME,  // the device refuses every MOVE
        LATE_RENAME,   // only the one after the file in the way has gone from its name
        READ_ONLY      // the file in the way is read-only: the device will not delete it
    };
    struct Case
    {
        const char* how;  // "copy in", or the verb whose paste replaces the file
        Refusal refusal;
    } cases[] = {{"copy in", EVERY_RENAME}, {"copy", EVERY_RENAME}, {"cut", EVERY_RENAME},
                 {"copy in", LATE_RENAME},  {"copy", LATE_RENAME},  {"cut", LATE_RENAME},
                 {"copy in", READ_ONLY},    {"copy", READ_ONLY},    {"cut", READ_ONLY}};
    const char* const refusals[] = {"every rename refused", "refused once the old file was out of the way",
                                    "the old file read-only"};
    for (const Case& c : cases) {
        const std::string label = std::string(c.how) + ", " + refusals[c.refusal];
        WriteFileBytes(card + L"\\p.txt", "card p");
        WriteFileBytes(card + L"\\DCIM\\p.txt", "dcim p");
        WriteFileBytes(local + L"\\p.txt", "pc p");
        if (c.refusal == READ_ONLY)
            SetFileAttributesW((card + L"\\p.txt").c_str(), FILE_ATTRIBUTE_READONLY);
        const bool copyIn = std::string(c.how) == "copy in";
        if (!copyIn) {
            ASSERT_EQ(S_OK, Invoke(dcim.p, {L"p.txt"}, c.how, nullptr, owner, CMIC_MASK_FLAG_NO_UI)) << label;
        }
        prompts.messages.clear();
        prompts.replaceAnswers = {REPLACE_ITEM};
        ResponseDelay(c.refusal == LATE_RENAME ? kDelay : 0);
        if (c.refusal == EVERY_RENAME)
            sim->SetStatusFault(device, "MOVE", 500, 12);
        // Late: only the rename after the one that took the old file from its name is
        // refused; the device waits kDelay before each answer, so the fault is cleared
        // before the rename after that.
        std::unique_ptr<WhenGone> refuse;
        if (c.refusal == LATE_RENAME) {
            refuse.reset(new WhenGone(card + L"\\p.txt", [&] {
                sim->SetStatusFault(device, "MOVE", 500, 12);
                Sleep(kDelay * 3 / 2);
                sim->SetStatusFault(device, "MOVE", 0, 0);
            }));
        }
        const HRESULT hr = copyIn ? CopyIn({L"p.txt"}) : Paste(cardFolder.p);
        if (refuse) {
            EXPECT_TRUE(refuse->Stop()) << label << ": the file in the way never left its name";
        }
        sim->SetStatusFault(device, "MOVE", 0, 0);
        ResponseDelay(0);
        SetFileAttributesW((card + L"\\p.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_NE(S_OK, hr) << label;
        EXPECT_EQ("card p", ReadFileBytes(card + L"\\p.txt")) << label << ": the file in the way is kept";
        EXPECT_EQ("dcim p", ReadFileBytes(card + L"\\DCIM\\p.txt")) << label << ": the source is kept";
        EXPECT_EQ(L"DCIM;b.bin;notes.txt;p.txt;", NameList(card)) << label << ": no temporary is left";
        EXPECT_EQ(L"one.txt;p.txt;", NameList(card + L"\\DCIM")) << label;
        ASSERT_EQ(1u, prompts.messages.size()) << label;
        EXPECT_TRUE(Has(prompts.messages[0], c.refusal == READ_ONLY ? L"p.txt: access was denied"
                                                                    : L"p.txt: the device could not read or write"))
            << label << ": " << Narrow(prompts.messages[0]);
    }
}

TEST_F(DeviceShellPrompts, AReplaceThatCannotStepBackKeepsBothFilesAndNamesWhereTheOldOneIs)
{
    // Once the old file has left its name the device refuses every rename: the new file
    // cannot take that name and the old one cannot go back to it.
    const std::wstring deep = std::wstring(56, L'd');  // "/SDCard/" and it: 64 characters
    CreateDirectoryW((card + L"\\" + deep).c_str(), nullptr);
    Ref<IShellFolder> dcim, deepFolder;
    dcim.p = Sub(L"DCIM");
    deepFolder.p = Sub(deep.c_str());
    ASSERT_NE(nullptr, dcim.p);
    ASSERT_NE(nullptr, deepFolder.p);
    // A name whose device path has the full 265 characters: a temporary name of the usual
    // form beside it would be one the device never lists.
    const std::wstring longName = std::wstring(196, L'n') + L".txt";
    struct Case
    {
        const char* how;       // "copy in", or the verb whose paste replaces the file
        IShellFolder* from;    // the source's folder on the card, for a paste
        std::wstring source;   // its path
        IShellFolder* into;    // the folder that holds the file in the way
        std::wstring folder;   // its path
        std::wstring name;
    } cases[] = {{"copy in", nullptr, L"", cardFolder.p, card, L"p.txt"},
                 {"cut", dcim.p, card + L"\\DCIM", cardFolder.p, card, L"p.txt"},
                 {"copy", cardFolder.p, card, deepFolder.p, card + L"\\" + deep, longName},
                 {"cut", cardFolder.p, card, deepFolder.p, card + L"\\" + deep, longName}};
    for (const Case& c : cases) {
        const std::string label = std::string(c.how) + (c.name.size() > 10 ? ", a long name" : "");
        const std::wstring target = c.folder + L"\\" + c.name;
        WriteFileBytes(Long(target), "old");
        const bool copyIn = !c.from;
        if (copyIn) {
            WriteFileBytes(local + L"\\" + c.name, "new");
        } else {
            WriteFileBytes(Long(c.source + L"\\" + c.name), "new");
            ASSERT_EQ(S_OK, Invoke(c.from, {c.name.c_str()}, c.how, nullptr, owner, CMIC_MASK_FLAG_NO_UI)) << label;
        }
        prompts.messages.clear();
        prompts.replaceAnswers = {REPLACE_ITEM};
        ResponseDelay(100);
        HRESULT hr = S_OK;
        {
            WhenGone refuse(Long(target), [&] { sim->SetStatusFault(device, "MOVE", 500, 12); });
            hr = copyIn ? CopyIn({c.name}) : Paste(c.into);
            EXPECT_TRUE(refuse.Stop()) << label << ": the old file never left its name";
        }
        sim->SetStatusFault(device, "MOVE", 0, 0);
        ResponseDelay(0);
        EXPECT_NE(S_OK, hr) << label;
        // Both files are on the card, each under a name the device lists.
        std::wstring old, fresh;
        testsupport::ForEachEntry(Long(c.folder), [&](const WIN32_FIND_DATAW& e) {
            const std::wstring name = e.cFileName;
            const std::string bytes = ReadFileBytes(Long(c.folder + L"\\" + name));
            if (bytes == "old")
                old = name;
            else if (bytes == "new")
                fresh = name;
        });
        ASSERT_FALSE(old.empty()) << label << ": the old file is gone";
        ASSERT_FALSE(fresh.empty()) << label << ": the new file is gone";
        // Its device path: "/SDCard" and the folder below the card.
        const size_t folderChars = c.folder.size() - card.size() + 7;
        EXPECT_LE(folderChars + 1 + old.size(), kDevicePathMax) << label << ": " << Narrow(old);
        EXPECT_LE(folderChars + 1 + fresh.size(), kDevicePathMax) << label << ": " << Narrow(fresh);
        ASSERT_EQ(1u, prompts.messages.size()) << label;
        const std::wstring& m = prompts.messages[0];
        EXPECT_TRUE(Has(m, L"the device could not read or write its card")) << label << ": " << Narrow(m);
        EXPECT_TRUE(Has(m, (L"the old file is kept on the card as " + old).c_str())) << label << ": " << Narrow(m);
        EXPECT_TRUE(Has(m, (L"the new one as " + fresh).c_str())) << label << ": " << Narrow(m);
        // Clean for the next case.
        testsupport::ForEachEntry(Long(c.folder), [&](const WIN32_FIND_DATAW& e) {
            const std::wstring name = e.cFileName;
            if (name == old || name == fresh)
                DeleteFileW(Long(c.folder + L"\\" + name).c_str());
        });
        if (!copyIn)
            DeleteFileW(Long(c.source + L"\\" + c.name).c_str());
    }
}

// The files of a card folder, by name, with their bytes.
std::map<std::wstring, std::string> FilesIn(const std::wstring& folder)
{
    std::map<std::wstring, std::string> files;
    testsupport::ForEachEntry(Long(folder), [&](const WIN32_FIND_DATAW& e) {
        if (!(e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            files[e.cFileName] = ReadFileBytes(Long(folder + L"\\" + e.cFileName));
    });
    return files;
}

TEST_F(DeviceShellPrompts, AReplaceWithNoRoomForItsTemporariesIsRefusedBeforeAnythingMovesAndSaysWhy)
{
    // "/SDCard/" and a folder of 247 or 248 characters: its p.txt has a path of 261 or 262
    // characters, which fits, and the 9 or 8 the device has left beside it hold no
    // temporary name.
    WriteFileBytes(local + L"\\p.txt", "new");
    for (size_t length : {247u, 248u}) {
        const std::wstring deepName(length, L'd');
        const std::wstring deep = card + L"\\" + deepName;
        ASSERT_TRUE(CreateDirectoryW(Long(deep).c_str(), nullptr));
        Ref<IShellFolder> deepFolder, dcim;
        deepFolder.p = Sub(deepName.c_str());
        dcim.p = Sub(L"DCIM");
        ASSERT_NE(nullptr, deepFolder.p);
        ASSERT_NE(nullptr, dcim.p);
        for (const char* how : {"copy in", "copy", "cut"}) {
            const std::string label = std::string(how) + ", path of " + std::to_string(8 + length + 6);
            WriteFileBytes(Long(deep + L"\\p.txt"), "old");
            WriteFileBytes(card + L"\\DCIM\\p.txt", "new");
            const bool copyIn = std::string(how) == "copy in";
            if (!copyIn) {
                ASSERT_EQ(S_OK, Invoke(dcim.p, {L"p.txt"}, how, nullptr, owner, CMIC_MASK_FLAG_NO_UI)) << label;
            }
            prompts.messages.clear();
            prompts.replaceQuestions.clear();
            prompts.replaceAnswers = {REPLACE_ITEM};
            ResponseDelay(100);
            HRESULT hr = S_OK;
            bool moved = false;
            {
                // Were the old file moved aside, the device would take no rename after that.
                WhenGone refuse(Long(deep + L"\\p.txt"), [&] { sim->SetStatusFault(device, "MOVE", 500, 12); });
                hr = copyIn ? CopyInto(deepFolder.p, {L"p.txt"}, owner) : Paste(deepFolder.p);
                moved = refuse.Stop();
            }
            sim->SetStatusFault(device, "MOVE", 0, 0);
            ResponseDelay(0);
            EXPECT_NE(S_OK, hr) << label;
            EXPECT_FALSE(moved) << label << ": the old file left its name";
            const std::map<std::wstring, std::string> files = FilesIn(deep);
            for (const auto& f : files) {
                EXPECT_EQ(L"p.txt", f.first) << label << ": a file the device does not list, of " << f.second;
                if (f.first != L"p.txt")
                    DeleteFileW(Long(deep + L"\\" + f.first).c_str());
            }
            EXPECT_EQ("old", ReadFileBytes(Long(deep + L"\\p.txt"))) << label;
            EXPECT_EQ("new", ReadFileBytes(card + L"\\DCIM\\p.txt")) << label << ": the source is kept";
            EXPECT_TRUE(prompts.replaceQuestions.empty()) << label << ": asked about a replace it cannot do";
            ASSERT_EQ(1u, prompts.messages.size()) << label;
            // The path fits: what is missing is the room beside it, and the user is told
            // what to do about it.
            const std::wstring& m = prompts.messages[0];
            EXPECT_TRUE(Has(m, L"p.txt: replacing the file on the card needs room for a temporary name beside it"))
                << label << ": " << Narrow(m);
            EXPECT_TRUE(Has(m, L"delete or rename the file on the card first")) << label << ": " << Narrow(m);
            EXPECT_FALSE(Has(m, L"too long")) << label << ": " << Narrow(m);
        }
        OleSetClipboard(nullptr);

        // With no file in the way the same path is copied.
        DeleteFileW(Long(deep + L"\\p.txt").c_str());
        prompts.messages.clear();
        EXPECT_EQ(S_OK, CopyInto(deepFolder.p, {L"p.txt"}, owner)) << length;
        EXPECT_EQ("new", ReadFileBytes(Long(deep + L"\\p.txt"))) << length;
        EXPECT_TRUE(prompts.messages.empty()) << length;
    }
}

TEST_F(DeviceShellPrompts, AFileAReplaceCouldNotRemoveIsNamedWhereItIs)
{
    // The device refuses every DELETE, not for a read-only file: the replace steps back,
    // and the new file's temporary cannot be removed (a moved one goes back instead).
    Ref<IShellFolder> dcim;
    dcim.p = Sub(L"DCIM");
    ASSERT_NE(nullptr, dcim.p);
    struct Case
    {
        const char* how;
        bool left;  // the new file stays beside the old one
    } cases[] = {{"copy in", true}, {"copy", true}, {"cut", false}};
    for (const Case& c : cases) {
        WriteFileBytes(card + L"\\r2.txt", "old");
        WriteFileBytes(card + L"\\DCIM\\r2.txt", "new");
        WriteFileBytes(local + L"\\r2.txt", "new");
        const bool copyIn = std::string(c.how) == "copy in";
        if (!copyIn) {
            ASSERT_EQ(S_OK, Invoke(dcim.p, {L"r2.txt"}, c.how, nullptr, owner, CMIC_MASK_FLAG_NO_UI)) << c.how;
        }
        prompts.messages.clear();
        prompts.replaceAnswers = {REPLACE_ITEM};
        sim->SetStatusFault(device, "DELETE", 500, 12);
        const HRESULT hr = copyIn ? CopyIn({L"r2.txt"}) : Paste(cardFolder.p);
        sim->SetStatusFault(device, "DELETE", 0, 0);
        EXPECT_NE(S_OK, hr) << c.how;
        EXPECT_EQ("old", ReadFileBytes(card + L"\\r2.txt")) << c.how;
        EXPECT_EQ("new", ReadFileBytes(card + L"\\DCIM\\r2.txt")) << c.how << ": the source is kept";
        std::vector<std::wstring> left;
        for (const auto& f : FilesIn(card)) {
            if (f.first != L"r2.txt" && f.first != L"b.bin" && f.first != L"notes.txt") {
                left.push_back(f.first);
                EXPECT_EQ("new", f.second) << c.how << ": " << Narrow(f.first);
            }
        }
        EXPECT_EQ(c.left ? 1u : 0u, left.size()) << c.how;
        ASSERT_EQ(1u, prompts.messages.size()) << c.how;
        const std::wstring& m = prompts.messages[0];
        EXPECT_TRUE(Has(m, L"r2.txt: the device could not read or write its card")) << c.how << ": " << Narrow(m);
        for (const std::wstring& name : left) {
            EXPECT_TRUE(Has(m, (L"the new file is kept on the card as " + name).c_str())) << c.how << ": " << Narrow(m);
            DeleteFileW((card + L"\\" + name).c_str());
        }
        if (left.empty()) {
            EXPECT_FALSE(Has(m, L"kept")) << c.how << ": " << Narrow(m);
        }
    }
    OleSetClipboard(nullptr);
}

TEST_F(DeviceShellPrompts, AReplaceTheLinkCutOffSaysWhatMayBeSoAndNeverThatAFileIsWhereItIsNot)
{
    // The device is pulled while it holds the answer to a request of the replace of p.txt,
    // which it has carried out.
    enum Moment
    {
        MOVED_ASIDE,   // the old file has left its name
        NEW_IN_PLACE,  // the new file has taken it
        OLD_DELETED    // the old file has gone
    };
    const char* const moments[] = {"the old file moved aside", "the new file in its place", "the old file deleted"};
    struct Case
    {
        const char* how;
        Moment when;
    } cases[] = {{"copy in", MOVED_ASIDE},  {"cut", MOVED_ASIDE},  {"copy in", NEW_IN_PLACE},
                 {"cut", NEW_IN_PLACE},     {"copy in", OLD_DELETED}, {"cut", OLD_DELETED}};
    const std::wstring target = card + L"\\p.txt";
    // The card's files other than its own and p.txt.
    const auto others = [&] {
        std::set<std::wstring> names;
        testsupport::ForEachEntry(card, [&](const WIN32_FIND_DATAW& e) {
            const std::wstring name = e.cFileName;
            if (name != L"DCIM" && name != L"b.bin" && name != L"notes.txt" && name != L"p.txt")
                names.insert(name);
        });
        return names;
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.how) + ", " + moments[c.when];
        if (!device) {
            device = simtest::AttachTestDevice(sim, card);
            ASSERT_NE(0, device);
            ASSERT_EQ(S_OK, Connect(rootFolder.p, L"0x1234")) << label;
            cardFolder.p->Release();
            cardFolder.p = Card(rootFolder.p);
            ASSERT_NE(nullptr, cardFolder.p) << label;
        }
        WriteFileBytes(target, "old");
        WriteFileBytes(card + L"\\DCIM\\p.txt", "new");
        WriteFileBytes(local + L"\\p.txt", "new");
        const bool copyIn = std::string(c.how) == "copy in";
        if (!copyIn) {
            Ref<IShellFolder> dcim;
            dcim.p = Sub(L"DCIM");
            ASSERT_NE(nullptr, dcim.p);
            ASSERT_EQ(S_OK, Invoke(dcim.p, {L"p.txt"}, c.how, nullptr, owner, CMIC_MASK_FLAG_NO_UI)) << label;
        }
        prompts.messages.clear();
        prompts.replaceAnswers = {REPLACE_ITEM};
        ResponseDelay(300);
        // Seen by the watching thread alone until it has stopped.
        bool gone = false;
        std::set<std::wstring> seenNames;
        const auto seen = [&] {
            for (const std::wstring& name : others())
                seenNames.insert(name);
            const bool there = PathExists(target);
            gone = gone || !there;
            switch (c.when) {
            case MOVED_ASIDE: return !there;
            case NEW_IN_PLACE: return gone && there;
            default: return gone && there && others().empty();
            }
        };
        HRESULT hr = S_OK;
        {
            WhenGone pull(seen, [&] { sim->RemoveDevice(device); });
            hr = copyIn ? CopyIn({L"p.txt"}) : Paste(cardFolder.p);
            ASSERT_TRUE(pull.Stop()) << label << ": the moment never came";
        }
        device = 0;
        EXPECT_NE(S_OK, hr) << label;
        ASSERT_EQ(1u, prompts.messages.size()) << label;
        const std::wstring& m = prompts.messages[0];
        EXPECT_TRUE(Has(m, L"p.txt: the device is no longer connected")) << label << ": " << Narrow(m);
        // Every file left beside p.txt is named; one named that is not there is named as
        // one that may be.
        const std::set<std::wstring> left = others();
        for (const std::wstring& name : left)
            EXPECT_TRUE(Has(m, name.c_str())) << label << ": " << Narrow(name) << " is not named: " << Narrow(m);
        for (const std::wstring& name : seenNames) {
            const size_t at = m.find(name);
            if (left.count(name) || at == std::wstring::npos)
                continue;
            const size_t clause = m.find_last_of(L",;:", at);
            EXPECT_NE(std::wstring::npos, m.substr(clause, at - clause).find(L"may"))
                << label << ": " << Narrow(name) << " is gone: " << Narrow(m);
        }
        if (c.when == MOVED_ASIDE) {
            EXPECT_TRUE(Has(m, L"the old file may have left its name")) << label << ": " << Narrow(m);
        }
        if (c.when == OLD_DELETED) {
            EXPECT_TRUE(Has(m, L"the old file may have been deleted")) << label << ": " << Narrow(m);
        }
        for (const std::wstring& name : left)
            DeleteFileW((card + L"\\" + name).c_str());
    }
    ResponseDelay(0);
    OleSetClipboard(nullptr);
}

TEST_F(DeviceShellPrompts, PasteOnTheDeviceAsksAboutItemsInTheWayAndKeepsWhatWasNotMoved)
{
    Ref<IShellFolder> dcim;
    dcim.p = Sub(L"DCIM");
    ASSERT_NE(nullptr, dcim.p);
    WriteFileBytes(card + L"\\DCIM\\notes.txt", "dcim notes");
    WriteFileBytes(card + L"\\DCIM\\b.bin", "dcim b");

    // A copy: each file in the way is asked about, with "for all" as two are.
    ASSERT_EQ(S_OK, Verb({L"notes.txt", L"b.bin"}, "copy", CMIC_MASK_FLAG_NO_UI));
    prompts.replaceAnswers = {SKIP_ITEM, REPLACE_ITEM};
    EXPECT_EQ(S_OK, Paste(dcim.p));
    ASSERT_EQ(2u, prompts.replaceQuestions.size());
    EXPECT_TRUE(prompts.offered[0]);
    EXPECT_EQ("dcim notes", ReadFileBytes(card + L"\\DCIM\\notes.txt"));
    EXPECT_EQ(std::string(70000, 'b'), ReadFileBytes(card + L"\\DCIM\\b.bin"));
    EXPECT_EQ(L"DCIM;b.bin;notes.txt;", NameList(card));

    // Without UI nothing is replaced, and the result says so.
    prompts.replaceQuestions.clear();
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), Paste(dcim.p, CMIC_MASK_FLAG_NO_UI));
    EXPECT_TRUE(prompts.replaceQuestions.empty());
    EXPECT_EQ("dcim notes", ReadFileBytes(card + L"\\DCIM\\notes.txt"));

    // A cut: the skipped file stays where it was, still cut and on the clipboard, so that
    // a second paste can move it; the moved one leaves the clipboard.
    DeleteFileW((card + L"\\DCIM\\b.bin").c_str());
    ASSERT_EQ(S_OK, Verb({L"notes.txt", L"b.bin"}, "cut", CMIC_MASK_FLAG_NO_UI));
    prompts.replaceQuestions.clear();
    prompts.replaceAnswers = {SKIP_ITEM};
    EXPECT_EQ(S_OK, Paste(dcim.p));
    ASSERT_EQ(1u, prompts.replaceQuestions.size());
    EXPECT_TRUE(Has(prompts.replaceQuestions[0], L"the one you are moving")) << Narrow(prompts.replaceQuestions[0]);
    EXPECT_EQ(L"DCIM;notes.txt;", NameList(card));
    EXPECT_EQ(std::string(70000, 'b'), ReadFileBytes(card + L"\\DCIM\\b.bin"));
    EXPECT_TRUE(LooksCut(cardFolder.p, L"notes.txt"));
    prompts.replaceAnswers = {REPLACE_ITEM};
    EXPECT_EQ(S_OK, Paste(dcim.p));
    EXPECT_EQ(L"DCIM;", NameList(card));
    EXPECT_EQ("some notes", ReadFileBytes(card + L"\\DCIM\\notes.txt"));
    EXPECT_EQ(L"b.bin;notes.txt;one.txt;", NameList(card + L"\\DCIM")) << "no temporary is left";
    EXPECT_FALSE(IsClipboardFormatAvailable(RegisterClipboardFormatW(L"VMO Device Items")))
        << "everything was moved: the clipboard is empty";
    EXPECT_TRUE(prompts.messages.empty()) << Narrow(prompts.messages.empty() ? L"" : prompts.messages[0]);

    // Folders are copied with their trees and merged into one of their name; what a paste
    // cannot take is named in one message.
    CreateDirectoryW((card + L"\\to").c_str(), nullptr);
    CreateDirectoryW((card + L"\\to\\DCIM").c_str(), nullptr);
    WriteFileBytes(card + L"\\to\\DCIM\\kept.txt", "kept");
    WriteFileBytes(card + L"\\top.txt", "top");
    Ref<IShellFolder> to;
    to.p = Sub(L"to");
    ASSERT_NE(nullptr, to.p);
    ASSERT_EQ(S_OK, Verb({L"DCIM", L"top.txt"}, "copy", CMIC_MASK_FLAG_NO_UI));
    EXPECT_EQ(S_OK, Paste(to.p));
    EXPECT_EQ(L"b.bin;kept.txt;notes.txt;one.txt;", NameList(card + L"\\to\\DCIM"));
    EXPECT_EQ("first file", ReadFileBytes(card + L"\\to\\DCIM\\one.txt"));
    EXPECT_EQ("top", ReadFileBytes(card + L"\\to\\top.txt"));
    EXPECT_NE(S_OK, Paste(cardFolder.p)) << "copied into their own folder";
    ASSERT_EQ(1u, prompts.messages.size());
    EXPECT_TRUE(Has(prompts.messages[0], L"top.txt: it is already in this folder")) << Narrow(prompts.messages[0]);
    ASSERT_EQ(S_OK, Verb({L"to"}, "cut", CMIC_MASK_FLAG_NO_UI));
    EXPECT_NE(S_OK, Paste(to.p)) << "moved into itself";
    ASSERT_EQ(2u, prompts.messages.size());
    EXPECT_TRUE(Has(prompts.messages[1], L"to: the folder it would go to lies inside it")) << Narrow(prompts.messages[1]);
    EXPECT_TRUE(Has(prompts.messages[1], L"not moved")) << Narrow(prompts.messages[1]);
    EXPECT_TRUE(PathExists(card + L"\\to\\DCIM\\kept.txt"));

    // A cut folder merged into one of its name leaves no empty folder behind.
    CreateDirectoryW((card + L"\\from").c_str(), nullptr);
    CreateDirectoryW((card + L"\\from\\DCIM").c_str(), nullptr);
    WriteFileBytes(card + L"\\from\\DCIM\\new.txt", "new");
    Ref<IShellFolder> from;
    from.p = Sub(L"from");
    ASSERT_NE(nullptr, from.p);
    ASSERT_EQ(S_OK, Invoke(from.p, {L"DCIM"}, "cut", nullptr, owner, CMIC_MASK_FLAG_NO_UI));
    EXPECT_EQ(S_OK, Paste(to.p));
    EXPECT_EQ(L"", NameList(card + L"\\from"));
    EXPECT_EQ("new", ReadFileBytes(card + L"\\to\\DCIM\\new.txt"));
    EXPECT_EQ("kept", ReadFileBytes(card + L"\\to\\DCIM\\kept.txt"));
}

TEST_F(DeviceShellPrompts, PasteOnTheDeviceRunsAsAJobThatCanBeCancelled)
{
    const int kFiles = 30;
    CreateDirectoryW((card + L"\\many").c_str(), nullptr);
    CreateDirectoryW((card + L"\\dest").c_str(), nullptr);
    std::vector<std::wstring> names;
    for (int i = 0; i < kFiles; ++i) {
        wchar_t name[32];
        wsprintfW(name, L"f%02d.txt", i);
        names.push_back(name);
        WriteFileBytes(card + L"\\many\\" + name, "x");
    }
    std::vector<const wchar_t*> items;
    for (const std::wstring& name : names)
        items.push_back(name.c_str());
    Ref<IShellFolder> many, dest;
    many.p = Sub(L"many");
    dest.p = Sub(L"dest");
    ASSERT_TRUE(many.p && dest.p);
    ResponseDelay(40);

    struct Case
    {
        const char* verb;  // null: paste what the clipboard still holds
        bool cancel;
    } cases[] = {{"copy", true}, {"cut", true}, {nullptr, false}};
    for (const Case& c : cases) {
        const std::string label = std::string(c.verb ? c.verb : "paste again") + (c.cancel ? ", cancelled" : "");
        if (c.verb) {
            ASSERT_EQ(S_OK, Invoke(many.p, items, c.verb, nullptr, owner, CMIC_MASK_FLAG_NO_UI)) << label;
        }
        prompts.updates.clear();
        const int views = prompts.progressViews;
        int named = 0;
        prompts.onUpdate = [&](const ProgressUpdate& u) { return c.cancel && !u.item.empty() && ++named == 3; };
        OwnerWatch watch(owner, 0, 100);
        const HRESULT hr = Paste(dest.p);
        watch.Stop();
        EXPECT_EQ(c.cancel ? HRESULT_FROM_WIN32(ERROR_CANCELLED) : S_OK, hr) << label;
        EXPECT_EQ(views + 1, prompts.progressViews) << label;
        EXPECT_EQ(watch.asked, watch.answered) << label << ": the owner stopped answering";
        bool disabled = !prompts.updates.empty();
        for (const ProgressUpdate& u : prompts.updates)
            disabled = disabled && !u.ownerEnabled;
        EXPECT_TRUE(disabled) << label << ": the owner takes no input meanwhile";
        const size_t there = NameList(card + L"\\dest").size() / 8;
        const size_t left = NameList(card + L"\\many").size() / 8;
        if (c.cancel) {
            EXPECT_GT(there, 0u) << label;
            EXPECT_LT(there, static_cast<size_t>(kFiles)) << label << ": Cancel stopped the paste";
        }
        if (c.verb && std::string(c.verb) == "copy") {
            EXPECT_EQ(static_cast<size_t>(kFiles), left) << label;
            RemoveTree(card + L"\\dest");
            CreateDirectoryW((card + L"\\dest").c_str(), nullptr);
        } else {
            EXPECT_EQ(static_cast<size_t>(kFiles), there + left) << label;
        }
    }
    // The cut after the cancelled one moved what the first left, from the clipboard.
    EXPECT_EQ(L"", NameList(card + L"\\many"));
    EXPECT_FALSE(IsClipboardFormatAvailable(RegisterClipboardFormatW(L"VMO Device Items")));
    EXPECT_TRUE(prompts.messages.empty()) << Narrow(prompts.messages.empty() ? L"" : prompts.messages[0]);
}

// Text put on the clipboard by a window of another thread, as another program does. The
// clipboard's owner hears of it by a message sent to it, which this thread takes meanwhile.
void CopyTextElsewhere(const wchar_t* text)
{
    std::atomic<bool> done{false};
    std::thread other([text, &done] {
        HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        if (OpenClipboard(window)) {
            EmptyClipboard();
            const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
            HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
            if (memory) {
                memcpy(GlobalLock(memory), text, bytes);
                GlobalUnlock(memory);
                if (!SetClipboardData(CF_UNICODETEXT, memory))
                    GlobalFree(memory);
            }
            CloseClipboard();
        }
        DestroyWindow(window);
        done = true;
    });
    while (!done) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    other.join();
}

std::wstring ClipboardText()
{
    std::wstring text;
    if (!OpenClipboard(nullptr))
        return L"(the clipboard could not be opened)";
    if (HANDLE memory = GetClipboardData(CF_UNICODETEXT)) {
        text = static_cast<const wchar_t*>(GlobalLock(memory));
        GlobalUnlock(memory);
    }
    CloseClipboard();
    return text;
}

TEST_F(DeviceShellPrompts, AMovePasteLeavesWhatAnotherProgramCopiedMeanwhile)
{
    Ref<IShellFolder> dcim;
    dcim.p = Sub(L"DCIM");
    ASSERT_NE(nullptr, dcim.p);
    // Cases: text copied elsewhere while the move runs stays; otherwise the clipboard holds
    // what was not moved (here one file skipped, still cut), as before.
    struct Case
    {
        const char* what;
        bool copyElsewhere;
    } cases[] = {{"text copied meanwhile", true}, {"nothing copied meanwhile", false}};
    for (const Case& c : cases) {
        WriteFileBytes(card + L"\\m1.txt", "first");
        WriteFileBytes(card + L"\\m2.txt", "second");
        WriteFileBytes(card + L"\\DCIM\\m2.txt", "in the way");
        ASSERT_EQ(S_OK, Verb({L"m1.txt", L"m2.txt"}, "cut", CMIC_MASK_FLAG_NO_UI)) << c.what;
        ResponseDelay(100);
        bool copied = false;
        prompts.onUpdate = [&](const ProgressUpdate&) {
            if (c.copyElsewhere && !copied) {
                copied = true;
                CopyTextElsewhere(L"typed elsewhere");
            }
            return false;
        };
        prompts.replaceAnswers = {SKIP_ITEM};
        EXPECT_EQ(S_OK, Paste(dcim.p)) << c.what;
        prompts.onUpdate = nullptr;
        ResponseDelay(0);
        EXPECT_EQ(c.copyElsewhere, copied) << c.what;
        EXPECT_EQ("first", ReadFileBytes(card + L"\\DCIM\\m1.txt")) << c.what << ": the move was not done";
        EXPECT_EQ("second", ReadFileBytes(card + L"\\m2.txt")) << c.what << ": the skipped file stays";
        const bool deviceItems = IsClipboardFormatAvailable(RegisterClipboardFormatW(L"VMO Device Items")) != FALSE;
        if (c.copyElsewhere) {
            EXPECT_EQ(L"typed elsewhere", ClipboardText()) << c.what << ": the other program's text is gone";
            EXPECT_FALSE(deviceItems) << c.what;
            EXPECT_FALSE(LooksCut(cardFolder.p, L"m2.txt")) << c.what << ": marked cut but no longer on the clipboard";
        } else {
            EXPECT_TRUE(deviceItems) << c.what << ": what was not moved left the clipboard";
            EXPECT_TRUE(LooksCut(cardFolder.p, L"m2.txt")) << c.what;
        }
        DeleteFileW((card + L"\\m2.txt").c_str());
        DeleteFileW((card + L"\\DCIM\\m1.txt").c_str());
        DeleteFileW((card + L"\\DCIM\\m2.txt").c_str());
    }
    OleSetClipboard(nullptr);
    EXPECT_TRUE(prompts.messages.empty()) << Narrow(prompts.messages.empty() ? L"" : prompts.messages[0]);
}

// The bytes of the files in a folder of the card, the uploads under way included.
ULONGLONG BytesOnTheCard(const std::wstring& folder)
{
    ULONGLONG bytes = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            bytes += (static_cast<ULONGLONG>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return bytes;
}

TEST_F(DeviceShellPrompts, TheProgressOfAnUploadCountsWhatTheDeviceHasTaken)
{
    const size_t kSize = 2u << 20;
    const std::vector<std::wstring> names = {L"u1.bin", L"u2.bin", L"u3.bin"};
    for (const std::wstring& name : names)
        WriteFileBytes(local + L"\\" + name, std::string(kSize, 'u'));
    CreateDirectoryW((card + L"\\up").c_str(), nullptr);
    Ref<IShellFolder> up;
    up.p = Sub(L"up");
    ASSERT_NE(nullptr, up.p);
    Ref<IDeviceFolder> target;
    ASSERT_EQ(S_OK, up->QueryInterface(IID_IDeviceFolder, target.out()));
    SlowLink(2u << 20);
    long long ahead = 0;
    size_t during = 0;
    prompts.onUpdate = [&](const ProgressUpdate& u) {
        const long long taken = static_cast<long long>(BytesOnTheCard(card + L"\\up"));
        if (u.done > 0 && u.done < u.total) {
            ++during;
            const long long d = static_cast<long long>(u.done) - taken;
            ahead = d > ahead ? d : ahead;
        }
        return false;
    };
    Ref<IDataObject> data;
    data.p = LocalData(local, names);
    EXPECT_EQ(S_OK, target->CopyIn(data.p, 0, owner));
    EXPECT_GT(during, 3u) << "the copy was too quick to watch";
    // The packet the device is writing may be counted already.
    EXPECT_LE(ahead, 0x4000) << "the progress ran ahead of the card";
}

TEST_F(DeviceShellPrompts, ARequestTheLostLinkCutOffIsToldAsOneThatMayHaveBeenDone)
{
    // The device is pulled while it holds the answer to a request it has carried out: a
    // file or a folder moved in one request, a file copied on the card, and folders made by
    // a copy on the card and by one onto it.
    struct Case
    {
        const char* how;  // "cut" or "copy" from the card into DCIM, "copy in" into the card
        const wchar_t* item;
        const wchar_t* done;         // the message's word for it
        std::function<bool()> seen;  // the device has done it
    };
    const Case cases[] = {
        {"cut", L"m.txt", L"moved", [&] { return !PathExists(card + L"\\m.txt"); }},
        {"cut", L"mv", L"moved", [&] { return !PathExists(card + L"\\mv"); }},
        {"copy", L"c.txt", L"copied", [&] { return PathExists(card + L"\\DCIM\\c.txt"); }},
        {"copy", L"cf", L"copied", [&] { return PathExists(card + L"\\DCIM\\cf"); }},
        {"copy in", L"up", L"copied", [&] { return PathExists(card + L"\\up"); }},
    };
    CreateDirectoryW((local + L"\\up").c_str(), nullptr);
    WriteFileBytes(local + L"\\up\\f.txt", "f");
    for (const Case& c : cases) {
        const std::string label = std::string(c.how) + " " + Narrow(c.item);
        EnsureDevice();
        for (const wchar_t* made : {L"\\DCIM\\m.txt", L"\\DCIM\\mv", L"\\DCIM\\c.txt", L"\\DCIM\\cf", L"\\up"})
            RemoveTree(card + made);
        WriteFileBytes(card + L"\\m.txt", "m");
        CreateDirectoryW((card + L"\\mv").c_str(), nullptr);
        WriteFileBytes(card + L"\\mv\\in.txt", "in");
        WriteFileBytes(card + L"\\c.txt", "c");
        CreateDirectoryW((card + L"\\cf").c_str(), nullptr);
        WriteFileBytes(card + L"\\cf\\x.txt", "x");
        Ref<IShellFolder> dcim;
        dcim.p = Sub(L"DCIM");
        ASSERT_NE(nullptr, dcim.p) << label;
        const bool copyIn = std::string(c.how) == "copy in";
        if (!copyIn) {
            ASSERT_EQ(S_OK, Invoke(cardFolder.p, {c.item}, c.how, nullptr, owner, CMIC_MASK_FLAG_NO_UI)) << label;
        }
        prompts.messages.clear();
        // The watch has this long to see it and pull the device.
        ResponseDelay(600);
        HRESULT hr = S_OK;
        bool pulled = false;
        {
            WhenGone pull(c.seen, [&] { sim->RemoveDevice(device); });
            hr = copyIn ? CopyIn({L"up"}) : Paste(dcim.p);
            pulled = pull.Stop();
        }
        ResponseDelay(0);
        ASSERT_TRUE(pulled) << label << ": the device never did it; 0x" << std::hex << hr << ": "
                            << (prompts.messages.empty() ? std::string() : Narrow(prompts.messages[0]));
        device = 0;
        EXPECT_NE(S_OK, hr) << label;
        ASSERT_EQ(1u, prompts.messages.size()) << label;
        const std::wstring& m = prompts.messages[0];
        const size_t heading = m.find(std::wstring(L"These items may not have been ") + c.done + L":");
        ASSERT_NE(std::wstring::npos, heading) << label << ": " << Narrow(m);
        EXPECT_NE(std::wstring::npos,
                  m.find(std::wstring(L"\n") + c.item + L": the link to the device was lost before the device said", heading))
            << label << ": " << Narrow(m);
        EXPECT_FALSE(Has(m, L"were not")) << label << ": " << Narrow(m);
    }
    OleSetClipboard(nullptr);

    // New Folder of the folder's own menu, in its own box.
    EnsureDevice();
    prompts.messages.clear();
    ResponseDelay(300);
    {
        WhenGone pull([&] { return PathExists(card + L"\\New Folder"); }, [&] { sim->RemoveDevice(device); });
        EXPECT_NE(S_OK, InvokeBackground(cardFolder.p, "create folder", owner, 0));
        ASSERT_TRUE(pull.Stop()) << "the device never made the folder";
    }
    device = 0;
    ASSERT_EQ(1u, prompts.messages.size());
    const std::wstring& m = prompts.messages[0];
    EXPECT_TRUE(Has(m, L"may not have been made")) << Narrow(m);
    EXPECT_TRUE(Has(m, L"the device said whether it made the folder")) << Narrow(m);
    EXPECT_FALSE(Has(m, L"Cannot")) << Narrow(m);
}

TEST_F(DeviceShellPrompts, ACopyOnTheCardCancelledWhileTheDeviceCopiesNamesTheCopyItCouldNotTakeBack)
{
    // Cancel is pressed while the device copies c.txt into DCIM, and the device then refuses
    // the delete that would take the copy back.
    struct Case
    {
        ULONG status, details;
        const wchar_t* reason;
    } cases[] = {{403, 11, L"access was denied by the device"}, {500, 12, L"the device could not read or write its card"}};
    Ref<IShellFolder> dcim;
    dcim.p = Sub(L"DCIM");
    ASSERT_NE(nullptr, dcim.p);
    WriteFileBytes(card + L"\\c.txt", "c");
    for (const Case& c : cases) {
        DeleteFileW((card + L"\\DCIM\\c.txt").c_str());
        ASSERT_EQ(S_OK, Invoke(cardFolder.p, {L"c.txt"}, "copy", nullptr, owner, CMIC_MASK_FLAG_NO_UI)) << c.status;
        prompts.messages.clear();
        ResponseDelay(300);
        prompts.onUpdate = [](const ProgressUpdate& u) { return u.item == L"c.txt"; };
        sim->SetStatusFault(device, "DELETE", c.status, c.details);
        const HRESULT hr = Paste(dcim.p);
        sim->SetStatusFault(device, "DELETE", 0, 0);
        prompts.onUpdate = nullptr;
        ResponseDelay(0);
        EXPECT_NE(S_OK, hr) << c.status;
        EXPECT_EQ("c", ReadFileBytes(card + L"\\DCIM\\c.txt")) << c.status << ": the copy is whole";
        ASSERT_EQ(1u, prompts.messages.size()) << c.status << ": the cancelled copy tells nothing";
        const std::wstring& m = prompts.messages[0];
        EXPECT_TRUE(Has(m, (std::wstring(L"c.txt: ") + c.reason).c_str())) << Narrow(m);
        EXPECT_TRUE(Has(m, L"the copy was cancelled")) << Narrow(m);
        EXPECT_TRUE(Has(m, L"it is kept on the card under its own name")) << Narrow(m);
    }
    OleSetClipboard(nullptr);
}

TEST_F(DeviceShellPrompts, AnUnplugWhileAPasteIsPlannedIsToldAsTheLinksLoss)
{
    // The device is pulled while it holds its listing of the folder the pasted item comes
    // from, the paste's second request.
    for (const char* how : {"copy", "cut"}) {
        EnsureDevice();
        Ref<IShellFolder> dcim;
        dcim.p = Sub(L"DCIM");
        ASSERT_NE(nullptr, dcim.p) << how;
        WriteFileBytes(card + L"\\DCIM\\r1.txt", "r1");
        ASSERT_EQ(S_OK, Invoke(dcim.p, {L"r1.txt"}, how, nullptr, owner, CMIC_MASK_FLAG_NO_UI)) << how;
        prompts.messages.clear();
        SimDeviceCounters before = {};
        ASSERT_TRUE(sim->GetCounters(device, &before)) << how;
        ResponseDelay(300);
        const long pulled = device;
        HRESULT hr = S_OK;
        {
            WhenGone pull(
                [&] {
                    SimDeviceCounters now = {};
                    return sim->GetCounters(pulled, &now) && now.requests >= before.requests + 2;
                },
                [&] { sim->RemoveDevice(pulled); });
            hr = Paste(cardFolder.p);
            ASSERT_TRUE(pull.Stop()) << how;
        }
        device = 0;
        EXPECT_NE(S_OK, hr) << how;
        EXPECT_EQ("r1", ReadFileBytes(card + L"\\DCIM\\r1.txt")) << how;
        EXPECT_FALSE(PathExists(card + L"\\r1.txt")) << how;
        ASSERT_EQ(1u, prompts.messages.size()) << how;
        const std::wstring& m = prompts.messages[0];
        EXPECT_TRUE(Has(m, L"r1.txt: it was not tried, as the device is no longer connected")) << how << ": " << Narrow(m);
        EXPECT_FALSE(Has(m, L"not found")) << how << ": " << Narrow(m);
    }
    OleSetClipboard(nullptr);
}

std::wstring Hex(unsigned long n)
{
    wchar_t text[16];
    wsprintfW(text, L"%lx", n);
    return text;
}

TEST_F(DeviceShellPrompts, ATemporaryNeverTakesTheNameOfAFileOnTheCard)
{
    // Files of the names the replace's temporaries would take, as an earlier run of a
    // program of the same process id leaves them (wine gives the first program after its
    // server starts the same id): on the card before the copy is planned, or put there while
    // it asks about the file in the way.
    struct Case
    {
        const char* how;
        bool beforePlanning;
    } cases[] = {{"copy in", true}, {"copy", true}, {"cut", true}, {"copy in", false}, {"copy", false}, {"cut", false}};
    Ref<IShellFolder> dcim;
    dcim.p = Sub(L"DCIM");
    ASSERT_NE(nullptr, dcim.p);
    const std::wstring pid = Hex(GetCurrentProcessId());
    // The number of this process's next temporary: a replace whose new file the device will
    // not take away leaves it under its temporary name; the old file's came next.
    const auto NextTemporary = [&]() -> unsigned long {
        WriteFileBytes(card + L"\\t0.txt", "old");
        WriteFileBytes(local + L"\\t0.txt", "new");
        prompts.replaceAnswers = {REPLACE_ITEM};
        sim->SetStatusFault(device, "DELETE", 500, 12);
        CopyIn({L"t0.txt"});
        sim->SetStatusFault(device, "DELETE", 0, 0);
        unsigned long next = 0;
        const std::wstring learnt = L"t0.txt.vmo-" + pid + L"-";
        for (const auto& f : FilesIn(card)) {
            if (f.first.compare(0, learnt.size(), learnt) == 0) {
                next = wcstoul(f.first.c_str() + learnt.size(), nullptr, 16) + 2;
                DeleteFileW((card + L"\\" + f.first).c_str());
            }
        }
        DeleteFileW((card + L"\\t0.txt").c_str());
        return next;
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.how) + (c.beforePlanning ? ", before planning" : ", while asking");
        const unsigned long next = NextTemporary();
        ASSERT_NE(0ul, next) << label << ": no temporary was left to learn from";

        WriteFileBytes(card + L"\\p.txt", "old");
        WriteFileBytes(card + L"\\DCIM\\p.txt", "new");
        WriteFileBytes(local + L"\\p.txt", "new");
        const bool copyIn = std::string(c.how) == "copy in";
        if (!copyIn) {
            ASSERT_EQ(S_OK, Invoke(dcim.p, {L"p.txt"}, c.how, nullptr, owner, CMIC_MASK_FLAG_NO_UI)) << label;
        }
        std::map<std::wstring, std::string> planted;
        const auto plant = [&](unsigned long n) {
            const std::wstring name = L"p.txt.vmo-" + pid + L"-" + Hex(n) + L".part";
            planted[name] = "kept as " + Narrow(name);
            WriteFileBytes(card + L"\\" + name, planted[name]);
        };
        if (c.beforePlanning) {
            for (unsigned long n = next; n < next + 8; ++n)
                plant(n);
        } else {
            // The two the plan chose, the new file's and then the old one's; an upload's own
            // name is left alone, as the device's PUT replaces a file as any upload does.
            prompts.whileAsked = [&] {
                if (!copyIn)
                    plant(next);
                plant(next + 1);
            };
        }
        prompts.messages.clear();
        prompts.replaceAnswers = {REPLACE_ITEM};
        const HRESULT hr = copyIn ? CopyIn({L"p.txt"}) : Paste(cardFolder.p);
        prompts.whileAsked = nullptr;
        EXPECT_EQ(S_OK, hr) << label;
        EXPECT_EQ("new", ReadFileBytes(card + L"\\p.txt")) << label;
        EXPECT_FALSE(planted.empty()) << label;
        for (const auto& f : planted)
            EXPECT_EQ(f.second, ReadFileBytes(card + L"\\" + f.first)) << label << ": " << Narrow(f.first);
        for (const std::wstring& text : prompts.messages)
            ADD_FAILURE() << label << ": " << Narrow(text);
        for (const auto& f : FilesIn(card)) {
            if (f.first != L"b.bin" && f.first != L"notes.txt" && f.first != L"p.txt" && !planted.count(f.first))
                ADD_FAILURE() << label << ": left " << Narrow(f.first);
            if (f.first != L"b.bin" && f.first != L"notes.txt")
                DeleteFileW((card + L"\\" + f.first).c_str());
        }
    }
    OleSetClipboard(nullptr);

    // A download's temporary on the PC, which the client creates anew over any file.
    const std::wstring pc = local + L"\\pc";
    CreateDirectoryW(pc.c_str(), nullptr);
    const unsigned long next = NextTemporary();
    ASSERT_NE(0ul, next);
    std::map<std::wstring, std::string> planted;
    for (unsigned long n = next; n < next + 8; ++n) {
        const std::wstring name = L"notes.txt.vmo-" + pid + L"-" + Hex(n) + L".part";
        planted[name] = "kept as " + Narrow(name);
        WriteFileBytes(pc + L"\\" + name, planted[name]);
    }
    prompts.messages.clear();
    EXPECT_EQ(S_OK, CopyToPc({L"notes.txt"}, pc));
    EXPECT_EQ("some notes", ReadFileBytes(pc + L"\\notes.txt"));
    for (const auto& f : planted)
        EXPECT_EQ(f.second, ReadFileBytes(pc + L"\\" + f.first)) << "to the PC: " << Narrow(f.first);
    for (const std::wstring& text : prompts.messages)
        ADD_FAILURE() << "to the PC: " << Narrow(text);
}

} // namespace
} // namespace shelltest
