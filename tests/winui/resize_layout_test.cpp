// The resize rule: where each control goes for a new client size.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "winui/DialogResize.h"

namespace {

using winui::DlgResizeData;

bool operator==(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

::testing::AssertionResult Placed(const std::vector<winui::DlgResizePlacement>& placed, int id,
                                  RECT expected)
{
    for (const auto& p : placed) {
        if (p.id != id)
            continue;
        if (p.rect == expected)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "control " << id << " at (" << p.rect.left << "," << p.rect.top << ","
               << p.rect.right << "," << p.rect.bottom << "), expected (" << expected.left << ","
               << expected.top << "," << expected.right << "," << expected.bottom << ")";
    }
    return ::testing::AssertionFailure() << "control " << id << " not placed";
}

TEST(DialogResizeLayout, MovesAndSizesByTheChangeOfTheClientArea)
{
    using namespace winui;
    const std::vector<DlgResizeData> data = {
        {1, DLSZ_SIZE_X | DLSZ_SIZE_Y, {10, 10, 110, 60}},
        {2, DLSZ_MOVE_X | DLSZ_MOVE_Y, {120, 70, 150, 80}},
        {3, DLSZ_MOVE_X | DLSZ_SIZE_X, {120, 10, 150, 20}},  // both: the whole control follows
        {4, DLSZ_SIZE_Y, {160, 10, 170, 60}},
        {5, 0, {160, 70, 170, 80}},
        {6, DLSZ_MOVE_Y, {10, 70, 40, 80}},
    };
    const SIZE design = {200, 100};
    struct Case {
        int cx, cy;
        RECT r1, r2, r3, r4, r5, r6;
    } cases[] = {
        {200, 100, {10, 10, 110, 60}, {120, 70, 150, 80}, {120, 10, 150, 20}, {160, 10, 170, 60},
         {160, 70, 170, 80}, {10, 70, 40, 80}},
        {250, 130, {10, 10, 160, 90}, {170, 100, 200, 110}, {170, 10, 200, 20}, {160, 10, 170, 90},
         {160, 70, 170, 80}, {10, 100, 40, 110}},
        {180, 90, {10, 10, 90, 50}, {100, 60, 130, 70}, {100, 10, 130, 20}, {160, 10, 170, 50},
         {160, 70, 170, 80}, {10, 60, 40, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << " x " << c.cy);
        auto placed = ComputeDlgResizeLayout(data, design, c.cx, c.cy);
        ASSERT_EQ(6u, placed.size());
        EXPECT_TRUE(Placed(placed, 1, c.r1));
        EXPECT_TRUE(Placed(placed, 2, c.r2));
        EXPECT_TRUE(Placed(placed, 3, c.r3));
        EXPECT_TRUE(Placed(placed, 4, c.r4));
        EXPECT_TRUE(Placed(placed, 5, c.r5));
        EXPECT_TRUE(Placed(placed, 6, c.r6));
    }
}

// Two panes side by side with a strip and a button between them: the panes take the new
// width and height, and a group keeps the strip as tall as the panes and the button at the
// same height fraction instead of at the bottom.
TEST(DialogResizeLayout, GroupSharesTheSpanOfItsMembers)
{
    using namespace winui;
    enum { Local = 1, Device = 2, Strip = 3, Button = 4 };
    const RECT local = {1, 21, 302, 261}, device = {337, 21, 638, 261}, strip = {303, 21, 336, 261},
               button = {307, 112, 333, 136};
    const std::vector<DlgResizeData> data = {
        {Device, DLSZ_SIZE_X | DLSZ_SIZE_Y | DLSZ_MOVE_X, device},
        {Local, DLSZ_SIZE_X | DLSZ_SIZE_Y, local},
        {Button, DLSZ_MOVE_X | DLSZ_MOVE_Y, button},
        {Strip, DLSZ_MOVE_X, strip},
        {-1, DLSZ_GROUP_BEGIN, {}},
        {Device, 0, device},
        {Local, 0, local},
        {Strip, DLSZ_SIZE_Y, strip},
        {Button, DLSZ_MOVE_Y, button},
        {-1, DLSZ_GROUP_END, {}},
    };
    auto placed = ComputeDlgResizeLayout(data, SIZE{640, 271}, 740, 371);
    ASSERT_EQ(4u, placed.size());
    EXPECT_TRUE(Placed(placed, Local, {1, 21, 402, 361}));
    EXPECT_TRUE(Placed(placed, Device, {437, 21, 738, 361}));
    EXPECT_TRUE(Placed(placed, Strip, {403, 21, 436, 361}));
    // 91 of 240 design pixels below the top becomes 129 of 340.
    EXPECT_TRUE(Placed(placed, Button, {407, 150, 433, 174}));
    EXPECT_EQ(Device, placed[0].id);  // first-listed order
}

}  // namespace
