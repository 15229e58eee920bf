// A small icon shown to the left of a text control, in the text control's parent.
#pragma once

#include <windows.h>

class BuddyIcon
{
public:
    // text: the control the icon stands beside; visible: create the icon control visible.
    explicit BuddyIcon(HWND text = nullptr, bool visible = true);
    virtual ~BuddyIcon();

    void SetTextWindow(HWND text) { m_text = text; }

    // Creates the "STATIC" icon control size pixels square, 5 pixels left of the text
    // control, top-aligned with it; false when it cannot be made.
    bool Create(int size = 16);
    // Shows icon; the previous one is released when it was owned. owned: release icon later.
    void SetIcon(HICON icon, bool owned);

    HWND m_iconWindow;
    HWND m_text;
    HICON m_icon;
    bool m_owned;
    bool m_visible;

private:
    BuddyIcon(const BuddyIcon&) = delete;
    BuddyIcon& operator=(const BuddyIcon&) = delete;
};
