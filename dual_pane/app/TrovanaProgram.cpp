/*
 * Carries the program from start to exit code: trovanaEntry sets up COM, OLE, the common controls
 * and the module, picks the resource library, parses the options, runs the main dialog modally and
 * then undoes the setup. The first module constructed is remembered in a file-wide pointer,
 * through which FileGroupDescriptorFormat finds the registered id without being handed the module.
 * The command line is narrowed to the ANSI code page for parsing, and the owner's class name is
 * widened back from it for the window search.
 */
#include "dual_pane/app/TrovanaProgram.h"

#include <commctrl.h>
#include <ole2.h>

#include <vector>

#include "dual_pane/TrovanaHelpers.h"
#include "dual_pane/app/CommandLine.h"
#include "dual_pane/app/MainDlg.h"

namespace trovana {

namespace {

// Indexed by Format, so a name added or moved here needs the same change in the enum.
const wchar_t* const kFormatNames[CTreeAppModule::FORMAT_COUNT] = {
    L"FileGroupDescriptorW",         L"FileContents",         L"Paste Succeeded",
    L"Logical Performed DropEffect", L"Performed DropEffect", L"Preferred DropEffect",
    L"Shell IDList Array",           L"OleClipboardPersistOnFlush",
};

CTreeAppModule* g_treeModule = nullptr;

std::string NarrowAnsi(const wchar_t* text)
{
    // The length includes the terminator: "abc" gives 4, and the string is cut back to 3 after the
    // conversion. A result of 1 is empty text and 0 a failure; both return an empty string.
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

}  // namespace

CTreeAppModule::CTreeAppModule()
{
    for (UINT& f : m_formats)
        f = 0;
    if (!g_treeModule)
        g_treeModule = this;
}

CTreeAppModule::~CTreeAppModule()
{
    // Only the registered module clears the pointer, so a second one can come and go without
    // effect.
    if (g_treeModule == this)
        g_treeModule = nullptr;
}

const wchar_t* CTreeAppModule::FormatName(Format which)
{
    return which < FORMAT_COUNT ? kFormatNames[which] : L"";
}

HRESULT CTreeAppModule::Init(HINSTANCE instance)
{
    for (int i = 0; i < FORMAT_COUNT; ++i)
        m_formats[i] = RegisterClipboardFormatW(kFormatNames[i]);
    return winui::CAppModule::Init(instance);
}

UINT FileGroupDescriptorFormat()
{
    if (g_treeModule) {
        const UINT f = g_treeModule->ClipboardFormat(CTreeAppModule::FORMAT_FILE_GROUP_DESCRIPTOR);
        // The id is 0 until Init has run. Registering the same name again yields the same id, so
        // the fallback below agrees with the module's value.
        if (f)
            return f;
    }
    return RegisterClipboardFormatW(kFormatNames[CTreeAppModule::FORMAT_FILE_GROUP_DESCRIPTOR]);
}

std::wstring ProgramFolder()
{
    std::vector<wchar_t> path(520);
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that does not fit is cut and the buffer's size returned, so 520 here means truncated.
    if (n == 0 || n >= path.size())
        return std::wstring();
    std::wstring folder(path.data(), n);
    const size_t slash = folder.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return std::wstring();
    // Keeps the separator, so callers can append a file name directly.
    folder.erase(slash + 1);
    return folder;
}

HMODULE LoadProductResources()
{
    // By full path, so the current folder and PATH can plant no other library, and as an
    // image resource, so no code of it runs.
    const std::wstring folder = ProgramFolder();
    if (folder.empty())
        return nullptr;
    const std::wstring path = folder + L"Product.dll";
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return nullptr;
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
}

HWND FindOwnerWindow(const std::string& className)
{
    if (className.empty())
        return nullptr;
    const int n = MultiByteToWideChar(CP_ACP, 0, className.c_str(), -1, nullptr, 0);
    if (n <= 1)
        return nullptr;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, className.c_str(), -1, &wide[0], n);
    wide.resize(static_cast<size_t>(n - 1));
    // The null title matches a window with any title.
    return FindWindowW(wide.c_str(), nullptr);
}

int trovanaEntry(HINSTANCE instance, const wchar_t* commandLine, CTreeAppModule& module)
{
    // Failures of these four are not checked: the dialog reports what it cannot do.
    CoInitialize(nullptr);
    OleInitialize(nullptr);
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES | ICC_COOL_CLASSES | ICC_USEREX_CLASSES};
    InitCommonControlsEx(&controls);
    module.Init(instance);
    FetchShellAllocator();
    // Never freed: its resources are used until the process ends.
    if (HMODULE product = LoadProductResources())
        SetResourceInstance(product);

    TrovanaOptions options;
    if (commandLine)
        options = ParseTrovanaOptions(SplitCommandLine(NarrowAnsi(commandLine), " "));
    HWND owner = FindOwnerWindow(options.parentClass);
    INT_PTR result = -1;
    {
        // The block destroys the dialog before the shell allocator, the module and COM are let go
        // below, in the reverse order of their setup.
        CMainDlg dialog(options.pin, options.connectString);
        result = dialog.DoModal(owner);
    }

    ReleaseShellAllocator();
    module.Term();
    OleUninitialize();
    CoUninitialize();
    return static_cast<int>(result);
}

}  // namespace trovana
