// The device folder's own boxes, used as a user would with the keyboard: the question
// about a file in the way opens on its default answer and has no empty row, Enter in the
// progress window cancels, the message of what was not done and every other box fit the
// screen however long a name, and a Cancel reaches the job as soon as it is pressed.
#include "ShellTestSupport.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "standins/deviceshell/DeviceShellPrompts.h"
#include "standins/deviceshell/DeviceShellUi.h"
#include "support/Watchdog.h"

namespace shelltest {
namespace {

// A test that has not ended by then is hung.
const DWORD TEST_LIMIT_MS = 90000;

HWND FocusOf(DWORD thread)
{
    GUITHREADINFO info = {sizeof(info)};
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

// Hands each dialog box of the caption that the thread shows to answer, on a thread of its
// own, until destroyed; answer must make the box go. which, when given, picks the boxes.
class BoxWatcher
{
public:
    BoxWatcher(DWORD thread, const wchar_t* caption, std::function<void(HWND)> answer,
               std::function<bool(HWND)> which = nullptr)
        : m_thread(thread), m_caption(caption), m_answer(std::move(answer)), m_which(std::move(which)),
          m_worker([this] { Run(); })
    {
    }
    ~BoxWatcher()
    {
        m_stop = true;
        m_worker.join();
    }
    int answered() const { return m_answered; }

private:
    struct Search
    {
        const BoxWatcher* self;
        HWND found;
    };
    static BOOL CALLBACK Visit(HWND window, LPARAM param)
    {
        Search* search = reinterpret_cast<Search*>(param);
        // Read without a message: the thread may be waiting for this one.
        wchar_t text[128] = L"", kind[32] = L"";
        InternalGetWindowText(window, text, 128);
        GetClassNameW(window, kind, 32);
        if (IsWindowVisible(window) && lstrcmpW(kind, L"#32770") == 0 && search->self->m_caption == text &&
            (!search->self->m_which || search->self->m_which(window))) {
            search->found = window;
            return FALSE;
        }
        return TRUE;
    }
    void Run()
    {
        while (!m_stop) {
            Search search = {this, nullptr};
            EnumThreadWindows(m_thread, Visit, reinterpret_cast<LPARAM>(&search));
            if (search.found && !m_seen.count(search.found)) {
                // Let it finish opening (and take the keyboard) before it is looked at.
                for (int i = 0; i < 100 && !IsChild(search.found, FocusOf(m_thread)); ++i)
                    Sleep(20);
                Sleep(100);
                m_seen.insert(search.found);
                m_answer(search.found);
                ++m_answered;
                for (int i = 0; i < 250 && IsWindow(search.found) && IsWindowVisible(search.found); ++i)
                    Sleep(20);
                m_seen.erase(search.found);
            }
            Sleep(20);
        }
    }

    DWORD m_thread;
    std::wstring m_caption;
    std::function<void(HWND)> m_answer;
    std::function<bool(HWND)> m_which;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::set<HWND> m_seen;
    std::thread m_worker;
};

// Presses Enter in the box as the keyboard would, on whatever holds its focus.
void PressEnter(HWND focus)
{
    PostMessageW(focus, WM_KEYDOWN, VK_RETURN, 0x001C0001);
    PostMessageW(focus, WM_KEYUP, VK_RETURN, 0xC01C0001);
}

// Appends the text of each static control to the string at param.
BOOL CALLBACK CollectText(HWND child, LPARAM param)
{
    wchar_t kind[16] = L"", text[2048] = L"";
    GetClassNameW(child, kind, 16);
    if (lstrcmpiW(kind, L"Static") == 0 && InternalGetWindowText(child, text, 2048) > 0)
        *reinterpret_cast<std::wstring*>(param) += text;
    return TRUE;
}

// The widest static text of a box that needs more width than its control gives it (its
// longest word cut at the edge): how many pixels it lacks, 0 when every text fits.
BOOL CALLBACK MeasureText(HWND child, LPARAM param)
{
    wchar_t kind[16] = L"", text[2048] = L"";
    GetClassNameW(child, kind, 16);
    const int length = InternalGetWindowText(child, text, 2048);
    RECT row = {};
    if (lstrcmpiW(kind, L"Static") != 0 || length <= 0 || !GetClientRect(child, &row))
        return TRUE;
    DWORD_PTR font = 0;
    SendMessageTimeoutW(child, WM_GETFONT, 0, 0, SMTO_BLOCK, 2000, &font);
    RECT needed = {0, 0, row.right, 0};
    if (HDC dc = GetDC(child)) {
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(font));
        DrawTextW(dc, text, length, &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        SelectObject(dc, old);
        ReleaseDC(child, dc);
    }
    LONG& lacking = *reinterpret_cast<LONG*>(param);
    if (needed.right - row.right > lacking)
        lacking = needed.right - row.right;
    return TRUE;
}

class OwnBoxes : public PromptedCardTest
{
protected:
    void SetUp() override
    {
        watchdog.Arm(::testing::UnitTest::GetInstance()->current_test_info()->name(), TEST_LIMIT_MS);
        ShellTest::SetUp();
        OpenCard(nullptr, L"OwnBoxesOwner", Proc, this, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    }
    void TearDown() override
    {
        PromptedCardTest::TearDown();
        watchdog.Disarm();
    }

    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        OwnBoxes* self = reinterpret_cast<OwnBoxes*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_APP && self && self->onMessage) {
            self->onMessage(wParam);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HRESULT CopyIn(const std::vector<std::wstring>& names) { return CopyInto(cardFolder.p, names, owner); }
    HRESULT CopyToPc(const std::vector<const wchar_t*>& names, const std::wstring& folder)
    {
        char target[MAX_PATH * 2] = "";
        WideCharToMultiByte(CP_ACP, 0, folder.c_str(), -1, target, sizeof(target), nullptr, nullptr);
        return Invoke(cardFolder.p, names, "copy_to_local", target, owner, 0);
    }
    void Settle(std::function<void(SimDeviceSettings&)> change)
    {
        SimDeviceSettings s;
        sim->GetDeviceSettings(device, &s);
        change(s);
        sim->SetDeviceSettings(device, s);
    }

    std::function<void(WPARAM)> onMessage;
    testsupport::Watchdog watchdog;
};

TEST_F(OwnBoxes, TheReplaceQuestionOpensOnSkipAndLeavesNoRowForOneClash)
{
    const DWORD ui = GetCurrentThreadId();
    struct Seen
    {
        int focus = 0, defaultId = 0;
        bool forAllShown = false;
        int gap = 0;       // from the question's text down to the buttons
        int rowHeight = 0; // of the "for all" box
    };
    int gaps[2] = {};
    for (int clashes : {1, 2}) {
        const std::wstring pc = local + L"\\pc" + std::to_wstring(clashes);
        CreateDirectoryW(pc.c_str(), nullptr);
        WriteFileBytes(pc + L"\\notes.txt", "kept notes");
        if (clashes == 2)
            WriteFileBytes(pc + L"\\b.bin", "kept b");
        std::vector<Seen> seen;
        std::mutex lock;
        HRESULT hr;
        {
            BoxWatcher watcher(ui, L"Confirm Replace", [&](HWND box) {
                Seen s;
                s.focus = GetDlgCtrlID(FocusOf(ui));
                DWORD_PTR id = 0;
                SendMessageTimeoutW(box, DM_GETDEFID, 0, 0, SMTO_BLOCK, 2000, &id);
                s.defaultId = LOWORD(id);
                HWND forAll = GetDlgItem(box, IDC_REPLACE_FOR_ALL);
                s.forAllShown = IsWindowVisible(forAll) != FALSE;
                RECT text = {}, button = {}, row = {};
                GetWindowRect(GetDlgItem(box, IDC_REPLACE_TEXT), &text);
                GetWindowRect(GetDlgItem(box, IDNO), &button);
                GetWindowRect(forAll, &row);
                s.gap = button.top - text.bottom;
                s.rowHeight = row.bottom - row.top;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    seen.push_back(s);
                }
                PressEnter(FocusOf(ui));
            });
            hr = CopyToPc({L"notes.txt", L"b.bin"}, pc);
        }
        const std::string label = std::to_string(clashes) + " in the way";
        EXPECT_EQ(S_OK, hr) << label;
        ASSERT_EQ(static_cast<size_t>(clashes), seen.size()) << label;
        for (const Seen& s : seen) {
            EXPECT_EQ(IDNO, s.defaultId) << label << ": Skip is the default";
            EXPECT_EQ(IDNO, s.focus) << label << ": the focus is on the default";
            EXPECT_EQ(clashes > 1, s.forAllShown) << label;
        }
        gaps[clashes - 1] = seen[0].gap;
        if (clashes == 1) {
            EXPECT_LT(seen[0].gap, seen[0].rowHeight) << "no empty row where \"for all\" would be";
        }
        EXPECT_EQ("kept notes", ReadFileBytes(pc + L"\\notes.txt")) << label << ": Enter skips";
        EXPECT_EQ(clashes == 2 ? "kept b" : std::string(70000, 'b'), ReadFileBytes(pc + L"\\b.bin")) << label;
    }
    EXPECT_GT(gaps[1], gaps[0]) << "the row is there when \"for all\" is offered";
}

TEST_F(OwnBoxes, EnterInTheProgressWindowCancels)
{
    WriteFileBytes(local + L"\\a.bin", std::string(150000, 'a'));
    WriteFileBytes(local + L"\\b.bin", std::string(150000, 'b'));
    WriteFileBytes(local + L"\\c.bin", std::string(150000, 'c'));
    Settle([](SimDeviceSettings& s) { s.linkRate = 100000; });
    const DWORD ui = GetCurrentThreadId();
    int focus = 0;
    HRESULT hr;
    {
        BoxWatcher watcher(
            ui, L"Copy to the device",
            [&](HWND box) {
                focus = GetDlgCtrlID(FocusOf(ui));
                PressEnter(FocusOf(ui));
            },
            [](HWND box) { return GetDlgItem(box, IDC_PROGRESS_BAR) != nullptr; });
        hr = CopyIn({L"a.bin", L"b.bin", L"c.bin"});
        EXPECT_EQ(1, watcher.answered());
    }
    EXPECT_EQ(IDCANCEL, focus);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_CANCELLED), hr) << "Enter on the focused Cancel stops the copy";
    EXPECT_FALSE(PathExists(card + L"\\c.bin"));
}

TEST_F(OwnBoxes, TheMessageOfWhatWasNotDoneFitsTheScreen)
{
    // A folder three levels deep in long names of wide letters, copied to a PC folder where
    // its deepest level would pass the path limit: the message names that level by its path
    // below the copy's top, one word of about 190 characters, and a box is as wide as its
    // longest word.
    const std::wstring part(60, L'W');
    const std::wstring deep = part + L"\\" + part + L"\\" + part;
    ASSERT_TRUE(SHCreateDirectoryExW(nullptr, (card + L"\\" + deep).c_str(), nullptr) == ERROR_SUCCESS);
    WriteFileBytes(card + L"\\" + deep + L"\\f.txt", "deep");
    // The deepest level's local path passes the folder limit (MAX_PATH - 12) by a few.
    std::wstring pc = local + L"\\pc";
    const size_t length = MAX_PATH - 12 - 1 - deep.size() + 4;
    ASSERT_LT(pc.size(), length);
    pc += std::wstring(length - pc.size(), L'p');
    ASSERT_TRUE(CreateDirectoryW(pc.c_str(), nullptr));
    RECT frame = {};
    std::wstring text;
    HRESULT hr;
    {
        BoxWatcher watcher(
            GetCurrentThreadId(), L"Copy to the PC",
            [&](HWND box) {
                GetWindowRect(box, &frame);
                EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(&text));
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            },
            [](HWND box) { return GetDlgItem(box, IDOK) != nullptr; });
        hr = CopyToPc({part.c_str()}, pc);
        EXPECT_EQ(1, watcher.answered());
    }
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), hr);
    EXPECT_TRUE(PathExists(pc + L"\\" + part + L"\\" + part)) << "the levels that fit were copied";
    const int screen = GetSystemMetrics(SM_CXSCREEN);
    EXPECT_GE(frame.left, 0) << "the box starts off the screen";
    EXPECT_LE(frame.right, screen) << "the box is " << (frame.right - frame.left) << " pixels wide on a screen of "
                                   << screen;
    // The path is still told by its start and its end.
    EXPECT_NE(std::wstring::npos, text.find(L"\n" + part.substr(0, 20))) << Narrow(text);
    EXPECT_NE(std::wstring::npos, text.find(part.substr(0, 20) + L": ")) << Narrow(text);
    EXPECT_NE(std::wstring::npos, text.find(L"too long")) << Narrow(text);
}

