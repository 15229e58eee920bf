/*
 * Fills the title and text from string ids held in wizard properties on each activation, offers
 * only Next, and then repaints the sheet.
 */
#include "wizard/pages/PageConfirm.h"

#include "wizard/pages/PageCommon.h"

CPageConfirm::CPageConfirm(CWizardSharedData* shared) : CWizardPageImpl<CPageConfirm>(shared, IDC_CONFIRM_TITLE) {}

LRESULT CPageConfirm::OnSetActive()
{
    wizardpages::SetWizardButtons(m_hWnd, PSWIZB_NEXT);
    setTextFromStringProperty(IDC_CONFIRM_TITLE, "confirm_title_string_id");
    setTextFromStringProperty(IDC_CONFIRM_TEXT, "confirm_descr_string_id");
    wizardpages::RepaintSheet(m_hWnd);
    return 0;
}
