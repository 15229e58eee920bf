// Fixtures for the simulated device manager's tests: a temporary card folder with a
// canary folder beside it, one attached device, and a raw channel user that sends
// packets and collects the device's bytes.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "device/DeviceManager.h"
#include "standins/devicemanager/SimControl.h"
#include "standins/devicemanager/SimHost.h"
#include "support/TestFiles.h"

namespace simtest {

std::wstring TempFolder(const wchar_t* tag);
using testsupport::PathExists;
using testsupport::ReadFileBytes;
using testsupport::RemoveTree;
using testsupport::WriteFileBytes;
// Every file below a folder with its bytes, for before/after comparisons.
std::string Snapshot(const std::wstring& folder);
// Sets a file's last-write time to the given seconds since 1970.
void SetTime(const std::wstring& path, ULONGLONG seconds);
std::string Digest(const char* hex);  // 20 bytes from 40 hexadecimal digits

// The channel's user: counts announcements, remembers OnClose and answers challenges
// from a list of digests (an empty entry answers E_FAIL).
class RawLink : public IChannelEventsEx
{
public:
    RawLink();
    ~RawLink();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--m_refs; }  // lives on the stack
    HRESULT STDMETHODCALLTYPE Reserved4() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnChallenge(LONG left, BYTE* digest) override { return OnChallengeEx(0, left, digest); }
    HRESULT STDMETHODCALLTYPE OnDataAvailable() override;
    HRESULT STDMETHODCALLTYPE OnClose() override;
    HRESULT STDMETHODCALLTYPE OnChallengeEx(LONG allowed, LONG left, BYTE* digest) override;
    HRESULT STDMETHODCALLTYPE Reserved9(LONG) override { return E_NOTIMPL; }

    // Opens "VMO_DFTP" on the first device of a new manager.
    HRESULT Open(const wchar_t* name = VMO_DFTP_CHANNEL_NAME);
    void Close();
    IChannel* channel() { return m_channel; }

    HRESULT Send(const std::string& packet);
    // Reads announced packets until the buffer holds a whole message (head and the body
    // its Content-length announces) and returns it; empty after the time-out.
    std::string Message(DWORD timeoutMs = 5000);
    // Waits until at least count bytes arrived (or the time-out) and takes them all.
    std::string Bytes(size_t count, DWORD timeoutMs = 5000);
    // Sends a request and returns its response; notices that come first are kept.
    std::string Exchange(const std::string& request);

    bool WaitClosed(DWORD timeoutMs);
    std::vector<size_t> packetSizes;     // every packet read, in order
    std::vector<std::pair<LONG, LONG>> challenges;
    std::vector<std::string> answers;    // digests to give, in order
    std::atomic<LONG> announced{0};
    std::atomic<bool> closed{false};
    DWORD closeThread = 0;

private:
    bool Pump(DWORD timeoutMs);

    std::atomic<LONG> m_refs{1};
    IChannel* m_channel = nullptr;
    HANDLE m_data;
    HANDLE m_closed;
    std::string m_buffer;
    size_t m_answer = 0;
};

// Registers the server once per program.
class Registration : public ::testing::Environment
{
public:
    void SetUp() override;
};

// One device (PIN 0x1234) whose card is a fresh folder; a canary folder beside it.
class SimTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    void Update(const std::function<void(SimDeviceSettings&)>& change);
    SimDeviceSettings Settings();

    ISimulatedDeviceManager* sim = nullptr;
    std::wstring root, card, canary;
    long device = 0;
};

} // namespace simtest
