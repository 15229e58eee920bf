// The splitter's arithmetic over the main dialog's own maps: both clamps at 75 pixels, the
// followers' edges, the split kept through resizes, minimising and a zero width, and a table of
// drag and size sequences checked against what the layout must keep after every step.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <vector>

#include "dual_pane/MainDialogLayout.h"
#include "dual_pane/SplitterLayout.h"

namespace {

using namespace trovana;

// The main dialog at 960 x 400 pixels: local side on the left, strip, device side on the right.
std::map<int, RECT> DesignRects()
{
    return {
        {IDC_MAIN_LOCAL_UP, {2, 3, 29, 27}},          {IDC_MAIN_LOCAL_PATH, {33, 5, 453, 26}},
        {IDC_MAIN_LOCAL_PANE, {2, 31, 453, 385}},     {IDC_MAIN_SPLITTER, {455, 31, 504, 385}},
        {IDC_MAIN_COPY_TO_PC, {460, 165, 499, 200}},  {IDC_MAIN_COPY_TO_DEVICE, {460, 215, 499, 250}},
        {IDC_MAIN_DEVICE_UP, {506, 3, 533, 27}},      {IDC_MAIN_DEVICE_PATH, {537, 5, 957, 26}},
        {IDC_MAIN_DEVICE_PANE, {506, 31, 957, 385}},
    };
}
const SIZE kDesign = {960, 400};

std::vector<winui::DlgResizeData> DesignData()
{
    std::map<int, RECT> rects = DesignRects();
    std::vector<winui::DlgResizeData> data;
    for (const winui::DlgResizeMapEntry* e = MainDialogResizeMap(); !(e->id == -1 && e->flags == 0); ++e)
        data.push_back({e->id, e->flags, e->id == -1 ? RECT{0, 0, 0, 0} : rects[e->id]});
    return data;
}

// The engine over the design data, as the dialog drives it: rects are where the windows go.
struct Dialog {
    Dialog()
    {
        design = DesignData();
        engine.Init(MainDialogSplitterMap(), kDesign.cx);
        rects = DesignRects();
    }
    int Move(int x)
    {
        const int shift = engine.Move(IDC_MAIN_SPLITTER, x, width, height, design, kDesign);
        Place();
        return shift;
    }
    void Resize(int cx, int cy)
    {
        SplitterEngine::Rects placed = engine.Layout(cx, cy, design, kDesign);
        for (auto& p : placed)
            rects[p.first] = p.second;
        if (cx > 0) {
            width = cx;
            height = cy;
        }
    }
    void Place()
    {
        for (auto& p : engine.Place(design, kDesign, width, height))
            rects[p.first] = p.second;
    }
    RECT& At(int id) { return rects[id]; }
    std::vector<winui::DlgResizeData> design;
    SplitterEngine engine;
    std::map<int, RECT> rects;
    int width = kDesign.cx;
    int height = kDesign.cy;
};

TEST(Splitter, ClampsAndEdgesFollow)
{
    EXPECT_EQ(ClampSplitterX(10, RECT{455, 0, 504, 10}, 960, 75), 75);
    EXPECT_EQ(ClampSplitterX(2000, RECT{455, 0, 504, 10}, 960, 75), 960 - 75 - 49);
    EXPECT_EQ(ClampSplitterX(300, RECT{455, 0, 504, 10}, 960, 75), 300);
    EXPECT_EQ(ClampSplitterX(-5, RECT{455, 0, 504, 10}, 960, -1), -5);

    Dialog d;
    // To the far left: the strip's left edge stops 75 pixels from the left side.
    EXPECT_EQ(d.Move(-500), 75 - 455);
    EXPECT_EQ(d.At(IDC_MAIN_SPLITTER).left, 75);
    EXPECT_EQ(d.At(IDC_MAIN_SPLITTER).right, 75 + 49);
    EXPECT_EQ(d.At(IDC_MAIN_LOCAL_PANE).left, 2);
    EXPECT_EQ(d.At(IDC_MAIN_LOCAL_PANE).right, 453 - 380);
    EXPECT_EQ(d.At(IDC_MAIN_DEVICE_PANE).left, 506 - 380);
    EXPECT_EQ(d.At(IDC_MAIN_DEVICE_PANE).right, 957);
    EXPECT_EQ(d.At(IDC_MAIN_COPY_TO_PC).left, 460 - 380);
    EXPECT_EQ(d.At(IDC_MAIN_DEVICE_UP).left, 506 - 380);
    EXPECT_EQ(d.At(IDC_MAIN_DEVICE_PATH).left, 537 - 380);
    EXPECT_EQ(d.At(IDC_MAIN_LOCAL_PATH).right, 453 - 380);
    EXPECT_EQ(d.At(IDC_MAIN_LOCAL_UP).left, 2);  // not in the splitter map
    // To the far right: its right edge stops 75 pixels from the right side.
    d.Move(5000);
    EXPECT_EQ(d.At(IDC_MAIN_SPLITTER).right, 960 - 75);
    EXPECT_EQ(d.At(IDC_MAIN_DEVICE_PANE).left, 960 - 75 + 2);
    // The same place again: no shift.
    EXPECT_EQ(d.Move(d.At(IDC_MAIN_SPLITTER).left), 0);
    // An unknown splitter: nothing.
    EXPECT_EQ(d.engine.Move(12345, 100, 960, 400, d.design, kDesign), 0);
}

TEST(Splitter, ResizeKeepsTheFractionAndMinimiseKeepsTheSplit)
{
    Dialog d;
    d.Move(300);
    ASSERT_EQ(d.At(IDC_MAIN_SPLITTER).left, 300);
    const double fraction = 300.0 / 960;

    d.Resize(1440, 600);
    EXPECT_NEAR(d.At(IDC_MAIN_SPLITTER).left, fraction * 1440, 1.0);
    EXPECT_EQ(d.At(IDC_MAIN_DEVICE_PANE).left, d.At(IDC_MAIN_SPLITTER).right + 2);
    EXPECT_EQ(d.At(IDC_MAIN_DEVICE_PANE).right, 1440 - 3);
    EXPECT_EQ(d.At(IDC_MAIN_LOCAL_PANE).right, d.At(IDC_MAIN_SPLITTER).left - 2);
    EXPECT_EQ(d.At(IDC_MAIN_SPLITTER).bottom, 585);

    // Minimised (width 0) changes nothing, and the restore finds the split where it was.
    const std::map<int, RECT> before = d.rects;
    d.Resize(0, 0);
    EXPECT_EQ(d.engine.LastWidth(), 1440);
    EXPECT_EQ(d.rects.at(IDC_MAIN_SPLITTER).left, before.at(IDC_MAIN_SPLITTER).left);
    d.Resize(1440, 600);
    EXPECT_EQ(d.At(IDC_MAIN_SPLITTER).left, before.at(IDC_MAIN_SPLITTER).left);

    d.Resize(960, 400);
    EXPECT_NEAR(d.At(IDC_MAIN_SPLITTER).left, 300, 1.0);
    // Very narrow: the strip still keeps its minimum from the left side.
    d.Resize(300, 400);
    EXPECT_GE(d.At(IDC_MAIN_SPLITTER).left, 75);
}

// A step of a sequence: a drag of the strip to x, or a new client size (0 x 0: minimised).
struct Step {
    enum Kind { Drag, Size } kind;
    int a;
    int b;
};
Step DragTo(int x) { return {Step::Drag, x, 0}; }
Step SizeTo(int cx, int cy) { return {Step::Size, cx, cy}; }
const int kFarLeft = -1000;
const int kFarRight = 5000;

// The strip keeps its minimum from both sides when the width allows it; narrower, it stands
// in the middle.
const int kStripWidth = 49;
const int kRoomForBoth = 2 * MAIN_SPLITTER_MINIMUM + kStripWidth;

// What must hold after every step: the strip keeps its width and holds the copy buttons, the
// panes and path boxes keep their gap to it (an edge that cannot stops at the other edge of its
// control), nothing overlaps along the row of the panes or the row of the path boxes, and both
// panes keep their minimum.
void ExpectLaidOut(const std::map<int, RECT>& r, int cx)
{
    auto at = [&r](int id) { return r.at(id); };
    const RECT strip = at(IDC_MAIN_SPLITTER), local = at(IDC_MAIN_LOCAL_PANE), device = at(IDC_MAIN_DEVICE_PANE);
    EXPECT_EQ(strip.right - strip.left, kStripWidth);
    for (int button : {IDC_MAIN_COPY_TO_PC, IDC_MAIN_COPY_TO_DEVICE}) {
        EXPECT_GE(at(button).left, strip.left);
        EXPECT_LE(at(button).right, strip.right);
        EXPECT_EQ(at(button).right - at(button).left, 39);
    }
    // Right edges that follow the strip's left edge, left edges that follow its right edge.
    EXPECT_EQ(local.left, 2);
    EXPECT_EQ(local.right, std::max<LONG>(2, strip.left - 2));
    EXPECT_EQ(at(IDC_MAIN_LOCAL_PATH).right, std::max<LONG>(33, strip.left - 2));
    EXPECT_EQ(device.left, std::min<LONG>(cx - 3, strip.right + 2));
    EXPECT_EQ(at(IDC_MAIN_DEVICE_PATH).left, std::min<LONG>(cx - 3, strip.right + 33));
    EXPECT_EQ(at(IDC_MAIN_DEVICE_UP).left, strip.right + 2);
    EXPECT_EQ(device.right, cx - 3);
    EXPECT_EQ(at(IDC_MAIN_DEVICE_PATH).right, cx - 3);
    EXPECT_LE(local.right, strip.left);
    EXPECT_GE(device.left, strip.right);
    EXPECT_LE(at(IDC_MAIN_LOCAL_PATH).right, at(IDC_MAIN_DEVICE_UP).left);
    if (cx < kRoomForBoth) {
        EXPECT_EQ(strip.left, (cx - kStripWidth) / 2);
        return;
    }
    EXPECT_GE(strip.left, MAIN_SPLITTER_MINIMUM);
    EXPECT_LE(strip.right, cx - MAIN_SPLITTER_MINIMUM);
    EXPECT_GE(local.right - local.left, MAIN_SPLITTER_MINIMUM - 2 - 2);
    EXPECT_GE(device.right - device.left, MAIN_SPLITTER_MINIMUM - 2 - 3);
}

TEST(Splitter, EverySequenceOfDragsAndSizesKeepsTheLayout)
{
    struct Sequence {
        const char* what;
        std::vector<Step> steps;
    };
    const Sequence sequences[] = {
        {"far left, wider, narrower", {DragTo(kFarLeft), SizeTo(1234, 660), SizeTo(1134, 660)}},
        {"far left, much wider, back", {DragTo(kFarLeft), SizeTo(1900, 900), SizeTo(960, 400), SizeTo(1500, 400)}},
        {"far right, wider, narrower", {DragTo(kFarRight), SizeTo(1440, 600), SizeTo(960, 400), SizeTo(1100, 400)}},
        {"middle, wider, narrower", {DragTo(480), SizeTo(1440, 600), SizeTo(961, 400), SizeTo(1300, 450)}},
        {"far left, below both minima, back", {DragTo(kFarLeft), SizeTo(180, 400), SizeTo(60, 400), SizeTo(960, 400), SizeTo(1440, 600)}},
        {"far right, below both minima, back", {DragTo(kFarRight), SizeTo(150, 400), SizeTo(1440, 600)}},
        {"middle, narrow, drags, wider", {DragTo(480), SizeTo(300, 400), DragTo(kFarLeft), DragTo(kFarRight), DragTo(100), SizeTo(1440, 600)}},
        {"drags while too narrow", {SizeTo(120, 400), DragTo(kFarLeft), DragTo(kFarRight), SizeTo(960, 400)}},
        {"minimised between", {DragTo(kFarLeft), SizeTo(0, 0), SizeTo(1440, 600), SizeTo(0, 0), SizeTo(1000, 400)}},
        {"repeated", {DragTo(kFarLeft), SizeTo(1440, 600), DragTo(kFarRight), SizeTo(1000, 400), DragTo(kFarLeft),
                      SizeTo(1300, 500), SizeTo(1000, 400), DragTo(500), SizeTo(2000, 700), DragTo(kFarLeft),
                      SizeTo(1100, 500), DragTo(kFarRight), SizeTo(1900, 700), SizeTo(1000, 400)}},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.what);
        Dialog d;
        for (size_t i = 0; i < sequence.steps.size(); ++i) {
            const Step& step = sequence.steps[i];
            SCOPED_TRACE(testing::Message() << "after step " << i);
            if (step.kind == Step::Drag)
                d.Move(step.a);
            else
                d.Resize(step.a, step.b);
            ExpectLaidOut(d.rects, d.width);
        }
    }
}

