// The bold title font that the wizard puts on an exterior page's title, for the layout
// checks and the preview to measure and show with.
#pragma once

#include <windows.h>

#include <cwchar>

inline HFONT CreateTitleFont()
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    LOGFONTW font = metrics.lfMessageFont;
    font.lfWeight = FW_BOLD;
    wcscpy_s(font.lfFaceName, L"Verdana Bold");
    HDC screen = GetDC(nullptr);
    font.lfHeight = -(GetDeviceCaps(screen, LOGPIXELSY) * 12 / 72);
    ReleaseDC(nullptr, screen);
    return CreateFontIndirectW(&font);
}
