// Resource ids of the stand-in folder's own dialogs (DeviceShellUi.rc).
#pragma once

#define IDD_REPLACE 100
#define IDC_REPLACE_ICON 101
#define IDC_REPLACE_TEXT 102
#define IDC_REPLACE_FOR_ALL 103

#define IDD_PROGRESS 200
#define IDC_PROGRESS_ITEM 201
#define IDC_PROGRESS_BAR 202
#define IDC_PROGRESS_BYTES 203
