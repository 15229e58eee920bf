#include "dual_pane/EditEnterComplete.h"

namespace trovana {

CEditEnterComplete::~CEditEnterComplete() = default;

LRESULT CEditEnterComplete::OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled)
{
    if (wParam == VK_RETURN) {
        ::SendMessageW(::GetParent(m_hWnd), m_message, reinterpret_cast<WPARAM>(m_hWnd), 0);
        return 0;
    }
    if (wParam == VK_TAB) {
        ::SendMessageW(::GetParent(m_hWnd), WM_NEXTDLGCTL, 0, 0);
        return 0;
    }
    handled = FALSE;
    return 0;
}

LRESULT CEditEnterComplete::OnChar(UINT, WPARAM wParam, LPARAM, BOOL& handled)
{
    // The characters that the two keys produce would put a line break or a tab into the
    // (multiline) box after the key itself was handled.
    if (wParam == L'\r' || wParam == L'\n' || wParam == L'\t')
        return 0;
    handled = FALSE;
    return 0;
}

}  // namespace trovana
