/*
 * Collects the device password and passes it to the engine as the property
 * "current_device_password" followed by ACTION_PASSWORD. Activation clears the edit and turns the
 * buttons off; typing turns Next on through the EN_CHANGE handler. Next and a cancelled sheet
 * answer by the same route, the latter with an empty password.
 */
#include "wizard/pages/PagePassword.h"

#include <vector>

#include "wizard/pages/PageCommon.h"
#include "wizard/pages/PasswordLine.h"
#include "wizard/pages/WizardActions.h"

CPagePassword::CPagePassword(CWizardSharedData* shared)
    : CWizardPageImpl<CPagePassword>(shared, 0, IDS_PASSWORD_HEADER_TITLE, IDS_PASSWORD_HEADER_SUBTITLE),
      m_icon(nullptr, false),
      m_iconId(0),
      m_iconShown(false)
{
}

LRESULT CPagePassword::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled)
{
    handled = FALSE;
    m_icon.SetTextWindow(::GetDlgItem(m_hWnd, IDC_PASSWORD_ATTEMPTS));
    m_icon.Create(16);
    SetIcon(IDI_PAGE_INFORMATION);
    return TRUE;
}

void CPagePassword::SetIcon(UINT id)
{
    winui::CAppModule* module = winui::CAppModule::Current();
    if (!module)
        return;
    winui::UniqueIcon icon = module->LoadIcon(id, 16, 16);
    // When loading fails, the earlier icon and m_iconId both stay, so the two keep matching.
    if (!icon)
        return;
    m_icon.SetIcon(icon.Detach(), true);
    m_iconId = id;
}

void CPagePassword::ShowIcon(bool show)
{
    if (m_icon.m_iconWindow)
        ::ShowWindow(m_icon.m_iconWindow, show ? SW_SHOW : SW_HIDE);
    // Stays false without an icon window, so ShownIconId then reports 0.
    m_iconShown = show && m_icon.m_iconWindow;
}

LRESULT CPagePassword::OnEditChange(WORD, WORD, HWND, BOOL&)
{
    bool any = ::GetWindowTextLengthW(::GetDlgItem(m_hWnd, IDC_PASSWORD_EDIT)) > 0;
    wizardpages::SetWizardButtons(m_hWnd, any ? PSWIZB_NEXT : 0);
    return 0;
}

LRESULT CPagePassword::OnSetActive()
{
    wizardpages::SetWizardButtons(m_hWnd, 0);
    ::SetDlgItemTextW(m_hWnd, IDC_PASSWORD_EDIT, L"");
    int32_t allowed = 0;
    int32_t left = 0;
    CWizardEngine* engine = GetEngine();
    if (engine) {
        if (!engine->GetInt("current_password_tries_max", &allowed))
            allowed = 0;
        if (!engine->GetInt("current_password_tries_left", &left))
            left = 0;
    }
    ::SetDlgItemTextW(m_hWnd, IDC_PASSWORD_ATTEMPTS, PasswordLineText(ChoosePasswordLine(allowed, left)).c_str());
    if (left == 1) {
        SetIcon(IDI_PAGE_WARNING);
        ShowIcon(true);
        ::MessageBeep(MB_ICONWARNING);
    } else if (left != 10) {
        ShowIcon(true);
    }
    return 0;
}

LRESULT CPagePassword::OnWizardNext()
{
    // The extra element holds the terminator, so all 1023 characters fit.
    std::vector<wchar_t> text(kMaxPassword + 1, 0);
    ::GetDlgItemTextW(m_hWnd, IDC_PASSWORD_EDIT, text.data(), kMaxPassword + 1);
    CWizardEngine* engine = GetEngine();
    if (engine) {
        engine->SetWString("current_device_password", text.data());
        engine->DoAction(IDD, ACTION_PASSWORD, 0);
    }
    // Must follow SetWString, which reads this buffer. A plain fill just before the vector is
    // freed could be optimised away; this call is not.
    SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
    wizardpages::SetWizardButtons(m_hWnd, 0);
    // Refuses the sheet's own page change, leaving the next move to the wizard.
    return -1;
}

LRESULT CPagePassword::OnReset()
{
    CWizardEngine* engine = GetEngine();
    if (engine) {
        engine->SetWString("current_device_password", L"");
        engine->DoAction(IDD, ACTION_PASSWORD, 0);
    }
    return 0;
}
