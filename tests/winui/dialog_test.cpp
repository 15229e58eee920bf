// Dialogs: results through DWLP_MSGRESULT or the dialog procedure's return, modal and
// modeless runs, reflected notifications, and resizing by a resize map.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include "test_resources.h"
#include "winui/AppModule.h"
#include "winui/Dialog.h"
#include "winui/DialogResize.h"
#include "winui/Window.h"

namespace {

// A control helper that answers the notifications its dialog reflects to it.
class ReflectedEdit : public winui::CWindowImpl<ReflectedEdit> {
public:
    // An edit box does not send list view notifications itself; the test sends them in its name,
    // so any answer must have come by reflection.
    WINUI_BEGIN_MSG_MAP(ReflectedEdit)
        WINUI_REFLECTED_NOTIFY_CODE_HANDLER(LVN_KEYDOWN, OnKeyDown)
    WINUI_END_MSG_MAP()
    LRESULT OnKeyDown(int, LPNMHDR, BOOL&) { return 55; }
};

class TestDialog : public winui::CDialogImpl<TestDialog> {
public:
    enum { IDD = IDD_TEST_DIALOG };

    // Reflection stands last, so a notification that no entry above takes goes back to the control
    // that sent it.
    WINUI_BEGIN_MSG_MAP(TestDialog)
        WINUI_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        WINUI_NOTIFY_CODE_HANDLER(NM_CLICK, OnClick)
        WINUI_MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnColour)
        WINUI_MESSAGE_HANDLER(WM_APP, OnDeclined)
        WINUI_COMMAND_ID_HANDLER(IDOK, OnOk)
        WINUI_REFLECT_NOTIFICATIONS()
    WINUI_END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM lParam, BOOL&)
    {
        initParam = lParam;
        // Reflected notifications reach the helper's map only once the control is subclassed, so
        // this is done before any can be sent.
        edit.SubclassWindow(GetDlgItem(m_hWnd, IDC_TEST_EDIT));
        // Posted, not sent, so that IDOK is handled after initialisation has returned and the
        // modal loop is running.
        if (closeAtOnce)
            PostMessageW(m_hWnd, WM_COMMAND, IDOK, 0);
        return TRUE;
    }
    LRESULT OnClick(int, LPNMHDR, BOOL&) { return 4321; }
    LRESULT OnColour(UINT, WPARAM, LPARAM, BOOL&)
    {
        return reinterpret_cast<LRESULT>(GetStockObject(GRAY_BRUSH));
    }
    LRESULT OnDeclined(UINT, WPARAM, LPARAM, BOOL& handled)
    {
        // Clearing handled must make the 99 below disappear; the sender sees the default result,
        // 0.
        handled = FALSE;
        return 99;
    }
    LRESULT OnOk(WORD, WORD, HWND, BOOL&)
    {
        EndDialog(42);
        return 0;
    }
    // Records the handle because m_hWnd is already cleared when the tests look at the object.
    void OnFinalMessage(HWND hWnd) override { finalWindow = hWnd; }

    bool closeAtOnce = false;
    LPARAM initParam = 0;
    HWND finalWindow = nullptr;
    ReflectedEdit edit;
};

class MissingTemplateDialog : public winui::CDialogImpl<MissingTemplateDialog> {
public:
    // The resources hold no template with this number, so both ways of opening the dialog must
    // fail.
    enum { IDD = 999 };
    WINUI_BEGIN_MSG_MAP(MissingTemplateDialog)
    WINUI_END_MSG_MAP()
};

// The module is initialised before each test body and, as a member of the fixture, outlives the
// dialogs declared there.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, module.Init(GetModuleHandleW(nullptr))); }
    winui::CAppModule module;
};

// The header can live on the stack because SendMessageW returns only after the notification has
// been handled. The from handle tells the dialog which control to reflect to.
LRESULT Notify(HWND target, HWND from, UINT_PTR id, UINT code)
{
    NMHDR header = {from, id, code};
    return SendMessageW(target, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&header));
}

