// A stand-in for the wizard program in the file manager's end-to-end test: it records its
// command line and working folder, finds its owner by the class it was given, disables it
// for a moment as a modal wizard would, and ends.
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    wchar_t log[MAX_PATH] = L"";
    if (!GetEnvironmentVariableW(L"VMO_STUB_WIZARD_LOG", log, MAX_PATH))
        return 3;
    std::wstring line = GetCommandLineW();
    wchar_t folder[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, folder);
    HWND owner = nullptr;
    const size_t at = line.find(L"/parentclass ");
    if (at != std::wstring::npos)
        owner = FindWindowW(line.substr(at + 13).c_str(), nullptr);
    const bool enabledBefore = owner && IsWindowEnabled(owner);
    if (owner)
        EnableWindow(owner, FALSE);
    Sleep(2500);
    std::wstring record = line + L"\n" + folder + L"\n" + (owner ? L"owner found" : L"no owner") +
                          (enabledBefore ? L" enabled" : L" disabled") + L"\n";
    HANDLE file = CreateFileW(log, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, record.c_str(), static_cast<DWORD>(record.size() * sizeof(wchar_t)), &written, nullptr);
        CloseHandle(file);
    }
    // The owner is enabled again by the file manager once the wizard has ended.
    return 0;
}
