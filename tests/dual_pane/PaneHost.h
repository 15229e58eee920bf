// A top-level window that holds one list view for a pane, reflects its notifications as the
// main dialog does, and pumps messages for the tests; plus a screenshot of a window as a
// bitmap file in the program's "shots" folder.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>

#include "winui/Window.h"

namespace panetest {

class PaneHost : public winui::CWindowImpl<PaneHost> {
public:
    WINUI_BEGIN_MSG_MAP(PaneHost)
        WINUI_REFLECT_NOTIFICATIONS()
    WINUI_END_MSG_MAP()

    // A visible host of width x height with a report-style list view filling it.
    bool Open(int width = 640, int height = 420, DWORD listStyle = LVS_REPORT);
    void Close();
    HWND List() const { return m_list; }

    HWND m_list = nullptr;
};

void Pump(DWORD ms);
// Pumps until done() holds or the time is up; the last value of done().
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
// The limit of a wait for what must come: only a hang reaches it, however busy the machine.
const DWORD kHangMs = 60000;

// Writes the window's pixels as a bitmap file; returns its path (empty on failure).
std::wstring SaveShot(HWND window, const std::wstring& name);

// The texts of a list view cell (asked through the list, so through the pane's callbacks).
std::wstring ItemText(HWND list, int item, int column = 0);

// A new empty scratch folder under the temporary folder.
std::wstring ScratchFolder(const std::wstring& name);

}  // namespace panetest
