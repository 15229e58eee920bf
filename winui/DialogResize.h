// Resizing of a dialog's controls by a resize map, as a mix-in of a dialog class:
//
//   class CMyDlg : public winui::CDialogImpl<CMyDlg>, public winui::CDialogResize<CMyDlg> {
//       WINUI_BEGIN_DLGRESIZE_MAP(CMyDlg)
//           WINUI_DLGRESIZE_CONTROL(IDC_LIST, winui::DLSZ_SIZE_X | winui::DLSZ_SIZE_Y)
//           WINUI_DLGRESIZE_CONTROL(IDOK, winui::DLSZ_MOVE_X | winui::DLSZ_MOVE_Y)
//       WINUI_END_DLGRESIZE_MAP()
//       WINUI_BEGIN_MSG_MAP(CMyDlg)
//           ...
//           WINUI_CHAIN_MSG_MAP(winui::CDialogResize<CMyDlg>)
//       WINUI_END_MSG_MAP()
//   };
// and DlgResize_Init() in WM_INITDIALOG.
//
// Each control keeps its design rectangle (its place when DlgResize_Init ran). When the
// client area is dx wider than at design time, a control with DLSZ_MOVE_X moves by dx and
// one with DLSZ_SIZE_X grows by dx (with both it moves: both edges follow); Y likewise.
// Entries between WINUI_BEGIN_DLGRESIZE_GROUP and WINUI_END_DLGRESIZE_GROUP share the span
// of the group instead: the group's span is the union of its members as laid out so far,
// and a member with MOVE keeps its size and the same fraction of the span for its
// top-left, one with SIZE keeps both edges at the same fractions; a member without flags
// only contributes to the span. A control may be listed more than once; entries apply in
// order, and a group entry changes only the axes it has flags for.
//
// The class T may hide DlgResize_UpdateLayout with its own (calling this one), which the
// WM_SIZE handling then runs.
#pragma once

#include <windows.h>

#include <vector>

#include "winui/MessageMap.h"

namespace winui {

enum : DWORD {
    DLSZ_SIZE_X = 0x1,
    DLSZ_SIZE_Y = 0x2,
    DLSZ_MOVE_X = 0x4,
    DLSZ_MOVE_Y = 0x8,
    DLSZ_GROUP_BEGIN = 0x1000,
    DLSZ_GROUP_END = 0x2000,
};

struct DlgResizeMapEntry {
    int id;  // -1 for the group marks and the end of the map
    DWORD flags;
};

// One entry of a dialog's resize data: the map's entry with its design rectangle in client
// coordinates (empty for group marks).
struct DlgResizeData {
    int id;
    DWORD flags;
    RECT rect;
};

struct DlgResizePlacement {
    int id;
    RECT rect;
};

// Where the resize rule puts each control (once per id, in first-listed order) for a client
// area of cx by cy when the design client area was design.
std::vector<DlgResizePlacement> ComputeDlgResizeLayout(const std::vector<DlgResizeData>& data,
                                                       SIZE design, int cx, int cy);

// The window part of the mix-in (not a template): design data, gripper, minimum size.
class CDialogResizeBase {
public:
    virtual ~CDialogResizeBase() {}

    // The resize data, design rectangles included, in map order (group marks too).
    std::vector<DlgResizeData> m_resizeData;
    // The client size at DlgResize_Init.
    SIZE m_designSize = {0, 0};

protected:
    void InitResize(HWND dialog, const DlgResizeMapEntry* map, bool addGripper,
                    bool useMinTrackSize, DWORD forceStyle);
    void Layout(HWND dialog, int cx, int cy);
    bool OnMinMaxInfo(LPARAM lParam) const;
    bool IsResizeReady() const { return m_ready; }

private:
    bool m_ready = false;
    HWND m_gripper = nullptr;
    bool m_useMinTrackSize = false;
    POINT m_minTrackSize = {0, 0};
};

template <class T>
class CDialogResize : public CDialogResizeBase {
public:
    // Records the design rectangles of the map's controls and the design client size; adds a
    // size gripper at the bottom-right corner, keeps the window from being made smaller than
    // it is now, and adds forceStyle to the dialog's style, each as asked.
    void DlgResize_Init(bool addGripper = true, bool useMinTrackSize = true,
                        DWORD forceStyle = WS_CLIPCHILDREN)
    {
        InitResize(static_cast<T*>(this)->m_hWnd, T::GetDlgResizeMap(), addGripper,
                   useMinTrackSize, forceStyle);
    }

    // Lays the controls out for a client area of cx by cy.
    void DlgResize_UpdateLayout(int cx, int cy) { Layout(static_cast<T*>(this)->m_hWnd, cx, cy); }

    WINUI_BEGIN_MSG_MAP(CDialogResize)
        WINUI_MESSAGE_HANDLER(WM_SIZE, OnResizeSize)
        WINUI_MESSAGE_HANDLER(WM_GETMINMAXINFO, OnResizeMinMaxInfo)
    WINUI_END_MSG_MAP()

private:
    LRESULT OnResizeSize(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled)
    {
        if (wParam == SIZE_MINIMIZED || !IsResizeReady()) {
            handled = FALSE;
            return 0;
        }
        static_cast<T*>(this)->DlgResize_UpdateLayout(LOWORD(lParam), HIWORD(lParam));
        return 0;
    }
    LRESULT OnResizeMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL& handled)
    {
        handled = OnMinMaxInfo(lParam) ? TRUE : FALSE;
        return 0;
    }
};

}  // namespace winui

#define WINUI_BEGIN_DLGRESIZE_MAP(theClass)                        \
    static const winui::DlgResizeMapEntry* GetDlgResizeMap()       \
    {                                                              \
        static const winui::DlgResizeMapEntry theMap[] = {
#define WINUI_DLGRESIZE_CONTROL(id, flags) {(id), (flags)},
#define WINUI_BEGIN_DLGRESIZE_GROUP() {-1, winui::DLSZ_GROUP_BEGIN},
#define WINUI_END_DLGRESIZE_GROUP() {-1, winui::DLSZ_GROUP_END},
#define WINUI_END_DLGRESIZE_MAP() \
            {-1, 0}               \
        };                        \
        return theMap;            \
    }
