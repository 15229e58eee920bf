/*
 * Gives the tests a window with a list view, a message loop to call in place of a program's own,
 * and helpers for screenshots, cell texts and scratch folders. Windows made here belong to the
 * calling thread, so their posted messages and timers wait until a loop such as Pump runs.
 * SaveShot and Close pump too, so handlers can run inside them.
 */
#include "PaneHost.h"

#include <vector>

#include "support/TestFiles.h"

namespace panetest {

bool PaneHost::Open(int width, int height, DWORD listStyle)
{
    RECT r = {20, 20, 20 + width, 20 + height};
    if (!Create(nullptr, &r, L"pane host", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN))
        return false;
    m_list = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | listStyle | LVS_EDITLABELS | LVS_AUTOARRANGE,
                               0, 0, width, height, m_hWnd, reinterpret_cast<HMENU>(11014), nullptr, nullptr);
    ::SendMessageW(m_list, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), TRUE);
    return m_list != nullptr;
}

void PaneHost::Close()
{
    if (m_hWnd) {
        // Lets messages already posted reach their handlers while the windows still exist. The
        // list is a child and goes with the host, so only its handle is cleared.
        Pump(20);
        DestroyWindow();
    }
    m_list = nullptr;
}

void Pump(DWORD ms)
{
    // The queue is emptied at least once, even for 0 ms. The unsigned subtraction stays right when
    // the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
    DWORD start = ::GetTickCount();
    do {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    } while (::GetTickCount() - start < ms);
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    DWORD start = ::GetTickCount();
    while (!done()) {
        // The condition is asked once more at the end, as it may have come true since the last
        // check.
        if (::GetTickCount() - start > timeoutMs)
            return done();
        Pump(10);
    }
    return true;
}

// Copies from the screen, not from the window, so anything lying over the window is in the picture
// too.
std::wstring SaveShot(HWND window, const std::wstring& name)
{
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump(100);
    RECT r;
    ::GetWindowRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    // A positive height stores the bottom row first, the order bitmap files use, so the bits can
    // be written out as they are.
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bmp = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(mem, bmp);
    ::BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    ::GdiFlush();
    // Just after a resize the X server may not have shown the window again: it reads back
    // black. Give it a moment and read again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool black = true;
        // Samples the blue byte of every 97th pixel and stops at the first that is not 0. The row
        // offset uses the padded row length: 101 pixels are 303 bytes, padded to 304.
        for (int i = 0; i < w * h && black; i += 97)
            black = static_cast<const BYTE*>(bits)[(i / w) * (((w * 3 + 3) / 4) * 4) + (i % w) * 3] == 0;
        if (!black)
            break;
        Pump(200);
        ::BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
        ::GdiFlush();
    }
    ::SelectObject(mem, old);
    ::GdiFlush();
    const DWORD stride = ((w * 3 + 3) / 4) * 4;
    const DWORD pixelBytes = stride * h;

    wchar_t exe[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring folder(exe);
    folder = folder.substr(0, folder.find_last_of(L"\\/") + 1) + L"shots";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring path = folder + L"\\" + name + L".bmp";
    BITMAPFILEHEADER fh = {};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof(fh) + sizeof(bi.bmiHeader);
    fh.bfSize = fh.bfOffBits + pixelBytes;
    std::string bytes(reinterpret_cast<const char*>(&fh), sizeof(fh));
    bytes.append(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof(bi.bmiHeader));
    bytes.append(static_cast<const char*>(bits), pixelBytes);
    ::DeleteObject(bmp);
    ::DeleteDC(mem);
    ::ReleaseDC(nullptr, screen);
    testsupport::WriteFileBytes(path, bytes);
    return path;
}

std::wstring ItemText(HWND list, int item, int column)
{
    wchar_t text[520] = {};
    LVITEMW lv = {};
    lv.iSubItem = column;
    lv.pszText = text;
    lv.cchTextMax = 520;
    ::SendMessageW(list, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(&lv));
    return text;
}

std::wstring ScratchFolder(const std::wstring& name)
{
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its path with a backslash, so the name can follow directly. A second call
    // with the same name deletes what the first one's folder holds.
    std::wstring folder = std::wstring(temp) + name;
    testsupport::RemoveTree(folder);
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

}  // namespace panetest
