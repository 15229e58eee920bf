/*
 * Keeps a list of USB devices in step with a monitor and turns the chosen entry into a connect
 * request. Initialisation adds the devices already attached; arrival and removal callbacks then
 * edit the same list, with m_guids beside it. The entry text is the link from a row to its device:
 * Next parses the PIN out of it and looks up the GUID by that PIN. m_connecting, set by Next and
 * cleared by the next activation, keeps device events from turning the buttons back on meanwhile.
 */
#include "wizard/pages/PagePortSelect.h"

#include <wchar.h>

#include <vector>

#include "wizard/pages/PageCommon.h"
#include "wizard/pages/WizardActions.h"

namespace {

const int32_t kConnectorUsb = 2;

}  // namespace

std::wstring PortEntryText(uint32_t pin)
{
    if (pin == 0)
        return L"USB-PIN: UNKNOWN";
    wchar_t text[128];
    int n = _snwprintf(text, 127, L"USB-PIN: %X", static_cast<unsigned int>(pin));
    // _snwprintf writes no terminator when the text fills its limit, so the last element is set
    // here.
    text[127] = 0;
    return n < 0 ? std::wstring() : std::wstring(text);
}

uint32_t PinOfPortEntry(const std::wstring& entry)
{
    size_t at = entry.find(L"PIN:");
    if (at == std::wstring::npos)
        return 0;
    // In "USB-PIN: 1A2B" the match is at index 4, so the digits are sought from index 8 and give
    // 0x1A2B. "USB-PIN: UNKNOWN" gives 0, because U is no hexadecimal digit, which is the PIN that
    // text stands for.
    const wchar_t* digits = entry.c_str() + at + 4;
    while (*digits == L' ')
        ++digits;
    return static_cast<uint32_t>(wcstoul(digits, nullptr, 16));
}

CPagePortSelect::CPagePortSelect(CWizardSharedData* shared, DeviceMonitorFactory monitors)
    : CWizardPageImpl<CPagePortSelect>(shared, 0, IDS_PORT_HEADER_TITLE, IDS_PORT_HEADER_SUBTITLE),
      m_monitor(monitors ? monitors() : CreateDeviceMonitor()),
      m_managerFlag(true),
      m_usbOnly(false),
      m_connecting(false)
{
}

CPagePortSelect::~CPagePortSelect()
{
    // Sets the monitor's flag back to true after OnInitDialog set it to false. This must happen
    // here, before m_monitor is destroyed with the other members.
    if (m_managerFlag) {
        m_managerFlag = false;
        if (m_monitor)
            m_monitor->SetManagerFlag(true);
    }
}

LRESULT CPagePortSelect::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled)
{
    handled = FALSE;  // the framework's initialisation runs too
    if (!m_monitor)
        return TRUE;
    m_monitor->Initialize(this, false);
    if (m_managerFlag)
        m_monitor->SetManagerFlag(false);
    std::vector<DeviceInfo> devices;
    // A device reported both here and by an arrival is listed once, since AddDevice refuses a text
    // already present.
    m_monitor->EnumerateDevices(devices);
    for (const DeviceInfo& device : devices) {
        if (device.ConnectorType == kConnectorUsb)
            AddDevice(device);
    }
    if (::SendMessageW(List(), CB_GETCOUNT, 0, 0) > 0)
        ::SendMessageW(List(), CB_SETCURSEL, 0, 0);
    return TRUE;
}

bool CPagePortSelect::AddDevice(const DeviceInfo& device)
{
    std::wstring text = PortEntryText(device.Pin);
    if (text.empty())
        return false;
    HWND list = List();
    // Rows are unique by text, so of several devices with PIN 0 only the first gets a row and has
    // its GUID stored.
    if (::SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str())) !=
        CB_ERR)
        return false;
    if (::SendMessageW(list, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())) < 0)
        return false;
    m_guids[device.Pin] = device.Guid;
    return true;
}

bool CPagePortSelect::IsCurrentPage() const
{
    HWND sheet = ::GetParent(m_hWnd);
    return sheet && PropSheet_GetCurrentPageHwnd(sheet) == m_hWnd;
}

// Only the current page may set the sheet's buttons, and not while its connect runs: a
// device event must not offer Next or Back on another page or restart the connect.
void CPagePortSelect::SetButtons(bool activating)
{
    if (!activating && (!IsCurrentPage() || m_connecting))
        return;
    bool any = ::SendMessageW(List(), CB_GETCOUNT, 0, 0) > 0;
    // Back stays available with an empty list; Next needs at least one entry to connect to.
    wizardpages::SetWizardButtons(m_hWnd, any ? (PSWIZB_BACK | PSWIZB_NEXT) : PSWIZB_BACK);
    HWND detect = ::GetDlgItem(m_hWnd, IDC_PORT_DETECT);
    if (detect) {
        ::EnableWindow(detect, FALSE);
        if (m_usbOnly)
            ::ShowWindow(detect, SW_HIDE);
    }
}

