// Chinese text in every kind of control and every face the programs' windows draw with, as
// the screen shows it in this build's prefix: drawn in glyphs, never as empty boxes. A face
// with no CJK font behind it shows the boxes, which the end-to-end drivers' picture check
// must find.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/WindowDriving.h"

namespace {

const wchar_t kText[] = L"总体进度 插入新卡";
const int kCharacters = 8;

enum class FontOf { Face, BoldFace, Caption, SmallCaption, Menu, Status, Message, IconTitle, GuiFont };

struct Case
{
    const char* what;
    FontOf kind;
    const wchar_t* face;
    int boxes;  // expected empty boxes: none, or every character
};

LOGFONTW FontFor(const Case& c)
{
    LOGFONTW font = LOGFONTW();
    NONCLIENTMETRICSW metrics = NONCLIENTMETRICSW();
    metrics.cbSize = sizeof(metrics);
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    switch (c.kind) {
    case FontOf::Face:
    case FontOf::BoldFace:
        font.lfHeight = -11;  // 8 points, as the dialog templates ask
        font.lfWeight = c.kind == FontOf::BoldFace ? FW_BOLD : FW_NORMAL;
        font.lfCharSet = DEFAULT_CHARSET;
        lstrcpynW(font.lfFaceName, c.face, LF_FACESIZE);
        break;
    case FontOf::Caption: font = metrics.lfCaptionFont; break;
    case FontOf::SmallCaption: font = metrics.lfSmCaptionFont; break;
    case FontOf::Menu: font = metrics.lfMenuFont; break;
    case FontOf::Status: font = metrics.lfStatusFont; break;
    case FontOf::Message: font = metrics.lfMessageFont; break;
    case FontOf::IconTitle: SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof(font), &font, 0); break;
    case FontOf::GuiFont: GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(font), &font); break;
    }
    return font;
}

const Case kCases[] = {
    {"dialog font", FontOf::Face, L"MS Shell Dlg", 0},
    {"shell dialog font", FontOf::Face, L"MS Shell Dlg 2", 0},
    {"shell dialog font, bold", FontOf::BoldFace, L"MS Shell Dlg 2", 0},
    {"main dialog font", FontOf::Face, L"MS Sans Serif", 0},
    {"Tahoma", FontOf::Face, L"Tahoma", 0},
    {"Tahoma, bold", FontOf::BoldFace, L"Tahoma", 0},
    {"Microsoft Sans Serif", FontOf::Face, L"Microsoft Sans Serif", 0},
    {"Segoe UI", FontOf::Face, L"Segoe UI", 0},
    {"caption font", FontOf::Caption, nullptr, 0},
    {"small caption font", FontOf::SmallCaption, nullptr, 0},
    {"menu font", FontOf::Menu, nullptr, 0},
    {"status font", FontOf::Status, nullptr, 0},
    {"message font", FontOf::Message, nullptr, 0},
    {"icon title font (list views)", FontOf::IconTitle, nullptr, 0},
    {"GUI font", FontOf::GuiFont, nullptr, 0},
    // No program draws with it and nothing is linked behind it: the boxes the check finds
    // (but in the edit box, which draws through Uniscribe and so takes the prefix's CJK
    // fallback whatever its face).
    {"a face with no CJK font behind it", FontOf::Face, L"DejaVu Sans", kCharacters},
};

enum class Control { Static, Edit, Button, ListView };
const Control kControls[] = {Control::Static, Control::Edit, Control::Button, Control::ListView};
const char* Name(Control c)
{
    switch (c) {
    case Control::Static: return "static text";
    case Control::Edit: return "read-only edit box";
    case Control::Button: return "button";
    case Control::ListView: return "list view";
    }
    return "";
}

void Pump(int ms)
{
    DWORD end = GetTickCount() + static_cast<DWORD>(ms);
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    } while (static_cast<int>(GetTickCount() - end) < 0);
}

