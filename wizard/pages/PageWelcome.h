// The first page: the welcome title and the list of things to check before starting.
#pragma once

#include "wizard/WizardPageImpl.h"
#include "wizard/resources/resource.h"

class CPageWelcome : public CWizardPageImpl<CPageWelcome>
{
public:
    enum { IDD = IDD_WELCOME };
    explicit CPageWelcome(CWizardSharedData* shared);

    WINUI_BEGIN_MSG_MAP(CPageWelcome)
        WINUI_CHAIN_MSG_MAP(CWizardPageImpl<CPageWelcome>)
    WINUI_END_MSG_MAP()

protected:
    LRESULT OnSetActive() override;
};