TEST_F(OwnBoxes, EveryBoxOfTheFolderShortensALongNameInItsMiddle)
{
    // A name of 240 wide letters: a box as wide as it would pass the screen, and the
    // question of an item in the way would cut it at its edge.
    const std::wstring name = L"Start" + std::wstring(228, L'W') + L"End.txt";
    ASSERT_EQ(240u, name.size());
    const std::wstring head = name.substr(0, 20), tail = name.substr(name.size() - 20);
    WriteFileBytes(L"\\\\?\\" + card + L"\\" + name, "long");
    WriteFileBytes(L"\\\\?\\" + card + L"\\DCIM\\" + name, "in the way");
    Ref<IShellFolder> dcim;
    PITEMID_CHILD dcimItem = Item(cardFolder.p, L"DCIM");
    ASSERT_NE(nullptr, dcimItem);
    ASSERT_EQ(S_OK, cardFolder->BindToObject(dcimItem, nullptr, IID_IShellFolder, dcim.out()));
    CoTaskMemFree(dcimItem);
    PITEMID_CHILD notes = Item(cardFolder.p, L"notes.txt");
    ASSERT_NE(nullptr, notes);

    struct Case
    {
        const char* what;
        const wchar_t* caption;
        WPARAM answer;
        std::function<void()> ask;
        std::function<bool(HWND)> which;  // the box to look at, when not the first
    } cases[] = {
        {"rename refusal", L"Rename on the device", IDOK,
         [&] {
             PITEMID_CHILD renamed = nullptr;
             EXPECT_NE(S_OK, cardFolder->SetNameOf(owner, notes, name.c_str(), SHGDN_INFOLDER, &renamed));
             CoTaskMemFree(renamed);
         }},
        {"delete question", L"Delete from the device", IDNO,
         [&] { EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_CANCELLED), Invoke(cardFolder.p, {name.c_str()}, "delete", nullptr, owner, 0)); }},
        {"Confirm Replace", L"Confirm Replace", IDCANCEL,
         [&] {
             ASSERT_EQ(S_OK, Invoke(cardFolder.p, {name.c_str()}, "copy"));
             InvokeBackground(dcim.p, "paste", owner, 0);
         }},
        // Looked at once it names the item under way, which the device takes its time to copy.
        {"progress window", L"Copy on the device", IDCANCEL,
         [&] {
             CreateDirectoryW((card + L"\\to").c_str(), nullptr);
             Ref<IShellFolder> to;
             PITEMID_CHILD toItem = Item(cardFolder.p, L"to");
             ASSERT_NE(nullptr, toItem);
             ASSERT_EQ(S_OK, cardFolder->BindToObject(toItem, nullptr, IID_IShellFolder, to.out()));
             CoTaskMemFree(toItem);
             ASSERT_EQ(S_OK, Invoke(cardFolder.p, {name.c_str()}, "copy"));
             Settle([](SimDeviceSettings& s) { s.responseDelayMs = 600; });
             InvokeBackground(to.p, "paste", owner, 0);
             Settle([](SimDeviceSettings& s) { s.responseDelayMs = 0; });
         },
         [](HWND box) {
             wchar_t item[512] = L"";
             InternalGetWindowText(GetDlgItem(box, IDC_PROGRESS_ITEM), item, 512);
             return *item && lstrcmpW(item, L"Preparing...") != 0;
         }},
        // Last: the device is let go.
        {"typed path, no device", L"Open on the device", IDOK,
         [&] {
             Ref<IDeviceFolderConnection> connection;
             ASSERT_EQ(S_OK, rootFolder->QueryInterface(IID_IDeviceFolderConnection, connection.out()));
             connection->Disconnect(owner, 0);
             std::wstring typed = L"/SDCard/" + name;
             PIDLIST_RELATIVE list = nullptr;
             EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED),
                       rootFolder->ParseDisplayName(owner, nullptr, &typed[0], nullptr, &list, nullptr));
             CoTaskMemFree(list);
         }},
    };
    const int screen = GetSystemMetrics(SM_CXSCREEN);
    for (const Case& c : cases) {
        RECT frame = {};
        std::wstring text;
        LONG lacking = 0;
        {
            BoxWatcher watcher(
                GetCurrentThreadId(), c.caption,
                [&](HWND box) {
                    GetWindowRect(box, &frame);
                    EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(&text));
                    EnumChildWindows(box, MeasureText, reinterpret_cast<LPARAM>(&lacking));
                    PostMessageW(box, WM_COMMAND, c.answer, 0);
                },
                c.which);
            c.ask();
            EXPECT_EQ(1, watcher.answered()) << c.what;
        }
        EXPECT_GE(frame.left, 0) << c.what << ": the box starts off the screen";
        EXPECT_LE(frame.right, screen) << c.what << ": the box is " << (frame.right - frame.left)
                                       << " pixels wide on a screen of " << screen;
        EXPECT_EQ(0, lacking) << c.what << ": a text is cut at the box's edge by " << lacking << " pixels";
        EXPECT_EQ(std::wstring::npos, text.find(name)) << c.what << ": the whole name is there";
        EXPECT_NE(std::wstring::npos, text.find(head)) << c.what << ": " << Narrow(text);
        EXPECT_NE(std::wstring::npos, text.find(L"...", text.find(head))) << c.what << ": " << Narrow(text);
        EXPECT_NE(std::wstring::npos, text.find(tail)) << c.what << ": " << Narrow(text);
    }
    CoTaskMemFree(notes);
    OleSetClipboard(nullptr);
    EXPECT_EQ("long", ReadFileBytes(L"\\\\?\\" + card + L"\\" + name)) << "nothing was deleted";
    EXPECT_EQ("in the way", ReadFileBytes(L"\\\\?\\" + card + L"\\DCIM\\" + name)) << "nothing was replaced";
    EXPECT_EQ("some notes", ReadFileBytes(card + L"\\notes.txt")) << "nothing was renamed";
}

