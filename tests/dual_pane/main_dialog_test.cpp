// The main dialog in this process, over the simulated device and the stand-in device shell
// folder: start-up failures and their box, the menu enabling, typed paths, help, the View
// check, New Local Folder at the length limit, a removed and returning device, device
// events while the wizard runs, the device folder's notices, a card exchanged while
// connected, and the dialog's state and end around the device connection.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "PaneHost.h"
#include "dual_pane/TrovanaHelpers.h"
#include "dual_pane/app/MainDlg.h"
#include "standins/devicemanager/SimHost.h"
#include "standins/deviceshell/DeviceShellHost.h"
#include "standins/deviceshell/DeviceShellPrompts.h"

using namespace trovana;
using panetest::Pump;
using panetest::PumpUntil;
using panetest::kHangMs;

namespace {

// Runs a real CMainDlg in the test's own process and checks what its panes, boxes and menu show. A
// typical test attaches a simulated device, opens the dialog, sends it messages as the user or the
// system would, and pumps the queue until a condition holds or time runs out. Test and dialog
// share one thread, so what must happen during a blocking call comes from a helper thread, from
// messages posted beforehand or from a callback. The simulator and the registry value are shared
// by the tests, and the fixture resets both around each one.
const wchar_t* const kTrovanaKey = L"SOFTWARE\\Zeltronic\\Quillon\\Trovana";

// The program reads its settings from the registry's 32-bit view.
void SetVirtualFolder(const wchar_t* value)
{
    HKEY key = nullptr;
    // The key is created when missing, so a null value can be asked for on a machine that never
    // had it. A failed assertion returns from this helper alone, not from the test. Writing under
    // HKEY_LOCAL_MACHINE normally needs administrator rights.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTrovanaKey, 0, nullptr, 0,
                                             KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr));
    if (value)
        RegSetValueExW(key, L"virtual_folder", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    else
        RegDeleteValueW(key, L"virtual_folder");
    RegCloseKey(key);
}

// Answers the first box of this process with the caption given by pressing the button
// given; records its owner and text.
class BoxAnswerer
{
public:
    // The object must exist before the call that opens the box, because that call keeps its thread
    // inside the box until a button is pressed. The thread starts in the body and not in the
    // initializer list, so m_stop and the results are built before it uses them. It looks every 25
    // ms: 10000 ms make 400 tries.
    explicit BoxAnswerer(const std::wstring& caption, int waitMs = 10000, int button = IDOK) : m_caption(caption)
    {
        m_thread = std::thread([this, waitMs, button] {
            for (int i = 0; i < waitMs / 25 && !m_stop; ++i) {
                // #32770 is the system's dialog class. FindWindowW looks over the whole desktop,
                // so the process id is compared below to pass over a box of the same caption in
                // another program.
                HWND box = FindWindowW(L"#32770", m_caption.c_str());
                DWORD process = 0;
                if (box)
                    GetWindowThreadProcessId(box, &process);
                // A message box has its buttons; a progress window of the same caption has none.
                if (box && process == GetCurrentProcessId() && IsWindowVisible(box) && GetDlgItem(box, button)) {
                    owner = GetWindow(box, GW_OWNER);
                    wchar_t text[512] = L"";
                    // 0xFFFF is the control id that a message box gives its text.
                    GetDlgItemTextW(box, 0xFFFF, text, 512);
                    this->text = text;
                    Sleep(100);
                    // Posted and not sent, so this thread does not wait inside the box's handling
                    // of the button.
                    PostMessageW(box, WM_COMMAND, button, 0);
                    // Set after owner and text, which are plain members: a reader that finds this
                    // atomic flag true may read them.
                    seen = true;
                    return;
                }
                Sleep(25);
            }
        });
    }
    // The flag ends a search that has found no box at its next 25 ms step. The join is needed
    // because destroying a std::thread that is still joinable ends the process.
    ~BoxAnswerer()
    {
        m_stop = true;
        m_thread.join();
    }
    std::atomic<bool> seen{false};
    HWND owner = nullptr;
    std::wstring text;

private:
    std::wstring m_caption;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Holds what the tests share: the simulator, the folder that serves as the device's card, and the
// dialog. The dialog belongs to the fixture once it is stored here, so a test that ends it itself
// must set the pointer to null or TearDown would delete it again.
class MainDialogTest : public ::testing::Test
{
protected:
    // Runs once, on the thread that later owns the dialogs. OLE comes first because its clipboard
    // and drag and drop belong to an initialized thread, and the COM registrations need it too.
    static void SetUpTestSuite()
    {
        OleInitialize(nullptr);
        FetchShellAllocator();
        ASSERT_EQ(S_OK, RegisterSimulatedDeviceManager());
        ASSERT_EQ(S_OK, RegisterDeviceShell());
    }

    void SetUp() override
    {
        sim = SimulatedDeviceManager();
        ASSERT_NE(nullptr, sim);
        sim->Reset();
        SetVirtualFolder(VMO_DEVICE_SHELL_DISPLAY_NAME);
        card = panetest::ScratchFolder(L"main-dialog-card");
        WriteSmall(card + L"\\notes.txt");
        CreateDirectoryW((card + L"\\DCIM").c_str(), nullptr);
    }

    // The window goes before the object, since the object handles its closing messages. This also
    // runs after a failed assertion, so whichever step a test stopped at, the creation failure,
    // the devices and the registry value are back at their starting state for the next one.
    void TearDown() override
    {
        if (dialog && dialog->m_hWnd)
            DestroyWindow(dialog->m_hWnd);
        delete dialog;
        dialog = nullptr;
        sim->SetComFailure("CreateInstance", S_OK, 0);
        sim->Reset();
        SetVirtualFolder(VMO_DEVICE_SHELL_DISPLAY_NAME);
    }

    static void WriteSmall(const std::wstring& path)
    {
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD w = 0;
        WriteFile(f, "card", 4, &w, nullptr);
        CloseHandle(f);
    }

    // notices: the device's own change reports.
    long Attach(bool notices = true)
    {
        SimDeviceSettings s;
        SimDefaultSettings(&s);
        // The same number as Open's default argument, so a dialog opened without one is meant for
        // this device.
        s.pin = 0x1234;
        s.sendNotices = notices;
        lstrcpyW(s.cardFolder, card.c_str());
        return sim->AttachDevice(s);
    }
    // Every answer of the device comes this late (0: at once).
    void DelayAnswers(long device, ULONG ms)
    {
        // The present settings are read, one field is changed and the whole record is written
        // back, so the card folder and the other fields stay as they were.
        SimDeviceSettings s;
        ASSERT_TRUE(sim->GetDeviceSettings(device, &s));
        s.responseDelayMs = ms;
        ASSERT_TRUE(sim->SetDeviceSettings(device, s));
    }

    // Makes the dialog on the heap and leaves it to the fixture. The help opener is replaced
    // before Create, so a help command records its topic and opens nothing. The pump runs what
    // start-up has queued, but a device's listing can come later, so tests that need it wait with
    // PumpUntil. An empty pin opens the dialog without naming a device.
    HWND Open(const std::string& pin = "0x1234")
    {
        dialog = new CMainDlg(pin, std::string());
        dialog->SetHelpOpener([this](HWND, const std::wstring& topic) { helpTopics.push_back(topic); });
        HWND window = dialog->Create(nullptr);
        Pump(200);
        return window;
    }

    // Reads the texts from the list control on each call, so it can serve as the condition of
    // PumpUntil. The name must match exactly, letter case included.
    bool DeviceLists(const std::wstring& name)
    {
        CShellListTreeCtrl& pane = dialog->DevicePane();
        for (int i = 0; i < pane.ItemCount(); ++i)
            if (panetest::ItemText(pane.m_hWnd, i) == name)
                return true;
        return false;
    }

    // Gives the text of one of the dialog's controls, an empty string when it has none. The path
    // tests compare it with the pane's folder to see that the two agree.
    std::wstring Box(int id)
    {
        wchar_t text[600] = L"";
        GetDlgItemTextW(dialog->m_hWnd, id, text, 600);
        return text;
    }

    // Setting the text alone does not move a pane. The message with the box's handle does, and the
    // handle tells the dialog whether the local or the device path was typed. The message is
    // handled before SendMessageW returns, and the pump then runs what the handling queued.
    void Type(int id, const std::wstring& text)
    {
        SetDlgItemTextW(dialog->m_hWnd, id, text.c_str());
        SendMessageW(dialog->m_hWnd, WM_PATH_TYPED, reinterpret_cast<WPARAM>(GetDlgItem(dialog->m_hWnd, id)), 0);
        Pump(100);
    }

    // A key pressed in the device pane (the list tells the dialog of it).
    void DeviceKey(WORD key)
    {
        // Sent straight to the list, so it does not depend on where the focus is. The 1 is the
        // repeat count.
        SendMessageW(dialog->DevicePane().m_hWnd, WM_KEYDOWN, key, 1);
        Pump(100);
    }

