// Resource ids of the window-layer tests (test_resources.rc).
#pragma once

#define IDD_TEST_DIALOG 100
#define IDD_RESIZE_DIALOG 110
#define IDD_PAGE_WELCOME 301
#define IDD_PAGE_MIDDLE 302
#define IDD_PAGE_LAST 303

#define IDC_TEST_STATIC 1001
#define IDC_TEST_EDIT 1002
#define IDC_RESIZE_LIST 1101
#define IDC_RESIZE_OK 1102
#define IDC_RESIZE_LEFT 1103
#define IDC_RESIZE_RIGHT 1104
#define IDC_RESIZE_MIDDLE 1105

#define IDB_TEST_HEADER 202
#define IDB_TEST_WATERMARK 203
#define IDI_TEST_ICON 201

// Strings: 1 and 2 share a block in both languages; 40 lies in a block only the English
// table has; 3 exists in neither.
#define IDS_GREETING 1
#define IDS_FAREWELL 2
#define IDS_MISSING 3
#define IDS_ENGLISH_ONLY 40
