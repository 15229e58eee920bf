/*
 * Computes and applies control positions when a dialog changes size. InitResize records each
 * control's design rectangle and the design client size; Layout passes them to
 * ComputeDlgResizeLayout, which touches no windows, and then moves the controls to the result.
 * Each layout starts from the design data, not from current positions, so rounding does not build
 * up over repeated resizes. InitResize must run first: until it sets m_ready, the WM_SIZE handler
 * lays nothing out.
 */
#include "winui/DialogResize.h"

#include <algorithm>

namespace winui {

namespace {

// The axis of a rectangle as a pair of edges.
struct Span {
    LONG low;
    LONG high;
};

Span XSpan(const RECT& r) { return Span{r.left, r.right}; }
Span YSpan(const RECT& r) { return Span{r.top, r.bottom}; }

// An edge at the same fraction of the laid-out span as it had of the design span.
LONG Scale(LONG edge, Span design, Span laid)
{
    LONG designLength = design.high - design.low;
    // A span without length has no fractions (and would divide by zero), so the edge keeps its
    // distance from the low end.
    if (designLength <= 0)
        return laid.low + (edge - design.low);
    // An edge at 20 in a design span 0..100 lands at 30 when the span is laid out as 0..150.
    // MulDiv rounds to the nearest unit and keeps a 64-bit product.
    return laid.low + static_cast<LONG>(::MulDiv(edge - design.low, laid.high - laid.low, designLength));
}

// Places one axis of a group member: MOVE keeps the length, SIZE scales both edges.
void PlaceInGroup(bool move, bool size, Span designRect, Span designGroup, Span laidGroup,
                  LONG& low, LONG& high)
{
    // SIZE wins over MOVE here, unlike outside a group. With a group of 0..100 laid out as 0..200,
    // a member at 50..70 becomes 100..140 with SIZE and 100..120 with MOVE. With neither flag, low
    // and high stay as the caller set them.
    if (size) {
        low = Scale(designRect.low, designGroup, laidGroup);
        high = Scale(designRect.high, designGroup, laidGroup);
    } else if (move) {
        low = Scale(designRect.low, designGroup, laidGroup);
        high = low + (designRect.high - designRect.low);
    }
}

void Unite(RECT& into, const RECT& r, bool& any)
{
    // The first rectangle replaces the zeroed start value; merging with it would pull the union to
    // the origin.
    if (!any) {
        into = r;
        any = true;
        return;
    }
    into.left = std::min(into.left, r.left);
    into.top = std::min(into.top, r.top);
    into.right = std::max(into.right, r.right);
    into.bottom = std::max(into.bottom, r.bottom);
}

}  // namespace

std::vector<DlgResizePlacement> ComputeDlgResizeLayout(const std::vector<DlgResizeData>& data,
                                                       SIZE design, int cx, int cy)
{
    std::vector<DlgResizePlacement> placed;
    auto find = [&placed](int id) -> DlgResizePlacement* {
        for (DlgResizePlacement& p : placed)
            if (p.id == id)
                return &p;
        return nullptr;
    };
    auto place = [&](const DlgResizeData& entry, const RECT& rect) {
        // A repeated id overwrites its rectangle in place, which keeps one placement per control
        // in first-listed order.
        if (DlgResizePlacement* p = find(entry.id))
            p->rect = rect;
        else
            placed.push_back(DlgResizePlacement{entry.id, rect});
    };
    const LONG dx = cx - design.cx;
    const LONG dy = cy - design.cy;

    for (size_t i = 0; i < data.size(); ++i) {
        const DlgResizeData& entry = data[i];
        if (entry.flags & DLSZ_GROUP_BEGIN) {
            // A group without an end mark runs to the end of the data.
            size_t end = i + 1;
            while (end < data.size() && !(data[end].flags & DLSZ_GROUP_END))
                ++end;
            // The group's span, at design time and as laid out so far.
            RECT designGroup = {}, laidGroup = {};
            bool anyDesign = false, anyLaid = false;
            // Both spans are complete before any member moves, so all members scale against the
            // same ones. They differ only if an earlier entry has already moved or sized a member;
            // otherwise Scale gives back the design edges.
            for (size_t k = i + 1; k < end; ++k) {
                if (data[k].id == -1)
                    continue;
                Unite(designGroup, data[k].rect, anyDesign);
                const DlgResizePlacement* p = find(data[k].id);
                Unite(laidGroup, p ? p->rect : data[k].rect, anyLaid);
            }
            for (size_t k = i + 1; k < end; ++k) {
                const DlgResizeData& member = data[k];
                if (member.id == -1)
                    continue;
                const DlgResizePlacement* p = find(member.id);
                // Starting from the earlier placement keeps its result on an axis this entry has
                // no flags for. The copy also matters because place may grow the vector and
                // invalidate p.
                RECT r = p ? p->rect : member.rect;
                PlaceInGroup((member.flags & DLSZ_MOVE_X) != 0, (member.flags & DLSZ_SIZE_X) != 0,
                             XSpan(member.rect), XSpan(designGroup), XSpan(laidGroup), r.left,
                             r.right);
                PlaceInGroup((member.flags & DLSZ_MOVE_Y) != 0, (member.flags & DLSZ_SIZE_Y) != 0,
                             YSpan(member.rect), YSpan(designGroup), YSpan(laidGroup), r.top,
                             r.bottom);
                place(member, r);
            }
            // The loop's increment then steps past the end mark.
            i = end;
            continue;
        }
        if (entry.id == -1)
            continue;
        // Unlike a group member, this entry starts from the design rectangle and replaces any
        // earlier placement on both axes. With dx = 40, a control at 10..60 goes to 50..100 with
        // MOVE_X and 10..100 with SIZE_X; a negative dx shrinks or moves it back.
        RECT r = entry.rect;
        if (entry.flags & DLSZ_MOVE_X)
            r.left += dx;
        if (entry.flags & (DLSZ_MOVE_X | DLSZ_SIZE_X))
            r.right += dx;
        if (entry.flags & DLSZ_MOVE_Y)
            r.top += dy;
        if (entry.flags & (DLSZ_MOVE_Y | DLSZ_SIZE_Y))
            r.bottom += dy;
        place(entry, r);
    }
    return placed;
}

void CDialogResizeBase::InitResize(HWND dialog, const DlgResizeMapEntry* map, bool addGripper,
                                   bool useMinTrackSize, DWORD forceStyle)
{
    // Done before anything is measured, because a new style can change the frame and with it the
    // client area; SWP_FRAMECHANGED makes the window recalculate it.
    if (forceStyle) {
        DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(dialog, GWL_STYLE));
        if ((style & forceStyle) != forceStyle) {
            ::SetWindowLongPtrW(dialog, GWL_STYLE, static_cast<LONG_PTR>(style | forceStyle));
            ::SetWindowPos(dialog, nullptr, 0, 0, 0, 0,
                           SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        }
    }
    RECT client = {};
    ::GetClientRect(dialog, &client);
    m_designSize.cx = client.right;
    m_designSize.cy = client.bottom;

    m_resizeData.clear();
    // Group marks also have id -1, so only -1 with zero flags ends the map. A null map gives no
    // entries.
    for (const DlgResizeMapEntry* e = map; e && !(e->id == -1 && e->flags == 0); ++e) {
        DlgResizeData entry = {e->id, e->flags, {0, 0, 0, 0}};
        if (e->id != -1) {
            HWND control = ::GetDlgItem(dialog, e->id);
            // A missing control keeps an empty rectangle, and its entry stays so that map order
            // holds; Layout skips it.
            if (control) {
                ::GetWindowRect(control, &entry.rect);
                ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&entry.rect), 2);
            }
        }
        m_resizeData.push_back(entry);
    }

    // Running this again records new design data but does not add a second gripper.
    if (addGripper && !m_gripper) {
        int w = ::GetSystemMetrics(SM_CXVSCROLL);
        int h = ::GetSystemMetrics(SM_CYHSCROLL);
        m_gripper = ::CreateWindowExW(0, L"SCROLLBAR", nullptr,
                                      WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SBS_SIZEGRIP |
                                          SBS_SIZEBOXBOTTOMRIGHTALIGN,
                                      client.right - w, client.bottom - h, w, h, dialog, nullptr,
                                      reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(dialog, GWLP_HINSTANCE)),
                                      nullptr);
    }
    m_useMinTrackSize = useMinTrackSize;
    if (useMinTrackSize) {
        // The whole window is measured, not the client area, because ptMinTrackSize includes the
        // frame.
        RECT window = {};
        ::GetWindowRect(dialog, &window);
        m_minTrackSize.x = window.right - window.left;
        m_minTrackSize.y = window.bottom - window.top;
    }
    m_ready = true;
}

