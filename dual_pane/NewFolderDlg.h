// The folder-name prompt: an edit limited to the characters the target folder's path leaves,
// filled with the default name (string 9001) cut to that limit. An emptied box keeps the
// default name.
#pragma once

#include <string>

#include "dual_pane/resources/resource.h"
#include "winui/Dialog.h"

namespace trovana {

class CNewFolderDlg : public winui::CDialogImpl<CNewFolderDlg> {
public:
    enum { IDD = IDD_NEW_FOLDER };
    // The longest name read back from the box.
    static const int NAME_MAX = MAX_PATH;

    // limit: characters the name may have. Below 1 it is taken as 1, since the edit's own
    // limit of 0 would mean no limit at all.
    explicit CNewFolderDlg(int limit);
    ~CNewFolderDlg() override;

    const std::wstring& Name() const { return m_name; }
    int Limit() const { return m_limit; }

    WINUI_BEGIN_MSG_MAP(CNewFolderDlg)
        WINUI_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        WINUI_COMMAND_ID_HANDLER(IDOK, OnOk)
        WINUI_COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    WINUI_END_MSG_MAP()

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnOk(WORD, WORD, HWND, BOOL&);
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

    std::wstring m_name;
    int m_limit;
};

}  // namespace trovana
