/*
 * Computes where a dialog's controls go when a vertical splitter strip is dragged or the dialog
 * changes its width. Strip positions are not stored apart: a move is written into the caller's
 * design rectangles, and each placement is computed anew from them. In the map, a splitter entry
 * is followed by the controls it affects, up to the next splitter or end entry. Init must come
 * before the other calls, as it supplies the map and the width from which the first layout scales.
 */
#include "dual_pane/SplitterLayout.h"

#include <algorithm>

namespace trovana {

// Keeps at least minimum on both sides of the strip; a negative minimum means no limit. With
// client width 800, strip width 6 and minimum 100, x stays within 100 to 694. At client width 150
// only 144 is left, less than 200, so x becomes 72.
int ClampSplitterX(int x, const RECT& strip, int clientWidth, int minimum)
{
    if (minimum < 0)
        return x;
    const int width = strip.right - strip.left;
    // Too narrow for both sides' minimum: they share what is left evenly, so the strip and its
    // buttons stay in view and neither pane goes before the other.
    if (clientWidth - width < 2 * minimum)
        return (clientWidth - width) / 2;
    if (x < minimum)
        x = minimum;
    if (x + width > clientWidth - minimum)
        x = clientWidth - minimum - width;
    return x;
}

// Cuts a shift down so that a control whose edge follows the strip keeps its minimum width. For
// width 120 and minimum 100, a right edge asked to go -50 goes -20, and a left edge asked to go 50
// goes 20. Controls that move whole keep their width and set no limit.
int LimitShift(int shift, const RECT& control, DWORD flags, int minimum)
{
    if (minimum < 0)
        return shift;
    const int width = control.right - control.left;
    if ((flags & SPLIT_RIGHT_EDGE) && !(flags & SPLIT_MOVES) && width + shift < minimum)
        shift = minimum - width;
    if ((flags & SPLIT_LEFT_EDGE) && !(flags & SPLIT_MOVES) && width - shift < minimum)
        shift = width - minimum;
    return shift;
}

void ShiftEdges(RECT& r, DWORD flags, int shift)
{
    if (flags & SPLIT_MOVES) {
        r.left += shift;
        r.right += shift;
        return;
    }
    if (flags & SPLIT_RIGHT_EDGE)
        r.right += shift;
    if (flags & SPLIT_LEFT_EDGE)
        r.left += shift;
}

// Brings an edge that has crossed the opposite one back to it, giving width 0 instead of a
// negative one: left 100 and right 80 become 100 and 100.
void HoldEdges(RECT& r, DWORD flags)
{
    if (flags & SPLIT_MOVES)
        return;
    if (flags & SPLIT_RIGHT_EDGE)
        r.right = std::max(r.right, r.left);
    if (flags & SPLIT_LEFT_EDGE)
        r.left = std::min(r.left, r.right);
}

int ProportionalX(int left, int newWidth, int lastWidth)
{
    if (lastWidth <= 0)
        return left;
    // The product is formed in double so that it cannot overflow an int; the result is truncated.
    // Left 200 at width 800 becomes 250 at width 1000.
    return static_cast<int>(static_cast<double>(left) * newWidth / lastWidth);
}

void SplitterEngine::Init(const SplitterMapEntry* map, int designWidth)
{
    m_map.clear();
    // Only id -1 together with flags 0 ends the map; an entry with id -1 and other flags is kept.
    // A null map gives an empty one.
    for (const SplitterMapEntry* e = map; e && !(e->id == -1 && e->flags == 0); ++e)
        m_map.push_back(*e);
    m_lastWidth = designWidth;
}

std::vector<int> SplitterEngine::Splitters() const
{
    std::vector<int> ids;
    for (const SplitterMapEntry& e : m_map)
        if (e.flags & SPLIT_SPLITTER)
            ids.push_back(e.id);
    return ids;
}

// Returns the rectangles as computed, crossed edges included. Move needs these true widths, which
// Place would have hidden by holding the edges.
SplitterEngine::Rects SplitterEngine::Unheld(const Design& design, SIZE designSize, int cx, int cy) const
{
    Rects placed;
    for (const winui::DlgResizePlacement& p : winui::ComputeDlgResizeLayout(design, designSize, cx, cy))
        placed[p.id] = p.rect;
    // Controls of the splitter map that the resize map does not place keep their design place.
    for (const SplitterMapEntry& e : m_map)
        if (e.id != -1 && placed.find(e.id) == placed.end())
            for (const winui::DlgResizeData& d : design)
                if (d.id == e.id) {
                    placed[e.id] = d.rect;
                    break;
                }
    return placed;
}

SplitterEngine::Rects SplitterEngine::Place(const Design& design, SIZE designSize, int cx, int cy) const
{
    Rects placed = Unheld(design, designSize, cx, cy);
    for (const SplitterMapEntry& e : m_map) {
        auto r = placed.find(e.id);
        // Only this copy is corrected. The design keeps the crossed edges, so the control regains
        // its width when the strip moves back.
        if (r != placed.end() && !(e.flags & (SPLIT_SPLITTER | SPLIT_END)))
            HoldEdges(r->second, e.flags);
    }
    return placed;
}

// Returns the shift really applied, or 0 when the id is no splitter, has no rectangle or cannot
// move. With the strip at 300 and x 200, the shift starts at -100; a control of width 150 with
// minimum 100 on its right edge reduces it to -50, and the whole group then moves by -50.
int SplitterEngine::Move(int id, int x, int cx, int cy, Design& design, SIZE designSize) const
{
    size_t at = 0;
    while (at < m_map.size() && !(m_map[at].id == id && (m_map[at].flags & SPLIT_SPLITTER)))
        ++at;
    if (at == m_map.size())
        return 0;
    const Rects current = Unheld(design, designSize, cx, cy);
    auto strip = current.find(id);
    if (strip == current.end())
        return 0;
    x = ClampSplitterX(x, strip->second, cx, m_map[at].minimum);
    int shift = x - strip->second.left;

    size_t end = at + 1;
    while (end < m_map.size() && !(m_map[end].flags & (SPLIT_END | SPLIT_SPLITTER)))
        ++end;
    for (size_t k = at + 1; k < end; ++k) {
        auto c = current.find(m_map[k].id);
        if (c != current.end())
            shift = LimitShift(shift, c->second, m_map[k].flags, m_map[k].minimum);
    }
    if (shift == 0)
        return 0;

    auto shiftDesign = [&design](int control, DWORD flags, int by) {
        for (winui::DlgResizeData& d : design)
            if (d.id == control)
                ShiftEdges(d.rect, flags, by);
    };
    for (size_t k = at + 1; k < end; ++k)
        shiftDesign(m_map[k].id, m_map[k].flags, shift);
    // The strip moves as a whole, whatever flags its own entry carries.
    shiftDesign(id, SPLIT_MOVES, shift);
    return shift;
}

SplitterEngine::Rects SplitterEngine::Layout(int cx, int cy, Design& design, SIZE designSize)
{
    // A width of 0 leaves m_lastWidth as it was, so the next real layout still scales from the
    // last usable width.
    if (cx <= 0)
        return Rects();
    // Where the strips stood at the last layout's width, as the design data puts them.
    const Rects last = Unheld(design, designSize, m_lastWidth, cy);
    // All targets are taken before the first Move, because each Move changes the design they are
    // derived from. A strip at 300 of 900 aims for 400 at width 1200.
    std::vector<std::pair<int, int>> targets;
    for (int id : Splitters()) {
        auto b = last.find(id);
        if (b != last.end())
            targets.push_back({id, ProportionalX(b->second.left, cx, m_lastWidth)});
    }
    for (const auto& t : targets)
        Move(t.first, t.second, cx, cy, design, designSize);
    m_lastWidth = cx;
    return Place(design, designSize, cx, cy);
}

}  // namespace trovana