void CDialogResizeBase::Layout(HWND dialog, int cx, int cy)
{
    for (const DlgResizePlacement& p : ComputeDlgResizeLayout(m_resizeData, m_designSize, cx, cy)) {
        HWND control = ::GetDlgItem(dialog, p.id);
        if (!control)
            continue;
        ::SetWindowPos(control, nullptr, p.rect.left, p.rect.top, p.rect.right - p.rect.left,
                       p.rect.bottom - p.rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The gripper is not in the map, so it is pinned to the corner here with its size unchanged,
    // and hidden while the dialog is maximized.
    if (m_gripper) {
        RECT g = {};
        ::GetWindowRect(m_gripper, &g);
        ::SetWindowPos(m_gripper, nullptr, cx - (g.right - g.left), cy - (g.bottom - g.top), 0, 0,
                       SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE |
                           (::IsZoomed(dialog) ? SWP_HIDEWINDOW : SWP_SHOWWINDOW));
    }
}

bool CDialogResizeBase::OnMinMaxInfo(LPARAM lParam) const
{
    // False makes the caller clear its handled flag, so later map entries still see the message.
    if (!m_useMinTrackSize || !lParam)
        return false;
    MINMAXINFO* info = reinterpret_cast<MINMAXINFO*>(lParam);
    info->ptMinTrackSize = m_minTrackSize;
    return true;
}

}  // namespace winui
