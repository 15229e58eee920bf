/*
 * Builds the title text and the bold title font that a wizard's pages share. The constructor makes
 * both once: it loads the string, passes it through ComposeWizardTitle, then calls
 * CreateTitleFont, which gets its size from TitleFontHeight. Without a current module the title is
 * the suffix alone.
 */
#include "wizard/WizardSharedData.h"

#include "winui/AppModule.h"

std::wstring ComposeWizardTitle(const std::wstring& title, const std::wstring& suffix)
{
    if (suffix.empty())
        return title;
    if (title.empty())
        return suffix;
    return title + L" - " + suffix;
}

LONG TitleFontHeight(int pixelsPerInch)
{
    // Multiplies first, since 12 / 72 is 0 in integers. At 96 pixels per inch, 96 * 12 / 72 = 16
    // gives -16; GDI takes a negative height as character height, not cell height.
    return -(pixelsPerInch * 12 / 72);
}

HFONT CreateTitleFont()
{
    NONCLIENTMETRICSW metrics = NONCLIENTMETRICSW();
    metrics.cbSize = sizeof(metrics);
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
        // Older systems know the structure without its last field.
        metrics.cbSize = sizeof(metrics) - sizeof(int);
        if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0))
            return nullptr;
    }
    LOGFONTW font = metrics.lfMessageFont;
    font.lfWeight = FW_BOLD;
    lstrcpynW(font.lfFaceName, L"Verdana Bold", LF_FACESIZE);
    HDC screen = GetDC(nullptr);
    if (!screen)
        return nullptr;
    font.lfHeight = TitleFontHeight(GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);
    // The caller owns the returned handle; the constructor below hands it to titleFont.
    return CreateFontIndirectW(&font);
}

CWizardSharedData::CWizardSharedData(CWizardEngine* engine_, UINT titleId_, const std::wstring& titleSuffix_)
    : engine(engine_), titleId(titleId_), titleSuffix(titleSuffix_)
{
    winui::CAppModule* module = winui::CAppModule::Current();
    title = ComposeWizardTitle(module ? module->LoadString(titleId) : std::wstring(), titleSuffix);
    titleFont.Reset(CreateTitleFont());
}
