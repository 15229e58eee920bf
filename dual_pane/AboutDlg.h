// The About box: the product title in a bold 12-point font, the version line read from the
// program file's own version record, and the legal notice.
#pragma once

#include <windows.h>

#include <string>

#include "dual_pane/resources/resource.h"
#include "winui/Dialog.h"
#include "winui/Handles.h"

namespace trovana {

// The fixed version record of a file; false when it has none (or not of the expected size).
bool ReadFixedFileVersion(const wchar_t* path, VS_FIXEDFILEINFO& out);
// "<Debug >Version a.b.c.d [<build date>]" with versionWord the translated "Version"; at most
// 256 characters.
std::wstring FormatVersionLine(const VS_FIXEDFILEINFO& info, const std::wstring& versionWord,
                               const char* buildDate);

// The program's build date as the compiler writes it ("Jul 26 2006").
const char* ProgramBuildDate();

class dialog_about : public winui::CDialogImpl<dialog_about> {
public:
    enum { IDD = IDD_ABOUT };

    dialog_about();
    ~dialog_about() override;

    // The file whose version record is shown; the program file when empty.
    void SetVersionSource(const std::wstring& path) { m_versionSource = path; }
    HFONT TitleFont() const { return m_titleFont.Get(); }

    WINUI_BEGIN_MSG_MAP(dialog_about)
        WINUI_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        WINUI_COMMAND_ID_HANDLER(IDOK, OnClose)
        WINUI_COMMAND_ID_HANDLER(IDCANCEL, OnClose)
    WINUI_END_MSG_MAP()

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnClose(WORD, WORD id, HWND, BOOL&);

    winui::UniqueFont m_titleFont;
    HFONT m_baseFont = nullptr;
    std::wstring m_versionSource;
};

}  // namespace trovana