    ISimulatedDeviceManager* sim = nullptr;
    std::wstring card;
    // Null when no dialog is open or when a test has ended its own.
    CMainDlg* dialog = nullptr;
    std::vector<std::wstring> helpTopics;
};

std::wstring TempFolderPath()
{
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    std::wstring path = temp;
    if (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    return path;
}

// For an id that the menu does not hold, GetMenuState gives -1, which has the grayed bit set as
// well. A test for a missing item therefore compares the whole value, not a flag.
UINT MenuState(HMENU menu, UINT id)
{
    return GetMenuState(menu, id, MF_BYCOMMAND);
}

// Makes the given format the one format on the clipboard, or leaves the clipboard empty for 0. The
// block holds zeros, which is enough where just the presence of a format is asked. It is not freed
// here because SetClipboardData hands the memory to the system.
void PutOnClipboard(HWND owner, UINT format)
{
    ASSERT_TRUE(OpenClipboard(owner));
    EmptyClipboard();
    if (format) {
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
        SetClipboardData(format, memory);
    }
    CloseClipboard();
}

}  // namespace

// Each row makes start-up fail at a different point. The owner of the box tells the two apart: a
// missing registry value fails before there is a dialog to own it, while a failing device manager
// is noticed with the dialog already there.
TEST_F(MainDialogTest, StartFailuresShowTheBoxAndEndTheDialog)
{
    struct Case
    {
        const char* what;
        bool noValue;
        bool managerFails;
        bool ownedByDialog;
    };
    const Case cases[] = {
        {"no virtual_folder value", true, false, false},
        {"a device manager that cannot be made", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetVirtualFolder(c.noValue ? nullptr : VMO_DEVICE_SHELL_DISPLAY_NAME);
        if (c.managerFails)
            sim->SetComFailure("CreateInstance", E_FAIL, -1);
        BoxAnswerer box(L"Error");
        // A local object and not the fixture's dialog, so the row deletes it itself. The answerer
        // above is already waiting, because Create does not return while the failure box is up.
        CMainDlg* d = new CMainDlg("", std::string());
        HWND window = d->Create(nullptr);
        const bool shown = box.seen;
        EXPECT_TRUE(shown);
        EXPECT_EQ(L"Internal error occured during initialization.", box.text);
        EXPECT_TRUE(d->InitFailed());
        // The dialog does not stay up empty.
        EXPECT_FALSE(window && IsWindow(window));
        if (c.ownedByDialog) {
            EXPECT_NE(nullptr, box.owner);
        } else {
            EXPECT_EQ(nullptr, box.owner);
        }
        // Before any pane was set up when the folder could not be bound.
        if (c.noValue) {
            EXPECT_EQ(nullptr, d->DevicePane().m_hWnd);
        }
        delete d;
        // Taken back here, so that the failure does not reach whatever is created next.
        sim->SetComFailure("CreateInstance", S_OK, 0);
    }
}

// Goes through nine combinations, three places of the focus by three states of the clipboard, and
// calls UpdateMenu directly instead of opening the menu. Rename, delete, copy and cut need a pane,
// properties needs the local pane, and paste needs a pane and a file format. With CF_HDROP on the
// clipboard, paste is enabled in the device pane but grayed in the path box.
TEST_F(MainDialogTest, MenuEnablingFollowsFocusAndClipboard)
{
    Attach();
    HWND window = Open();
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
    HMENU menu = GetMenu(window);
    // Registering a name again gives the same number, so the test and the dialog mean the same
    // format without sharing a constant.
    const UINT descriptor = RegisterClipboardFormatW(L"FileGroupDescriptorW");
    struct Focus
    {
        const char* name;
        HWND window;
        bool pane;
        bool local;
    };
    const Focus places[] = {
        {"path box", GetDlgItem(window, IDC_LOCAL_PATH_BOX), false, false},
        {"local pane", dialog->LocalPane().m_hWnd, true, true},
        {"device pane", dialog->DevicePane().m_hWnd, true, false},
    };
    const UINT formats[] = {0, CF_HDROP, descriptor};
    SetForegroundWindow(window);
    for (const Focus& f : places) {
        for (UINT format : formats) {
            SCOPED_TRACE(std::string(f.name) + " format " + std::to_string(format));
            PutOnClipboard(window, format);
            SetFocus(f.window);
            Pump(50);
            // Had another window taken the activation, the checks below would be testing the wrong
            // place, so the row stops here.
            ASSERT_EQ(f.window, GetFocus());
            dialog->UpdateMenu(menu);
            // The expected value is the grayed bit itself or 0, which is why each state below is
            // masked with that bit before it is compared.
            const UINT onPane = f.pane ? 0u : MF_GRAYED;
            EXPECT_EQ(onPane, MenuState(menu, ID_FILE_RENAME) & MF_GRAYED);
            EXPECT_EQ(onPane, MenuState(menu, ID_FILE_DELETE) & MF_GRAYED);
            EXPECT_EQ(onPane, MenuState(menu, ID_EDIT_COPY) & MF_GRAYED);
            EXPECT_EQ(onPane, MenuState(menu, ID_EDIT_CUT) & MF_GRAYED);
            EXPECT_EQ(f.local ? 0u : MF_GRAYED, MenuState(menu, ID_FILE_PROPERTIES) & MF_GRAYED);
            EXPECT_EQ(f.pane && format ? 0u : MF_GRAYED, MenuState(menu, ID_EDIT_PASTE) & MF_GRAYED);
            EXPECT_EQ(0u, MenuState(menu, ID_TOOLS_WIZARD) & MF_GRAYED);
            EXPECT_EQ(static_cast<UINT>(-1), MenuState(menu, ID_EDIT_SEARCH));
            EXPECT_EQ(static_cast<UINT>(-1), MenuState(menu, ID_TOOLS_CONVERSION));
            EXPECT_EQ(MF_GRAYED, MenuState(menu, ID_VIEW_DEVICE_ONLY) & MF_GRAYED);
            EXPECT_EQ(0u, MenuState(menu, ID_VIEW_REFRESH) & MF_GRAYED);
        }
    }
    // Leaves no block of zeros behind that a later test could take for real files.
    PutOnClipboard(window, 0);
    // The arrange submenu stays grayed (View popup, position 6).
    EXPECT_TRUE(GetMenuState(GetSubMenu(menu, 2), 6, MF_BYPOSITION) & MF_GRAYED);
    panetest::SaveShot(window, L"main-dialog-connected");
}

// The steps build on one another. The first ones move the pane by typed text, and the later ones,
// a missing path and a document, must leave it at C:\, so a step put in between has to end at that
// folder.
TEST_F(MainDialogTest, TypedLocalPaths)
{
    HWND window = Open("");
    ASSERT_TRUE(window);
    const std::wstring temp = TempFolderPath();
    CreateDirectoryW((temp + L"\\sub").c_str(), nullptr);
    std::wstring path;

    Type(IDC_LOCAL_PATH_BOX, L"%TEMP%");
    ASSERT_TRUE(dialog->LocalPane().FolderPath(path));
    EXPECT_EQ(0, lstrcmpiW(temp.c_str(), path.c_str())) << path;

    // Moves away first, or the next check would pass on the folder that the step before it left.
    Type(IDC_LOCAL_PATH_BOX, L"C:\\");
    Type(IDC_LOCAL_PATH_BOX, L"%TEMP%\\sub");
    ASSERT_TRUE(dialog->LocalPane().FolderPath(path));
    EXPECT_EQ(0, lstrcmpiW(temp.c_str(), path.c_str())) << "the rest of the text is dropped: " << path;

    // A bare drive letter is completed to the drive's root, and the box shows the completed form.
    Type(IDC_LOCAL_PATH_BOX, L"C:");
    ASSERT_TRUE(dialog->LocalPane().FolderPath(path));
    EXPECT_EQ(L"C:\\", path);
    EXPECT_EQ(L"C:\\", Box(IDC_LOCAL_PATH_BOX));

    {
        // The answerer lives in its own block, so its thread is joined before the checks that
        // follow.
        BoxAnswerer box(L"Error");
        Type(IDC_LOCAL_PATH_BOX, temp + L"\\no such folder here");
        EXPECT_TRUE(PumpUntil([&] { return box.seen.load(); }, kHangMs));
        EXPECT_EQ(window, box.owner);
    }
    ASSERT_TRUE(dialog->LocalPane().FolderPath(path));
    EXPECT_EQ(L"C:\\", path) << "a missing path keeps the folder";

    // A document: its folder stays and the box shows the folder again.
    const std::wstring document = temp + L"\\sub\\paper.vmo-unknown";
    WriteSmall(document);
    Type(IDC_LOCAL_PATH_BOX, document);
    ASSERT_TRUE(dialog->LocalPane().FolderPath(path));
    EXPECT_EQ(L"C:\\", path);
    EXPECT_EQ(L"C:\\", Box(IDC_LOCAL_PATH_BOX));
}

TEST_F(MainDialogTest, HelpViewCheckAndExit)
{
    HWND window = Open("");
    ASSERT_TRUE(window);
    SendMessageW(window, WM_COMMAND, ID_HELP_CONTENTS, 0);
    // WM_HELP is what Windows sends for F1, so the key and the menu command must lead to the same
    // topic.
    SendMessageW(window, WM_HELP, 0, 0);
    ASSERT_EQ(2u, helpTopics.size());
    EXPECT_EQ(L"Quillon_Desktop_Software_Help.chm::/Trovana_36919_11.html", helpTopics[0]);
    EXPECT_EQ(helpTopics[0], helpTopics[1]);

    HMENU view = GetSubMenu(GetMenu(window), 2);
    // Gives the position of the first checked item among the first five of the View popup, or -1
    // when none is checked. In the checks below 3 stands for the list view and 4 for details.
    auto checked = [&] {
        for (int i = 0; i < 5; ++i)
            if (GetMenuState(view, i, MF_BYPOSITION) & MF_CHECKED)
                return i;
        return -1;
    };
    EXPECT_EQ(4, checked());
    SetForegroundWindow(window);
    SetFocus(dialog->LocalPane().m_hWnd);
    SendMessageW(window, WM_COMMAND, ID_VIEW_LIST, 0);
    EXPECT_EQ(PANE_VIEW_LIST, dialog->LocalPane().ViewMode());
    EXPECT_EQ(3, checked());
    // Nothing but the focus changes here. The two panes have different views by now, so the check
    // mark must follow the pane that has the focus.
    SetFocus(dialog->DevicePane().m_hWnd);
    Pump(50);
    EXPECT_EQ(4, checked()) << "the device pane is in details";
    SetFocus(dialog->LocalPane().m_hWnd);
    Pump(50);
    EXPECT_EQ(3, checked());

    // A cancel sent by a control is not an exit.
    SendMessageW(window, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(GetDlgItem(window, IDC_LOCAL_PATH_BOX)));
    EXPECT_TRUE(IsWindow(window));
    SendMessageW(window, WM_COMMAND, ID_FILE_EXIT, 0);
    EXPECT_FALSE(IsWindow(window));
}

// The splitter in the real window, at the window sizes a user gives it: after every drag and
// size the panes stay clear of the strip and its copy buttons, the strip keeps its width and
// its 75 pixels from both sides, and every pixel of it not under a copy button can be grabbed.
TEST_F(MainDialogTest, SplitterDragsAndWindowSizesKeepThePanesApart)
{
    HWND window = Open("");
    ASSERT_TRUE(window);
    // Gives a control's rectangle in the dialog's client coordinates. The count of 2 makes
    // MapWindowPoints treat the RECT as its two corner points.
    auto rect = [&](int id) {
        RECT r = {};
        GetWindowRect(GetDlgItem(window, id), &r);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        return r;
    };
    const LONG stripWidth = rect(IDC_PANE_SPLITTER).right - rect(IDC_PANE_SPLITTER).left;
    // Both far targets lie outside the window, so the strip has to stop at its limit. kNoDrag
    // marks the rows that set a window size instead of dragging.
    const int kNoDrag = 0x7FFF, kFarLeft = -300, kFarRight = 5000;
    struct Step
    {
        const char* what;
        int dragTo;
        int width;
        int height;
    };
    // The far drags are followed by a larger and then a smaller window, so the position that a
    // drag left is checked after growing and after shrinking as well. The rows depend on their
    // order, since each starts from the split and size of the one before.
    const Step steps[] = {
        {"to the far left", kFarLeft, 0, 0},
        {"1250 x 700", kNoDrag, 1250, 700},
        {"1150 x 700", kNoDrag, 1150, 700},
        {"to the far right", kFarRight, 0, 0},
        {"1250 x 700 again", kNoDrag, 1250, 700},
        {"1150 x 700 again", kNoDrag, 1150, 700},
        {"to the middle", 560, 0, 0},
        {"below the smallest size", kNoDrag, 300, 200},
        {"to the far left at last", kFarLeft, 0, 0},
        {"1250 x 700 at last", kNoDrag, 1250, 700},
        {"1150 x 700 at last", kNoDrag, 1150, 700},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.dragTo != kNoDrag) {
            const RECT strip = rect(IDC_PANE_SPLITTER);
            // Four pixels below the strip's top is above the copy buttons, where the mouse meets
            // the dialog itself. The drag messages therefore go to the dialog's window and not to
            // a control.
            const int y = strip.top + 4;
            SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(strip.left + 2, y));
            // A mouse position is packed into 16 bits. The casts turn -300 into 0xFED4, which a
            // handler reading a signed coordinate sees as -300 again.
            SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(static_cast<WORD>(static_cast<short>(step.dragTo)), y));
            SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(static_cast<WORD>(static_cast<short>(step.dragTo)), y));
        } else {
            // The size is that of the whole window, frame included, which is why the client width
            // is read afterwards for the checks.
            SetWindowPos(window, nullptr, 0, 0, step.width, step.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        Pump(50);
        RECT client = {};
        GetClientRect(window, &client);
        SCOPED_TRACE(testing::Message() << "client width " << client.right);
        const RECT strip = rect(IDC_PANE_SPLITTER), local = rect(IDC_LOCAL_PANE), device = rect(IDC_DEVICE_PANE);
        EXPECT_EQ(stripWidth, strip.right - strip.left);
        EXPECT_LE(local.right, strip.left);
        EXPECT_GE(device.left, strip.right);
        EXPECT_LE(rect(IDC_LOCAL_PATH_BOX).right, rect(IDC_DEVICE_UP).left);
        for (int button : {IDC_COPY_TO_PC, IDC_COPY_TO_DEVICE}) {
            EXPECT_GE(rect(button).left, strip.left);
            EXPECT_LE(rect(button).right, strip.right);
        }
        EXPECT_GE(strip.left, MAIN_SPLITTER_MINIMUM);
        EXPECT_LE(strip.right, client.right - MAIN_SPLITTER_MINIMUM);
        // For the far drags the limits are checked as equalities, so a strip that stopped short of
        // its limit would be noticed too.
        if (step.dragTo == kFarLeft) {
            EXPECT_EQ(MAIN_SPLITTER_MINIMUM, strip.left);
        }
        if (step.dragTo == kFarRight) {
            EXPECT_EQ(client.right - MAIN_SPLITTER_MINIMUM, strip.right);
        }
        // Above the copy buttons no visible control covers the strip.
        int covered = 0;
        // ChildWindowFromPointEx gives the parent itself when no child lies at the point, so a
        // column counts as covered when the answer is another window.
        for (LONG x = strip.left; x < strip.right; ++x)
            if (ChildWindowFromPointEx(window, POINT{x, strip.top + 4}, CWP_SKIPINVISIBLE) != window)
                ++covered;
        EXPECT_EQ(0, covered);
    }
    // The last three steps are a drag to the far left, 1250 x 700 and 1150 x 700.
    panetest::SaveShot(window, L"main_dialog_split");
    // With no buffer the call gives the size it would need, and 0 when the variable is not set, so
    // the four-second pause happens just when someone has asked for it.
    if (GetEnvironmentVariableW(L"VMO_SHOT_PAUSE_MS", nullptr, 0))
        Pump(4000);
}