TEST_F(DialogTest, ResultsReachTheSenderTheWayTheDialogManagerExpects)
{
    TestDialog dialog;
    HWND hWnd = dialog.Create(nullptr, 1234);
    ASSERT_NE(nullptr, hWnd);
    EXPECT_EQ(1234, dialog.initParam);
    EXPECT_EQ(hWnd, dialog.m_hWnd);

    // A notification's result travels in DWLP_MSGRESULT.
    EXPECT_EQ(4321, Notify(hWnd, hWnd, 7, NM_CLICK));
    // The dialog manager reads a notification's result from this slot, as the procedure's own
    // return value just says whether the message was handled.
    EXPECT_EQ(4321, GetWindowLongPtrW(hWnd, DWLP_MSGRESULT));
    // A colour message's result is the dialog procedure's return value.
    HDC dc = GetDC(hWnd);
    // Colour messages are an exception to that slot: the brush itself must be returned, or the
    // control would be painted with the default one.
    EXPECT_EQ(reinterpret_cast<LRESULT>(GetStockObject(GRAY_BRUSH)),
              SendMessageW(hWnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                           reinterpret_cast<LPARAM>(GetDlgItem(hWnd, IDC_TEST_STATIC))));
    ReleaseDC(hWnd, dc);
    // A handler that declines leaves the message to the default handling.
    EXPECT_EQ(0, SendMessageW(hWnd, WM_APP, 0, 0));

    // Notifications from a control go back to the control's own map.
    HWND edit = GetDlgItem(hWnd, IDC_TEST_EDIT);
    // The dialog has no entry for this code, so it goes to the edit helper, whose 55 travels back
    // through the dialog to the sender.
    EXPECT_EQ(55, Notify(hWnd, edit, IDC_TEST_EDIT, LVN_KEYDOWN));
    EXPECT_EQ(0, Notify(hWnd, edit, IDC_TEST_EDIT, LVN_ITEMCHANGED));  // the control does not answer it

    // Ending a modeless dialog destroys it.
    EXPECT_TRUE(dialog.EndDialog(1));
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_EQ(hWnd, dialog.finalWindow);
    EXPECT_EQ(nullptr, dialog.m_hWnd);
    // The edit box is destroyed along with its parent, and its helper must let go of the handle
    // too.
    EXPECT_EQ(nullptr, dialog.edit.m_hWnd);
}

TEST_F(DialogTest, ModalRunReturnsTheEndDialogResult)
{
    TestDialog dialog;
    // Has to be set before DoModal, which would otherwise wait for a user to close the dialog.
    dialog.closeAtOnce = true;
    EXPECT_EQ(42, dialog.DoModal(nullptr, 5));
    EXPECT_EQ(5, dialog.initParam);
    EXPECT_NE(nullptr, dialog.finalWindow);
    EXPECT_EQ(nullptr, dialog.m_hWnd);

    MissingTemplateDialog missing;
    // -1 tells a dialog that could not be opened from one that ended with a result; the modeless
    // form reports the same failure as a null handle.
    EXPECT_EQ(-1, missing.DoModal(nullptr));
    EXPECT_EQ(nullptr, missing.Create(nullptr));
}

TEST_F(DialogTest, ObjectDestroyedFirstTakesItsModelessWindowAlong)
{
    // Kept outside the block so the handle can be checked after the dialog object is gone.
    HWND hWnd = nullptr;
    {
        TestDialog dialog;
        hWnd = dialog.Create(nullptr);
        ASSERT_NE(nullptr, hWnd);
    }
    EXPECT_FALSE(IsWindow(hWnd));
}

class ResizeDialog : public winui::CDialogImpl<ResizeDialog>,
                     public winui::CDialogResize<ResizeDialog> {
public:
    enum { IDD = IDD_RESIZE_DIALOG };

    // Flags say which edges follow the dialog's growth. In the group the middle strip takes its
    // height from the list beside it: when the list grows by 60, so does the strip.
    WINUI_BEGIN_DLGRESIZE_MAP(ResizeDialog)
        WINUI_DLGRESIZE_CONTROL(IDC_RESIZE_LIST, winui::DLSZ_SIZE_X | winui::DLSZ_SIZE_Y)
        WINUI_DLGRESIZE_CONTROL(IDC_RESIZE_RIGHT, winui::DLSZ_MOVE_X | winui::DLSZ_SIZE_Y)
        WINUI_DLGRESIZE_CONTROL(IDC_RESIZE_MIDDLE, winui::DLSZ_MOVE_X)
        WINUI_DLGRESIZE_CONTROL(IDC_RESIZE_OK, winui::DLSZ_MOVE_X | winui::DLSZ_MOVE_Y)
        WINUI_DLGRESIZE_CONTROL(IDC_RESIZE_LEFT, winui::DLSZ_MOVE_Y)
        WINUI_BEGIN_DLGRESIZE_GROUP()
            WINUI_DLGRESIZE_CONTROL(IDC_RESIZE_LIST, 0)
            WINUI_DLGRESIZE_CONTROL(IDC_RESIZE_MIDDLE, winui::DLSZ_SIZE_Y)
        WINUI_END_DLGRESIZE_GROUP()
    WINUI_END_DLGRESIZE_MAP()

    WINUI_BEGIN_MSG_MAP(ResizeDialog)
        WINUI_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        WINUI_CHAIN_MSG_MAP(winui::CDialogResize<ResizeDialog>)
    WINUI_END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        // Asks for a gripper, for the present size as the minimum, and for the sizing frame, each
        // of which the test checks. It runs before any resize, so the template's layout is the
        // starting point.
        DlgResize_Init(true, true, WS_THICKFRAME | WS_CLIPCHILDREN);
        return TRUE;
    }
};

