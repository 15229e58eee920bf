// The main dialog's resizing with a splitter: the window layer's resize map plus a splitter
// map (SplitterLayout.h). A hidden static marks each splitter strip; dragging inside it moves
// the strip and the edges of the controls that follow it, and resizing the dialog keeps each
// strip at the same fraction of the width. As a mix-in of the dialog class T, which gives
// GetDlgResizeMap (winui) and GetSplitterMap:
//
//   class CMainDlg : public winui::CDialogImpl<CMainDlg>, public trovana::CDialogResizeEx<CMainDlg> {
//       static const trovana::SplitterMapEntry* GetSplitterMap();
//       WINUI_BEGIN_MSG_MAP(CMainDlg)
//           ...
//           WINUI_CHAIN_MSG_MAP(trovana::CDialogResizeEx<CMainDlg>)
//       WINUI_END_MSG_MAP()
//   };
// and DlgResizeEx_Init(...) in WM_INITDIALOG.
#pragma once

#include <windows.h>

#include <vector>

#include "dual_pane/SplitterLayout.h"
#include "winui/DialogResize.h"

namespace trovana {

// The window side of the splitter, shared by every dialog class.
class CDialogResizeExBase {
public:
    CDialogResizeExBase();
    virtual ~CDialogResizeExBase();

    // Moves splitter id's left edge to x (client coordinates), within its limits.
    void MoveSplitter(HWND dialog, int id, int x);
    int DraggedSplitter() const { return m_dragged; }
    const SplitterEngine& Engine() const { return m_engine; }

protected:
    void InitSplitters(HWND dialog, const SplitterMapEntry* map);
    // Layout on resize, around the window layer's own placement: false (nothing to do) for a
    // minimised or zero-width client area; the end moves the strips to their fractions.
    bool BeginSplitLayout(HWND dialog, int cx, int cy);
    void EndSplitLayout(HWND dialog, int cx, int cy);
    LRESULT OnSetCursor(HWND dialog, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnButtonDown(HWND dialog, LPARAM lParam);
    LRESULT OnMouseMove(HWND dialog, LPARAM lParam);
    LRESULT OnButtonUp();

    std::vector<winui::DlgResizeData>* m_design = nullptr;
    SIZE m_splitDesignSize = {0, 0};

private:
    int SplitterAt(HWND dialog, POINT screen) const;
    SplitterEngine::Rects CurrentRects(HWND dialog) const;
    void Apply(HWND dialog, const SplitterEngine::Rects& rects, const SplitterEngine::Rects& before);

    HCURSOR m_sizeCursor;
    HCURSOR m_keptCursor = nullptr;
    int m_dragged = -1;
    int m_lastX = 0x7FFFFFFF;
    bool m_redraw = false;
    bool m_redrawOff = false;
    SplitterEngine m_engine;
};

template <class T>
class CDialogResizeEx : public winui::CDialogResize<T>, public CDialogResizeExBase {
public:
    // The window layer's set-up with the gripper, minimum tracking size and styles given,
    // then the splitter map.
    void DlgResizeEx_Init(bool addGripper, bool useMinTrackSize, DWORD forceStyle)
    {
        winui::CDialogResize<T>::DlgResize_Init(addGripper, useMinTrackSize, forceStyle);
        m_design = &this->m_resizeData;
        m_splitDesignSize = this->m_designSize;
        InitSplitters(static_cast<T*>(this)->m_hWnd, T::GetSplitterMap());
    }

    // Hides the window layer's layout: the WM_SIZE handling runs this one.
    void DlgResize_UpdateLayout(int cx, int cy)
    {
        HWND dialog = static_cast<T*>(this)->m_hWnd;
        if (!BeginSplitLayout(dialog, cx, cy))
            return;
        winui::CDialogResize<T>::DlgResize_UpdateLayout(cx, cy);
        EndSplitLayout(dialog, cx, cy);
    }

    WINUI_BEGIN_MSG_MAP(CDialogResizeEx)
        WINUI_MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursorMsg)
        WINUI_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnButtonDownMsg)
        WINUI_MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMoveMsg)
        WINUI_MESSAGE_HANDLER(WM_LBUTTONUP, OnButtonUpMsg)
        WINUI_CHAIN_MSG_MAP(winui::CDialogResize<T>)
    WINUI_END_MSG_MAP()

private:
    LRESULT OnSetCursorMsg(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled)
    {
        return OnSetCursor(static_cast<T*>(this)->m_hWnd, wParam, lParam, handled);
    }
    LRESULT OnButtonDownMsg(UINT, WPARAM, LPARAM lParam, BOOL&) { return OnButtonDown(static_cast<T*>(this)->m_hWnd, lParam); }
    LRESULT OnMouseMoveMsg(UINT, WPARAM, LPARAM lParam, BOOL&) { return OnMouseMove(static_cast<T*>(this)->m_hWnd, lParam); }
    LRESULT OnButtonUpMsg(UINT, WPARAM, LPARAM, BOOL&) { return OnButtonUp(); }
};

}  // namespace trovana
