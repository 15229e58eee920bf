/*
 * Runs the prompt from filling the box to reading it back: OnOk stores the typed name in m_name,
 * which Name() returns once the dialog has ended.
 */
#include "dual_pane/NewFolderDlg.h"

#include "dual_pane/TrovanaHelpers.h"
#include "winui/Window.h"

namespace trovana {

CNewFolderDlg::CNewFolderDlg(int limit) : m_limit(limit < 1 ? 1 : limit) {}

CNewFolderDlg::~CNewFolderDlg() = default;

LRESULT CNewFolderDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    m_name = LoadResString(IDS_NEW_FOLDER_DEFAULT);
    ::SendDlgItemMessageW(m_hWnd, IDC_NEW_FOLDER_NAME, EM_LIMITTEXT, static_cast<WPARAM>(m_limit), 0);
    std::wstring shown = m_name.substr(0, static_cast<size_t>(m_limit));
    ::SetDlgItemTextW(m_hWnd, IDC_NEW_FOLDER_NAME, shown.c_str());
    winui::CenterWindow(m_hWnd);
    return TRUE;
}

LRESULT CNewFolderDlg::OnOk(WORD, WORD, HWND, BOOL&)
{
    // Room for NAME_MAX characters and the NUL; longer text is cut to fit.
    wchar_t text[NAME_MAX + 1] = {};
    ::GetDlgItemTextW(m_hWnd, IDC_NEW_FOLDER_NAME, text, NAME_MAX + 1);
    if (text[0])
        m_name = text;
    EndDialog(IDOK);
    return 0;
}

LRESULT CNewFolderDlg::OnCancel(WORD, WORD, HWND, BOOL&)
{
    // m_name still holds the default here, so a caller must go by the dialog's result, not by
    // Name().
    EndDialog(IDCANCEL);
    return 0;
}

}  // namespace trovana