// Opens a folder at the limit of the path length and asks for a new folder in it. The error must
// come from the command itself, and its text is compared with the system's own for a name that is
// too long.
TEST_F(MainDialogTest, NewLocalFolderWithoutRoomShowsTheErrorAtOnce)
{
    HWND window = Open("");
    ASSERT_TRUE(window);
    // A folder whose path leaves no room for a name: 259 characters.
    std::wstring deep = panetest::ScratchFolder(L"deep");
    // A turn adds a separator and ten letters until at least 248 characters are reached, and the
    // loop below fills up the rest. From 240 characters this loop makes 251, and the next one adds
    // a separator and seven letters to reach 259. That is MAX_PATH, 260, less the terminating
    // null.
    while (deep.size() < 259 - 11) {
        deep += L"\\" + std::wstring(std::min<size_t>(10, 259 - deep.size() - 1), L'd');
        CreateDirectoryW(deep.c_str(), nullptr);
    }
    while (deep.size() < 259) {
        deep += L"\\" + std::wstring(std::max<size_t>(1, 259 - deep.size() - 1), L'e');
        CreateDirectoryW(deep.c_str(), nullptr);
    }
    ASSERT_EQ(259u, deep.size());
    Type(IDC_LOCAL_PATH_BOX, deep);
    std::wstring path;
    ASSERT_TRUE(dialog->LocalPane().FolderPath(path));
    // The pane must really be in the deep folder, or the command would act on another one and the
    // error would prove nothing.
    ASSERT_EQ(deep, path);
    BoxAnswerer box(L"Error");
    SendMessageW(window, WM_COMMAND, ID_FILE_NEW_LOCAL_FOLDER, 0);
    // Nothing here would answer a question titled New Folder, so the return of SendMessageW
    // already shows that none was waiting. The window search below looks for the same thing.
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(SystemErrorText(ERROR_FILENAME_EXCED_RANGE), box.text);
    EXPECT_EQ(nullptr, FindWindowW(L"#32770", L"New Folder"));
}

// Loses the device in two ways: first while the dialog is idle, then in the middle of a listing
// that the dialog asked for. After both the path box must say so and the state must be
// NOT_CONNECTED, since that is the state from which a new arrival connects without a command from
// the user.
TEST_F(MainDialogTest, RemovedDeviceAndItsReturn)
{
    long device = Attach();
    HWND window = Open();
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
    EXPECT_EQ(CDeviceConnection::CONNECTED, dialog->Device().state());
    sim->RemoveDevice(device);
    EXPECT_TRUE(PumpUntil([&] { return Box(IDC_DEVICE_PATH_BOX) == L"No device connected"; }, kHangMs));
    EXPECT_EQ(CDeviceConnection::NOT_CONNECTED, dialog->Device().state());
    EXPECT_FALSE(DeviceLists(L"SDCard"));
    // No command follows the attach: the arrival alone has to bring the card back into the pane.
    device = Attach();
    EXPECT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
    EXPECT_EQ(CDeviceConnection::CONNECTED, dialog->Device().state());

    // The device goes away in the middle of a listing.
    SimDeviceSettings s;
    ASSERT_TRUE(sim->GetDeviceSettings(device, &s));
    // The simulated device drops its link when it gets this verb, so the loss falls inside the
    // listing that the typed path starts.
    lstrcpyA(s.dropAtVerb, "LIST");
    ASSERT_TRUE(sim->SetDeviceSettings(device, s));
    Type(IDC_DEVICE_PATH_BOX, L"/SDCard");
    EXPECT_TRUE(PumpUntil([&] { return Box(IDC_DEVICE_PATH_BOX) == L"No device connected"; }, kHangMs));
    EXPECT_EQ(CDeviceConnection::NOT_CONNECTED, dialog->Device().state());
    // The device whose link was dropped is taken away first, so that the next attach is a new
    // arrival.
    sim->RemoveDevice(device);
    Attach();
    EXPECT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs)) << "reconnected on arrival";
}

// Runs the wizard twice. In the first run the device leaves and comes back before the wizard ends,
// so the reconnect that follows succeeds. In the second it leaves for good, so the reconnect fails
// and a later arrival has to do the work.
TEST_F(MainDialogTest, DeviceEventsWhileTheWizardRuns)
{
    // The stub wizard beside the tests: it waits a moment and ends.
    wchar_t self[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder = self;
    // The separator is kept, so a program name can be appended directly.
    folder.erase(folder.find_last_of(L'\\') + 1);
    const std::wstring log = panetest::ScratchFolder(L"wizard-log") + L"\\wizard.txt";
    // A started program inherits this process's environment, which is how the stub learns where to
    // write its log.
    SetEnvironmentVariableW(L"VMO_STUB_WIZARD_LOG", log.c_str());

    long device = Attach();
    HWND window = Open();
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
    dialog->SetWizardProgram(folder + L"stub_wizard.exe");

    // Removed and back while the wizard runs: the arrival is the wizard's, and nothing breaks.
    std::thread events([&] {
        // The device goes after 500 ms and is back after 800 ms, counted from the start of this
        // thread. It has to be another thread because SendMessageW below does not return until the
        // wizard has ended.
        Sleep(500);
        sim->RemoveDevice(device);
        Sleep(300);
        device = Attach();
    });
    SendMessageW(window, WM_COMMAND, ID_TOOLS_WIZARD, 0);
    // The helper thread writes device, so the variable is used again after the join and not
    // before.
    events.join();
    EXPECT_TRUE(GetFileAttributesW(log.c_str()) != INVALID_FILE_ATTRIBUTES) << "the wizard ran";
    EXPECT_FALSE(dialog->WizardRunning());
    EXPECT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs)) << "reconnected after the wizard";
    EXPECT_EQ(CDeviceConnection::CONNECTED, dialog->Device().state());

    // A reconnect that fails leaves the connection at "not connected", so an arrival connects.
    std::thread removal([&] {
        Sleep(500);
        sim->RemoveDevice(device);
    });
    SendMessageW(window, WM_COMMAND, ID_TOOLS_WIZARD, 0);
    removal.join();
    // Gives the queued device events time to be handled, so that the state read next is the
    // settled one.
    Pump(300);
    EXPECT_EQ(CDeviceConnection::NOT_CONNECTED, dialog->Device().state());
    EXPECT_FALSE(DeviceLists(L"SDCard"));
    Attach();
    EXPECT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs)) << "an arrival after a failed reconnect";
}

