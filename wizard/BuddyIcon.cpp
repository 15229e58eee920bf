/*
 * Puts a STATIC icon control beside a text control and frees the icons it owns. SetIcon may come
 * before or after Create, since m_icon keeps the icon until a control exists to show it.
 */
#include "wizard/BuddyIcon.h"

BuddyIcon::BuddyIcon(HWND text, bool visible)
    : m_iconWindow(nullptr), m_text(text), m_icon(nullptr), m_owned(false), m_visible(visible)
{
}

BuddyIcon::~BuddyIcon()
{
    // The control lets go of the icon before it is destroyed.
    if (m_iconWindow && IsWindow(m_iconWindow))
        SendMessageW(m_iconWindow, STM_SETICON, 0, 0);
    if (m_owned && m_icon)
        DestroyIcon(m_icon);
}

bool BuddyIcon::Create(int size)
{
    if (!m_text || m_iconWindow)
        return false;
    HWND parent = GetParent(m_text);
    RECT rect;
    if (!parent || !GetWindowRect(m_text, &rect))
        return false;
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    DWORD style = WS_CHILD | SS_ICON | SS_CENTERIMAGE | (m_visible ? WS_VISIBLE : 0);
    // With the text's left edge at 100 and size 16, the icon starts at 79.
    m_iconWindow = CreateWindowExW(0, L"STATIC", L"", style, rect.left - size - 5, rect.top, size, size, parent,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
    if (m_iconWindow && m_icon)
        SendMessageW(m_iconWindow, STM_SETICON, reinterpret_cast<WPARAM>(m_icon), 0);
    return m_iconWindow != nullptr;
}

void BuddyIcon::SetIcon(HICON icon, bool owned)
{
    if (m_iconWindow)
        SendMessageW(m_iconWindow, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    // Destroyed only after the control has its replacement; setting the same icon again keeps it.
    if (m_owned && m_icon && m_icon != icon)
        DestroyIcon(m_icon);
    m_icon = icon;
    m_owned = owned;
}
