// The small dialogs and edits, and the splitter in a dialog with the main dialog's controls:
// the folder-name box at its length limit, the About box's version line, the rename edit's
// refused characters, the path box's Enter and Tab, and dragging and resizing the split.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "PaneHost.h"
#include "dual_pane/AboutDlg.h"
#include "dual_pane/DialogResizeEx.h"
#include "dual_pane/EditEnterComplete.h"
#include "dual_pane/EditRename.h"
#include "dual_pane/MainDialogLayout.h"
#include "dual_pane/NewFolderDlg.h"
#include "dual_pane/TrovanaHelpers.h"
#include "support/TestFiles.h"
#include "window_resources.h"

namespace {

using namespace trovana;

// Runs action on the modal dialog that run() opens, once it is up, from inside its loop.
std::function<void(HWND)> g_onDialog;
// Runs as a timer callback from the modal dialog's own message loop. Until a window of the dialog
// class is active it just returns, and the timer tries again 50 ms later. Message boxes have that
// class too, so they can be driven the same way.
void CALLBACK DriveDialog(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND dialog = ::GetActiveWindow();
    wchar_t cls[16] = {};
    if (dialog)
        ::GetClassNameW(dialog, cls, 16);
    if (!dialog || lstrcmpW(cls, L"#32770") != 0)
        return;
    ::KillTimer(nullptr, id);
    // Timer and global are cleared before the action runs, because an action may pump messages
    // (SaveShot does) and must not be started a second time from inside itself.
    auto action = g_onDialog;
    g_onDialog = nullptr;
    if (action)
        action(dialog);
}
// The action has to close the dialog, or run() does not return. It should post the closing
// command, so that it finishes its own work before the dialog ends. Actions may capture the test's
// locals by reference, as they run while run() is still on the stack.
INT_PTR RunDriven(const std::function<INT_PTR()>& run, const std::function<void(HWND)>& action)
{
    g_onDialog = action;
    // With no window given, Windows picks the timer's id and returns it. The later KillTimer
    // covers the case where no dialog ever came up.
    UINT_PTR timer = ::SetTimer(nullptr, 0, 50, &DriveDialog);
    INT_PTR result = run();
    ::KillTimer(nullptr, timer);
    return result;
}

std::wstring Text(HWND control)
{
    wchar_t text[600] = {};
    ::GetWindowTextW(control, text, 600);
    return text;
}

TEST(NewFolderDialog, NameCutToTheLimitAndDefaultWhenEmptied)
{
    // "New Folder" has 10 characters, so a limit of 9 must cut the default name itself, not just
    // what is typed later.
    CNewFolderDlg limited(9);
    std::wstring shown;
    LRESULT limit = 0;
    INT_PTR result = RunDriven([&] { return limited.DoModal(nullptr); },
                               [&](HWND dialog) {
                                   HWND edit = ::GetDlgItem(dialog, IDC_NEW_FOLDER_NAME);
                                   shown = Text(edit);
                                   limit = ::SendMessageW(edit, EM_GETLIMITTEXT, 0, 0);
                                   panetest::SaveShot(dialog, L"new_folder");
                                   ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
                               });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(shown, L"New Folde");
    EXPECT_EQ(limit, 9);
    EXPECT_EQ(limited.Name(), L"New Folde");

    CNewFolderDlg emptied(200);
    result = RunDriven([&] { return emptied.DoModal(nullptr); },
                       [&](HWND dialog) {
                           ::SetDlgItemTextW(dialog, IDC_NEW_FOLDER_NAME, L"");
                           ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
                       });
    EXPECT_EQ(result, IDOK);
    // An emptied box accepted with OK falls back to the default name instead of giving an empty
    // one.
    EXPECT_EQ(emptied.Name(), L"New Folder");

    CNewFolderDlg typed(200);
    result = RunDriven([&] { return typed.DoModal(nullptr); },
                       [&](HWND dialog) {
                           ::SetDlgItemTextW(dialog, IDC_NEW_FOLDER_NAME, L"Holiday pictures");
                           ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                       });
    EXPECT_EQ(result, IDCANCEL);

    // No room at all still limits the box (an edit limit of 0 would lift it).
    CNewFolderDlg none(0);
    RunDriven([&] { return none.DoModal(nullptr); },
              [&](HWND dialog) {
                  limit = ::SendDlgItemMessageW(dialog, IDC_NEW_FOLDER_NAME, EM_GETLIMITTEXT, 0, 0);
                  ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
              });
    // The limit is raised to 1, which leaves "N" of the default name.
    EXPECT_EQ(limit, 1);
    EXPECT_EQ(none.Name(), L"N");
}

TEST(AboutDialog, VersionLineFromTheProgramsVersionRecord)
{
    dialog_about about;
    std::wstring version, title, legal;
    LOGFONTW titleFont = {};
    INT_PTR result = RunDriven([&] { return about.DoModal(nullptr); },
                               [&](HWND dialog) {
                                   version = Text(::GetDlgItem(dialog, IDC_ABOUT_VERSION));
                                   title = Text(::GetDlgItem(dialog, IDC_ABOUT_TITLE));
                                   legal = Text(::GetDlgItem(dialog, IDC_ABOUT_LEGAL));
                                   HFONT font = reinterpret_cast<HFONT>(
                                       ::SendDlgItemMessageW(dialog, IDC_ABOUT_TITLE, WM_GETFONT, 0, 0));
                                   ::GetObjectW(font, sizeof(titleFont), &titleFont);
                                   panetest::SaveShot(dialog, L"about");
                                   ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
                               });
    EXPECT_EQ(result, IDOK);
    const std::string date = ProgramBuildDate();
    // The form "Jul 26 2006" is 11 characters long. The check stops the test before the date is
    // built into the expected line.
    ASSERT_EQ(date.size(), 11u);
    EXPECT_EQ(version, L"Debug Version 1.2.3.4 [" + std::wstring(date.begin(), date.end()) + L"]");
    EXPECT_EQ(title, L"Quillon Trovana");
    EXPECT_EQ(legal, LoadResString(IDS_LEGAL_NOTICE));
    EXPECT_EQ(titleFont.lfWeight, FW_BOLD);
    // Kept to compare with the handle after the second DoModal: the font must outlive the first
    // dialog and be used again.
    HFONT kept = about.TitleFont();
    ASSERT_NE(kept, nullptr);

    // A file without a version record: "Unknown version". The title font is made once.
    std::wstring plain = panetest::ScratchFolder(L"about_plain") + L"\\plain.bin";
    // Plain text has no version record, so the read fails and the dialog, now pointed at this
    // file, must show its fallback line.
    testsupport::WriteFileBytes(plain, "no version here");
    VS_FIXEDFILEINFO info = {};
    EXPECT_FALSE(ReadFixedFileVersion(plain.c_str(), info));
    about.SetVersionSource(plain);
    RunDriven([&] { return about.DoModal(nullptr); },
              [&](HWND dialog) {
                  version = Text(::GetDlgItem(dialog, IDC_ABOUT_VERSION));
                  ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
              });
    EXPECT_EQ(version, L"Unknown version");
    EXPECT_EQ(about.TitleFont(), kept);

    // MAKELONG takes the low word first, so this is major 65535, minor 7, and the next line is 12
    // and 0. A major of 65535 would come out as -1 if the word were read as signed.
    info.dwFileVersionMS = MAKELONG(7, 65535);
    info.dwFileVersionLS = MAKELONG(0, 12);
    info.dwFileFlags = 0;
    EXPECT_EQ(FormatVersionLine(info, L"Version", "Jul 26 2006"), L"Version 65535.7.12.0 [Jul 26 2006]");
    std::wstring longWord(400, L'v');
    // The overlong word shows the limit: the line is cut to 255 characters.
    EXPECT_EQ(FormatVersionLine(info, longWord, "x").size(), 255u);
}

TEST(SystemErrorBox, ShowsTheSystemTextOrUnknownUnderTheErrorCaption)
{
    struct Case {
        DWORD code;
        // The first code has bit 29 set, which Windows leaves to applications, so the system has
        // no text for it. The second is compared with what the system itself says, so the test
        // holds in any display language.
        std::wstring expected;
    } cases[] = {{0x2000BEEF, L"Unknown Error"}, {ERROR_ACCESS_DENIED, SystemErrorText(ERROR_ACCESS_DENIED)}};
    for (const Case& c : cases) {
        std::wstring caption, text;
        // RunDriven wants a result, but this test looks only at what the box shows, so a constant
        // 0 is returned.
        RunDriven([&] {
                      ShowSystemError(nullptr, c.code);
                      return INT_PTR(0);
                  },
                  [&](HWND box) {
                      caption = Text(box);
                      // The message box's text is its static of id 0xFFFF.
                      text = Text(::GetDlgItem(box, 0xFFFF));
                      ::PostMessageW(box, WM_COMMAND, IDOK, 0);
                  });
        EXPECT_EQ(caption, L"Error");
        EXPECT_EQ(text, c.expected);
    }
}

// Puts a bare edit control into a PaneHost for each test; the test then subclasses the edit with
// the class it checks. If SetUp fails an assertion, the test body does not run.
class EditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.Open(300, 60, LVS_LIST));
        // A multi-line edit with ES_WANTRETURN would insert Enter and Tab as text, so a test can
        // tell whether the subclass keeps those keys away from the control.
        edit = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN | ES_AUTOHSCROLL,
                                 0, 0, 300, 24, host, reinterpret_cast<HMENU>(11045), nullptr, nullptr);
        ASSERT_NE(edit, nullptr);
    }
    void TearDown() override { host.Close(); }
    // Sends WM_CHAR straight to the control, so no message loop is needed and the text is in place
    // on return. No WM_KEYDOWN goes with it; tests that need one send it themselves.
    void Type(const wchar_t* text)
    {
        for (const wchar_t* p = text; *p; ++p)
            ::SendMessageW(edit, WM_CHAR, *p, 1);
    }
    panetest::PaneHost host;
    HWND edit = nullptr;
};

