// A small device manager for the monitor's unit tests: every value, answer and failure is
// set by the test, every call the monitor makes is recorded. Registered in the test's
// apartment under the manager's class, so the monitor's creation by ProgID reaches it.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oaidl.h>

#include <map>
#include <string>
#include <vector>

#include "device/DeviceManager.h"

namespace fake {

struct Device
{
    std::map<std::wstring, long> numbers;   // a name left out cannot be read
    bool hasGuid = false;
    std::wstring guid;
    bool entryAvailable = true;             // IDeviceList::GetItem gives it
    bool answersBypass = true;              // answers IDeviceBypass
    int bypassCalls = 0;
    bool bypass = false;
};

struct PortCall
{
    long port;
    VARIANT_BOOL on;
    long speed;
};

struct State
{
    // What the manager answers.
    std::vector<Device> devices;            // index in this list + 1 is the handle
    HRESULT numDevicesResult = S_OK;
    std::map<std::wstring, long> configNumbers;
    bool hasComPorts = true;
    std::wstring comPorts;
    HRESULT createResult = S_OK;
    HRESULT getConfigurationResult = S_OK;
    HRESULT getDevicesResult = S_OK;
    HRESULT getDeviceResult = S_OK;
    HRESULT adviseResult = S_OK;
    std::map<long, HRESULT> enablePortResults;  // per port; S_OK when absent
    bool offersEx2 = true;
    bool offersComPortConfiguration = true;
    HRESULT configurePortResult = S_OK;

    // What the monitor did.
    int created = 0;
    int advises = 0;
    int unadvises = 0;
    int getDevicesCalls = 0;
    std::vector<long> getDevicesExFlags;
    std::vector<PortCall> portCalls;
    std::vector<std::pair<long, VARIANT>> options;  // VARIANTs of simple types only
    std::vector<std::vector<long>> configurePortCalls;

    // The advised sink, held by the fake until unadvised.
    IDispatch* sink = nullptr;
    DWORD cookie = 0;
};

// Live fake objects, for checking that the monitor released everything it obtained.
extern LONG g_live;

// Registers the class object and the ProgID; Revoke takes the class object back.
class Registration
{
public:
    explicit Registration(State* state);
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();
    HRESULT Result() const { return m_result; }

private:
    DWORD m_cookie;
    IClassFactory* m_factory;
    HRESULT m_result;
};

// Fires an event to the advised sink as the manager would: dispatch id, one VT_I4.
HRESULT Fire(State& state, DISPID id, long argument);

} // namespace fake