// The owner lets go of the folder's connection, as the file manager does when its window is
// closed, from a message that the loop of a box of the folder runs: the box goes at once
// with its window, the process is not held by it, and nothing more is done or told (no
// "not tried, as the device is no longer connected" of a device that is there).
TEST_F(OwnBoxes, EveryBoxOfTheFolderGoesAtOnceWhenItsOwnerLetsTheFolderGo)
{
    WriteFileBytes(local + L"\\up.txt", "up");
    WriteFileBytes(card + L"\\DCIM\\notes.txt", "in the way");
    const auto writeProtect = [&](bool on) { Settle([on](SimDeviceSettings& s) { s.readOnly = on; }); };
    const auto letGo = [&] {
        Ref<IDeviceFolderConnection> connection;
        if (SUCCEEDED(rootFolder->QueryInterface(IID_IDeviceFolderConnection, connection.out())))
            connection->Disconnect(owner, 0);
    };
    const auto notMessage = [](HWND box) { return GetDlgItem(box, IDC_PROGRESS_BAR) == nullptr; };
    struct Case
    {
        const char* what;
        const wchar_t* caption;
        WPARAM answer;  // the user's, should the box stay
        std::function<HRESULT()> ask;
        HRESULT expected;
    } cases[] = {
        {"delete question", L"Delete from the device", IDYES,
         [&] { return Invoke(cardFolder.p, {L"notes.txt"}, "delete", nullptr, owner, 0); },
         HRESULT_FROM_WIN32(ERROR_CANCELLED)},
        {"message of a failed copy", L"Copy to the device", IDOK,
         [&] {
             writeProtect(true);
             const HRESULT hr = CopyIn({L"up.txt"});
             writeProtect(false);
             return hr;
         },
         E_ACCESSDENIED},
        {"refused rename", L"Rename on the device", IDOK,
         [&] {
             PITEMID_CHILD notes = Item(cardFolder.p, L"notes.txt");
             PITEMID_CHILD renamed = nullptr;
             const HRESULT hr = cardFolder->SetNameOf(owner, notes, L"a?b.txt", SHGDN_INFOLDER, &renamed);
             CoTaskMemFree(renamed);
             CoTaskMemFree(notes);
             return hr;
         },
         HRESULT_FROM_WIN32(ERROR_INVALID_NAME)},
        {"refused new folder", L"New folder on the device", IDOK,
         [&] {
             writeProtect(true);
             const HRESULT hr = InvokeBackground(cardFolder.p, "create folder", owner, 0);
             writeProtect(false);
             return hr;
         },
         E_ACCESSDENIED},
        {"properties", L"Properties", IDOK,
         [&] { return Invoke(cardFolder.p, {L"notes.txt"}, "properties", nullptr, owner, 0); }, S_OK},
        {"question of an item in the way", L"Confirm Replace", IDYES,
         [&] {
             Ref<IShellFolder> dcim;
             PITEMID_CHILD item = Item(cardFolder.p, L"DCIM");
             cardFolder->BindToObject(item, nullptr, IID_IShellFolder, dcim.out());
             CoTaskMemFree(item);
             EXPECT_EQ(S_OK, Invoke(cardFolder.p, {L"notes.txt"}, "copy"));
             const HRESULT hr = dcim.p ? InvokeBackground(dcim.p, "paste", owner, 0) : E_FAIL;
             OleSetClipboard(nullptr);
             return hr;
         },
         HRESULT_FROM_WIN32(ERROR_CANCELLED)},
        // With no connection: it was let go of before, and the box goes all the same.
        {"typed path, no device", L"Open on the device", IDOK,
         [&] {
             letGo();
             std::wstring typed = L"/SDCard/notes.txt";
             PIDLIST_RELATIVE list = nullptr;
             const HRESULT hr = rootFolder->ParseDisplayName(owner, nullptr, &typed[0], nullptr, &list, nullptr);
             CoTaskMemFree(list);
             return hr;
         },
         HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
    };
    const DWORD ui = GetCurrentThreadId();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> letGone{false};
        bool shownAfterLetGo = true;
        std::atomic<HWND> shown{nullptr};
        onMessage = [&](WPARAM) {
            letGo();
            shownAfterLetGo = IsWindowVisible(shown) != FALSE;
            letGone = true;
        };
        std::vector<std::wstring> later;  // boxes of the caption after the let-go
        std::mutex lock;
        HRESULT hr;
        {
            BoxWatcher watcher(
                ui, c.caption,
                [&](HWND box) {
                    if (shown) {
                        std::wstring text;
                        EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(&text));
                        {
                            std::lock_guard<std::mutex> guard(lock);
                            later.push_back(text);
                        }
                        PostMessageW(box, WM_COMMAND, IDOK, 0);
                        return;
                    }
                    shown = box;
                    // Run by the box's own loop, as the file manager's close is.
                    PostMessageW(owner, WM_APP, 0, 0);
                    for (int i = 0; i < 3000 && !letGone; ++i)
                        Sleep(10);
                    // A box left up is answered as its user would, so that the verb returns.
                    if (IsWindow(box) && IsWindowVisible(box))
                        PostMessageW(box, WM_COMMAND, c.answer, 0);
                },
                notMessage);
            hr = c.ask();
        }
        onMessage = nullptr;
        ASSERT_NE(nullptr, shown.load()) << "the box never showed";
        EXPECT_TRUE(letGone) << "the let-go never ran";
        EXPECT_FALSE(shownAfterLetGo) << "the box stayed up without its window";
        EXPECT_EQ(c.expected, hr) << std::hex << hr;
        for (const std::wstring& text : later)
            ADD_FAILURE() << "a box after the let-go: " << Narrow(text);
        EXPECT_EQ("some notes", ReadFileBytes(card + L"\\notes.txt")) << "nothing was deleted or renamed";
        EXPECT_EQ("in the way", ReadFileBytes(card + L"\\DCIM\\notes.txt")) << "nothing was replaced";
        EXPECT_EQ(L"DCIM;b.bin;notes.txt;", NameList(card)) << "nothing was made";
        // A new connection for the next box.
        cardFolder.Reset();
        rootFolder.Reset();
        CoTaskMemFree(rootList);
        rootList = nullptr;
        ConnectCard(&rootFolder, &cardFolder);
    }
}

