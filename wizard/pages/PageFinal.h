// The last page: the outcome's title and description, and a "Close" button in place of
// Finish; Cancel is hidden.
#pragma once

#include "wizard/WizardPageImpl.h"
#include "wizard/resources/resource.h"

class CPageFinal : public CWizardPageImpl<CPageFinal>
{
public:
    enum { IDD = IDD_FINAL };
    explicit CPageFinal(CWizardSharedData* shared);

    WINUI_BEGIN_MSG_MAP(CPageFinal)
        WINUI_CHAIN_MSG_MAP(CWizardPageImpl<CPageFinal>)
    WINUI_END_MSG_MAP()

protected:
    LRESULT OnSetActive() override;
};
