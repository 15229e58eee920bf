// Resource ids of the Tarnwick wizard: the string table, the six page dialogs with their
// controls, and the language-neutral icons and bitmaps. Shared by the resource script and
// the program's code; plain defines only, so that any resource compiler reads it.
#pragma once

// Strings
#define IDS_WIZARD_TITLE               128
#define IDS_WELCOME_TITLE              129
#define IDS_WELCOME_TEXT               130
#define IDS_PORT_HEADER_TITLE          131
#define IDS_PORT_HEADER_SUBTITLE       132
#define IDS_PASSWORD_HEADER_TITLE      134
#define IDS_PASSWORD_HEADER_SUBTITLE   135
#define IDS_PROGRESS_HEADER_TITLE      136
#define IDS_PROGRESS_HEADER_SUBTITLE   137
#define IDS_CONFIRM_TITLE              138
#define IDS_CONFIRM_TEXT               139
#define IDS_TASK_CONNECT               140
#define IDS_TASK_BACKUP                141
#define IDS_TASK_RESTORE               142
#define IDS_BACKUP_ERROR_CAPTION       143
#define IDS_BACKUP_ERROR_TEXT          144
#define IDS_FINAL_TITLE_SUCCESS        145
#define IDS_FINAL_TITLE_NOT_CONNECTED  146
#define IDS_FINAL_TITLE_FAILED         147
#define IDS_FINAL_TEXT_SUCCESS         148
#define IDS_FINAL_TEXT_FAILED          149
#define IDS_FINAL_CLOSE                152
#define IDS_PASSWORD_ATTEMPT           153  /* inserts: %1 this try, %2 tries allowed */
#define IDS_PASSWORD_TRIES_LEFT        154  /* insert: %1 tries left */
#define IDS_PASSWORD_LAST_TRY          155
#define IDS_FINAL_BACKUP_KEPT          156  /* insert: %1 the folder */

// Icons (one set for every language)
#define IDI_WIZARD                     201  /* 32, 24 and 16 pixels */
#define IDI_TASK_RUNNING               210  /* 32 and 16 */
#define IDI_TASK_DONE                  211  /* 16 */
#define IDI_PAGE_WARNING               214  /* 32, 24 and 16 */
#define IDI_PAGE_INFORMATION           215  /* 32, 24 and 16 */

// Bitmaps (one for every language)
#define IDB_WIZARD_HEADER              202  /* 49 x 49, 24 bits per pixel */
#define IDB_WIZARD_WATERMARK           203  /* 163 x 1100, 24 bits per pixel */

// Page dialogs
#define IDD_WELCOME                    204
#define IDD_PORT_SELECT                205
#define IDD_PROGRESS                   206
#define IDD_CONFIRM                    207
#define IDD_FINAL                      208
#define IDD_PASSWORD                   212

// Controls
#define IDC_WELCOME_TITLE              1000
#define IDC_WELCOME_TEXT               1001
#define IDC_PORT_INTRO                 1003
#define IDC_PORT_LIST                  1004
#define IDC_PORT_DETECT                1005
#define IDC_PORT_STATUS                1006
#define IDC_PROGRESS_OVERALL           1008
#define IDC_PROGRESS_SUB               1009
#define IDC_CONFIRM_TITLE              1010
#define IDC_CONFIRM_TEXT               1011
#define IDC_FINAL_TITLE                1012
#define IDC_FINAL_TEXT                 1013
#define IDC_FINAL_ICON                 1014
#define IDC_FINAL_NOTE                 1015
#define IDC_PASSWORD_EDIT              1016
#define IDC_TASK_LINE_FIRST            1017  /* task lines 1017 to 1021 */
#define IDC_TASK_LINE_LAST             1021
#define IDC_PROGRESS_SUB_TEXT          1033
#define IDC_PROGRESS_OVERALL_TEXT      1034
#define IDC_PASSWORD_ATTEMPTS          1035

#ifndef IDC_STATIC
#define IDC_STATIC                     (-1)
#endif