// A progress view whose Cancel the test presses with a message.
class PressedCancel final : public deviceshell::Prompts, public deviceshell::ProgressView
{
public:
    bool ConfirmDelete(HWND, const wchar_t*) override { return true; }
    deviceshell::ReplaceChoice AskReplace(HWND, const wchar_t*, bool, bool*) override { return deviceshell::SKIP_ITEM; }
    void ShowMessage(HWND, const wchar_t*, const wchar_t*) override {}
    deviceshell::ProgressView* StartProgress(HWND, const wchar_t*) override { return this; }
    void Update(const wchar_t*, ULONGLONG, ULONGLONG) override {}
    bool Cancelled() override { return pressed; }
    HWND Window() override { return nullptr; }
    void Show() override {}
    void Close() override {}

    bool pressed = false;
};

TEST_F(OwnBoxes, ACancelReachesTheJobAtOnce)
{
    const int files = 40;
    std::vector<std::wstring> names;
    for (int i = 0; i < files; ++i) {
        names.push_back(L"small" + std::to_wstring(i) + L".txt");
        WriteFileBytes(local + L"\\" + names.back(), "small");
    }
    PressedCancel prompts;
    setPrompts(&prompts);
    // Cancel is pressed by the first message the job's loop runs; the next one keeps the
    // thread busy, as a long paint would, so that only a Cancel taken at once stops the copy
    // before it has gone through its files.
    onMessage = [&](WPARAM what) {
        if (what == 1)
            prompts.pressed = true;
        else
            Sleep(3000);
    };
    PostMessageW(owner, WM_APP, 1, 0);
    PostMessageW(owner, WM_APP, 2, 0);
    const HRESULT hr = CopyIn(names);
    setPrompts(nullptr);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_CANCELLED), hr);
    int copied = 0;
    for (const std::wstring& name : names)
        copied += PathExists(card + L"\\" + name) ? 1 : 0;
    EXPECT_LE(copied, 1) << "the job went on after its Cancel";
}

} // namespace
} // namespace shelltest
