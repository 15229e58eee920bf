#include "wizard/pages/PageFinal.h"

#include "wizard/pages/PageCommon.h"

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
    if (!engine || !engine->GetInt("final_descr_string_id", &description) || description == 0 ||
        !setTextFromStringProperty(IDC_FINAL_TEXT, "final_descr_string_id"))
        ::SetDlgItemTextW(m_hWnd, IDC_FINAL_TEXT, L"");
    wizardpages::RepaintSheet(m_hWnd);
    return 0;
}
