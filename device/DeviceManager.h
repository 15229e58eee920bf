// Interfaces of the device maker's device manager, as this system calls them.
//
// The server is outside this system: these declarations must match its vtables slot by
// slot. Slots nothing here calls are kept as Reserved placeholders so that every called
// operation stays at its position; they take no arguments and must never be called.
// Slot numbers in the comments count from 1, IUnknown's three first.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oaidl.h>

// The manager class and its ProgID.
extern const CLSID CLSID_VMODeviceManager;
#define VMO_DEVICEMANAGER_PROGID L"VMODeviceManager.DeviceManager"

// Name of the packet channel of the device's file service.
#define VMO_DFTP_CHANNEL_NAME L"VMO_DFTP"

// IDevice::OpenChannel's answer when the device refuses the channel.
#define VMO_E_CHANNEL_REFUSED ((HRESULT)0x80040001L)

// IDeviceManagerEx::SetOption id of the flag the wizard clears while its port page lives.
#define VMO_MANAGER_OPTION_PORT_PAGE 0x1001

// Dispatch ids of _IVMODeviceManagerEvents.
#define VMO_DISPID_DEVICE_ARRIVED 1
#define VMO_DISPID_DEVICE_REMOVED 2
#define VMO_DISPID_QUERY 3

extern const IID IID_IDeviceManager;
extern const IID IID_IDevices;
extern const IID IID_IDevice;
extern const IID IID_IDeviceProperties;
extern const IID IID_IDeviceProperty;
extern const IID IID_IChannel;
extern const IID IID_IChannelQueue;
extern const IID IID_IChannelEvents;
extern const IID IID_IChannelEventsEx;
extern const IID IID_IDeviceManagerEvents;
extern const IID IID_IDeviceManagerEx;
extern const IID IID_IDeviceManagerEx2;
extern const IID IID_IComPortConfiguration;
extern const IID IID_IDeviceList;
extern const IID IID_IDeviceEntry;
extern const IID IID_IManagerConfiguration;
extern const IID IID_IManagedDevice;
extern const IID IID_IDeviceBypass;
extern const IID DIID__IVMODeviceManagerEvents;
extern const GUID LIBID_VMODEVICEMANAGERLib;

struct IDevice;
struct IDevices;
struct IDeviceProperty;
struct IChannel;
struct IChannelEvents;
struct IDeviceManagerEvents;
struct IDeviceEntry;
struct IDeviceList;
struct IManagedDevice;
struct IManagerConfiguration;

struct IDeviceManager : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE get_Devices(IDevices** devices) = 0;            // 4
    virtual HRESULT STDMETHODCALLTYPE Advise(IDeviceManagerEvents* sink, DWORD* cookie) = 0; // 5
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;                      // 6
};

struct IDevices : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE get_Count(long* count) = 0;                      // 4
    virtual HRESULT STDMETHODCALLTYPE get_Item(long index, IDevice** device) = 0;      // 5
};

struct IDeviceProperties;

struct IDevice : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE get_Properties(IDeviceProperties** properties) = 0; // 4
    // 0x80040001 (VMO_E_CHANNEL_REFUSED) when the device refuses the channel.
    virtual HRESULT STDMETHODCALLTYPE OpenChannel(BSTR name, IChannelEvents* events,
                                                  IChannel** channel) = 0;             // 5
};

struct IDeviceProperties : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;                                 // 4
    virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT key, IDeviceProperty** property) = 0; // 5
};

struct IDeviceProperty : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;                                 // 4
    virtual HRESULT STDMETHODCALLTYPE get_Value(VARIANT* value) = 0;                   // 5
};

// One packet per ReadPacket/WritePacket call, delivered in order.
struct IChannel : public IUnknown
{
    // sendSize: the largest packet the PC may write; receiveSize: the largest it reads.
    virtual HRESULT STDMETHODCALLTYPE GetPacketSizes(USHORT* sendSize, USHORT* receiveSize) = 0; // 4
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;                                 // 5
    virtual HRESULT STDMETHODCALLTYPE Poll(ULONG* state) = 0;                          // 6
    virtual HRESULT STDMETHODCALLTYPE ReadPacket(BYTE* buffer, ULONG size, ULONG* count) = 0; // 7
    virtual HRESULT STDMETHODCALLTYPE WritePacket(const BYTE* data, ULONG length) = 0; // 8
};

