// The device connection's host as the main dialog has it: the dialog's window, its device
// pane and its device path box (11045).
#pragma once

#include "dual_pane/DeviceConnection.h"
#include "dual_pane/ShellListTreeCtrl.h"

namespace trovana {

class DevicePaneHost : public DeviceConnectionHost
{
public:
    explicit DevicePaneHost(CShellListTreeCtrl& pane) : m_pane(pane) {}
    // The dialog's window, once it exists.
    void SetDialog(HWND dialog) { m_dialog = dialog; }

    HWND DialogWindow() override { return m_dialog; }
    bool FillDevicePane(IShellFolder* folder, LPCITEMIDLIST absolute, ULONG attributes) override
    {
        return m_pane.fillFromFolder(folder, absolute, attributes);
    }
    void ResetDevicePane() override { m_pane.Clear(true); }
    LPCITEMIDLIST DevicePaneFolder() override { return m_pane.Current().absolute; }
    std::wstring DevicePaneAddress() override
    {
        return static_cast<HWND>(m_pane) ? m_pane.FolderDisplayName() : std::wstring();
    }
    void SetDevicePath(const std::wstring& text) override
    {
        if (m_dialog)
            SetDlgItemTextW(m_dialog, IDC_DEVICE_PATH, text.c_str());
    }

private:
    CShellListTreeCtrl& m_pane;
    HWND m_dialog = nullptr;
};

}  // namespace trovana
