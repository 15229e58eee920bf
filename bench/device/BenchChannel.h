// The raw channel the device benchmarks open on the simulated device: an event sink that
// signals one event per packet, a reader that signals only when it sleeps (the channel's
// limit), and the opening of the first device's file channel.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "device/DeviceManager.h"

class BenchChannelEvents : public IChannelEventsEx
{
public:
    BenchChannelEvents() : m_data(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~BenchChannelEvents() { CloseHandle(m_data); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_IChannelEvents || iid == IID_IChannelEventsEx) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Reserved4() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnChallenge(LONG, BYTE*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE OnDataAvailable() override
    {
        SetEvent(m_data);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnClose() override
    {
        SetEvent(m_data);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnChallengeEx(LONG, LONG, BYTE*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE Reserved9(LONG) override { return E_NOTIMPL; }
    HANDLE data() const { return m_data; }

private:
    BenchChannelEvents(const BenchChannelEvents&) = delete;
    BenchChannelEvents& operator=(const BenchChannelEvents&) = delete;
    HANDLE m_data;
};

// The file channel of the first device with one reference, or null.
inline IChannel* OpenBenchChannel(BenchChannelEvents* events)
{
    IDeviceManager* manager = nullptr;
    IDevices* devices = nullptr;
    IDevice* device = nullptr;
    IChannel* channel = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_VMODeviceManager, nullptr, CLSCTX_ALL, IID_IDeviceManager,
                                   reinterpret_cast<void**>(&manager))) &&
        SUCCEEDED(manager->get_Devices(&devices)) && SUCCEEDED(devices->get_Item(0, &device))) {
        BSTR name = SysAllocString(VMO_DFTP_CHANNEL_NAME);
        device->OpenChannel(name, events, &channel);
        SysFreeString(name);
    }
    if (device)
        device->Release();
    if (devices)
        devices->Release();
    if (manager)
        manager->Release();
    return channel;
}

// The channel's own limit: a reader that takes packets while there are any and sleeps
// on an event only when the queue is empty, signalled only when it sleeps (no wine-server
// round trip per packet).
class FastChannelEvents : public BenchChannelEvents
{
public:
    FastChannelEvents() : m_wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)), m_waiting(0) {}
    ~FastChannelEvents() { CloseHandle(m_wake); }
    HRESULT STDMETHODCALLTYPE OnDataAvailable() override
    {
        if (InterlockedExchange(&m_waiting, 0))
            SetEvent(m_wake);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnClose() override
    {
        InterlockedExchange(&m_waiting, 0);
        SetEvent(m_wake);
        return S_OK;
    }
    // One packet into buffer; false when none came within ms or the channel failed.
    bool Read(IChannel* channel, BYTE* buffer, ULONG size, ULONG* got, DWORD ms)
    {
        for (;;) {
            HRESULT hr = channel->ReadPacket(buffer, size, got);
            if (hr == S_OK && *got > 0)
                return true;
            if (FAILED(hr))
                return false;
            InterlockedExchange(&m_waiting, 1);
            hr = channel->ReadPacket(buffer, size, got);  // it may have come meanwhile
            if (hr == S_OK && *got > 0) {
                InterlockedExchange(&m_waiting, 0);
                return true;
            }
            if (FAILED(hr) || WaitForSingleObject(m_wake, ms) != WAIT_OBJECT_0)
                return false;
        }
    }

private:
    HANDLE m_wake;
    volatile LONG m_waiting;
};