TEST(Splitter, ShiftLimitsAndProportions)
{
    // A follower with a minimum width limits the shift.
    RECT pane = {0, 0, 200, 10};
    EXPECT_EQ(LimitShift(-150, pane, SPLIT_RIGHT_EDGE, 100), -100);
    EXPECT_EQ(LimitShift(150, pane, SPLIT_LEFT_EDGE, 100), 100);
    EXPECT_EQ(LimitShift(150, pane, SPLIT_MOVES, 100), 150);
    EXPECT_EQ(LimitShift(-150, pane, SPLIT_RIGHT_EDGE, -1), -150);
    // In a window an edge never passes the other one; the design data keeps the whole shift.
    RECT r = {10, 0, 20, 5};
    ShiftEdges(r, SPLIT_LEFT_EDGE, 50);
    EXPECT_EQ(r.left, 60);
    HoldEdges(r, SPLIT_LEFT_EDGE);
    EXPECT_EQ(r.left, 20);
    RECT s = {10, 0, 20, 5};
    ShiftEdges(s, SPLIT_RIGHT_EDGE, -50);
    EXPECT_EQ(s.right, -30);
    HoldEdges(s, SPLIT_RIGHT_EDGE);
    EXPECT_EQ(s.right, 10);
    EXPECT_EQ(ProportionalX(300, 1440, 960), 450);
    EXPECT_EQ(ProportionalX(301, 1000, 960), 313);  // truncated
    EXPECT_EQ(ProportionalX(300, 1440, 0), 300);
}

}  // namespace
