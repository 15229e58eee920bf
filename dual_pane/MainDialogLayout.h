// How the main dialog's controls follow its size and its splitter: the resize map (the device
// side moves with the right edge, the local side keeps the left one; the group shares the
// height between the panes and keeps the copy buttons at their place between them) and the
// splitter map of the strip between the two panes.
#pragma once

#include "dual_pane/SplitterLayout.h"
#include "winui/DialogResize.h"

namespace trovana {

enum MainDialogControl {
    IDC_MAIN_DEVICE_PANE = 11006,
    IDC_MAIN_LOCAL_UP = 11011,
    IDC_MAIN_LOCAL_PANE = 11014,
    IDC_MAIN_COPY_TO_PC = 11016,
    IDC_MAIN_COPY_TO_DEVICE = 11017,
    IDC_MAIN_DEVICE_UP = 11018,
    IDC_MAIN_SPLITTER = 11035,
    IDC_MAIN_LOCAL_PATH = 11044,
    IDC_MAIN_DEVICE_PATH = 11045,
};

// The strip keeps this many pixels from either side of the client area.
const int MAIN_SPLITTER_MINIMUM = 75;

inline const winui::DlgResizeMapEntry* MainDialogResizeMap()
{
    using namespace winui;
    static const DlgResizeMapEntry map[] = {
        {IDC_MAIN_DEVICE_PATH, DLSZ_SIZE_X | DLSZ_MOVE_X},
        {IDC_MAIN_LOCAL_PATH, DLSZ_SIZE_X},
        {IDC_MAIN_DEVICE_PANE, DLSZ_SIZE_X | DLSZ_SIZE_Y | DLSZ_MOVE_X},
        {IDC_MAIN_LOCAL_PANE, DLSZ_SIZE_X | DLSZ_SIZE_Y},
        {IDC_MAIN_DEVICE_UP, DLSZ_MOVE_X},
        {IDC_MAIN_COPY_TO_PC, DLSZ_MOVE_X | DLSZ_MOVE_Y},
        {IDC_MAIN_COPY_TO_DEVICE, DLSZ_MOVE_X | DLSZ_MOVE_Y},
        {IDC_MAIN_SPLITTER, DLSZ_MOVE_X},
        {-1, DLSZ_GROUP_BEGIN},
        {IDC_MAIN_DEVICE_PANE, 0},
        {IDC_MAIN_LOCAL_PANE, 0},
        {IDC_MAIN_SPLITTER, DLSZ_SIZE_Y},
        {IDC_MAIN_COPY_TO_PC, DLSZ_MOVE_Y},
        {IDC_MAIN_COPY_TO_DEVICE, DLSZ_MOVE_Y},
        {-1, DLSZ_GROUP_END},
        {-1, 0},
    };
    return map;
}

inline const SplitterMapEntry* MainDialogSplitterMap()
{
    static const SplitterMapEntry map[] = {
        {IDC_MAIN_SPLITTER, SPLIT_SPLITTER, MAIN_SPLITTER_MINIMUM},
        {IDC_MAIN_DEVICE_PANE, SPLIT_LEFT_EDGE, -1},
        {IDC_MAIN_LOCAL_PANE, SPLIT_RIGHT_EDGE, -1},
        {IDC_MAIN_COPY_TO_PC, SPLIT_MOVES | SPLIT_REPAINT, -1},
        {IDC_MAIN_COPY_TO_DEVICE, SPLIT_MOVES | SPLIT_REPAINT, -1},
        {IDC_MAIN_DEVICE_PATH, SPLIT_LEFT_EDGE | SPLIT_REPAINT, -1},
        {IDC_MAIN_DEVICE_UP, SPLIT_MOVES | SPLIT_REPAINT, -1},
        {IDC_MAIN_LOCAL_PATH, SPLIT_RIGHT_EDGE | SPLIT_REPAINT, -1},
        {-1, SPLIT_END, -1},
        {-1, 0, -1},
    };
    return map;
}

}  // namespace trovana
