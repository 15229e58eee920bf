#include "dual_pane/SplitterLayout.h"

#include <algorithm>

namespace trovana {

int ClampSplitterX(int x, const RECT& strip, int clientWidth, int minimum)
{
    if (minimum < 0)
        return x;
    if (x < minimum)
        x = minimum;
    const int width = strip.right - strip.left;
    if (x + width > clientWidth - minimum)
        x = clientWidth - minimum - width;
    return x;
}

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

void ApplyShift(RECT& r, DWORD flags, int shift)
{
    if (flags & SPLIT_MOVES) {
        r.left += shift;
        r.right += shift;
        return;
    }
    if (flags & SPLIT_RIGHT_EDGE)
        r.right = std::max<LONG>(r.right + shift, r.left);
    if (flags & SPLIT_LEFT_EDGE)
        r.left = std::min<LONG>(r.left + shift, r.right);
}

int ProportionalX(int left, int newWidth, int lastWidth)
{
    if (lastWidth <= 0)
        return left;
    return static_cast<int>(static_cast<double>(left) * newWidth / lastWidth);
}

void SplitterEngine::Init(const SplitterMapEntry* map, int designWidth)
{
    m_map.clear();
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

int SplitterEngine::Move(int id, int x, int clientWidth, Rects& current,
                         std::vector<winui::DlgResizeData>& design) const
{
    size_t at = 0;
    while (at < m_map.size() && !(m_map[at].id == id && (m_map[at].flags & SPLIT_SPLITTER)))
        ++at;
    if (at == m_map.size())
        return 0;
    auto strip = current.find(id);
    if (strip == current.end())
        return 0;
    x = ClampSplitterX(x, strip->second, clientWidth, m_map[at].minimum);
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
                ApplyShift(d.rect, flags, by);
    };
    for (size_t k = at + 1; k < end; ++k) {
        auto c = current.find(m_map[k].id);
        if (c == current.end())
            continue;
        ApplyShift(c->second, m_map[k].flags, shift);
        shiftDesign(m_map[k].id, m_map[k].flags, shift);
    }
    ApplyShift(strip->second, SPLIT_MOVES, shift);
    shiftDesign(id, SPLIT_MOVES, shift);
    return shift;
}

SplitterEngine::Rects SplitterEngine::Layout(int cx, int cy, const Rects& before,
                                             std::vector<winui::DlgResizeData>& design, SIZE designSize)
{
    Rects placed;
    if (cx <= 0)
        return placed;
    std::vector<std::pair<int, int>> targets;
    for (int id : Splitters()) {
        auto b = before.find(id);
        if (b != before.end())
            targets.push_back({id, ProportionalX(b->second.left, cx, m_lastWidth)});
    }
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
    for (const auto& t : targets)
        Move(t.first, t.second, cx, placed, design);
    m_lastWidth = cx;
    return placed;
}

}  // namespace trovana
