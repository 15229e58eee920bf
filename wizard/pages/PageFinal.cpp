/*
 * Shows the wizard's outcome from properties read at each activation, so they must be set before
 * the page is selected. The title and description come from string ids. When a kept backup folder
 * is recorded, a line naming it is added to the description by reading the control's text back, so
 * the description must be written first.
 */
#include "wizard/pages/PageFinal.h"

#include "wizard/pages/PageCommon.h"

namespace {

// The kept-backup line with the folder put in for its insert.
std::wstring keptBackupText(const std::wstring& pattern, const std::wstring& folder)
{
    DWORD_PTR inserts[1] = {reinterpret_cast<DWORD_PTR>(folder.c_str())};
    wchar_t* formatted = nullptr;
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                                        FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                    pattern.c_str(), 0, 0, reinterpret_cast<LPWSTR>(&formatted), 0,
                                    reinterpret_cast<va_list*>(inserts));
    // A length of 0 means the formatting failed; the folder must still reach the user, so it is
    // then joined to the raw pattern.
    std::wstring result = (length && formatted) ? std::wstring(formatted, length) : pattern + L" " + folder;
    if (formatted)
        ::LocalFree(formatted);
    return result;
}

}  // namespace

CPageFinal::CPageFinal(CWizardSharedData* shared) : CWizardPageImpl<CPageFinal>(shared, IDC_FINAL_TITLE) {}

LRESULT CPageFinal::OnSetActive()
{
    HWND sheet = ::GetParent(m_hWnd);
    wizardpages::SetWizardButtons(m_hWnd, PSWIZB_FINISH);
    std::wstring close = wizardpages::LoadText(IDS_FINAL_CLOSE);
    if (sheet) {
        PropSheet_SetFinishText(sheet, close.c_str());
        HWND cancel = ::GetDlgItem(sheet, IDCANCEL);
        if (cancel)
            ::ShowWindow(cancel, SW_HIDE);
    }
    setTextFromStringProperty(IDC_FINAL_TITLE, "final_title_string_id");
    int32_t description = 0;
    CWizardEngine* engine = GetEngine();
    // A missing engine, a missing or zero id, or a failed lookup clears the control, so no earlier
    // text remains.
    if (!engine || !engine->GetInt("final_descr_string_id", &description) || description == 0 ||
        !setTextFromStringProperty(IDC_FINAL_TEXT, "final_descr_string_id"))
        ::SetDlgItemTextW(m_hWnd, IDC_FINAL_TEXT, L"");
    std::wstring kept;
    if (engine && engine->GetWString("final_backup_folder", &kept) && !kept.empty()) {
        wchar_t current[2048] = L"";
        ::GetDlgItemTextW(m_hWnd, IDC_FINAL_TEXT, current, 2048);
        std::wstring text = current;
        // The blank line is added only after a description; otherwise the backup line starts the
        // text.
        if (!text.empty())
            text += L"\r\n\r\n";
        text += keptBackupText(wizardpages::LoadText(IDS_FINAL_BACKUP_KEPT), kept);
        ::SetDlgItemTextW(m_hWnd, IDC_FINAL_TEXT, text.c_str());
    }
    wizardpages::RepaintSheet(m_hWnd);
    return 0;
}