// The stub wizard beside the tests: it disables its owner for a moment and ends.
static std::wstring StubWizardProgram()
{
    wchar_t self[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder = self;
    folder.erase(folder.find_last_of(L'\\') + 1);
    const std::wstring log = panetest::ScratchFolder(L"wizard-log") + L"\\wizard.txt";
    // Besides reaching the wizard, the variable lets a test read the log's path back, as the test
    // with the queued commands does.
    SetEnvironmentVariableW(L"VMO_STUB_WIZARD_LOG", log.c_str());
    return folder + L"stub_wizard.exe";
}

// While the wizard runs, the dialog handles messages in a loop of its own. A WM_QUIT taken there
// has to be posted again, or the program's main loop would not hear of it and would go on without
// end.
TEST_F(MainDialogTest, AQuitRequestDuringTheWizardIsKept)
{
    Attach();
    HWND window = Open();
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
    dialog->SetWizardProgram(StubWizardProgram());
    // Taken outside the lambda, because inside it the call would give the helper thread's own id.
    const DWORD thread = GetCurrentThreadId();
    std::thread quit([thread] {
        Sleep(500);
        PostThreadMessageW(thread, WM_QUIT, 7, 0);
    });
    SendMessageW(window, WM_COMMAND, ID_TOOLS_WIZARD, 0);
    quit.join();
    MSG msg = {};
    // The filter lets through WM_QUIT alone and leaves other messages in the queue. The exit code
    // 7 checked below shows that it is the same request and not a new one.
    const BOOL pending = PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    EXPECT_TRUE(pending) << "the quit request reaches the message loop after the wizard";
    if (pending) {
        EXPECT_EQ(7u, msg.wParam);
    }
}

// The exit arrives while the command that started the wizard has not returned yet. The reconnect
// that normally follows the wizard must then be left out. The fixture still owns the object, so
// its connection can be asked about after the window has gone.
TEST_F(MainDialogTest, AnExitDuringTheWizardDoesNotReconnect)
{
    Attach();
    HWND window = Open();
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
    dialog->SetWizardProgram(StubWizardProgram());
    std::thread exitCommand([window] {
        Sleep(500);
        // Posted, so the helper thread does not wait for a window whose thread is busy with the
        // wizard.
        PostMessageW(window, WM_COMMAND, ID_FILE_EXIT, 0);
    });
    SendMessageW(window, WM_COMMAND, ID_TOOLS_WIZARD, 0);
    exitCommand.join();
    Pump(200);
    // The dialog has ended: nothing may bind the device's channel for it again.
    EXPECT_FALSE(dialog->Device().HasDeviceFolder());
    EXPECT_NE(CDeviceConnection::CONNECTED, dialog->Device().state());
}

TEST_F(MainDialogTest, ExitAndWizardAskedForWhileTheDeviceConnects)
{
    // The device folder's Connect dispatches the dialog's queue: a command queued before an
    // arrival is handled runs while the folder connects, unless the dialog holds it back.
    struct Case
    {
        const char* what;
        WORD command;
        bool ends;
    };
    const Case cases[] = {
        {"the close box", IDCANCEL, true},
        {"File > Exit", ID_FILE_EXIT, true},
        {"Tools > Wizard", ID_TOOLS_WIZARD, false},
    };
    const std::wstring wizard = StubWizardProgram();
    wchar_t log[MAX_PATH] = L"";
    // The path comes from the variable that StubWizardProgram has just set.
    GetEnvironmentVariableW(L"VMO_STUB_WIZARD_LOG", log, MAX_PATH);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An old log would make the wizard row pass before its wizard had started.
        DeleteFileW(log);
        HWND window = Open();
        ASSERT_TRUE(window);
        // The dialog is opened with no device attached, so that the connecting happens later,
        // inside the arrival message that the test sends.
        ASSERT_EQ(CDeviceConnection::NOT_CONNECTED, dialog->Device().state());
        dialog->SetWizardProgram(wizard);
        const long device = Attach();
        // The order matters. The posted command waits in the queue while the arrival, which is
        // sent, is handled at once. The command can therefore run during the connecting if the
        // code there dispatches messages, and that is the moment under test.
        PostMessageW(window, WM_COMMAND, c.command, 0);
        SendMessageW(window, WM_DEVICE_ARRIVED, 1, 0x1234);
        if (c.ends) {
            EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, kHangMs)) << "the exit still happens";
            EXPECT_FALSE(dialog->Device().HasDeviceFolder());
        } else {
            EXPECT_TRUE(PumpUntil([&] { return GetFileAttributesW(log) != INVALID_FILE_ATTRIBUTES; }, kHangMs))
                << "the wizard still starts";
            // Waits for the end of the wizard and of the reconnect, so that the window is not
            // destroyed under either.
            EXPECT_TRUE(PumpUntil([&] { return !dialog->WizardRunning() && DeviceLists(L"SDCard"); }, kHangMs));
            EXPECT_EQ(CDeviceConnection::CONNECTED, dialog->Device().state());
            DestroyWindow(window);
        }
        delete dialog;
        // Set to null so that the fixture does not delete the dialog again if a later row stops
        // early.
        dialog = nullptr;
        sim->RemoveDevice(device);
        Pump(100);
    }
}

// A refresh that simply enabled the window at its end would open it to input under a modal box.
// The test sends the same notice twice, once with the window disabled and once enabled, and
// expects the state found before each notice to be there afterwards.
TEST_F(MainDialogTest, ADeviceNoticeUnderAModalWindowKeepsTheDialogDisabled)
{
    Attach();
    HWND window = Open();
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
    // A box or the wizard owned by the dialog has disabled it; the folder reports a change.
    EnableWindow(window, FALSE);
    SendMessageW(window, WM_SHELL_NOTICE, 0, VMO_NOTICE_RELIST);
    EXPECT_FALSE(IsWindowEnabled(window)) << "the refresh gives the window back its own state";
    EnableWindow(window, TRUE);
    SendMessageW(window, WM_SHELL_NOTICE, 0, VMO_NOTICE_RELIST);
    EXPECT_TRUE(IsWindowEnabled(window));
}

namespace {

// Index -1 means every item to the list control, which is how the first call clears the old
// selection. The index given must therefore be a real one: FindItem's -1 would select the whole
// list.
void SelectOnly(HWND list, int index)
{
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemState(list, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

// Gives the first item with exactly this name, or -1. Callers wait until the name is listed before
// they pass the result on.
int FindItem(HWND list, const std::wstring& name)
{
    const int count = ListView_GetItemCount(list);
    for (int i = 0; i < count; ++i)
        if (panetest::ItemText(list, i) == name)
            return i;
    return -1;
}

// How long a change may take to show "at once": the folder raises its notice on this
// thread's next messages, so the time only covers a loaded machine.
const DWORD kAtOnceMs = 3000;

// Tells whether the ANSI code page can spell the text. Without WC_NO_BEST_FIT_CHARS a letter could
// be replaced by a similar one without being reported. With it such a letter becomes the default
// character, and that sets the flag.
bool AnsiExact(const std::wstring& text)
{
    BOOL lossy = FALSE;
    char buffer[600];
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, buffer, sizeof(buffer), nullptr, &lossy);
    return !lossy;
}

}  // namespace

// Cuts the link in the middle of a copy to the device, in two ways. Each time the copy must end
// with a message naming the file, the dialog must notice that the device is gone and clear the
// pane, and a new device must connect without help.
TEST_F(MainDialogTest, ALinkLostDuringACopyToTheDeviceIsSeenAndTheDeviceReturns)
{
    long device = Attach();
    // Slows the link, so that the copy of the big file is still running when the device goes. It
    // has to be applied again after each attach, because Attach starts from the default settings.
    const auto slowLink = [&] {
        SimDeviceSettings slow;
        ASSERT_TRUE(sim->GetDeviceSettings(device, &slow));
        slow.linkRate = 2 * 1024 * 1024;
        ASSERT_TRUE(sim->SetDeviceSettings(device, slow));
    };
    slowLink();
    HWND window = Open();
    ASSERT_TRUE(window);

    const std::wstring pc = panetest::ScratchFolder(L"lost-link");
    {
        HANDLE f = CreateFileW((pc + L"\\big.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, f);
        // Sixteen blocks of 1 << 20 bytes make a file of 16,777,216 bytes.
        std::string block(1 << 20, 'x');
        DWORD written = 0;
        for (int i = 0; i < 16; ++i)
            WriteFile(f, block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
        CloseHandle(f);
    }
    // The functions refer to the variables of the test and do not copy them, so a row acts on the
    // device that is attached when it runs.
    struct Case
    {
        const char* what;
        std::function<void()> lose;
    } cases[] = {
        {"the device pulled", [&] { sim->RemoveDevice(device); }},
        // Its removal reaches the device folder while the folder's client still takes the
        // link for up, on every run: the race that a pulled device loses now and then.
        {"its removal told before the link is seen to drop", [&] { EXPECT_LT(0, PostDeviceShellLinkClosed()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
        Type(IDC_DEVICE_PATH_BOX, L"/SDCard");
        ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"notes.txt"); }, kHangMs));
        Type(IDC_LOCAL_PATH_BOX, pc);
        HWND local = dialog->LocalPane().m_hWnd;
        ASSERT_TRUE(PumpUntil([&] { return FindItem(local, L"big.bin") >= 0; }, kHangMs));
        SelectOnly(local, FindItem(local, L"big.bin"));

        // The device goes a moment into the copy.
        std::thread lose([&] {
            // Counted from the start of this thread, just before the copy command is sent.
            Sleep(1500);
            c.lose();
        });
        {
            // The copy ends with the folder's message of what was not copied, which holds the
            // command until it is answered.
            BoxAnswerer notCopied(L"Copy to the device", 60000);
            // This is the message that a real click makes: the notification code in the high word,
            // the button's id in the low one and its handle as lParam.
            SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_COPY_TO_DEVICE, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(window, IDC_COPY_TO_DEVICE)));
            lose.join();
            ASSERT_TRUE(PumpUntil([&] { return notCopied.seen.load(); }, kHangMs)) << "no message of the copy that was cut";
            // The message has to name the file, so that the user knows what did not arrive.
            EXPECT_NE(std::wstring::npos, notCopied.text.find(L"big.bin")) << notCopied.text;
        }
        EXPECT_TRUE(PumpUntil([&] { return dialog->Device().state() == CDeviceConnection::NOT_CONNECTED; }, kHangMs));
        EXPECT_EQ(L"No device connected", Box(IDC_DEVICE_PATH_BOX));
        EXPECT_FALSE(DeviceLists(L"notes.txt")) << "the pane is cleared";
        device = Attach();
        slowLink();
        EXPECT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs)) << "the device connects again";
        EXPECT_EQ(CDeviceConnection::CONNECTED, dialog->Device().state());
    }
}

