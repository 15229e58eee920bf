// The device page: lists the attached USB devices by PIN, follows their arrival and
// removal through a device monitor of its own, and on Next stores the chosen device in
// the wizard's properties and asks the wizard to connect to it. The page stays; the
// wizard moves on when the connect step ends.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "device/DeviceMonitor.h"
#include "wizard/BypassDisabler.h"
#include "wizard/WizardPageImpl.h"
#include "wizard/resources/resource.h"

// "USB-PIN: %X" of the PIN, "USB-PIN: UNKNOWN" for 0.
std::wstring PortEntryText(uint32_t pin);
// The hexadecimal number after "PIN:" in an entry text; 0 when there is none.
uint32_t PinOfPortEntry(const std::wstring& entry);

class CPagePortSelect : public CWizardPageImpl<CPagePortSelect>, public IDeviceMonitorNotification
{
public:
    enum { IDD = IDD_PORT_SELECT };
    // monitors: makes the page's device monitor (CreateDeviceMonitor when null).
    explicit CPagePortSelect(CWizardSharedData* shared, DeviceMonitorFactory monitors = nullptr);
    ~CPagePortSelect() override;

    // COM ports are neither listed nor detected; the detect box is never usable.
    void SetUsbOnly(bool usbOnly) { m_usbOnly = usbOnly; }

    // IDeviceMonitorNotification, on the page's thread.
    void OnDeviceArrived(DeviceInfo device) override;
    void OnDeviceRemoved(DeviceInfo device) override;

    WINUI_BEGIN_MSG_MAP(CPagePortSelect)
        WINUI_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        WINUI_CHAIN_MSG_MAP(CWizardPageImpl<CPagePortSelect>)
    WINUI_END_MSG_MAP()

protected:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnSetActive() override;
    LRESULT OnWizardNext() override;
    void OnPageProgress(int phase, CProgressUpdateDetails* details) override;

private:
    // Inserts the device's entry at the top unless an entry with its text exists; true
    // when it was inserted.
    bool AddDevice(const DeviceInfo& device);
    // activating: the page is becoming current (the sheet may not say so yet).
    void SetButtons(bool activating);
    bool IsCurrentPage() const;
    HWND List() const { return ::GetDlgItem(m_hWnd, IDC_PORT_LIST); }

    std::unique_ptr<CDeviceMonitor> m_monitor;
    std::map<uint32_t, std::wstring> m_guids;  // PIN -> the device's GUID text
    bool m_managerFlag;
    bool m_usbOnly;
    bool m_connecting;  // Next was pressed; the wizard has not moved on yet
};
