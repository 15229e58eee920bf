/*
 * Moves the splitter strips and the controls tied to them, either by dragging or after a resize.
 * In a drag, button down picks the strip, each mouse move with a new x goes through MoveSplitter
 * to the engine, and button up ends it. In a resize, BeginSplitLayout and EndSplitLayout enclose
 * the window layer's own placement. Both paths do nothing until m_design is set.
 */
#include "dual_pane/DialogResizeEx.h"

#include <windowsx.h>

namespace trovana {

CDialogResizeExBase::CDialogResizeExBase()
    : m_sizeCursor(::LoadCursorW(nullptr, MAKEINTRESOURCEW(32644)))  // IDC_SIZEWE
{
}

CDialogResizeExBase::~CDialogResizeExBase() = default;

// m_splitDesignSize must be filled in first, as its width is passed to the engine here.
void CDialogResizeExBase::InitSplitters(HWND dialog, const SplitterMapEntry* map)
{
    m_dragged = -1;
    m_redraw = true;
    m_engine.Init(map, m_splitDesignSize.cx);
}

SplitterEngine::Rects CDialogResizeExBase::CurrentRects(HWND dialog) const
{
    SplitterEngine::Rects rects;
    for (const SplitterMapEntry& e : m_engine.Map()) {
        // A control may stand in several map entries; it is measured once.
        if (e.id == -1 || rects.count(e.id))
            continue;
        HWND control = ::GetDlgItem(dialog, e.id);
        RECT r;
        if (!control || !::GetWindowRect(control, &r))
            continue;
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        rects[e.id] = r;
    }
    return rects;
}

void CDialogResizeExBase::Apply(HWND dialog, const SplitterEngine::Rects& rects, const SplitterEngine::Rects& before)
{
    for (const SplitterMapEntry& e : m_engine.Map()) {
        auto r = rects.find(e.id);
        if (r == rects.end())
            continue;
        auto b = before.find(e.id);
        // An empty before map skips nothing, so EndSplitLayout places every control the engine
        // returns.
        if (b != before.end() && ::EqualRect(&b->second, &r->second))
            continue;
        HWND control = ::GetDlgItem(dialog, e.id);
        if (!control)
            continue;
        ::SetWindowPos(control, nullptr, r->second.left, r->second.top, r->second.right - r->second.left,
                       r->second.bottom - r->second.top, SWP_NOZORDER | SWP_NOACTIVATE);
        if (e.flags & SPLIT_REPAINT)
            ::InvalidateRect(control, nullptr, TRUE);
    }
}

void CDialogResizeExBase::MoveSplitter(HWND dialog, int id, int x)
{
    if (!m_design)
        return;
    RECT client;
    ::GetClientRect(dialog, &client);
    if (m_engine.Move(id, x, client.right, client.bottom, *m_design, m_splitDesignSize) == 0)
        return;
    Apply(dialog, m_engine.Place(*m_design, m_splitDesignSize, client.right, client.bottom), CurrentRects(dialog));
    for (int splitter : m_engine.Splitters())
        if (HWND control = ::GetDlgItem(dialog, splitter))
            ::RedrawWindow(control, nullptr, nullptr,
                           RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ::UpdateWindow(dialog);
}

bool CDialogResizeExBase::BeginSplitLayout(HWND dialog, int cx, int cy)
{
    // A minimised dialog reports a width of 0: the split must survive it untouched.
    if (!m_design || cx <= 0 || cy < 0)
        return false;
    // WM_SETREDRAW with TRUE makes a hidden window visible, so the pair is sent only if the dialog
    // already shows.
    m_redrawOff = ::IsWindowVisible(dialog) != FALSE;
    if (m_redrawOff)
        ::SendMessageW(dialog, WM_SETREDRAW, FALSE, 0);
    return true;
}

// Call only after BeginSplitLayout returned true: m_design is dereferenced unchecked.
void CDialogResizeExBase::EndSplitLayout(HWND dialog, int cx, int cy)
{
    Apply(dialog, m_engine.Layout(cx, cy, *m_design, m_splitDesignSize), SplitterEngine::Rects());
    if (m_redrawOff)
        ::SendMessageW(dialog, WM_SETREDRAW, TRUE, 0);
    m_redrawOff = false;
    if (m_redraw)
        ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

// Compares rectangles because hidden strips get no mouse messages themselves; the dialog does.
int CDialogResizeExBase::SplitterAt(HWND dialog, POINT screen) const
{
    for (int id : m_engine.Splitters()) {
        HWND control = ::GetDlgItem(dialog, id);
        RECT r;
        if (control && ::GetWindowRect(control, &r) && ::PtInRect(&r, screen))
            return id;
    }
    return -1;
}

LRESULT CDialogResizeExBase::OnSetCursor(HWND dialog, WPARAM, LPARAM lParam, BOOL& handled)
{
    if (LOWORD(lParam) != HTCLIENT) {
        handled = FALSE;
        return 0;
    }
    POINT pt;
    ::GetCursorPos(&pt);
    if (SplitterAt(dialog, pt) != -1) {
        HCURSOR old = ::SetCursor(m_sizeCursor);
        // Repeated messages over a strip find the size cursor already set; storing it would lose
        // the one to restore.
        if (old != m_sizeCursor)
            m_keptCursor = old;
        return TRUE;
    }
    if (m_keptCursor)
        ::SetCursor(m_keptCursor);
    handled = FALSE;
    return 0;
}

LRESULT CDialogResizeExBase::OnButtonDown(HWND dialog, LPARAM lParam)
{
    POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ::ClientToScreen(dialog, &pt);
    int id = SplitterAt(dialog, pt);
    if (id != -1) {
        // Capture keeps the moves coming when the pointer leaves the dialog.
        m_dragged = id;
        ::SetCapture(dialog);
    }
    return 0;
}

LRESULT CDialogResizeExBase::OnMouseMove(HWND dialog, LPARAM lParam)
{
    if (m_dragged == -1)
        return 0;
    // Left of the client area x is negative: 0xFFF6 must read as -10, not 65526.
    const int x = static_cast<short>(LOWORD(lParam));
    // Purely vertical moves cause no new layout.
    if (x != m_lastX) {
        m_lastX = x;
        MoveSplitter(dialog, m_dragged, x);
    }
    return 0;
}

LRESULT CDialogResizeExBase::OnButtonUp()
{
    if (m_dragged != -1) {
        m_dragged = -1;
        ::ReleaseCapture();
    }
    return 0;
}

}  // namespace trovana