// The control with the text in the font, in a window on top of the screen.
HWND MakeControl(HWND top, Control control, int y, HFONT font)
{
    HWND child = nullptr;
    const DWORD style = WS_CHILD | WS_VISIBLE;
    switch (control) {
    case Control::Static:
        child = CreateWindowW(L"STATIC", kText, style, 4, y, 400, 36, top, nullptr, nullptr, nullptr);
        break;
    case Control::Edit:
        child = CreateWindowW(L"EDIT", kText, style | ES_MULTILINE | ES_READONLY, 4, y, 400, 36, top, nullptr, nullptr,
                              nullptr);
        break;
    case Control::Button:
        child = CreateWindowW(L"BUTTON", kText, style, 4, y, 400, 36, top, nullptr, nullptr, nullptr);
        break;
    case Control::ListView: {
        child = CreateWindowW(WC_LISTVIEWW, L"", style | LVS_LIST, 4, y, 400, 36, top, nullptr, nullptr, nullptr);
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        LVITEMW item = LVITEMW();
        item.mask = LVIF_TEXT;
        item.pszText = const_cast<wchar_t*>(kText);
        SendMessageW(child, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        SendMessageW(child, LVM_SETCOLUMNWIDTH, 0, 380);
        break;
    }
    }
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return child;
}

TEST(CjkText, EveryFaceOfTheWindowsDrawsChineseInEveryKindOfControl)
{
    INITCOMMONCONTROLSEX init = {sizeof(init), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&init);
    HWND top = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 40, 40, 420, 180, nullptr,
                               nullptr, nullptr, nullptr);
    ASSERT_TRUE(top != nullptr);
    SetForegroundWindow(top);
    for (const Case& c : kCases) {
        LOGFONTW logical = FontFor(c);
        HFONT font = CreateFontIndirectW(&logical);
        ASSERT_TRUE(font != nullptr) << c.what;
        std::vector<HWND> children;
        for (size_t n = 0; n < sizeof(kControls) / sizeof(kControls[0]); ++n)
            children.push_back(MakeControl(top, kControls[n], 4 + 44 * static_cast<int>(n), font));
        RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        Pump(100);
        for (size_t n = 0; n < children.size(); ++n) {
            EXPECT_EQ(windrive::EmptyBoxesShown(children[n]), kControls[n] == Control::Edit ? 0 : c.boxes)
                << c.what << " (" << windrive::Narrow(logical.lfFaceName) << ") in a " << Name(kControls[n]);
            DestroyWindow(children[n]);
        }
        DeleteObject(font);
    }
    DestroyWindow(top);
}

// A disabled button draws its text without smoothing over a highlight: its letters are
// not boxes (the small "o" of the Portuguese Back button is a closed ring).
TEST(CjkText, ADisabledButtonsLettersAreNoEmptyBoxes)
{
    HWND top = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 40, 40, 200, 60, nullptr,
                               nullptr, nullptr, nullptr);
    ASSERT_TRUE(top != nullptr);
    SetForegroundWindow(top);
    LOGFONTW logical = FontFor({"shell dialog font", FontOf::Face, L"MS Shell Dlg 2", 0});
    HFONT font = CreateFontIndirectW(&logical);
    HWND button = CreateWindowW(L"BUTTON", L"< &Voltar", WS_CHILD | WS_VISIBLE | WS_DISABLED, 4, 4, 90, 26, top,
                                nullptr, nullptr, nullptr);
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump(100);
    EXPECT_EQ(0, windrive::EmptyBoxesShown(button));
    DestroyWindow(top);
    DeleteObject(font);
}

// The check on pixels: a character's box is found; a filled block, a stroke, a box with a
// mark inside, a square outline, a frame larger than any character and a disabled text's
// small "o" (a ring drawn over its highlight) are not.
TEST(CjkText, EmptyBoxesAreTheHollowCharacterSizedRectangles)
{
    struct Shape
    {
        const char* what;
        int w, h;
        bool hollow, mark;
        bool disabled;  // drawn in grey over a white copy one pixel down and right
        int boxes;
    };
    const Shape shapes[] = {
        {"a character's box", 7, 12, true, false, false, 1},
        {"a filled block", 7, 12, false, false, false, 0},
        {"a box with a stroke inside", 9, 12, true, true, false, 0},
        {"a line", 1, 12, false, false, false, 0},
        {"a square outline, a CJK stroke group", 10, 10, true, false, false, 0},
        {"a control's frame", 200, 30, true, false, false, 0},
        {"a disabled text's small o", 4, 6, true, false, true, 0},
    };
    for (const Shape& s : shapes) {
        const int width = 240, height = 40;
        std::vector<uint32_t> pixels(width * height, 0xF0F0F0);
        for (int pass = s.disabled ? 0 : 1; pass < 2; ++pass) {
            const int shift = pass == 0 ? 1 : 0;
            for (int y = 2; y < 2 + s.h; ++y)
                for (int x = 3; x < 3 + s.w; ++x) {
                    bool edge = y == 2 || y == 1 + s.h || x == 3 || x == 2 + s.w;
                    if (!s.hollow || edge)
                        pixels[(y + shift) * width + x + shift] =
                            pass == 0 ? 0xFFFFFF : s.disabled ? 0xA0A0A0 : 0x101010;
                }
        }
        if (s.mark)
            for (int y = 5; y < 9; ++y)
                pixels[y * width + 7] = 0x101010;
        EXPECT_EQ(windrive::CountEmptyBoxes(pixels, width, height), s.boxes) << s.what;
    }
}

} // namespace
