// The arithmetic of the pane splitter: a splitter map names a splitter strip and the controls
// whose edges follow it; moving the strip shifts them (and their design rectangles, so a later
// resize of the dialog keeps the split), never closer than the strip's minimum to either side
// of the client area. Layout on resize puts each strip at the same fraction of the width.
// Pure computation over rectangles; DialogResizeEx.h applies it to a dialog's windows.
#pragma once

#include <windows.h>

#include <map>
#include <vector>

#include "winui/DialogResize.h"

namespace trovana {

enum SplitterFlags : DWORD {
    SPLIT_MOVES = 0x1,       // the control moves with the splitter
    SPLIT_RIGHT_EDGE = 0x2,  // its right edge follows
    SPLIT_LEFT_EDGE = 0x4,   // its left edge follows
    SPLIT_REPAINT = 0x8,     // invalidated (with erasing) after a move
    SPLIT_SPLITTER = 0x1000,
    SPLIT_END = 0x2000,      // ends the controls of the splitter before it
};

struct SplitterMapEntry {
    int id;         // -1 with flags 0 ends the map
    DWORD flags;
    int minimum;    // pixels; -1 for none
};

// The left edge that a strip may take: at least minimum from the client area's left side and
// its right edge at least minimum from the right side; in the middle when both cannot be.
int ClampSplitterX(int x, const RECT& strip, int clientWidth, int minimum);
// The shift kept within what a follower's minimum width allows (a minimum of -1 allows all).
int LimitShift(int shift, const RECT& control, DWORD flags, int minimum);
// Moves a rectangle's edges by shift as flags say, the edges free to cross: the design data
// must take every shift whole, or a later resize puts the edges where they no longer belong.
void ShiftEdges(RECT& r, DWORD flags, int shift);
// A window's rectangle from its placement: an edge that follows the splitter stops at the
// other one (a right edge never left of its left edge, a left edge never past its right edge).
void HoldEdges(RECT& r, DWORD flags);
// The left edge at the same fraction of newWidth as it was of lastWidth (truncated).
int ProportionalX(int left, int newWidth, int lastWidth);

// The splitters of one dialog: its map, and the client width at the last layout. The split
// itself lives in the design data of the window layer's resize map, shifted with each move, so
// every placement follows from that data and the client size alone.
class SplitterEngine {
public:
    using Rects = std::map<int, RECT>;
    using Design = std::vector<winui::DlgResizeData>;

    // Takes the map (up to its end entry) and the width the dialog was designed at.
    void Init(const SplitterMapEntry* map, int designWidth);

    const std::vector<SplitterMapEntry>& Map() const { return m_map; }
    std::vector<int> Splitters() const;
    int LastWidth() const { return m_lastWidth; }

    // Where the controls stand in a client area of cx by cy (designSize at design time): the
    // resize map's placement, controls of the splitter map that it does not place at their
    // design place, each follower's edges held (HoldEdges).
    Rects Place(const Design& design, SIZE designSize, int cx, int cy) const;

    // Moves splitter id's left edge towards x in a client area of cx by cy: the strip and its
    // followers' entries of design take the shift. Returns the shift made (0 for an unknown id
    // or no move).
    int Move(int id, int x, int cx, int cy, Design& design, SIZE designSize) const;

    // Layout on resize to a client area of cx by cy: each strip moved to the same fraction of
    // cx as it had of the width at the last layout, then Place. An empty result (and nothing
    // changed) for cx <= 0, as a minimised dialog reports.
    Rects Layout(int cx, int cy, Design& design, SIZE designSize);

private:
    // Place without HoldEdges: the edges as the design data puts them.
    Rects Unheld(const Design& design, SIZE designSize, int cx, int cy) const;

    std::vector<SplitterMapEntry> m_map;
    int m_lastWidth = 0;
};

}  // namespace trovana
