// What the end-to-end drivers use to work a program of the build from outside its process:
// paths given in Unix form, waiting on a condition, pictures of its windows and digests of
// what it wrote.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace windrive {

// UTF-8 of the text, for the driver's printed lines.
std::string Narrow(const std::wstring& text);
// A Unix path (one that starts with '/') as a path on wine's Z: drive; any other unchanged.
std::wstring WindowsPath(const std::wstring& path);
// a and b with one backslash between them; b alone when a is empty.
std::wstring Join(const std::wstring& a, const std::wstring& b);
// Asks done every 20 ms until it holds or ms have passed; whether it held.
bool WaitUntil(const std::function<bool()>& done, int ms);
// A visible top-level window of the process, of the class and with the title text in its
// title (either null: any), for which also holds when given; waits up to ms for it.
HWND TopWindow(DWORD process, const wchar_t* className, const wchar_t* title, int ms,
               const std::function<bool(HWND)>& also = nullptr);
// The window as the screen shows it, as a 24-bit bitmap file.
bool SaveShot(HWND window, const std::wstring& path);
// Characters drawn as empty boxes (a font without their glyphs and none linked behind it)
// among the pixels (0x00RRGGBB, rows from the top): shapes of ink, drawn apart from the
// most common colour, whose outline is a whole rectangle with nothing inside it (neither
// ink nor a disabled text's highlight).
int CountEmptyBoxes(const std::vector<uint32_t>& pixels, int width, int height);
// The same for what the screen shows in the area (screen coordinates).
int EmptyBoxesOnScreen(const RECT& area);
// The same for the window's client area as the screen shows it.
int EmptyBoxesShown(HWND window);
// The SHA-1 of the bytes as lowercase hexadecimal; empty when the system cannot hash.
std::wstring Sha1Hex(const std::string& bytes);

} // namespace windrive
