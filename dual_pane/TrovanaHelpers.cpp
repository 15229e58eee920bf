#include "dual_pane/TrovanaHelpers.h"

#include <shlobj.h>

#include <cstdio>
#include <cwchar>

#include "winui/AppModule.h"

namespace trovana {

namespace {

IMalloc* volatile g_shellAllocator = nullptr;
// Null means the program file (or the module's own choice, see ResourceInstance).
HINSTANCE volatile g_resourceInstance = nullptr;

const UINT IDS_ERROR_CAPTION = 9002;

}  // namespace

IMalloc* ShellAllocator()
{
    return g_shellAllocator;
}

HRESULT FetchShellAllocator()
{
    IMalloc* allocator = nullptr;
    HRESULT hr = ::SHGetMalloc(&allocator);
    if (FAILED(hr) || !allocator)
        return FAILED(hr) ? hr : E_FAIL;
    IMalloc* old = static_cast<IMalloc*>(
        ::InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&g_shellAllocator), allocator));
    if (old)
        old->Release();
    return hr;
}

void ReleaseShellAllocator()
{
    IMalloc* old = static_cast<IMalloc*>(
        ::InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&g_shellAllocator), nullptr));
    if (old)
        old->Release();
}

HINSTANCE ResourceInstance()
{
    HINSTANCE instance = g_resourceInstance;
    return instance ? instance : winui::ResourceInstance();
}

HINSTANCE SetResourceInstance(HINSTANCE instance)
{
    HINSTANCE old = static_cast<HINSTANCE>(::InterlockedExchangePointer(
        reinterpret_cast<void* volatile*>(&g_resourceInstance), instance));
    // The window layer's dialogs take their templates from the module: keep the two together.
    if (winui::CAppModule* module = winui::CAppModule::Current())
        module->SetResourceInstance(instance ? instance : module->GetModuleInstance());
    return old;
}

std::wstring FormatTraceLineV(DWORD threadId, const wchar_t* format, va_list args)
{
    wchar_t line[TRACE_LINE_MAX];
    int prefix = _snwprintf(line, TRACE_LINE_MAX, L"[0x%X]", static_cast<unsigned>(threadId));
    if (prefix < 0)
        prefix = 0;
    // Room for the text: the whole line less the prefix, the line end and the terminator.
    const size_t room = TRACE_LINE_MAX - static_cast<size_t>(prefix) - 2;
    size_t used = 0;
    if (format) {
        int n = _vsnwprintf(line + prefix, room, format, args);
        // -1 (or the full room) means the text was cut; the runtime then may not terminate it.
        used = (n < 0 || static_cast<size_t>(n) >= room) ? room : static_cast<size_t>(n);
    }
    line[prefix + used] = L'\n';
    line[prefix + used + 1] = 0;
    return std::wstring(line, prefix + used + 1);
}

std::wstring FormatTraceLine(DWORD threadId, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring line = FormatTraceLineV(threadId, format, args);
    va_end(args);
    return line;
}

void Trace(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring line = FormatTraceLineV(::GetCurrentThreadId(), format, args);
    va_end(args);
    ::OutputDebugStringW(line.c_str());
}

std::wstring SystemErrorText(DWORD code)
{
    wchar_t* text = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                               reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring result;
    if (n && text)
        result.assign(text, n);
    if (text)
        ::LocalFree(text);
    if (result.empty())
        result = L"Unknown Error";
    return result;
}

void ShowSystemError(HWND owner, DWORD code)
{
    std::wstring text = SystemErrorText(code);
    std::wstring caption = LoadResString(IDS_ERROR_CAPTION);
    ::MessageBoxW(owner, text.c_str(), caption.c_str(), MB_ICONINFORMATION);
}

std::wstring LoadResString(UINT id)
{
    // A zero buffer length gives a read-only pointer to the resource's own text.
    const wchar_t* text = nullptr;
    int n = ::LoadStringW(ResourceInstance(), id, reinterpret_cast<wchar_t*>(&text), 0);
    if (n <= 0 || !text)
        return std::wstring();
    return std::wstring(text, static_cast<size_t>(n));
}

}  // namespace trovana