struct IChannelQueue : public IChannel
{
    // Packets written by the PC that the device has not taken yet, and their bytes.
    virtual HRESULT STDMETHODCALLTYPE GetPending(ULONG* packets, ULONG* bytes) = 0;    // 9
};

// Implemented by the channel's user; called by the device manager on threads of its own.
struct IChannelEvents : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;                                 // 4
    // digest receives the 20-byte SHA-1 digest of the password; E_FAIL gives no answer.
    virtual HRESULT STDMETHODCALLTYPE OnChallenge(LONG attemptsLeft, BYTE* digest) = 0; // 5
    virtual HRESULT STDMETHODCALLTYPE OnDataAvailable() = 0;                           // 6
    virtual HRESULT STDMETHODCALLTYPE OnClose() = 0;                                   // 7
};

struct IChannelEventsEx : public IChannelEvents
{
    virtual HRESULT STDMETHODCALLTYPE OnChallengeEx(LONG attemptsAllowed, LONG attemptsLeft,
                                                    BYTE* digest) = 0;                 // 8
    virtual HRESULT STDMETHODCALLTYPE Reserved9(LONG value) = 0;                       // 9
};

struct IDeviceManagerEvents : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE DeviceConnect(IDevice* device) = 0;              // 4
    virtual HRESULT STDMETHODCALLTYPE DeviceDisconnect(IDevice* device) = 0;           // 5
};

// The dispatch-style face; slots 4 to 7 are IDispatch's.
struct IDeviceManagerEx : public IDispatch
{
    virtual HRESULT STDMETHODCALLTYPE GetDevice(long handle, IManagedDevice** device) = 0; // 8
    virtual HRESULT STDMETHODCALLTYPE EnablePort(long port, VARIANT_BOOL on, long speed) = 0; // 9
    virtual HRESULT STDMETHODCALLTYPE GetDevices(IDeviceList** list) = 0;              // 10
    virtual HRESULT STDMETHODCALLTYPE GetConfiguration(IManagerConfiguration** configuration) = 0; // 11
    virtual HRESULT STDMETHODCALLTYPE SetOption(long id, VARIANT value) = 0;           // 12
};

struct IDeviceManagerEx2 : public IDeviceManagerEx
{
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;                                // 13
    virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;                                // 14
    virtual HRESULT STDMETHODCALLTYPE GetDevicesEx(long flags, IDeviceList** list) = 0; // 15
};

struct IComPortConfiguration : public IDispatch
{
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;                                 // 8
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;                                 // 9
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;                                // 10
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;                                // 11
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;                                // 12
    virtual HRESULT STDMETHODCALLTYPE ConfigurePort(long a, VARIANT_BOOL b, long c,
                                                    VARIANT_BOOL d) = 0;               // 13
};

struct IDeviceList : public IDispatch
{
    virtual HRESULT STDMETHODCALLTYPE GetNumber(BSTR name, long* value) = 0;           // 8
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;                                 // 9
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;                                // 10
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;                                // 11
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;                                // 12
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;                                // 13
    virtual HRESULT STDMETHODCALLTYPE GetItem(long index, IDeviceEntry** entry) = 0;   // 14
};

struct IDeviceEntry : public IDispatch
{
    virtual HRESULT STDMETHODCALLTYPE GetNumber(BSTR name, long* value) = 0;           // 8
    virtual HRESULT STDMETHODCALLTYPE GetText(BSTR name, BSTR* value) = 0;             // 9
};

struct IManagerConfiguration : public IDispatch
{
    virtual HRESULT STDMETHODCALLTYPE GetNumber(BSTR name, long* value) = 0;           // 8
    virtual HRESULT STDMETHODCALLTYPE GetText(BSTR name, BSTR* value) = 0;             // 9
};

struct IManagedDevice : public IDispatch
{
    virtual HRESULT STDMETHODCALLTYPE GetEntry(IDeviceEntry** entry) = 0;              // 8
};

struct IDeviceBypass : public IDispatch
{
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;                                 // 8
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;                                 // 9
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;                                // 10
    virtual HRESULT STDMETHODCALLTYPE SetBypass(VARIANT_BOOL on) = 0;                  // 11
};
