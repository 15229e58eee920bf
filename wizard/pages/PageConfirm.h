// The card-exchange page: asks the user to put the new card in and press Next.
#pragma once

#include "wizard/WizardPageImpl.h"
#include "wizard/resources/resource.h"

class CPageConfirm : public CWizardPageImpl<CPageConfirm>
{
public:
    enum { IDD = IDD_CONFIRM };
    explicit CPageConfirm(CWizardSharedData* shared);

    WINUI_BEGIN_MSG_MAP(CPageConfirm)
        WINUI_CHAIN_MSG_MAP(CWizardPageImpl<CPageConfirm>)
    WINUI_END_MSG_MAP()

protected:
    LRESULT OnSetActive() override;
};
