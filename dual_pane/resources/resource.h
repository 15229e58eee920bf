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
