// The record every page of one wizard sheet shares: the engine, the composed title and
// the bold title font of the exterior pages.
#pragma once

#include <windows.h>

#include <string>

#include "winui/Handles.h"

class CWizardEngine;

class CWizardSharedData
{
public:
    // Loads the title string (in the module's chosen language), composes the title and
    // creates the font; the font stays empty when it cannot be made.
    CWizardSharedData(CWizardEngine* engine, UINT titleId, const std::wstring& titleSuffix);

    CWizardEngine* engine;  // not owned
    winui::UniqueFont titleFont;
    UINT titleId;
    std::wstring titleSuffix;
    std::wstring title;

private:
    CWizardSharedData(const CWizardSharedData&) = delete;
    CWizardSharedData& operator=(const CWizardSharedData&) = delete;
};

// The title string, then " - " and the suffix when the suffix is not empty (the separator
// only when the title is not empty either).
std::wstring ComposeWizardTitle(const std::wstring& title, const std::wstring& suffix);

// The height of a 12-point font at pixelsPerInch vertical pixels per inch.
LONG TitleFontHeight(int pixelsPerInch);

// The system's message font, bold, face "Verdana Bold", 12 points on the screen.
HFONT CreateTitleFont();
