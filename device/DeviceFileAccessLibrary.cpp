// The library's process-wide global interface table, its factory functions and the
// default way to the device manager.
#include <windows.h>
#include <objbase.h>
#include <ole2.h>

#include <new>

#include "device/DeviceFileAccessImpl.h"

namespace {

// Null at start-up; released at process exit when still set.
struct global_table
{
    IGlobalInterfaceTable* table = nullptr;
    ~global_table()
    {
        if (table) {
            table->Release();
            table = nullptr;
        }
    }
};
global_table g_table;

class com_manager_factory : public device_manager_factory
{
public:
    // *manager is cleared first, so a failed call leaves null there; a successful one leaves a
    // reference the caller must release.
    HRESULT create_manager(IDeviceManager** manager) override
    {
        if (!manager)
            return E_POINTER;
        *manager = nullptr;
        IUnknown* unknown = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_VMODeviceManager, nullptr, CLSCTX_ALL, IID_IUnknown,
                                      reinterpret_cast<void**>(&unknown));
        if (FAILED(hr))
            return hr;
        // The object is created as IUnknown because OleRun() has to bring it to the running state
        // before its working interface is asked for.
        hr = OleRun(unknown);
        if (SUCCEEDED(hr))
            hr = unknown->QueryInterface(IID_IDeviceManager, reinterpret_cast<void**>(manager));
        unknown->Release();
        return hr;
    }
};

com_manager_factory g_com_factory;

} // namespace

// Lends the pointer without AddRef(), so the caller must not release it. Null unless
// initialize_device_file_access() has succeeded.
IGlobalInterfaceTable* device_access_git()
{
    return g_table.table;
}

// Repeated calls keep the table already set and are not counted: one
// uninitialize_device_file_access() undoes them all.
bool initialize_device_file_access()
{
    if (!g_table.table) {
        IGlobalInterfaceTable* table = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table))))
            g_table.table = table;
    }
    return g_table.table != nullptr;
}

void uninitialize_device_file_access()
{
    IGlobalInterfaceTable* table = g_table.table;
    g_table.table = nullptr;
    if (table)
        table->Release();
}

device_manager_factory* default_device_manager_factory()
{
    return &g_com_factory;
}

device_file_access* create_device_file_access(device_file_access_notify* notify, device_manager_factory* factory,
                                              const device_file_access_timeouts& timeouts)
{
    if (!notify || !factory)
        return nullptr;
    return new (std::nothrow) device_file_access_impl(notify, factory, timeouts);
}

device_file_access* create_device_file_access(device_file_access_notify* notify)
{
    return create_device_file_access(notify, default_device_manager_factory(), device_file_access_timeouts());
}

uint32_t get_dropped_entry_count(device_file_access* client)
{
    // A null client or one of another implementation fails the cast and yields 0.
    device_file_access_impl* impl = dynamic_cast<device_file_access_impl*>(client);
    return impl ? impl->dropped_entry_count() : 0;
}

DWORD get_local_file_error(device_file_access* client)
{
    device_file_access_impl* impl = dynamic_cast<device_file_access_impl*>(client);
    return impl ? impl->local_file_error() : 0;
}

// Allows one second per whole 53248 bytes plus five, less the time already spent sending, but not
// less than the minimum. With size 5324800, 30 seconds elapsed and a minimum of 20000, expected is
// (100 + 5) * 1000 = 105000 and the result 75000. An acknowledged upload needs only the minimum.
DWORD upload_response_timeout(bool acknowledged, uint64_t size, uint64_t elapsed_seconds, DWORD minimum_ms)
{
    if (acknowledged || size <= 0xD000)
        return minimum_ms;
    const uint64_t expected = (size / 53248 + 5) * 1000;
    const uint64_t elapsed = elapsed_seconds * 1000;
    if (elapsed >= expected)
        return minimum_ms;
    const uint64_t left = expected - elapsed;
    if (left < minimum_ms)
        return minimum_ms;
    // The cap keeps the cast from cutting off high bits and stays one below INFINITE (0xFFFFFFFF),
    // so the wait always ends.
    return left >= 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<DWORD>(left);
}
