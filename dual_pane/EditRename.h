// The label edit of a rename: refuses the characters a file name cannot hold.
#pragma once

#include "winui/Window.h"

namespace trovana {

// \ / : * ? " < > |
bool IsRefusedNameChar(wchar_t c);

class CEditRename : public winui::CWindowImpl<CEditRename> {
public:
    ~CEditRename() override;

    WINUI_BEGIN_MSG_MAP(CEditRename)
        WINUI_MESSAGE_HANDLER(WM_CHAR, OnChar)
    WINUI_END_MSG_MAP()

    void OnFinalMessage(HWND) override {}

private:
    LRESULT OnChar(UINT, WPARAM wParam, LPARAM, BOOL& handled);
};

}  // namespace trovana
