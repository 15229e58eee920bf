// Resource ids of the file manager: dialog templates, their controls and the strings.
// The resource library ("Product.dll") carries the same ids.
#pragma once

// Dialog templates.
#define IDD_NEW_FOLDER 10010
#define IDD_ABOUT 10015

// Controls.
#define IDC_NEW_FOLDER_NAME 11019
#define IDC_ABOUT_TITLE 11038
#define IDC_ABOUT_VERSION 11039
#define IDC_ABOUT_LEGAL 11040
#define IDC_ABOUT_RIGHTS 11041
#define IDC_STATIC (-1)

// Strings.
#define IDS_NEW_FOLDER_DEFAULT 9001
#define IDS_ERROR 9002
#define IDS_INIT_ERROR 9004
#define IDS_PRODUCT_TITLE 10003
#define IDS_LEGAL_NOTICE 10006
#define IDS_VERSION 10007
#define IDS_UNKNOWN_VERSION 10008
#define IDS_NO_DEVICE 10009

// The main dialog: template, menu, icons and the window class named in its template.
#define IDD_MAIN 10004
#define IDR_MAIN_MENU 10012
#define IDI_TROVANA 10001
#define IDI_COPY_TO_DEVICE 10003
#define IDI_COPY_TO_PC 10006
#define IDI_FOLDER_UP 10008
#define TROVANA_MAIN_CLASS "TrovanaMainDialog"

// Main dialog controls.
#define IDC_DEVICE_PANE 11006
#define IDC_LOCAL_UP 11011
#define IDC_LOCAL_PANE 11014
#define IDC_COPY_TO_PC 11016
#define IDC_COPY_TO_DEVICE 11017
#define IDC_DEVICE_UP 11018
#define IDC_PANE_SPLITTER 11035
#define IDC_LOCAL_PATH_BOX 11044
#define IDC_DEVICE_PATH_BOX 11045

// Main menu commands.
#define ID_FILE_EXIT 50001
#define ID_FILE_NEW_DEVICE_FOLDER 50003
#define ID_FILE_NEW_LOCAL_FOLDER 50004
#define ID_HELP_CONTENTS 50009
#define ID_TOOLS_WIZARD 50010
#define ID_VIEW_THUMBNAILS 50014
#define ID_VIEW_ICONS 50015
#define ID_VIEW_LIST 50016
#define ID_VIEW_DETAILS 50017
#define ID_HELP_ABOUT 50018
#define ID_ARRANGE_NAME 50020
#define ID_ARRANGE_SIZE 50021
#define ID_ARRANGE_TYPE 50022
#define ID_ARRANGE_MODIFIED 50023
#define ID_VIEW_DEVICE_ONLY 50027
#define ID_VIEW_TILES 50031
#define ID_EDIT_SEARCH 50032
#define ID_TOOLS_CONVERSION 50033
#define ID_FILE_DELETE 50034
#define ID_FILE_RENAME 50035
#define ID_FILE_PROPERTIES 50036
#define ID_VIEW_REFRESH 50037
#define ID_EDIT_COPY 57634
#define ID_EDIT_CUT 57635
#define ID_EDIT_PASTE 57637
#define ID_EDIT_SELECT_ALL 57642