// With the device's own change reports off (and so nothing for the poll to find), the device
// folder's notices alone show what the commands changed.
TEST_F(MainDialogTest, TheDeviceFoldersNoticesRelistThePaneAtOnce)
{
    // False turns off the device's own change reports.
    Attach(false);
    HWND window = Open();
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
    Type(IDC_DEVICE_PATH_BOX, L"/SDCard");
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"notes.txt"); }, kHangMs));
    HWND pane = dialog->DevicePane().m_hWnd;
    // The rows run in order and share the card: the delete removes the file that the rename has
    // made.
    struct Step
    {
        const char* what;
        std::function<void()> command;
        const wchar_t* shown;
        const wchar_t* gone;
    };
    const Step steps[] = {
        {"a new device folder", [&] { SendMessageW(window, WM_COMMAND, ID_FILE_NEW_DEVICE_FOLDER, 0); }, L"New Folder",
         nullptr},
        {"a rename",
         [&] {
             // Stands in for the notification that the list sends when a label edit ends, so no
             // edit control is needed. The text is a local string because pszText is not a pointer
             // to const, and it has to live until SendMessageW returns.
             NMLVDISPINFOW info = {};
             info.hdr.hwndFrom = pane;
             info.hdr.idFrom = IDC_DEVICE_PANE;
             info.hdr.code = LVN_ENDLABELEDITW;
             info.item.iItem = FindItem(pane, L"notes.txt");
             std::wstring text = L"renamed.txt";
             info.item.pszText = &text[0];
             SendMessageW(window, WM_NOTIFY, IDC_DEVICE_PANE, reinterpret_cast<LPARAM>(&info));
         },
         L"renamed.txt", L"notes.txt"},
        {"a delete",
         [&] {
             SelectOnly(pane, FindItem(pane, L"renamed.txt"));
             // Made before the key is sent, because the confirmation box holds that call until it
             // is answered with Yes.
             BoxAnswerer yes(L"Delete from the device", 10000, IDYES);
             DeviceKey(VK_DELETE);
             EXPECT_TRUE(yes.seen);
         },
         nullptr, L"renamed.txt"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.command();
        // A null name puts no condition on the row. The rename has both names, so the new one must
        // be listed and the old one gone.
        auto done = [&] { return (!step.shown || DeviceLists(step.shown)) && (!step.gone || !DeviceLists(step.gone)); };
        const bool shown = PumpUntil(done, kAtOnceMs);
        EXPECT_TRUE(shown) << "the pane shows the change without F5";
    }
}

// Another card put into the connected device: a re-list shows the card that is there, and
// when the folder shown is not on it, the card's root (or the device's, when the card is
// gone or has another name). The re-list comes from F5 at once, or without it from the
// device's notices of the exchange at the next look for changes.
TEST_F(MainDialogTest, ACardExchangedWhileConnectedIsShownAsItIs)
{
    const long device = Attach();
    WriteSmall(card + L"\\DCIM\\old.bin");
    const std::wstring other = panetest::ScratchFolder(L"exchanged-card");
    WriteSmall(other + L"\\other.txt");
    CreateDirectoryW((other + L"\\Music").c_str(), nullptr);
    const std::wstring sameFolders = panetest::ScratchFolder(L"exchanged-card-dcim");
    CreateDirectoryW((sameFolders + L"\\DCIM").c_str(), nullptr);
    WriteSmall(sameFolders + L"\\DCIM\\new.bin");
    const std::wstring pc = panetest::ScratchFolder(L"exchanged-card-pc");

    HWND window = Open();
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
    Type(IDC_LOCAL_PATH_BOX, pc);
    // Changes the card under a device that stays attached. Folder and name are written together in
    // one record, so no state with the new folder and the old name can be seen.
    auto putIn = [&](const std::wstring& folder, const wchar_t* name) {
        SimDeviceSettings s;
        ASSERT_TRUE(sim->GetDeviceSettings(device, &s));
        lstrcpyW(s.cardFolder, folder.c_str());
        lstrcpyW(s.cardName, name);
        ASSERT_TRUE(sim->SetDeviceSettings(device, s));
    };
    struct Case
    {
        const char* what;
        const wchar_t* shownAt;  // where the pane was
        const std::wstring* newCard;
        const wchar_t* newName;
        const wchar_t* address;  // null: not looked at
        const wchar_t* listed;   // null: nothing is listed
        const wchar_t* copied;   // a listed file that copies to the PC, or null
    };
    const std::wstring none;
    // In the first row the pane is at /SDCard/DCIM and the new card has other.txt and Music but no
    // DCIM, so the pane must go up to /SDCard and list other.txt. In the second the new card has a
    // DCIM of its own, so the address stays and the content changes from old.bin to new.bin.
    const Case cases[] = {
        {"a card without the folder shown", L"/SDCard/DCIM", &other, L"SDCard", L"/SDCard", L"other.txt", L"other.txt"},
        {"a card with a folder of that name", L"/SDCard/DCIM", &sameFolders, L"SDCard", L"/SDCard/DCIM", L"new.bin",
         nullptr},
        {"at the card's root", L"/SDCard", &other, L"SDCard", L"/SDCard", L"Music", nullptr},
        {"a card of another name", L"/SDCard/DCIM", &other, L"Card2", nullptr, L"Card2", nullptr},
        {"a card of another name, at the card's root", L"/SDCard", &other, L"Card2", nullptr, L"Card2", nullptr},
        {"no card at all", L"/SDCard/DCIM", &none, L"SDCard", nullptr, nullptr, nullptr},
    };
    // Two looks for changes of the device pane, and time for a loaded machine.
    const DWORD kSeenWithoutF5Ms = 2 * REFRESH_TIMER_MS + kAtOnceMs;
    // Six rows in two ways make twelve exchanges. The first card is put back at the start of each,
    // so the rows do not depend on one another.
    for (const bool f5 : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(f5 ? "F5" : "no F5");
            SCOPED_TRACE(c.what);
            // The first card, shown where the case begins.
            putIn(card, L"SDCard");
            // Makes the pane take notice of the first card before a path on it is typed.
            DeviceKey(VK_F5);
            Type(IDC_DEVICE_PATH_BOX, c.shownAt);
            ASSERT_EQ(c.shownAt, Box(IDC_DEVICE_PATH_BOX));
            // The file names tell the cards and levels apart: notes.txt lies at the first card's
            // root and old.bin in its DCIM folder.
            ASSERT_TRUE(DeviceLists(wcscmp(c.shownAt, L"/SDCard") == 0 ? L"notes.txt" : L"old.bin"));

            putIn(*c.newCard, c.newName);
            // Holds when the old card's files are gone and the new state is there. The waiting way
            // needs both parts, since a pane that is just being cleared would satisfy the first
            // alone.
            auto shown = [&] {
                return !DeviceLists(L"old.bin") && !DeviceLists(L"notes.txt") &&
                       (c.listed ? DeviceLists(c.listed) : dialog->DevicePane().ItemCount() == 0) &&
                       (!c.address || Box(IDC_DEVICE_PATH_BOX) == c.address);
            };
            // F5 has to do its work before DeviceKey returns, so that way gets no waiting. The
            // result of the wait is not used, because the checks below say more exactly what is
            // missing.
            if (f5)
                DeviceKey(VK_F5);
            else
                PumpUntil(shown, kSeenWithoutF5Ms);
            EXPECT_FALSE(DeviceLists(L"old.bin") || DeviceLists(L"notes.txt")) << "the old card's items are gone";
            if (c.listed) {
                EXPECT_TRUE(DeviceLists(c.listed));
            } else {
                EXPECT_EQ(0, dialog->DevicePane().ItemCount());
            }
            if (c.address) {
                EXPECT_EQ(c.address, Box(IDC_DEVICE_PATH_BOX));
            }
            if (c.copied) {
                panetest::SaveShot(window, f5 ? L"main-card-exchanged" : L"main-card-exchanged-no-f5");
                const std::wstring copy = pc + L"\\" + c.copied;
                // Both ways copy into the same folder, so the file from the F5 pass is removed
                // before the second pass looks for it.
                DeleteFileW(copy.c_str());
                SelectOnly(dialog->DevicePane().m_hWnd, FindItem(dialog->DevicePane().m_hWnd, c.copied));
                SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_COPY_TO_PC, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(window, IDC_COPY_TO_PC)));
                EXPECT_TRUE(PumpUntil([&] { return GetFileAttributesW(copy.c_str()) != INVALID_FILE_ATTRIBUTES; },
                                      kHangMs));
            }
        }
    }
}

// Copies a file from the device into a local folder whose name the ANSI code page cannot express.
// The copy may go through the folder's short name where that has an exact form. Otherwise nothing
// may be written, above all not beside the folder.
TEST_F(MainDialogTest, CopyToAFolderTheCodePageCannotSpell)
{
    Attach();
    HWND window = Open();
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
    Type(IDC_DEVICE_PATH_BOX, L"/SDCard");
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"notes.txt"); }, kHangMs));

    const std::wstring parent = panetest::ScratchFolder(L"lossy");
    // The escape is the Greek capital omega. The space after it matters, because a hex escape
    // takes in as many hex digits as follow it, and the f of the next word is one.
    const std::wstring target = parent + L"\\\x03A9 folder with a long name";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    // On a Greek code page, for example, the name has an exact form and there is nothing to test.
    if (AnsiExact(target))
        GTEST_SKIP() << "the ANSI code page " << GetACP() << " spells every name";
    Type(IDC_LOCAL_PATH_BOX, target);
    std::wstring path;
    ASSERT_TRUE(dialog->LocalPane().FolderPath(path));
    ASSERT_EQ(target, path);

    SelectOnly(dialog->DevicePane().m_hWnd, FindItem(dialog->DevicePane().m_hWnd, L"notes.txt"));
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_COPY_TO_PC, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, IDC_COPY_TO_PC)));
    Pump(500);
    // Never into a folder of question marks; by the short name when it has an exact form.
    wchar_t shortPath[MAX_PATH] = L"";
    // The result is 0 on failure and the size needed when the buffer is too small, so both ends
    // are checked. A volume can be without short names, and then the path still holds the omega
    // and counts as not reachable.
    const DWORD n = GetShortPathNameW(target.c_str(), shortPath, MAX_PATH);
    const bool reachable = n > 0 && n < MAX_PATH && AnsiExact(shortPath);
    // An expected copy gets up to 8 seconds. Where none may arrive, 1.5 seconds of waiting for it
    // are enough, since that time is spent in full on each good run.
    const bool arrived = PumpUntil([&] { return GetFileAttributesW((target + L"\\notes.txt").c_str()) != INVALID_FILE_ATTRIBUTES; },
                                   reachable ? 8000 : 1500);
    EXPECT_EQ(reachable, arrived) << "short path " << (reachable ? "usable" : "not usable");
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((parent + L"\\*").c_str(), &data);
    int entries = 0;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(data.cFileName, L".") && wcscmp(data.cFileName, L".."))
                ++entries;
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    // The two dot entries are skipped, so the one entry left is the target folder itself.
    EXPECT_EQ(1, entries) << "nothing written beside the target folder";
}

