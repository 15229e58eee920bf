// The monitors' own global interface table. Its COM reference counts are no guide (the
// table is a process singleton), so its users are counted here: the last one to go lets
// the pointer go, and a monitor made after COM was ended and started again gets a fresh one.
#include "device/DeviceMonitorImpl.h"

namespace devmon {

namespace {

SRWLOCK g_tableLock = SRWLOCK_INIT;
IGlobalInterfaceTable* g_table = nullptr;
unsigned long g_tableUsers = 0;

} // namespace

HRESULT AcquireTable(IGlobalInterfaceTable** table)
{
    *table = nullptr;
    AcquireSRWLockExclusive(&g_tableLock);
    HRESULT hr = S_OK;
    if (!g_table) {
        hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&g_table));
        if (FAILED(hr))
            g_table = nullptr;
        else if (!g_table)
            hr = E_NOINTERFACE;
        else
            g_tableUsers = 0;
    }
    if (g_table) {
        // The first user takes over the creation reference.
        if (g_tableUsers > 0)
            g_table->AddRef();
        ++g_tableUsers;
        *table = g_table;
    }
    ReleaseSRWLockExclusive(&g_tableLock);
    return hr;
}

void DropTable(IGlobalInterfaceTable* table)
{
    if (!table)
        return;
    AcquireSRWLockExclusive(&g_tableLock);
    if (table == g_table && g_tableUsers > 0 && --g_tableUsers == 0)
        g_table = nullptr;
    ReleaseSRWLockExclusive(&g_tableLock);
    table->Release();
}

} // namespace devmon