LRESULT CPagePortSelect::OnSetActive()
{
    m_connecting = false;
    SetButtons(true);
    HWND detect = ::GetDlgItem(m_hWnd, IDC_PORT_DETECT);
    if (detect) {
        ::EnableWindow(detect, FALSE);
        ::ShowWindow(detect, SW_HIDE);
    }
    ::SetDlgItemTextW(m_hWnd, IDC_PORT_STATUS, L"");
    wizardpages::ShowControl(m_hWnd, IDC_PORT_STATUS, false);
    ::EnableWindow(m_hWnd, TRUE);
    return 0;
}

void CPagePortSelect::OnDeviceArrived(DeviceInfo device)
{
    // An event can come while the page has no window, and the list exists only as its child.
    if (device.ConnectorType != kConnectorUsb || !m_hWnd || !::IsWindow(m_hWnd))
        return;
    // A refused entry leaves the selection alone; an added one is at index 0 and becomes the
    // selection.
    if (!AddDevice(device))
        return;
    ::SendMessageW(List(), CB_SETCURSEL, 0, 0);
    SetButtons(false);
}

void CPagePortSelect::OnDeviceRemoved(DeviceInfo device)
{
    if (device.ConnectorType != kConnectorUsb || !m_hWnd || !::IsWindow(m_hWnd))
        return;
    std::wstring text = PortEntryText(device.Pin);
    HWND list = List();
    LRESULT index =
        ::SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
    if (index == CB_ERR)
        return;
    // Read before the deletion, because deleting the selected row clears the combo box's
    // selection.
    LRESULT selected = ::SendMessageW(list, CB_GETCURSEL, 0, 0);
    m_guids.erase(device.Pin);
    LRESULT left = ::SendMessageW(list, CB_DELETESTRING, static_cast<WPARAM>(index), 0);
    if (selected == index && left > 0) {
        // The row after the deleted one has moved up to index. If the last row went, the new last
        // one is taken: deleting row 2 of rows 0 to 2 leaves two, so row 1 is selected.
        LRESULT next = index < left ? index : left - 1;
        ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(next), 0);
    }
    SetButtons(false);
}

LRESULT CPagePortSelect::OnWizardNext()
{
    // The buttons go off before the request, so Next cannot be pressed again while connecting.
    wizardpages::SetWizardButtons(m_hWnd, 0);
    m_connecting = true;
    HWND list = List();
    std::wstring entry;
    LRESULT selected = ::SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (selected != CB_ERR) {
        LRESULT length = ::SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(selected), 0);
        if (length > 0) {
            std::vector<wchar_t> text(static_cast<size_t>(length) + 1, 0);
            if (::SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(selected),
                               reinterpret_cast<LPARAM>(text.data())) != CB_ERR)
                entry = text.data();
        }
    }
    // With no selection or an UNKNOWN entry this is 0 and the PIN text stays empty. The GUID
    // lookup still runs, so an UNKNOWN device is passed on by its GUID.
    uint32_t pin = PinOfPortEntry(entry);
    std::wstring pinText;
    if (pin) {
        wchar_t buffer[16];
        _snwprintf(buffer, 15, L"0x%X", static_cast<unsigned int>(pin));
        buffer[15] = 0;
        pinText = buffer;
    }
    auto guid = m_guids.find(pin);
    CWizardEngine* engine = GetEngine();
    if (engine) {
        // The properties describe the target of ACTION_CONNECT, so all of them are set before the
        // action is requested.
        engine->SetInt("current_device_port", 0);
        engine->SetInt("current_device_type", kConnectorUsb);
        engine->SetWString("current_device_pin", pinText.c_str());
        engine->SetWString("current_device_guid", guid != m_guids.end() ? guid->second.c_str() : L"");
        engine->DoAction(IDD, ACTION_CONNECT, 0);
    }
    return -1;
}

void CPagePortSelect::OnPageProgress(int, CProgressUpdateDetails* details)
{
    if (details->kind != CProgressUpdateDetails::KIND_STEP_BEGUN)
        return;
    ::SetDlgItemTextW(m_hWnd, IDC_PORT_STATUS, L"Connect to device...");
    wizardpages::ShowControl(m_hWnd, IDC_PORT_STATUS, true);
}