TEST_F(EditTest, RenameRefusesCharactersNamesCannotHold)
{
    CEditRename rename;
    ASSERT_TRUE(rename.SubclassWindow(edit));
    // The refused character sits in the middle, to show that it alone is dropped and typing goes
    // on after it.
    Type(L"a?b");
    EXPECT_EQ(Text(edit), L"ab");
    ::SetWindowTextW(edit, L"");
    // The nine characters Windows does not allow in file names, each typed into an empty box that
    // must stay empty.
    Type(L"\\/:*?\"<>|");
    EXPECT_EQ(Text(edit), L"");
    Type(L"name.txt (2) #1 & more");
    EXPECT_EQ(Text(edit), L"name.txt (2) #1 & more");
}

// Records what the path box tells its parent.
class RecordingParent : public winui::CWindowImpl<RecordingParent> {
public:
    WINUI_BEGIN_MSG_MAP(RecordingParent)
        WINUI_MESSAGE_HANDLER(WM_APP + 4, OnComplete)
        WINUI_MESSAGE_HANDLER(WM_NEXTDLGCTL, OnNext)
    WINUI_END_MSG_MAP()
    LRESULT OnComplete(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
    {
        completions.push_back(reinterpret_cast<HWND>(wParam));
        lastLParam = lParam;
        return 0;
    }
    LRESULT OnNext(UINT, WPARAM, LPARAM, BOOL&)
    {
        ++nexts;
        return 0;
    }
    std::vector<HWND> completions;
    // Starts at -1 so that the 0 expected later can only have come from a message.
    LPARAM lastLParam = -1;
    int nexts = 0;
};

TEST_F(EditTest, PathBoxReportsEnterAndMovesOnWithTab)
{
    RecordingParent parent;
    // The host is the edit's parent, so subclassing it lets this class see what the path box sends
    // to its parent.
    ASSERT_TRUE(parent.SubclassWindow(host));
    CEditEnterComplete box(WM_APP + 4);
    ASSERT_TRUE(box.SubclassWindow(edit));
    Type(L"C:\\temp");
    // The keys as the message loop delivers them: the key, then its character.
    ::SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 1);
    ::SendMessageW(edit, WM_CHAR, L'\r', 1);
    ::SendMessageW(edit, WM_KEYDOWN, VK_TAB, 1);
    ::SendMessageW(edit, WM_CHAR, L'\t', 1);
    // Enter arrives as a key and then a character but must be reported once, and Tab must likewise
    // move on once.
    ASSERT_EQ(parent.completions.size(), 1u);
    EXPECT_EQ(parent.completions[0], edit);
    EXPECT_EQ(parent.lastLParam, 0);
    EXPECT_EQ(parent.nexts, 1);
    // Neither the carriage return nor the tab character got into the text. The ordinary x that
    // follows must still reach the control.
    EXPECT_EQ(Text(edit), L"C:\\temp");
    ::SendMessageW(edit, WM_KEYDOWN, 'X', 1);
    ::SendMessageW(edit, WM_CHAR, L'x', 1);
    EXPECT_EQ(Text(edit), L"C:\\tempx");
    // Both objects are locals and are gone before TearDown closes the host, so the windows get
    // their own procedures back first.
    box.UnsubclassWindow();
    parent.UnsubclassWindow();
}

