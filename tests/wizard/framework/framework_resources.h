// Resource ids of the wizard framework tests (framework_resources.rc).
#pragma once

#define IDS_TEST_TITLE 128
#define IDS_TEST_WELCOME 129
#define IDS_TEST_HEADER 131
#define IDS_TEST_SUBTITLE 132
#define IDS_TEST_EMPTY_TITLE 133 /* not in the table */

#define IDI_TEST_WIZARD 201
#define IDB_TEST_HEADER 202
#define IDB_TEST_WATERMARK 203

#define IDD_TEST_EXTERIOR 204
#define IDD_TEST_INTERIOR 206
#define IDD_TEST_LAST 208

#define IDC_TEST_TITLE 1000
#define IDC_TEST_TEXT 1001
