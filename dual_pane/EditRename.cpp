/*
 * Filters typing in the rename box, swallowing the characters that IsRefusedNameChar lists.
 */
#include "dual_pane/EditRename.h"

namespace trovana {

bool IsRefusedNameChar(wchar_t c)
{
    switch (c) {
    case L'\\':
    case L'/':
    case L':':
    case L'*':
    case L'?':
    case L'"':
    case L'<':
    case L'>':
    case L'|':
        return true;
    default:
        return false;
    }
}

CEditRename::~CEditRename() = default;

LRESULT CEditRename::OnChar(UINT, WPARAM wParam, LPARAM, BOOL& handled)
{
    if (IsRefusedNameChar(static_cast<wchar_t>(wParam)))
        return 0;
    // Clearing handled passes the character on to the edit itself, so it is typed as usual.
    handled = FALSE;
    return 0;
}

}  // namespace trovana
