// The password page: asks for the device password while the device's challenge waits,
// shows which try this is, and hands the answer to the wizard. Cancelling the sheet
// hands over an empty password so that the waiting device thread wakes.
#pragma once

#include "wizard/BuddyIcon.h"
#include "wizard/WizardPageImpl.h"
#include "wizard/resources/resource.h"

class CPagePassword : public CWizardPageImpl<CPagePassword>
{
public:
    enum { IDD = IDD_PASSWORD };
    // Longest password taken from the edit, in characters.
    static const int kMaxPassword = 1023;

    explicit CPagePassword(CWizardSharedData* shared);

    WINUI_BEGIN_MSG_MAP(CPagePassword)
        WINUI_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        WINUI_COMMAND_HANDLER(IDC_PASSWORD_EDIT, EN_CHANGE, OnEditChange)
        WINUI_CHAIN_MSG_MAP(CWizardPageImpl<CPagePassword>)
    WINUI_END_MSG_MAP()

    // For tests: the icon beside the attempts line and whether it shows.
    UINT ShownIconId() const { return m_iconShown ? m_iconId : 0; }

protected:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnEditChange(WORD, WORD, HWND, BOOL&);
    LRESULT OnSetActive() override;
    LRESULT OnWizardNext() override;
    LRESULT OnReset() override;

private:
    void SetIcon(UINT id);
    void ShowIcon(bool show);

    BuddyIcon m_icon;
    UINT m_iconId;
    bool m_iconShown;
};
