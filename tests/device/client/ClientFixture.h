// Fixtures of the client's tests: the simulated device manager reached in-process, a
// card folder of its own per test, a notify object that answers password requests from
// a list, and waits shortened so that failures come quickly.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/DeviceFileAccessImpl.h"
#include "device/DevicePath.h"
#include "standins/devicemanager/SimControl.h"
#include "standins/devicemanager/SimHost.h"
#include "support/TestFiles.h"

namespace clienttest {

inline vmo::VMOString P(const std::wstring& path)
{
    return vmo::VMOString(path.c_str());
}
inline std::wstring W(const vmo::VMOString& s)
{
    return wide_of(s);
}

std::wstring TempFolder(const wchar_t* tag);
using testsupport::PathExists;
using testsupport::ReadFileBytes;
using testsupport::RemoveTree;
using testsupport::WriteFileBytes;
std::string Pattern(size_t size, unsigned seed);

// Creates the manager through the simulated server's class factory, without the registry.
class SimFactory : public device_manager_factory
{
public:
    HRESULT create_manager(IDeviceManager** manager) override;
    std::atomic<int> calls{0};
};

class Notify : public device_file_access_notify
{
public:
    void on_close() override { ++closes; }
    bool get_password(vmo::VMOString pin, int32_t allowed, int32_t left, vmo::VMOString* password) override;

    std::mutex lock;
    std::vector<std::wstring> answers;   // given in order; an empty one answers false
    std::vector<std::wstring> pins;
    std::vector<std::pair<int32_t, int32_t>> counts;
    std::atomic<int> closes{0};
};

class Listener : public device_change_listener
{
public:
    void on_change() override { ++changes; }
    std::atomic<int> changes{0};
};

// A message-only window of the test's thread that runs what it is posted: the work runs
// only when a wait of that thread dispatches the thread's messages.
class Runner
{
public:
    Runner();
    ~Runner();
    void Post(const std::function<void()>& work);
    bool ran() const { return !m_work; }
    HWND window() const { return m_window; }

private:
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND m_window = nullptr;
    std::function<void()> m_work;
};

// Short waits: a test that hits one is done in moments.
device_file_access_timeouts ShortTimeouts();

class ClientTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A client bound to notify and the in-process factory.
    device_file_access* NewClient(const device_file_access_timeouts& timeouts = ShortTimeouts());
    void Update(void (*change)(SimDeviceSettings&));
    SimDeviceSettings Settings();
    SimDeviceCounters Counters();
    // Connects the fixture's client, failing the test when it cannot.
    void Connect();
    // Arms a raw answer for the next request.
    void Raw(const std::string& bytes, ULONG packetSize = 0);

    ISimulatedDeviceManager* sim = nullptr;
    SimFactory factory;
    Notify notify;
    device_file_access* client = nullptr;
    std::wstring root, card, local;
    long device = 0;
};

} // namespace clienttest
