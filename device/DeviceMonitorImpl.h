// Inside the device monitor: owners of COM values, the readers of the manager's entries and
// configuration, the process-wide global interface table of the monitors, the dispatch
// event sink and the monitor class itself. Not for use outside device/DeviceMonitor*.cpp.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oaidl.h>
#include <ocidl.h>

#include <vector>

#include "common/ComPtr.h"
#include "device/DeviceManager.h"
#include "device/DeviceMonitor.h"

namespace devmon {

using vmo::ComPtr;

// A BSTR made from a name; throws ATL::CAtlException(E_OUTOFMEMORY) when it cannot be had.
class Name
{
public:
    explicit Name(const wchar_t* text);
    ~Name() { SysFreeString(m_text); }
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;
    BSTR Get() const { return m_text; }

private:
    BSTR m_text;
};

// Owns a BSTR that the manager hands out.
class Text
{
public:
    Text() : m_text(nullptr) {}
    ~Text() { SysFreeString(m_text); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    BSTR* Receive()
    {
        SysFreeString(m_text);
        m_text = nullptr;
        return &m_text;
    }
    BSTR Get() const { return m_text; }

private:
    BSTR m_text;
};

// Reads a number or text by name. The manager's answer is returned unchanged; the value is
// 0 (or empty) unless it answered S_OK.
template <class Source>
HRESULT ReadNumber(Source* source, const wchar_t* name, long* value)
{
    *value = 0;
    long read = 0;
    HRESULT hr = source->GetNumber(Name(name).Get(), &read);
    if (hr == S_OK)
        *value = read;
    return hr;
}
HRESULT ReadText(IDeviceEntry* entry, const wchar_t* name, std::wstring* value);
HRESULT ReadText(IManagerConfiguration* configuration, const wchar_t* name, std::wstring* value);

// One device as an entry of the manager describes it.
DeviceInfo ReadDeviceInfo(IDeviceEntry* entry);

// The port numbers of a "COMPORTS" text: each number is followed by ';'.
std::vector<int32_t> ParsePortList(const std::wstring& text);

// Reads "COMPORTS" from the manager's configuration, and with it gives the configuration.
bool ReadPortList(IDeviceManagerEx* manager, std::vector<int32_t>& ports, ComPtr<IManagerConfiguration>* configuration);

// Creates a device manager by its ProgID.
HRESULT CreateManager(ComPtr<IDeviceManagerEx>& manager);

// The monitors' process-wide global interface table: Acquire gives a reference (made on
// first use), Drop gives it back; the table is let go when its last user drops it.
HRESULT AcquireTable(IGlobalInterfaceTable** table);
void DropTable(IGlobalInterfaceTable* table);

// A dispatch sink for _IVMODeviceManagerEvents, advised through the source's connection
// point. It does not count references: its owner's lifetime bounds it, and the owner
// unadvises it before it goes.
class DispEventSink : public IDispatch
{
public:
    DispEventSink() : m_cookie(0), m_advised(false) {}
    DispEventSink(const DispEventSink&) = delete;
    DispEventSink& operator=(const DispEventSink&) = delete;

    HRESULT Advise(IUnknown* source);
    HRESULT Unadvise(IUnknown* source);
    bool Advised() const { return m_advised; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* badArgument) override;

protected:
    ~DispEventSink() {}
    // The handlers: each event carries one 32-bit argument.
    virtual HRESULT OnDeviceArrivedEvent(long handle) = 0;
    virtual HRESULT OnDeviceRemovedEvent(long handle) = 0;
    virtual HRESULT OnQueryEvent(long code) = 0;

private:
    static HRESULT FindPoint(IUnknown* source, ComPtr<IConnectionPoint>& point);

    DWORD m_cookie;
    bool m_advised;
};

} // namespace devmon

class CDeviceMonitorImpl : public CDeviceMonitor, public devmon::DispEventSink
{
public:
    CDeviceMonitorImpl();
    ~CDeviceMonitorImpl() override;

    bool EnumerateDevices(std::vector<DeviceInfo>& devices) override;
    bool GetComPortSettings(std::vector<ComPortSettings>& ports) override;
    bool ConfigureComPort(int32_t a, bool b, int32_t c, bool d) override;
    bool GetComPorts(std::vector<int32_t>& ports) override;
    bool EnableComPort(int32_t port, bool on, int32_t speed) override;
    bool EnableComPorts(bool all, const std::vector<int32_t>* ports) override;
    bool Initialize(IDeviceMonitorNotification* notification, bool extendedEnumeration) override;
    bool SupportsUsb() override;
    bool EnableEvents(bool on) override;
    void EnableBypass(uint32_t pin, bool on) override;
    void SetManagerFlag(bool on) override;

protected:
    HRESULT OnDeviceArrivedEvent(long handle) override;
    HRESULT OnDeviceRemovedEvent(long handle) override;
    HRESULT OnQueryEvent(long code) override;

private:
    // The manager from the table; false when the monitor holds none or the lookup fails.
    HRESULT TakeManager(devmon::ComPtr<IDeviceManagerEx>& manager);
    HRESULT ReadEventDevice(long handle, DeviceInfo* device);

    IDeviceMonitorNotification* m_notification;  // not owned
    IGlobalInterfaceTable* m_table;              // one reference, from AcquireTable
    DWORD m_managerCookie;                       // 0: none
    std::vector<int32_t> m_enabledPorts;         // switched on by EnableComPorts
    bool m_supportsUsb;
    bool m_extended;
};
