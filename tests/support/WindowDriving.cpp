#include "tests/support/WindowDriving.h"

#include <wincrypt.h>

#include <vector>

namespace windrive {

std::string Narrow(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring WindowsPath(const std::wstring& path)
{
    if (path.empty() || path[0] != L'/')
        return path;
    std::wstring out = L"Z:" + path;
    for (wchar_t& c : out)
        if (c == L'/')
            c = L'\\';
    return out;
}

std::wstring Join(const std::wstring& a, const std::wstring& b)
{
    return a.empty() || a.back() == L'\\' ? a + b : a + L"\\" + b;
}

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (done())
            return true;
        Sleep(20);
    }
    return done();
}

namespace {

struct FoundWindow
{
    DWORD process;
    const wchar_t* className;
    const wchar_t* title;
    const std::function<bool(HWND)>* also;
    HWND found;
};

BOOL CALLBACK OnTopWindow(HWND window, LPARAM param)
{
    FoundWindow* find = reinterpret_cast<FoundWindow*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != find->process || !IsWindowVisible(window))
        return TRUE;
    wchar_t name[128] = L"", title[256] = L"";
    GetClassNameW(window, name, 128);
    GetWindowTextW(window, title, 256);
    if ((!find->className || lstrcmpW(name, find->className) == 0) && (!find->title || wcsstr(title, find->title)) &&
        (!*find->also || (*find->also)(window))) {
        find->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

HWND TopWindow(DWORD process, const wchar_t* className, const wchar_t* title, int ms,
               const std::function<bool(HWND)>& also)
{
    FoundWindow find = {process, className, title, &also, nullptr};
    WaitUntil(
        [&] {
            find.found = nullptr;
            EnumWindows(OnTopWindow, reinterpret_cast<LPARAM>(&find));
            return find.found != nullptr;
        },
        ms);
    return find.found;
}

bool SaveShot(HWND window, const std::wstring& path)
{
    RECT r;
    if (!GetWindowRect(window, &r))
        return false;
    int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, old);
    BITMAPINFOHEADER info = BITMAPINFOHEADER();
    info.biSize = sizeof(info);
    info.biWidth = w;
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
    std::vector<BYTE> pixels(stride * static_cast<DWORD>(h));
    bool ok = GetDIBits(memory, bitmap, 0, static_cast<UINT>(h), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
                        DIB_RGB_COLORS) == h;
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!ok)
        return false;
    BITMAPFILEHEADER file = BITMAPFILEHEADER();
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    ok = WriteFile(out, &file, sizeof(file), &written, nullptr) && WriteFile(out, &info, sizeof(info), &written, nullptr) &&
         WriteFile(out, pixels.data(), static_cast<DWORD>(pixels.size()), &written, nullptr);
    CloseHandle(out);
    return ok;
}

std::wstring Sha1Hex(const std::string& bytes)
{
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[20] = {};
    DWORD length = sizeof(digest);
    std::wstring hex;
    if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
        CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) &&
        CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0)) {
        for (DWORD i = 0; i < length; ++i) {
            wchar_t two[3];
            _snwprintf(two, 3, L"%02x", digest[i]);
            hex += std::wstring(two, 2);
        }
    }
    if (hash)
        CryptDestroyHash(hash);
    if (provider)
        CryptReleaseContext(provider, 0);
    return hex;
}

} // namespace windrive