// Puts the device pane through the five views and then enlarges the window. The local pane must
// stay in details throughout, which shows that a view command changes one pane and not both.
TEST_F(MainDialogTest, ViewsOfTheDevicePane)
{
    Attach();
    HWND window = Open();
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
    Type(IDC_DEVICE_PATH_BOX, L"/SDCard");
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"notes.txt"); }, kHangMs));
    SetForegroundWindow(window);
    struct View
    {
        UINT command;
        int mode;
        const wchar_t* name;
    };
    const View views[] = {
        {ID_VIEW_THUMBNAILS, PANE_VIEW_THUMBNAILS, L"main-view-thumbnails"},
        {ID_VIEW_TILES, PANE_VIEW_TILES, L"main-view-tiles"},
        {ID_VIEW_ICONS, PANE_VIEW_ICONS, L"main-view-icons"},
        {ID_VIEW_LIST, PANE_VIEW_LIST, L"main-view-list"},
        {ID_VIEW_DETAILS, PANE_VIEW_DETAILS, L"main-view-details"},
    };
    for (const View& v : views) {
        // The command acts on the pane with the focus, so the focus is set again before each one.
        SetFocus(dialog->DevicePane().m_hWnd);
        SendMessageW(window, WM_COMMAND, v.command, 0);
        EXPECT_EQ(v.mode, dialog->DevicePane().ViewMode());
        EXPECT_EQ(PANE_VIEW_DETAILS, dialog->LocalPane().ViewMode()) << "only the focused pane";
        Pump(400);
        panetest::SaveShot(window, v.name);
    }

    // Larger: the device pane keeps to the right edge, the local pane to the left one.
    SetWindowPos(window, nullptr, 0, 0, 1200, 800, SWP_NOZORDER);
    Pump(300);
    RECT client, device, local;
    GetClientRect(window, &client);
    GetWindowRect(dialog->DevicePane().m_hWnd, &device);
    GetWindowRect(dialog->LocalPane().m_hWnd, &local);
    // Both rectangles come in screen coordinates and have to be turned into the dialog's own
    // before they are compared with its client area.
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&device), 2);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&local), 2);
    EXPECT_LT(client.right - device.right, 20);
    EXPECT_LT(local.left, 20);
    EXPECT_LT(device.left - local.right, 200) << "the strip between them keeps its share";
    EXPECT_GT(device.bottom - device.top, 600);
    // Paints the window and its controls now, so that the picture does not show parts of the old
    // size.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump(800);
    panetest::SaveShot(window, L"main-resized");
}

// Puts a recording function in the place of the shell's file operation and checks the calls that
// delete and rename make. The last part goes back to the real operation to show on disk that a
// wildcard name does no harm to another file.
TEST_F(MainDialogTest, LocalDeleteAndRenameThroughTheShellOperation)
{
    HWND window = Open("");
    ASSERT_TRUE(window);
    std::vector<std::wstring> calls;
    dialog->SetFileOperation([&](SHFILEOPSTRUCTW& op) {
        std::wstring from;
        // pFrom is a row of null-terminated paths that ends with an empty one. Each step jumps
        // over one path and its null, and the paths are joined with a bar after each.
        for (const wchar_t* p = op.pFrom; p && *p; p += wcslen(p) + 1)
            from += std::wstring(p) + L"|";
        wchar_t head[64];
        _snwprintf(head, 64, L"%u %#x ", op.wFunc, static_cast<unsigned>(op.fFlags));
        calls.push_back(head + from + (op.pTo ? std::wstring(L"-> ") + op.pTo : std::wstring()));
        // Zero means success to the caller, though no file has been touched.
        return 0;
    });
    HWND local = dialog->LocalPane().m_hWnd;
    SetForegroundWindow(window);
    SetFocus(local);

    // The Desktop holds the computer folder, which has no path: nothing is deleted.
    ListView_SetItemState(local, -1, LVIS_SELECTED, LVIS_SELECTED);
    // All items of the Desktop are selected here, so the command has something to act on and must
    // find for itself that nothing may go.
    SendMessageW(window, WM_COMMAND, ID_FILE_DELETE, 0);
    EXPECT_TRUE(calls.empty());

    const std::wstring folder = panetest::ScratchFolder(L"local-ops");
    WriteSmall(folder + L"\\a.txt");
    WriteSmall(folder + L"\\b.txt");
    Type(IDC_LOCAL_PATH_BOX, folder);
    SetFocus(local);
    ListView_SetItemState(local, -1, LVIS_SELECTED, LVIS_SELECTED);
    SendMessageW(window, WM_COMMAND, ID_FILE_DELETE, 0);
    ASSERT_EQ(1u, calls.size());
    // 3 is FO_DELETE. 0x41 is FOF_ALLOWUNDO, 0x40, which asks for the recycle bin, with
    // FOF_MULTIDESTFILES, 1. Both files go in a single call.
    EXPECT_EQ(L"3 0x41 " + folder + L"\\a.txt|" + folder + L"\\b.txt|", calls[0]) << "to the recycle bin";

    // Renames: a name with a separator never reaches the shell.
    calls.clear();
    // The index stays right through the rows below, because the recording function renames
    // nothing.
    const int a = FindItem(local, L"a.txt");
    ASSERT_GE(a, 0);
    struct Case
    {
        const wchar_t* name;
        bool reachesShell;
    };
    // Wildcards would be matched by the shell operation against the folder's files.
    const Case cases[] = {{L"..\\x.txt", false}, {L"sub/x.txt", false}, {L"", false},
                          {L"b*", false},         {L"b.tx?", false},    {L"c.txt", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        NMLVDISPINFOW info = {};
        info.hdr.hwndFrom = local;
        info.hdr.idFrom = IDC_LOCAL_PANE;
        info.hdr.code = LVN_ENDLABELEDITW;
        info.item.iItem = a;
        std::wstring text = c.name;
        info.item.pszText = &text[0];
        const LRESULT result = SendMessageW(window, WM_NOTIFY, IDC_LOCAL_PANE, reinterpret_cast<LPARAM>(&info));
        (void)result;
        // A dialog procedure gives the answer to a notification through this slot and not through
        // its return value. TRUE lets the list keep the new text, and FALSE puts the old name
        // back.
        const LRESULT answer = GetWindowLongPtrW(window, DWLP_MSGRESULT);
        EXPECT_EQ(c.reachesShell ? 1u : 0u, calls.size());
        EXPECT_EQ(c.reachesShell ? TRUE : FALSE, answer);
        if (c.reachesShell && !calls.empty()) {
            // 4 is FO_RENAME. The flags are 0, which %#x writes without the 0x.
            EXPECT_EQ(L"4 0 " + folder + L"\\a.txt|-> " + folder + L"\\c.txt", calls[0]);
        }
    }

    // Through the real shell operation a wildcard name replaced the file it matched.
    dialog->SetFileOperation(CMainDlg::FileOperation());
    HANDLE b = CreateFileW((folder + L"\\b.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    // Seven bytes, while WriteSmall gave a.txt four. The size checked below therefore tells
    // whether b.txt still has its own content or was replaced by a.txt.
    WriteFile(b, "keep me", 7, &written, nullptr);
    CloseHandle(b);
    {
        NMLVDISPINFOW info = {};
        info.hdr.hwndFrom = local;
        info.hdr.idFrom = IDC_LOCAL_PANE;
        info.hdr.code = LVN_ENDLABELEDITW;
        info.item.iItem = a;
        std::wstring text = L"b*";
        info.item.pszText = &text[0];
        SendMessageW(window, WM_NOTIFY, IDC_LOCAL_PANE, reinterpret_cast<LPARAM>(&info));
    }
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExW((folder + L"\\b.txt").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(7u, data.nFileSizeLow) << "b.txt keeps its own content";
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((folder + L"\\a.txt").c_str())) << "a.txt stays";
}

// A popup menu holds its caller in a loop until it closes, so a second thread finds the menu,
// reads its first item and closes it. The clipboard is emptied and the selection cleared first,
// which makes this the menu of the folder's background with nothing to paste.
TEST_F(MainDialogTest, BackgroundMenuOfTheLocalPaneStartsWithPaste)
{
    HWND window = Open("");
    ASSERT_TRUE(window);
    const std::wstring folder = panetest::ScratchFolder(L"local-menu");
    WriteSmall(folder + L"\\a.txt");
    Type(IDC_LOCAL_PATH_BOX, folder);
    HWND local = dialog->LocalPane().m_hWnd;
    SetForegroundWindow(window);
    SetFocus(local);
    ListView_SetItemState(local, -1, 0, LVIS_SELECTED);
    PutOnClipboard(window, 0);

    std::wstring first;
    UINT state = 0;
    int count = 0;
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i) {
            // #32768 is the system's class for menu windows, and MN_GETHMENU asks such a window
            // for its menu. The loop tries 200 times at 25 ms, which makes about five seconds of
            // waiting.
            HWND popup = FindWindowW(L"#32768", nullptr);
            HMENU menu = popup ? reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0)) : nullptr;
            if (menu) {
                wchar_t text[128] = L"";
                GetMenuStringW(menu, 0, text, 128, MF_BYPOSITION);
                first = text;
                state = GetMenuState(menu, 0, MF_BYPOSITION);
                count = GetMenuItemCount(menu);
                Sleep(200);
                // Escape closes the menu, which lets the SendMessageW of the test's thread return.
                PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
                return;
            }
            Sleep(25);
        }
    });
    RECT rect;
    GetWindowRect(local, &rect);
    // The message carries screen coordinates. The point is near the lower left corner of the list,
    // away from its single item at the top.
    SendMessageW(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(local), MAKELPARAM(rect.left + 40, rect.bottom - 40));
    // The results are plain variables written by the other thread, so they are read after the
    // join.
    reader.join();
    EXPECT_EQ(L"&Paste", first);
    EXPECT_TRUE(state & MF_GRAYED) << "nothing to paste";
    EXPECT_GT(count, 1) << "the folder's own items follow";
}

