// The splitter's arithmetic over the main dialog's own maps: both clamps at 75 pixels, the
// followers' edges, the split kept through resizes, minimising and a zero width.
#include <gtest/gtest.h>

#include <windows.h>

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

struct Dialog {
    Dialog()
    {
        design = DesignData();
        engine.Init(MainDialogSplitterMap(), kDesign.cx);
        rects = DesignRects();
        width = kDesign.cx;
    }
    int Move(int x) { return engine.Move(IDC_MAIN_SPLITTER, x, width, rects, design); }
    void Resize(int cx, int cy)
    {
        SplitterEngine::Rects placed = engine.Layout(cx, cy, rects, design, kDesign);
        for (auto& p : placed)
            rects[p.first] = p.second;
        if (cx > 0)
            width = cx;
    }
    RECT& At(int id) { return rects[id]; }
    std::vector<winui::DlgResizeData> design;
    SplitterEngine engine;
    std::map<int, RECT> rects;
    int width;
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
    EXPECT_EQ(d.engine.Move(12345, 100, 960, d.rects, d.design), 0);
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

TEST(Splitter, ShiftLimitsAndProportions)
{
    // A follower with a minimum width limits the shift.
    RECT pane = {0, 0, 200, 10};
    EXPECT_EQ(LimitShift(-150, pane, SPLIT_RIGHT_EDGE, 100), -100);
    EXPECT_EQ(LimitShift(150, pane, SPLIT_LEFT_EDGE, 100), 100);
    EXPECT_EQ(LimitShift(150, pane, SPLIT_MOVES, 100), 150);
    EXPECT_EQ(LimitShift(-150, pane, SPLIT_RIGHT_EDGE, -1), -150);
    // An edge never passes the other one.
    RECT r = {10, 0, 20, 5};
    ApplyShift(r, SPLIT_LEFT_EDGE, 50);
    EXPECT_EQ(r.left, 20);
    RECT s = {10, 0, 20, 5};
    ApplyShift(s, SPLIT_RIGHT_EDGE, -50);
    EXPECT_EQ(s.right, 10);
    EXPECT_EQ(ProportionalX(300, 1440, 960), 450);
    EXPECT_EQ(ProportionalX(301, 1000, 960), 313);  // truncated
    EXPECT_EQ(ProportionalX(300, 1440, 0), 300);
}

}  // namespace