RECT ClientRectOf(HWND dialog, int id)
{
    RECT r = {};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    // Turns screen coordinates into the dialog's client coordinates; the count of 2 treats the
    // rectangle as its two corner points.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

TEST_F(DialogTest, ResizeMapLaysTheControlsOutWhenTheDialogChangesSize)
{
    ResizeDialog dialog;
    HWND hWnd = dialog.Create(nullptr);
    ASSERT_NE(nullptr, hWnd);
    EXPECT_TRUE(GetWindowLongPtrW(hWnd, GWL_STYLE) & WS_THICKFRAME);  // style forced

    // Taken before the resize, as the reference for every expected position below.
    const RECT list = ClientRectOf(hWnd, IDC_RESIZE_LIST), right = ClientRectOf(hWnd, IDC_RESIZE_RIGHT),
               ok = ClientRectOf(hWnd, IDC_RESIZE_OK), left = ClientRectOf(hWnd, IDC_RESIZE_LEFT),
               middle = ClientRectOf(hWnd, IDC_RESIZE_MIDDLE);
    RECT window = {};
    GetWindowRect(hWnd, &window);
    // The frame keeps its thickness, so the client area also grows by exactly 100 and 60.
    // SWP_NOMOVE makes the zero position ignored.
    SetWindowPos(hWnd, nullptr, 0, 0, window.right - window.left + 100, window.bottom - window.top + 60,
                 SWP_NOMOVE | SWP_NOZORDER);

    RECT r = ClientRectOf(hWnd, IDC_RESIZE_LIST);
    EXPECT_EQ(list.right + 100, r.right);
    EXPECT_EQ(list.bottom + 60, r.bottom);
    EXPECT_EQ(list.left, r.left);
    r = ClientRectOf(hWnd, IDC_RESIZE_RIGHT);
    // Both side edges shift by 100, so the width is unchanged, while only the bottom edge takes
    // the 60.
    EXPECT_EQ(right.left + 100, r.left);
    EXPECT_EQ(right.right + 100, r.right);
    EXPECT_EQ(right.bottom + 60, r.bottom);
    r = ClientRectOf(hWnd, IDC_RESIZE_OK);
    EXPECT_EQ(ok.left + 100, r.left);
    EXPECT_EQ(ok.top + 60, r.top);
    // Moved in both directions but not stretched.
    EXPECT_EQ(ok.bottom - ok.top, r.bottom - r.top);
    r = ClientRectOf(hWnd, IDC_RESIZE_LEFT);
    EXPECT_EQ(left.left, r.left);
    EXPECT_EQ(left.top + 60, r.top);
    // The strip follows in x and, through its group, spans the list's new height.
    r = ClientRectOf(hWnd, IDC_RESIZE_MIDDLE);
    EXPECT_EQ(middle.left + 100, r.left);
    EXPECT_EQ(list.top, r.top);
    EXPECT_EQ(list.bottom + 60, r.bottom);

    // The gripper sits in the bottom-right corner.
    RECT client = {};
    GetClientRect(hWnd, &client);
    // Two pixels inside the client area, since its right and bottom edges lie just outside it.
    POINT corner = {client.right - 2, client.bottom - 2};
    HWND gripper = ChildWindowFromPointEx(hWnd, corner, CWP_SKIPINVISIBLE);
    ASSERT_NE(nullptr, gripper);
    wchar_t className[32] = {};
    GetClassNameW(gripper, className, 32);
    EXPECT_EQ(0, _wcsicmp(L"ScrollBar", className));

    // The window cannot be dragged smaller than it was at set-up.
    MINMAXINFO info = {};
    // Sent by hand to read the limit without dragging; info starts zeroed, so the sizes compared
    // come from the message's handling.
    SendMessageW(hWnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(window.right - window.left, info.ptMinTrackSize.x);
    EXPECT_EQ(window.bottom - window.top, info.ptMinTrackSize.y);

    dialog.DestroyWindow();
}

}  // namespace