namespace {

// The device folder's questions answered by the test: the one about a file in the way by
// onReplace, the others with no. Its copies show no progress window.
class TestPrompts : public deviceshell::Prompts
{
public:
    bool ConfirmDelete(HWND, const wchar_t*) override { return false; }
    // Runs onReplace while the copy waits for its answer, which lets a test act in the middle of a
    // copy. Without a function the copy is cancelled. The answer counts for one file, since forAll
    // is set to false.
    deviceshell::ReplaceChoice AskReplace(HWND, const wchar_t*, bool, bool* forAll) override
    {
        ++replaceAsked;
        *forAll = false;
        return onReplace ? onReplace() : deviceshell::CANCEL_COPY;
    }
    void ShowMessage(HWND, const wchar_t*, const wchar_t*) override {}
    deviceshell::ProgressView* StartProgress(HWND, const wchar_t*) override { return nullptr; }

    std::function<deviceshell::ReplaceChoice()> onReplace;
    int replaceAsked = 0;
};

// Looks up the entry by which a test replaces the device folder's questions. GetModuleHandleW
// takes no reference and finds the library just while it is loaded, so callers check the result
// for null. The cast goes through void* because compilers can warn about a direct cast between
// unlike function types.
deviceshell::SetPromptsProc PromptsExport()
{
    return reinterpret_cast<deviceshell::SetPromptsProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(VMO_DEVICE_SHELL_DLL), "VmoDeviceShellSetPrompts")));
}

}  // namespace

// A device pulled and plugged in again while something keeps the dialog disabled: the
// reconnect leaves it disabled until that ends.
TEST_F(MainDialogTest, AReconnectLeavesTheDialogAsDisabledAsItFoundIt)
{
    long device = Attach();
    HWND window = Open();
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
    // True when the dialog takes input once the card is listed again.
    auto reconnect = [&] {
        // Waits for the loss to be noticed before the device returns, or the old connected state
        // could be taken for the new one.
        sim->RemoveDevice(device);
        EXPECT_TRUE(PumpUntil([&] { return dialog->Device().state() == CDeviceConnection::NOT_CONNECTED; }, kHangMs));
        device = Attach();
        EXPECT_TRUE(PumpUntil(
            [&] { return dialog->Device().state() == CDeviceConnection::CONNECTED && DeviceLists(L"SDCard"); }, kHangMs));
        return IsWindowEnabled(window) != FALSE;
    };

    // Under a box owned by the dialog.
    EnableWindow(window, FALSE);
    EXPECT_FALSE(reconnect()) << "under a box";
    EnableWindow(window, TRUE);

    // Under the question of a copy about a file in the way, while the copy still runs.
    const deviceshell::SetPromptsProc setPrompts = PromptsExport();
    ASSERT_NE(nullptr, setPrompts);
    const std::wstring pc = panetest::ScratchFolder(L"reconnect-under-question");
    // A file of this name already lies in the target folder, so the copy from the device has to
    // ask about it.
    WriteSmall(pc + L"\\notes.txt");
    Type(IDC_LOCAL_PATH_BOX, pc);
    Type(IDC_DEVICE_PATH_BOX, L"/SDCard");
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"notes.txt"); }, kHangMs));
    TestPrompts prompts;
    // Starts as true, so that a question that was not asked would fail the check below instead of
    // passing it.
    bool enabledUnderQuestion = true;
    // The whole loss and return of the device happens inside this call, with the copy still on the
    // stack below it. The copy has disabled the window, so a reconnect that enabled it would let
    // the user start a second command under the question.
    prompts.onReplace = [&] {
        EXPECT_FALSE(IsWindowEnabled(window)) << "the copy disables its owner";
        enabledUnderQuestion = reconnect();
        return deviceshell::CANCEL_COPY;
    };
    setPrompts(&prompts);
    SelectOnly(dialog->DevicePane().m_hWnd, FindItem(dialog->DevicePane().m_hWnd, L"notes.txt"));
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_COPY_TO_PC, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, IDC_COPY_TO_PC)));
    // The prompts object lives on this test's stack, so it is taken out again before the test can
    // end.
    setPrompts(nullptr);
    EXPECT_EQ(1, prompts.replaceAsked);
    EXPECT_FALSE(enabledUnderQuestion) << "under the copy's question";
    EXPECT_TRUE(IsWindowEnabled(window)) << "the copy's end gives the window back";
    EXPECT_TRUE(DeviceLists(L"SDCard"));
}

namespace {

// A fault in a window procedure that the system calls is ignored there (as on 64-bit
// Windows), so a test cannot see it crash: this handler sees every fault first.
std::atomic<int> g_accessFaults{0};

// Counts and lets the search for a handler go on, so the fault is treated just as it would be
// without it. The counter is atomic because a vectored handler runs on whichever thread faults.
LONG CALLBACK CountAccessFaults(EXCEPTION_POINTERS* fault)
{
    if (fault->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION)
        ++g_accessFaults;
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

// The dialog lives on the entry routine's stack, and OLE, which lets go of a device item
// left on the clipboard, ends after it: by then nothing may call the dialog. Its memory is
// overwritten here as the stack's next users would.
TEST_F(MainDialogTest, NothingCallsTheDialogOnceItHasGone)
{
    Attach();
    // The dialog is built in raw memory, so that the memory can still be written to after the
    // destructor has run.
    alignas(CMainDlg) unsigned char storage[sizeof(CMainDlg)];
    dialog = new (storage) CMainDlg("0x1234", std::string());
    // The fixture's delete is not for this storage: a failed step ends the dialog here.
    struct EndInStorage
    {
        // A reference to the fixture's own pointer, so setting it to null here also keeps TearDown
        // from deleting memory that did not come from new.
        CMainDlg*& dialog;
        ~EndInStorage()
        {
            // Null means that the test got as far as ending the dialog itself.
            if (!dialog)
                return;
            if (dialog->m_hWnd)
                DestroyWindow(dialog->m_hWnd);
            dialog->~CMainDlg();
            dialog = nullptr;
        }
    } end{dialog};
    HWND window = dialog->Create(nullptr);
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
    Type(IDC_DEVICE_PATH_BOX, L"/SDCard");
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"notes.txt"); }, kHangMs));
    HWND pane = dialog->DevicePane().m_hWnd;
    SetForegroundWindow(window);
    SetFocus(pane);
    SelectOnly(pane, FindItem(pane, L"notes.txt"));
    // Puts an item of the device folder on the clipboard, which then holds on to it beyond the
    // dialog's life.
    SendMessageW(window, WM_COMMAND, ID_EDIT_COPY, 0);
    ASSERT_TRUE(CMainDlg::ClipboardHasFiles()) << "the device item is on the clipboard";

    g_accessFaults = 0;
    // The first argument puts this handler ahead of the others. It is installed before the exit,
    // so faults while the window closes are counted too.
    PVOID counter = AddVectoredExceptionHandler(1, CountAccessFaults);
    SendMessageW(window, WM_COMMAND, ID_FILE_EXIT, 0);
    EXPECT_FALSE(IsWindow(window));
    dialog->~CMainDlg();
    dialog = nullptr;
    // Pointers read from here would be made of 0xFE bytes, which is no address a program can use,
    // so a late call through one of them faults and is counted instead of passing by luck.
    memset(storage, 0xFE, sizeof(storage));
    // Releasing the device item is the moment when something could still call back. The pump after
    // it covers calls that arrive as messages.
    EXPECT_EQ(S_OK, OleSetClipboard(nullptr)) << "the clipboard lets go of the device item";
    Pump(200);
    RemoveVectoredExceptionHandler(counter);
    EXPECT_EQ(0, g_accessFaults.load()) << "something called the dialog after its end";
}

namespace {

// Agrees to deletes and keeps the messages; no progress window.
class AgreeingPrompts : public deviceshell::Prompts
{
public:
    // Agrees without a box, so the delete goes on at once. The count shows whether the question
    // came exactly once.
    bool ConfirmDelete(HWND, const wchar_t*) override
    {
        ++deleteAsked;
        return true;
    }
    deviceshell::ReplaceChoice AskReplace(HWND, const wchar_t*, bool, bool* forAll) override
    {
        *forAll = false;
        return deviceshell::CANCEL_COPY;
    }
    // Keeps the texts in the order they came, so a test can tell a refusal from silence and read
    // its reason.
    void ShowMessage(HWND, const wchar_t*, const wchar_t* text) override { messages.push_back(text); }
    deviceshell::ProgressView* StartProgress(HWND, const wchar_t*) override { return nullptr; }

