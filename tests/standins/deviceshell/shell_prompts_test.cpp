// What the device folder asks and tells while it copies and deletes: the delete question,
// items of the same name in the way, the one message about what was not done, the
// progress with its Cancel, a window that keeps answering, and a second copy refused.
// The folder's boxes are replaced by scripted answers through its prompts export.
#include "ShellTestSupport.h"

#include <functional>
#include <thread>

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
        return deleteAnswer;
    }
    ReplaceChoice AskReplace(HWND, const wchar_t* question, bool offerForAll, bool* forAll) override
    {
        replaceQuestions.push_back(question);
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
        cardFolder.p = Card(rootFolder.p);
        ASSERT_NE(nullptr, cardFolder.p);
    }
    void TearDown() override
    {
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
    void SlowLink(ULONG bytesPerSecond)
    {
        SimDeviceSettings s;
        sim->GetDeviceSettings(device, &s);
        s.linkRate = bytesPerSecond;
        sim->SetDeviceSettings(device, s);
    }
    void WriteProtect()
    {
        SimDeviceSettings s;
        sim->GetDeviceSettings(device, &s);
        s.readOnly = true;
        sim->SetDeviceSettings(device, s);
    }

    deviceshell::SetPromptsProc setPrompts = nullptr;
    ScriptedPrompts prompts;
    HWND owner = nullptr;
    Ref<IShellFolder> rootFolder, cardFolder;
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

// Answers a message sent from another thread within the time, as a live window does.
bool Answers(HWND window, UINT ms)
{
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, ms, &result) != 0 &&
           !IsHungAppWindow(window);
}

TEST_F(DeviceShellPrompts, ACopyShowsItsProgressWhileTheWindowKeepsAnswering)
{
    WriteFileBytes(local + L"\\big.bin", std::string(240000, 'x'));
    WriteFileBytes(card + L"\\down.bin", std::string(240000, 'y'));
    SlowLink(120000);
    for (bool toDevice : {true, false}) {
        prompts.updates.clear();
        std::atomic<bool> copying{true};
        int answered = 0, asked = 0;
        std::thread watcher([&] {
            Sleep(400);
            while (copying) {
                ++asked;
                answered += Answers(owner, 500) ? 1 : 0;
                Sleep(200);
            }
        });
        const std::wstring pc = local + (toDevice ? L"" : L"\\pc");
        CreateDirectoryW(pc.c_str(), nullptr);
        EXPECT_EQ(S_OK, toDevice ? CopyIn({L"big.bin"}) : CopyToPc({L"down.bin"}, pc));
        copying = false;
        watcher.join();
        const char* way = toDevice ? "to the device" : "to the PC";
        const std::wstring name = toDevice ? L"big.bin" : L"down.bin";
        EXPECT_GT(asked, 2) << way << ": the copy was too quick to watch";
        EXPECT_EQ(asked, answered) << way << ": the owner stopped answering";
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

} // namespace
} // namespace shelltest