// A test dialog that uses the main dialog's own resize and splitter maps, so a change to those
// tables is tested here as well.
class CSplitDialog : public winui::CDialogImpl<CSplitDialog>, public CDialogResizeEx<CSplitDialog> {
public:
    enum { IDD = IDD_SPLIT_TEST };
    static const winui::DlgResizeMapEntry* GetDlgResizeMap() { return MainDialogResizeMap(); }
    static const SplitterMapEntry* GetSplitterMap() { return MainDialogSplitterMap(); }

    WINUI_BEGIN_MSG_MAP(CSplitDialog)
        WINUI_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        WINUI_CHAIN_MSG_MAP(CDialogResizeEx<CSplitDialog>)
    WINUI_END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        DlgResizeEx_Init(true, true, WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_THICKFRAME);
        return TRUE;
    }
    // A control's rectangle in the dialog's client coordinates, the same ones the mouse messages
    // carry. The rectangle is converted as two points.
    RECT Rect(int id)
    {
        RECT r;
        ::GetWindowRect(::GetDlgItem(m_hWnd, id), &r);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    int ClientWidth()
    {
        RECT c;
        ::GetClientRect(m_hWnd, &c);
        return c.right;
    }
};

TEST(SplitterDialog, DragClampResizeMinimiseAndCursor)
{
    CSplitDialog dialog;
    ASSERT_NE(dialog.Create(nullptr), nullptr);
    ::SetWindowPos(dialog, nullptr, 10, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ::ShowWindow(dialog, SW_SHOWNORMAL);
    panetest::Pump(100);
    const RECT strip = dialog.Rect(IDC_MAIN_SPLITTER);
    const int width = dialog.ClientWidth();
    // The casts keep a negative x intact in the low word: -300 travels as 0xFED4, which the
    // receiver reads back as a signed short.
    auto at = [&](int x, int y) { return MAKELPARAM(static_cast<WORD>(static_cast<short>(x)), static_cast<WORD>(y)); };
    const int y = (strip.top + strip.bottom) / 2;

    // The cursor is the west-east one over the strip only.
    POINT over = {(strip.left + strip.right) / 2, y};
    ::ClientToScreen(dialog, &over);
    ::SetCursorPos(over.x, over.y);
    EXPECT_EQ(::SendMessageW(dialog, WM_SETCURSOR, reinterpret_cast<WPARAM>(dialog.m_hWnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), TRUE);
    EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, IDC_SIZEWE));
    POINT away = {5, y};
    ::ClientToScreen(dialog, &away);
    ::SetCursorPos(away.x, away.y);
    ::SendMessageW(dialog, WM_SETCURSOR, reinterpret_cast<WPARAM>(dialog.m_hWnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_NE(::GetCursor(), ::LoadCursorW(nullptr, IDC_SIZEWE));

    // A press outside the strip drags nothing.
    ::SendMessageW(dialog, WM_LBUTTONDOWN, MK_LBUTTON, at(5, y));
    EXPECT_EQ(dialog.DraggedSplitter(), -1);

    // Positions before the drag, to check that the neighbours move by the same distance as the
    // strip.
    const LONG localRight = dialog.Rect(IDC_MAIN_LOCAL_PANE).right;
    const LONG copyLeft = dialog.Rect(IDC_MAIN_COPY_TO_PC).left;
    ::SendMessageW(dialog, WM_LBUTTONDOWN, MK_LBUTTON, at(strip.left + 4, y));
    EXPECT_EQ(dialog.DraggedSplitter(), IDC_MAIN_SPLITTER);
    ::SendMessageW(dialog, WM_MOUSEMOVE, MK_LBUTTON, at(-300, y));
    // The strip stops 75 pixels from the edge however far the mouse goes. If it started at 300,
    // the pane's right edge and the copy button must both have moved 225 to the left.
    EXPECT_EQ(dialog.Rect(IDC_MAIN_SPLITTER).left, 75);
    EXPECT_EQ(dialog.Rect(IDC_MAIN_LOCAL_PANE).right, localRight - (strip.left - 75));
    EXPECT_EQ(dialog.Rect(IDC_MAIN_COPY_TO_PC).left, copyLeft - (strip.left - 75));
    ::SendMessageW(dialog, WM_MOUSEMOVE, MK_LBUTTON, at(width + 500, y));
    // The same 75 pixels hold on the other side, measured from the strip's right edge.
    EXPECT_EQ(dialog.Rect(IDC_MAIN_SPLITTER).right, width - 75);
    // The device pane may touch the strip but must not lie under it.
    EXPECT_GT(dialog.Rect(IDC_MAIN_DEVICE_PANE).left, dialog.Rect(IDC_MAIN_SPLITTER).right - 1);
    ::SendMessageW(dialog, WM_MOUSEMOVE, MK_LBUTTON, at(width / 3, y));
    ::SendMessageW(dialog, WM_LBUTTONUP, 0, at(width / 3, y));
    EXPECT_EQ(dialog.DraggedSplitter(), -1);
    const int placed = dialog.Rect(IDC_MAIN_SPLITTER).left;
    // The press was 4 pixels inside the strip, yet its left edge ends exactly at the mouse: the
    // place where it was grabbed is not taken into account.
    EXPECT_EQ(placed, width / 3);
    panetest::SaveShot(dialog, L"splitter_dragged");

    // A wider dialog keeps the strip at the same fraction of the width.
    const LONG deviceRight = dialog.Rect(IDC_MAIN_DEVICE_PANE).right;
    const LONG deviceGap = dialog.Rect(IDC_MAIN_DEVICE_PANE).left - dialog.Rect(IDC_MAIN_SPLITTER).right;
    RECT window;
    ::GetWindowRect(dialog, &window);
    ::SetWindowPos(dialog, nullptr, 0, 0, (window.right - window.left) + 300, window.bottom - window.top + 100,
                   SWP_NOMOVE | SWP_NOZORDER);
    panetest::Pump(50);
    const int wider = dialog.ClientWidth();
    // With a width of 600 and the strip at 200, growing to 900 puts it at 300. One pixel is
    // allowed for rounding.
    EXPECT_NEAR(dialog.Rect(IDC_MAIN_SPLITTER).left, static_cast<double>(placed) * wider / width, 1.0);
    // The device pane keeps its margin to the right edge, and on the next line its gap to the
    // strip, so it takes up the extra width.
    EXPECT_EQ(dialog.Rect(IDC_MAIN_DEVICE_PANE).right, wider - (width - deviceRight));
    EXPECT_EQ(dialog.Rect(IDC_MAIN_DEVICE_PANE).left - dialog.Rect(IDC_MAIN_SPLITTER).right, deviceGap);
    panetest::SaveShot(dialog, L"splitter_resized");
    // For looking at the real screen by hand (import -window root) while the test waits.
    if (::GetEnvironmentVariableW(L"VMO_SHOT_PAUSE_MS", nullptr, 0))
        panetest::Pump(4000);

    // Minimised (a width of 0), then restored: the split is where it was.
    const int before = dialog.Rect(IDC_MAIN_SPLITTER).left;
    ::SendMessageW(dialog, WM_SIZE, SIZE_MINIMIZED, 0);
    ::SendMessageW(dialog, WM_SIZE, SIZE_RESTORED, 0);
    // Both messages carried a size of 0 by 0. Such a width must not be taken over, as a split
    // worked out from it would lose its place; the last width must still be the real one.
    EXPECT_EQ(dialog.Rect(IDC_MAIN_SPLITTER).left, before);
    EXPECT_EQ(dialog.Engine().LastWidth(), wider);
    ::ShowWindow(dialog, SW_MINIMIZE);
    panetest::Pump(50);
    ::ShowWindow(dialog, SW_RESTORE);
    panetest::Pump(50);
    // The same again through a real minimise and restore, where the window system sends the sizes,
    // with one pixel allowed.
    EXPECT_NEAR(dialog.Rect(IDC_MAIN_SPLITTER).left, before, 1.0);
    // The window is destroyed while the dialog object that handles its messages still exists.
    dialog.DestroyWindow();
}

}  // namespace