    int deleteAsked = 0;
    std::vector<std::wstring> messages;
};

const UINT WM_RUN_DROP = WM_APP + 40;

// Runs the function whose address comes in lParam. A posted message carries just the pointer, so
// the function has to stay alive until the message has been handled.
LRESULT CALLBACK RunDropProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_RUN_DROP) {
        (*reinterpret_cast<std::function<void()>*>(lParam))();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// F5 on a slow device: the Delete key for the selected item, New Folder and a drop from
// another program come while the listing waits for the device. None is lost without a word:
// the delete and the new folder run once the listing is over; the drop, which cannot wait
// (its data goes with its call), is done or refused with the message that says why.
TEST_F(MainDialogTest, CommandsGivenWhileTheDevicePaneListsAreNotLost)
{
    const long device = Attach();
    HWND window = Open();
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
    const std::wstring pc = panetest::ScratchFolder(L"commands-while-listing");
    WriteSmall(pc + L"\\dropped.txt");
    Type(IDC_LOCAL_PATH_BOX, pc);
    Type(IDC_DEVICE_PATH_BOX, L"/SDCard");
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"notes.txt"); }, kHangMs));
    CShellListTreeCtrl& local = dialog->LocalPane();
    ASSERT_TRUE(PumpUntil([&] { return FindItem(local.m_hWnd, L"dropped.txt") >= 0; }, kHangMs));
    SelectOnly(local.m_hWnd, FindItem(local.m_hWnd, L"dropped.txt"));
    CPidlList chosen;
    ASSERT_TRUE(local.Selection(chosen, LVNI_SELECTED));
    vmo::ComPtr<IDataObject> files;
    // The local folder itself makes the data object, so the drop brings real shell data and not an
    // imitation.
    ASSERT_EQ(S_OK, local.Bound().spFolder->GetUIObjectOf(window, chosen.Count(), chosen.ConstItems(), IID_IDataObject,
                                                          nullptr, files.ReceiveVoid()));

    const deviceshell::SetPromptsProc setPrompts = PromptsExport();
    ASSERT_NE(nullptr, setPrompts);
    AgreeingPrompts prompts;
    setPrompts(&prompts);
    // Set after the preparations, which would otherwise be slow as well. From here the listing
    // lasts long enough for the posted commands to arrive during it.
    DelayAnswers(device, 1500);

    CShellListTreeCtrl& pane = dialog->DevicePane();
    SelectOnly(pane.m_hWnd, FindItem(pane.m_hWnd, L"notes.txt"));
    SetFocus(pane.m_hWnd);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = RunDropProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"MainDialogTestDrop";
    RegisterClassW(&wc);
    // A message-only window is enough, because any message loop on this thread dispatches to it,
    // the one inside the listing's wait included.
    HWND runner = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    // A value that marks the drop as not yet run; it is checked at the end.
    HRESULT dropped = E_PENDING;
    std::function<void()> drop = [&] {
        RECT r = {};
        GetClientRect(pane.m_hWnd, &r);
        // Ten pixels from the lower right corner is free space of the list, so the drop is meant
        // for the folder shown and not for an item in it.
        POINT p = {r.right - 10, r.bottom - 10};
        ClientToScreen(pane.m_hWnd, &p);
        const POINTL at = {p.x, p.y};
        DWORD effect = DROPEFFECT_COPY;
        // The effect is both input and output, so it is set again before the next call.
        pane.DragEnter(files.Get(), 0, at, &effect);
        effect = DROPEFFECT_COPY;
        dropped = pane.Drop(files.Get(), 0, at, &effect);
    };
    // The listing of F5 dispatches the messages after it while it waits.
    PostMessageW(pane.m_hWnd, WM_KEYDOWN, VK_F5, 1);
    // Posted messages keep their order, so the listing has begun before the delete, the new folder
    // and the drop are dispatched.
    PostMessageW(pane.m_hWnd, WM_KEYDOWN, VK_DELETE, 1);
    PostMessageW(window, WM_COMMAND, ID_FILE_NEW_DEVICE_FOLDER, 0);
    PostMessageW(runner, WM_RUN_DROP, 0, reinterpret_cast<LPARAM>(&drop));
    // This and the next wait look at the card's folder on disk, so they do not depend on what the
    // pane shows.
    EXPECT_TRUE(PumpUntil([&] { return GetFileAttributesW((card + L"\\New Folder").c_str()) != INVALID_FILE_ATTRIBUTES; },
                          kHangMs))
        << "New Folder was lost";
    EXPECT_TRUE(PumpUntil([&] { return GetFileAttributesW((card + L"\\notes.txt").c_str()) == INVALID_FILE_ATTRIBUTES; },
                          kHangMs))
        << "the Delete key was lost";
    EXPECT_EQ(1, prompts.deleteAsked);
    EXPECT_NE(E_PENDING, dropped) << "the drop never came";
    const bool copied = GetFileAttributesW((card + L"\\dropped.txt").c_str()) != INVALID_FILE_ATTRIBUTES;
    bool told = false;
    for (const std::wstring& m : prompts.messages)
        told = told || m.find(L"still running") != std::wstring::npos;
    // Exactly one of the two must hold. A file that was copied and also refused is as wrong as one
    // that vanished without a message.
    EXPECT_TRUE(copied != told) << "the drop was " << (copied ? "done and refused" : "lost without a word");
    setPrompts(nullptr);
    // The window goes before drop, the function its messages point to, leaves the stack.
    DestroyWindow(runner);
    DelayAnswers(device, 0);
}

// PC files dropped on the device pane one after another, as the system hands a drag to the
// pane (DragEnter, DragOver, Drop at its free space): each drop copies its file or says why
// not, the one that comes while the device is away included, and the pane takes the next.
TEST_F(MainDialogTest, DropsInARowEachCopyOrSayWhyNot)
{
    long device = Attach();
    HWND window = Open();
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
    const std::wstring pc = panetest::ScratchFolder(L"drops-in-a-row");
    const wchar_t* const names[] = {L"drop1.txt", L"drop2.txt", L"drop3.txt", L"drop4.txt", L"drop5.txt"};
    for (const wchar_t* name : names)
        WriteSmall(pc + L"\\" + name);
    Type(IDC_LOCAL_PATH_BOX, pc);
    CShellListTreeCtrl& local = dialog->LocalPane();
    ASSERT_TRUE(PumpUntil([&] { return FindItem(local.m_hWnd, L"drop5.txt") >= 0; }, kHangMs));
    const deviceshell::SetPromptsProc setPrompts = PromptsExport();
    ASSERT_NE(nullptr, setPrompts);
    AgreeingPrompts prompts;
    setPrompts(&prompts);

    // The third drop comes with the device away and is the one that must be refused. The two after
    // it show that a refusal does not leave the pane unable to take more.
    const struct
    {
        const wchar_t* name;
        bool deviceThere;
    } rows[] = {{L"drop1.txt", true}, {L"drop2.txt", true}, {L"drop3.txt", false}, {L"drop4.txt", true},
                {L"drop5.txt", true}};
    CShellListTreeCtrl& pane = dialog->DevicePane();
    bool there = false;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Prepares the device when the row before left none. For drop1.txt it is already connected
        // and just the path is typed, while for drop4.txt a new device has to be attached first.
        // Rows two and five skip this.
        if (row.deviceThere && !there) {
            if (dialog->Device().state() != CDeviceConnection::CONNECTED)
                device = Attach();
            ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
            Type(IDC_DEVICE_PATH_BOX, L"/SDCard");
            ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"notes.txt"); }, kHangMs));
        } else if (!row.deviceThere) {
            sim->RemoveDevice(device);
            ASSERT_TRUE(PumpUntil([&] { return Box(IDC_DEVICE_PATH_BOX) == L"No device connected"; }, kHangMs));
        }
        there = row.deviceThere;
        SelectOnly(local.m_hWnd, FindItem(local.m_hWnd, row.name));
        CPidlList chosen;
        ASSERT_TRUE(local.Selection(chosen, LVNI_SELECTED));
        vmo::ComPtr<IDataObject> files;
        ASSERT_EQ(S_OK, local.Bound().spFolder->GetUIObjectOf(window, chosen.Count(), chosen.ConstItems(),
                                                              IID_IDataObject, nullptr, files.ReceiveVoid()));
        RECT r = {};
        GetClientRect(pane.m_hWnd, &r);
        POINT p = {r.right - 10, r.bottom - 10};
        ClientToScreen(pane.m_hWnd, &p);
        const POINTL at = {p.x, p.y};
        // Messages from earlier rows stay in the list, so a new one is recognized by the count.
        const size_t toldBefore = prompts.messages.size();
        DWORD effect = DROPEFFECT_COPY;
        pane.DragEnter(files.Get(), MK_LBUTTON, at, &effect);
        effect = DROPEFFECT_COPY;
        pane.DragOver(MK_LBUTTON, at, &effect);
        effect = DROPEFFECT_COPY;
        // The key state is 0 because the button has been let go when a drop happens.
        pane.Drop(files.Get(), 0, at, &effect);
        const bool copied =
            GetFileAttributesW((card + L"\\" + row.name).c_str()) != INVALID_FILE_ATTRIBUTES;
        const bool told = prompts.messages.size() > toldBefore;
        EXPECT_EQ(row.deviceThere, copied);
        // The row must have copied or told, and not both. Together with the check above this means
        // that the drop without a device must bring a message.
        EXPECT_NE(copied, told) << "the drop was " << (copied ? "done and refused" : "lost without a word");
        if (told) {
            EXPECT_NE(std::wstring::npos, prompts.messages.back().find(L"not connected")) << prompts.messages.back();
        }
        if (copied) {
            // Also lets the relisting that the drop caused finish before the next row begins.
            EXPECT_TRUE(PumpUntil([&] { return DeviceLists(row.name); }, kHangMs)) << "the pane shows the drop";
        }
    }
    setPrompts(nullptr);
}

// A rename whose edit ends while the device pane lists its folder (its Enter dispatched by the
// listing's wait, as by a relisting the timer began) runs once the listing is over: asked
// during it, the folder would refuse it as busy.
TEST_F(MainDialogTest, ARenameEndedWhileTheDevicePaneListsRunsAfterTheListing)
{
    const long device = Attach();
    HWND window = Open();
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"SDCard"); }, kHangMs));
    Type(IDC_DEVICE_PATH_BOX, L"/SDCard");
    ASSERT_TRUE(PumpUntil([&] { return DeviceLists(L"notes.txt"); }, kHangMs));
    const deviceshell::SetPromptsProc setPrompts = PromptsExport();
    ASSERT_NE(nullptr, setPrompts);
    AgreeingPrompts prompts;
    setPrompts(&prompts);
    // Makes the answers late after the preparations, so the listing is still waiting when the
    // Enter arrives.
    DelayAnswers(device, 1500);

    CShellListTreeCtrl& pane = dialog->DevicePane();
    SetFocus(pane.m_hWnd);
    // The message gives the handle of the edit control that the list has opened over the name, or
    // null when it opened none. The list has the focus by then, which label editing needs.
    HWND edit = reinterpret_cast<HWND>(
        SendMessageW(pane.m_hWnd, LVM_EDITLABELW, FindItem(pane.m_hWnd, L"notes.txt"), 0));
    ASSERT_NE(nullptr, edit);
    SetWindowTextW(edit, L"renamed.txt");
    // The listing of F5 dispatches the Enter while it waits.
    PostMessageW(pane.m_hWnd, WM_KEYDOWN, VK_F5, 1);
    // The Enter stands behind F5 in the queue. It is therefore dispatched by the listing's own
    // wait and ends the edit while the folder is busy.
    PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 1);
    EXPECT_TRUE(PumpUntil([&] { return GetFileAttributesW((card + L"\\renamed.txt").c_str()) != INVALID_FILE_ATTRIBUTES; },
                          30000))
        << "the rename was lost";
    // A folder asked too early would refuse with a message, so an empty list shows that the rename
    // waited for its turn.
    EXPECT_TRUE(prompts.messages.empty())
        << "the rename was refused: " << (prompts.messages.empty() ? std::wstring() : prompts.messages[0]);
    EXPECT_TRUE(PumpUntil([&] { return DeviceLists(L"renamed.txt"); }, kHangMs)) << "the pane shows the new name";
    setPrompts(nullptr);
    // The answers are prompt again, so that closing the dialog does not have to wait for a slow
    // device.
    DelayAnswers(device, 0);
}
