// Reading what the device manager tells the monitor: device entries, the port list and
// the manager object itself.
#include "device/DeviceMonitorImpl.h"

#include "common/AtlException.h"

namespace devmon {

// SysAllocString returns null both for a failed allocation and for a null text, so either one ends
// in E_OUTOFMEMORY and a constructed Name holds a real BSTR.
Name::Name(const wchar_t* text) : m_text(SysAllocString(text))
{
    if (!m_text)
        throw ATL::CAtlException(E_OUTOFMEMORY);
}

namespace {

// One body serves both interfaces, as each has a GetText of this shape. The value is written on
// exactly S_OK; after another code, S_FALSE included, the caller's text stands as it was.
template <class Source>
HRESULT ReadTextFrom(Source* source, const wchar_t* name, std::wstring* value)
{
    Text text;
    HRESULT hr = source->GetText(Name(name).Get(), text.Receive());
    // Taking the length from SysStringLen keeps zero characters inside the text, and a null BSTR
    // becomes an empty string.
    if (hr == S_OK)
        value->assign(text.Get() ? text.Get() : L"", text.Get() ? SysStringLen(text.Get()) : 0);
    return hr;
}

} // namespace

HRESULT ReadText(IDeviceEntry* entry, const wchar_t* name, std::wstring* value)
{
    return ReadTextFrom(entry, name, value);
}

HRESULT ReadText(IManagerConfiguration* configuration, const wchar_t* name, std::wstring* value)
{
    return ReadTextFrom(configuration, name, value);
}

// VERSION keeps its low 16 bits with the two bytes swapped: 0x0102 is stored as 0x0201.
DeviceInfo ReadDeviceInfo(IDeviceEntry* entry)
{
    DeviceInfo device;
    long value = 0;
    ReadNumber(entry, L"NetworkType", &value);
    device.NetworkType = (int32_t)value;
    ReadNumber(entry, L"ConnectorType", &value);
    device.ConnectorType = (int32_t)value;
    ReadNumber(entry, L"Port", &value);
    device.Port = (int32_t)value;
    ReadNumber(entry, L"Pin", &value);
    device.Pin = (uint32_t)value;
    // The manager gives the version with its bytes in the other order.
    if (ReadNumber(entry, L"VERSION", &value) == S_OK)
        device.Version = (uint16_t)(((value & 0xFF) << 8) | ((value >> 8) & 0xFF));
    std::wstring guid;
    if (ReadText(entry, L"GUID", &guid) == S_OK)
        device.Guid = guid;
    ReadNumber(entry, L"Handle", &value);
    device.Handle = (int32_t)value;
    return device;
}

// A number counts once a semicolon closes it: "3;12;7" gives 3 and 12. An item that does not start
// with a digit still takes its place as 0, so "3;;" gives 3 and 0.
std::vector<int32_t> ParsePortList(const std::wstring& text)
{
    std::vector<int32_t> ports;
    size_t item = 0;
    for (size_t semicolon = text.find(L';'); semicolon != std::wstring::npos;
         semicolon = text.find(L';', item)) {
        uint32_t number = 0;
        for (size_t i = item; i < semicolon && text[i] >= L'0' && text[i] <= L'9'; ++i)
            number = number * 10u + (uint32_t)(text[i] - L'0');
        ports.push_back((int32_t)number);
        item = semicolon + 1;
    }
    return ports;
}

// The list is emptied first, so a false return leaves no old ports behind. A caller that passes
// configuration gets the object itself, and still holds it when only the COMPORTS read fails.
bool ReadPortList(IDeviceManagerEx* manager, std::vector<int32_t>& ports, ComPtr<IManagerConfiguration>* configuration)
{
    ports.clear();
    ComPtr<IManagerConfiguration> own;
    ComPtr<IManagerConfiguration>& config = configuration ? *configuration : own;
    if (FAILED(manager->GetConfiguration(config.Receive())) || !config)
        return false;
    std::wstring text;
    if (FAILED(ReadText(config.Get(), L"COMPORTS", &text)))
        return false;
    ports = ParsePortList(text);
    return true;
}

HRESULT CreateManager(ComPtr<IDeviceManagerEx>& manager)
{
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(VMO_DEVICEMANAGER_PROGID, &clsid);
    if (FAILED(hr))
        return hr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                          IID_IDeviceManagerEx, manager.ReceiveVoid());
    // A success code without an object is turned into a failure, so callers can rely on hr alone.
    if (SUCCEEDED(hr) && !manager)
        hr = E_NOINTERFACE;
    return hr;
}

} // namespace devmon
