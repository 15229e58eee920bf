// The file manager's device connection fetching the desktop password, without any window:
// started by the stand-in desktop application with
//   /pin <pin> /desktopCommV2 <connect string> /expect <file>
// it runs the start-up exchange, then asks for the password twice as the device folder
// would. It prints MATCH when the first answer equals the file's first line (NOMATCH
// otherwise) and ONCE when the second is refused. Exit code 0 for MATCH and ONCE, 1 when
// no password came, 3 when one came twice or wrong, 2 for bad arguments.
#include <windows.h>
#include <objbase.h>

#include <stdio.h>

#include <string>

#include "dual_pane/DesktopPasswordFetch.h"
#include "dual_pane/DeviceConnection.h"

namespace {

class NoWindow : public trovana::DeviceConnectionHost
{
public:
    HWND DialogWindow() override { return nullptr; }
    bool FillDevicePane(IShellFolder*, LPCITEMIDLIST, ULONG) override { return false; }
    void ResetDevicePane() override {}
    LPCITEMIDLIST DevicePaneFolder() override { return nullptr; }
    std::wstring DevicePaneAddress() override { return L""; }
    void SetDevicePath(const std::wstring&) override {}
};

std::wstring FirstLine(const wchar_t* path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return L"";
    char bytes[1024];
    DWORD read = 0;
    ReadFile(file, bytes, sizeof bytes, &read, nullptr);
    CloseHandle(file);
    DWORD end = 0;
    while (end < read && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    wchar_t wide[1024];
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(end), wide, 1024);
    SecureZeroMemory(bytes, sizeof bytes);
    std::wstring line(wide, n > 0 ? static_cast<size_t>(n) : 0);
    SecureZeroMemory(wide, sizeof wide);
    return line;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    std::string pin, connect;
    const wchar_t* expectPath = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string* narrow = nullptr;
        if (_wcsicmp(argv[i], L"/pin") == 0)
            narrow = &pin;
        else if (_wcsicmp(argv[i], L"/desktopCommV2") == 0)
            narrow = &connect;
        else if (_wcsicmp(argv[i], L"/expect") == 0)
            expectPath = argv[i + 1];
        if (narrow) {
            for (const wchar_t* p = argv[i + 1]; *p; ++p)
                narrow->push_back(static_cast<char>(*p));
        }
    }
    if (!expectPath || pin.empty())
        return 2;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int code = 1;
    {
        NoWindow host;
        trovana::DesktopLinkPasswordSource desktop;
        trovana::CDeviceConnection connection(host, desktop);
        connection.SetPinText(pin);
        connection.SetConnectString(connect);
        connection.fetchDesktopPassword();
        BSTR first = nullptr, second = nullptr;
        BSTR device = SysAllocString(L"0x1234abcd");
        if (connection.RequestPassword(device, 3, 3, &first) == S_OK && first) {
            const bool match = FirstLine(expectPath) == std::wstring(first, SysStringLen(first));
            printf(match ? "MATCH\n" : "NOMATCH\n");
            const bool once = connection.RequestPassword(device, 3, 2, &second) == E_FAIL && !second;
            if (once)
                printf("ONCE\n");
            code = match && once ? 0 : 3;
            SecureZeroMemory(first, SysStringLen(first) * sizeof(wchar_t));
        } else {
            printf("NOPASSWORD\n");
        }
        SysFreeString(first);
        SysFreeString(second);
        SysFreeString(device);
    }
    CoUninitialize();
    return code;
}
