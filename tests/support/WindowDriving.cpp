/*
 * Finds another process's windows, captures them from the screen and inspects the pixels, with
 * helpers for paths, text and digests. TopWindow polls EnumWindows through WaitUntil, with a
 * FoundWindow carrying the criteria in and the handle out. EmptyBoxesShown turns a window into a
 * screen area, EmptyBoxesOnScreen copies that area into memory, and CountEmptyBoxes does the
 * search on plain pixels, so it also works without a window. Captures read the screen itself, so
 * whatever covers a window is captured too.
 */
#include "tests/support/WindowDriving.h"

#include <wincrypt.h>

#include <map>
#include <vector>

namespace windrive {

std::string Narrow(const std::wstring& text)
{
    // A length of -1 makes n include the terminating zero: "ab" gives 3 and empty text gives 1,
    // hence n - 1 characters and the n > 1 test.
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
    // The empty test must come first, because back() on an empty string is undefined.
    return a.empty() || a.back() == L'\\' ? a + b : a + L"\\" + b;
}

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    // Only the sleeps count towards ms, not the time done takes. With ms at 50 it is asked at 0,
    // 20 and 40, then a last time after the loop; with ms at 0 it is asked once.
    for (int waited = 0; waited < ms; waited += 20) {
        if (done())
            return true;
        Sleep(20);
    }
    return done();
}

namespace {

// Search criteria and result for OnTopWindow, passed through the LPARAM. The pointers are borrowed
// and need to live only as long as the TopWindow call.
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
    // The class must match whole, the title only in part. The caller's predicate comes last, so it
    // sees only windows that passed the other tests; an empty std::function counts as no
    // condition.
    if ((!find->className || lstrcmpW(name, find->className) == 0) && (!find->title || wcsstr(title, find->title)) &&
        (!*find->also || (*find->also)(window))) {
        find->found = window;
        // FALSE stops the enumeration at the first match. EnumWindows then returns FALSE as well,
        // so TopWindow judges by found and not by that result.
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
    // GetDIBits requires that the bitmap is not selected into a device context.
    SelectObject(memory, old);
    BITMAPINFOHEADER info = BITMAPINFOHEADER();
    info.biSize = sizeof(info);
    info.biWidth = w;
    // A positive height means rows from the bottom up, the usual order in a bitmap file.
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // Bitmap rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes
    // 16.
    DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
    std::vector<BYTE> pixels(stride * static_cast<DWORD>(h));
    // The result is the number of rows copied, so a partial copy counts as a failure.
    bool ok = GetDIBits(memory, bitmap, 0, static_cast<UINT>(h), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
                        DIB_RGB_COLORS) == h;
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!ok)
        return false;
    BITMAPFILEHEADER file = BITMAPFILEHEADER();
    file.bfType = 0x4D42;
    // The pixels follow both headers directly, since a 24-bit bitmap needs no colour table: 14 +
    // 40 = 54.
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

namespace {

int Luminance(uint32_t pixel)
{
    // The weights add up to 1000, so the result runs from 0 for black to 255 for white; pure red
    // gives 76.
    return (((pixel >> 16) & 0xFF) * 299 + ((pixel >> 8) & 0xFF) * 587 + (pixel & 0xFF) * 114) / 1000;
}

} // namespace

int CountEmptyBoxes(const std::vector<uint32_t>& pixels, int width, int height)
{
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return 0;
    std::map<uint32_t, int> counts;
    // The top byte is masked off so that equal colours with different unused bytes count as one.
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i)
        ++counts[pixels[i] & 0xFFFFFF];
    uint32_t background = 0;
    int most = -1;
    for (auto& entry : counts) {
        // The map is ordered by colour and the comparison is strict, so in a tie the lowest colour
        // value becomes the background.
        if (entry.second > most) {
            most = entry.second;
            background = entry.first;
        }
    }
    // Ink stands well apart from the background; the lighter edge pixels of smoothed text
    // do not.
    const int kInkContrast = 40;
    const int ground = Luminance(background);
    std::vector<char> ink(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < ink.size(); ++i) {
        // Contrast counts in both directions, so light text on a dark ground is found too. On a
        // white ground of 255, a luminance of 215 is ink and 216 is not.
        int difference = Luminance(pixels[i] & 0xFFFFFF) - ground;
        ink[i] = (difference < 0 ? -difference : difference) >= kInkContrast;
    }
    auto inkAt = [&](int x, int y) { return ink[static_cast<size_t>(y) * width + x] != 0; };
    std::vector<char> seen(ink.size());
    int boxes = 0;
    std::vector<int> stack;
    for (int start = 0; start < width * height; ++start) {
        if (!ink[start] || seen[start])
            continue;
        // One shape: the ink reached from here through its eight neighbours.
        int left = width, right = -1, top = height, bottom = -1;
        // An explicit stack in place of recursion keeps a large shape, such as a window frame,
        // from exhausting the call stack.
        stack.assign(1, start);
        seen[start] = 1;
        while (!stack.empty()) {
            int at = stack.back();
            stack.pop_back();
            int x = at % width, y = at / width;
            left = x < left ? x : left;
            right = x > right ? x : right;
            top = y < top ? y : top;
            bottom = y > bottom ? y : bottom;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                        continue;
                    int next = ny * width + nx;
                    if (ink[next] && !seen[next]) {
                        // Marked when pushed, not when popped, so no pixel enters the stack twice.
                        seen[next] = 1;
                        stack.push_back(next);
                    }
                }
            }
        }
        // A character's box: a few pixels to a few dozen across, never a control's frame,
        // and taller than wide, as a Latin font's missing-glyph box is (a square outline is
        // a CJK stroke group such as the one of U+53E3).
        int w = right - left + 1, h = bottom - top + 1;
        // The last test asks for a height of at least 1.3 times the width: at 8 wide, 10 high
        // fails (100 < 104) and 11 passes.
        if (w < 4 || h < 6 || w > 64 || h > 64 || h * 10 < w * 13)
            continue;
        int outline = 0, inked = 0;
        for (int x = left; x <= right; ++x) {
            inked += inkAt(x, top) + inkAt(x, bottom);
            outline += 2;
        }
        // The corners were counted with the top and bottom rows, so the sides leave them out. A
        // shape 8 wide and 12 high has an outline of 16 + 20 = 36.
        for (int y = top + 1; y < bottom; ++y) {
            inked += inkAt(left, y) + inkAt(right, y);
            outline += 2;
        }
        bool inside = false;
        // Starts two pixels in, so that an outline two pixels thick is not taken for content.
        for (int y = top + 2; y <= bottom - 2 && !inside; ++y)
            for (int x = left + 2; x <= right - 2 && !inside; ++x)
                inside = inkAt(x, y);
        // Smoothing mixes ink and background, so nothing inside a box lies beyond the
        // background from the ink. A disabled text's letters are drawn over a highlight one
        // pixel down and right, which lies inside a closed ring (a small "o" drawn without
        // smoothing is one): that ring is a letter, not a box.
        const bool darkInk = Luminance(pixels[static_cast<size_t>(top) * width + left] & 0xFFFFFF) < ground;
        bool highlighted = false;
        // Starts one pixel in, unlike the ink scan, because the highlight can lie right against
        // the ring. With a ground of 240 and dark ink, a 255 inside is a highlight, while a
        // blended 180 is not.
        for (int y = top + 1; y < bottom && !highlighted; ++y)
            for (int x = left + 1; x < right && !highlighted; ++x) {
                const int shade = Luminance(pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF);
                highlighted = darkInk ? shade > ground : shade < ground;
            }
        // Every pixel of the outline, corners too: round letters (O, D, 0) miss those.
        if (!inside && !highlighted && inked == outline)
            ++boxes;
    }
    return boxes;
}

