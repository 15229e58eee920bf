/*
 * Fills the title and text from string ids held in properties on each activation, offers Next
 * without Back, and repaints the sheet last.
 */
#include "wizard/pages/PageWelcome.h"

#include "wizard/pages/PageCommon.h"

CPageWelcome::CPageWelcome(CWizardSharedData* shared) : CWizardPageImpl<CPageWelcome>(shared, IDC_WELCOME_TITLE) {}

LRESULT CPageWelcome::OnSetActive()
{
    setTextFromStringProperty(IDC_WELCOME_TITLE, "welcome_title_string_id");
    setTextFromStringProperty(IDC_WELCOME_TEXT, "welcome_descr_string_id");
    wizardpages::SetWizardButtons(m_hWnd, PSWIZB_NEXT);
    wizardpages::RepaintSheet(m_hWnd);
    return 0;
}
