/*
 * Fills and closes the About box. OnInitDialog gets the version record through
 * ReadFixedFileVersion, has FormatVersionLine turn it into text, and gives the title a larger bold
 * font. The dialog object keeps that font, because the control only borrows it. When the record
 * cannot be read, the unknown-version text is shown instead.
 */
#include "dual_pane/AboutDlg.h"

#include <cwchar>
#include <vector>

#include "dual_pane/TrovanaHelpers.h"
#include "winui/Window.h"

namespace trovana {

namespace {

// The version line's longest form, terminator included.
const size_t VERSION_LINE_MAX = 256;

}  // namespace

const char* ProgramBuildDate()
{
    return __DATE__;
}

bool ReadFixedFileVersion(const wchar_t* path, VS_FIXEDFILEINFO& out)
{
    DWORD handle = 0;
    DWORD size = ::GetFileVersionInfoSizeW(path, &handle);
    if (size == 0)
        return false;
    std::vector<BYTE> block(size);
    if (!::GetFileVersionInfoW(path, 0, size, block.data()))
        return false;
    void* fixed = nullptr;
    UINT length = 0;
    // The backslash names the root block, which is the fixed record. The pointer returned leads
    // into block, so the record is copied out before block is destroyed.
    if (!::VerQueryValueW(block.data(), L"\\", &fixed, &length) || !fixed || length != sizeof(VS_FIXEDFILEINFO))
        return false;
    out = *static_cast<VS_FIXEDFILEINFO*>(fixed);
    return true;
}

std::wstring FormatVersionLine(const VS_FIXEDFILEINFO& info, const std::wstring& versionWord, const char* buildDate)
{
    wchar_t line[VERSION_LINE_MAX] = {};
    // Each version part is a 16-bit half: 0x00040002 and 0x00010015 print as 4.2.1.21. _snwprintf
    // writes no terminator when the text fills the count, so the last element is set below and a
    // longer text is cut at 255 characters.
    int n = _snwprintf(line, VERSION_LINE_MAX - 1, L"%s%s %hu.%hu.%hu.%hu [%hs]",
                       (info.dwFileFlags & VS_FF_DEBUG) ? L"Debug " : L"", versionWord.c_str(),
                       static_cast<unsigned short>(HIWORD(info.dwFileVersionMS)),
                       static_cast<unsigned short>(LOWORD(info.dwFileVersionMS)),
                       static_cast<unsigned short>(HIWORD(info.dwFileVersionLS)),
                       static_cast<unsigned short>(LOWORD(info.dwFileVersionLS)), buildDate ? buildDate : "");
    line[VERSION_LINE_MAX - 1] = 0;
    (void)n;
    return line;
}

dialog_about::dialog_about() = default;

dialog_about::~dialog_about() = default;

LRESULT dialog_about::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    ::SetDlgItemTextW(m_hWnd, IDC_ABOUT_LEGAL, LoadResString(IDS_LEGAL_NOTICE).c_str());

    std::wstring path = m_versionSource;
    if (path.empty()) {
        wchar_t self[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        path = self;
    }
    VS_FIXEDFILEINFO info = {};
    std::wstring version = ReadFixedFileVersion(path.c_str(), info)
                               ? FormatVersionLine(info, LoadResString(IDS_VERSION), ProgramBuildDate())
                               : LoadResString(IDS_UNKNOWN_VERSION);
    ::SetDlgItemTextW(m_hWnd, IDC_ABOUT_VERSION, version.c_str());

    HWND title = ::GetDlgItem(m_hWnd, IDC_ABOUT_TITLE);
    ::SetWindowTextW(title, LoadResString(IDS_PRODUCT_TITLE).c_str());
    // Made once per object; a dialog shown again reuses the font.
    if (!m_titleFont) {
        m_baseFont = reinterpret_cast<HFONT>(::SendMessageW(title, WM_GETFONT, 0, 0));
        LOGFONTW lf = {};
        // WM_GETFONT answers null for a control on the system font; the stock GUI font is then the
        // pattern.
        if (::GetObjectW(m_baseFont ? m_baseFont : ::GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf)) {
            HDC dc = ::GetDC(title);
            // A negative height asks for character height, not cell height: at 96 dots per inch,
            // 96 * 12 / 72 gives -16.
            lf.lfHeight = -::MulDiv(::GetDeviceCaps(dc, LOGPIXELSY), 12, 72);
            ::ReleaseDC(title, dc);
            lf.lfWeight = FW_BOLD;
            lf.lfQuality = DEFAULT_QUALITY;
            m_titleFont.Reset(::CreateFontIndirectW(&lf));
        }
    }
    if (m_titleFont)
        ::SendMessageW(title, WM_SETFONT, reinterpret_cast<WPARAM>(m_titleFont.Get()), TRUE);
    winui::CenterWindow(m_hWnd);
    // TRUE lets the dialog manager set the initial focus.
    return TRUE;
}

LRESULT dialog_about::OnClose(WORD, WORD id, HWND, BOOL&)
{
    EndDialog(id == IDCANCEL ? IDCANCEL : IDOK);
    return 0;
}

}  // namespace trovana
