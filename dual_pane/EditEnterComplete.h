// A path box that reports Enter to its dialog (the given message, wParam the edit) and moves
// the focus on with Tab, instead of putting either into its text.
#pragma once

#include "winui/Window.h"

namespace trovana {

class CEditEnterComplete : public winui::CWindowImpl<CEditEnterComplete> {
public:
    explicit CEditEnterComplete(UINT message) : m_message(message) {}
    ~CEditEnterComplete() override;

    WINUI_BEGIN_MSG_MAP(CEditEnterComplete)
        WINUI_MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
        WINUI_MESSAGE_HANDLER(WM_CHAR, OnChar)
    WINUI_END_MSG_MAP()

    void OnFinalMessage(HWND) override {}
    UINT Message() const { return m_message; }

private:
    LRESULT OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled);
    LRESULT OnChar(UINT, WPARAM wParam, LPARAM, BOOL& handled);

    UINT m_message;
};

}  // namespace trovana