int EmptyBoxesOnScreen(const RECT& area)
{
    const int w = area.right - area.left, h = area.bottom - area.top;
    if (w <= 0 || h <= 0)
        return 0;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = BITMAPINFO();
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    // A negative height stores the rows from the top, the order CountEmptyBoxes expects. At 32
    // bits a pixel the rows have no padding, so the block can be copied as w * h values.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<uint32_t> pixels;
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, w, h, screen, area.left, area.top, SRCCOPY);
        // GDI may batch drawing calls; the copy must be finished before the bits are read
        // directly.
        GdiFlush();
        const uint32_t* from = static_cast<const uint32_t*>(bits);
        pixels.assign(from, from + static_cast<size_t>(w) * h);
        SelectObject(memory, old);
    }
    if (bitmap)
        DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // Without a bitmap the vector is empty and the count is 0, so 0 does not prove that the area
    // was captured.
    return CountEmptyBoxes(pixels, w, h);
}

int EmptyBoxesShown(HWND window)
{
    RECT client;
    if (!GetClientRect(window, &client))
        return 0;
    // A RECT is laid out as two POINTs, so one call moves both corners from client to screen
    // coordinates.
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    return EmptyBoxesOnScreen(client);
}

std::wstring Sha1Hex(const std::string& bytes)
{
    // Both handles start at 0 so that the cleanup releases just what was acquired, wherever the
    // chain below stopped.
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[20] = {};
    DWORD length = sizeof(digest);
    std::wstring hex;
    // CRYPT_VERIFYCONTEXT asks for no stored key container, which plain hashing does not need.
    // Digits are added only if each step succeeds, so a failure leaves hex empty.
    if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
        CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) &&
        CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0)) {
        for (DWORD i = 0; i < length; ++i) {
            wchar_t two[3];
            // Two digits and the terminator fill the buffer exactly; the leading zero keeps the
            // byte 0x0A as "0a", so the digest comes to 40 characters.
            _snwprintf(two, 3, L"%02x", digest[i]);
            hex += std::wstring(two, 2);
        }
    }
    // The hash belongs to the provider, so it is destroyed before the provider is released.
    if (hash)
        CryptDestroyHash(hash);
    if (provider)
        CryptReleaseContext(provider, 0);
    return hex;
}

} // namespace windrive
