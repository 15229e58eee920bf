// In-process control of the simulated device manager, for tests and the demo.
//
// The simulated server keeps one process-wide world (attached devices, their cards and
// knobs, the manager's port configuration); every manager object sees the same world.
// Fetch the control with the DLL's export "VmoSimulatedDeviceManager" (see SimHost.h).
#pragma once

#include <windows.h>
#include <oaidl.h>

// A device's settings and knobs. Plain data so it can cross the DLL boundary.
struct SimDeviceSettings
{
    ULONG pin;                      // property "QBPIN" and entry number "Pin"
    wchar_t guid[64];               // entry text "GUID"
    long connectorType;             // 2 is USB
    long port;
    long networkType;
    USHORT version;                 // entry number "VERSION" (low 16 bits)

    wchar_t cardName[64];           // top-level name of the card, "SDCard" by default
    wchar_t cardFolder[MAX_PATH];   // folder behind the card; empty: no card inserted
    ULONGLONG totalSize;            // card bytes
    LONGLONG freeSize;              // free bytes; -1: total minus the bytes of the folder's files
    ULONGLONG maxFileSize;          // largest file accepted; 0: no limit
    bool readOnly;                  // write-protected card: every change is refused

    USHORT sendSize;                // largest packet the PC may write
    USHORT receiveSize;             // largest packet the PC reads; responses are cut to it
    ULONG responseDelayMs;          // pause before each response
    ULONG linkRate;                 // bytes per second in each direction; 0: unlimited
    ULONG dropAfterPackets;         // device closes the channel after sending this many; 0: never
    char dropAtVerb[16];            // device closes the channel when this verb arrives
    ULONG stallAfterPackets;        // device goes silent after sending this many; 0: never
    char stallAtVerb[16];           // device goes silent when this verb arrives
    bool sendNotices;               // UPDATE notices after changes
};

// Fills the defaults: connector 2, card "SDCard" without folder, 1 GiB card, free space
// computed, no file-size limit, packets of 0x4000 both ways, no faults, notices on.
inline void SimDefaultSettings(SimDeviceSettings* s)
{
    ZeroMemory(s, sizeof(*s));
    s->connectorType = 2;
    lstrcpyW(s->cardName, L"SDCard");
    s->totalSize = 1ull << 30;
    s->freeSize = -1;
    s->sendSize = 0x4000;
    s->receiveSize = 0x4000;
    s->sendNotices = true;
}

struct SimDeviceCounters
{
    ULONG channelsOpened;
    ULONG channelsOpen;
    ULONG requests;                 // requests answered or refused
    ULONG noticesSent;
    ULONG acksReceived;             // exact 16-byte acknowledgements of a sent notice
    ULONG badAcks;                  // acknowledgement-like packets that were not exact or not expected
    ULONG challenges;
};

class ISimulatedDeviceManager
{
public:
    // Removes every device without events, clears faults and restores the default ports
    // (COM1 and COM3 at 115200, switched off) and options.
    virtual void Reset() = 0;
    // Adds the devices and ports of a configuration file (format: README.md).
    virtual bool LoadConfiguration(const wchar_t* path) = 0;

    // Attaches a device (arrival events follow); its handle, or 0.
    virtual long AttachDevice(const SimDeviceSettings& settings) = 0;
    // Removes it: its channels are closed by the device, removal events follow.
    virtual bool RemoveDevice(long handle) = 0;
    virtual bool GetDeviceSettings(long handle, SimDeviceSettings* settings) = 0;
    // Knobs take effect at the next packet, packet sizes at the next channel; a new card
    // folder or name is a card exchange.
    virtual bool SetDeviceSettings(long handle, const SimDeviceSettings& settings) = 0;
    // The card's folder was changed by hand while inserted: the device keeps its used
    // space as a running figure of its own changes and measures it again after this.
    virtual bool CardChanged(long handle) = 0;

    // A password (kept only as its SHA-1 digest) and the tries allowed; null removes it.
    virtual bool SetPassword(long handle, const wchar_t* password, long tries) = 0;
    virtual bool GetPasswordState(long handle, long* triesAllowed, long* triesLeft, bool* locked) = 0;

    // Answers every request of the verb with this status and "Error-details" (0: none)
    // instead of doing it; status 0 clears the fault.
    virtual bool SetStatusFault(long handle, const char* verb, ULONG status, ULONG details) = 0;
    // Answers the next request with these bytes, cut into packets of packetSize (0: the
    // channel's receive size).
    virtual bool SetRawResponse(long handle, const void* bytes, ULONG length, ULONG packetSize) = 0;
    // Sends a notice now on every open channel of the device: "UPDATE ", the escaped path,
    // " DFTP/1.0", CR LF, the header lines given (each ending in CR LF, may be null), CR LF.
    virtual bool SendNotice(long handle, const char* escapedPath, const char* headerLines) = 0;
    virtual bool GetCounters(long handle, SimDeviceCounters* counters) = 0;
    virtual bool GetBypass(long handle) = 0;

    // Makes the named COM operation (for example "IDevice::OpenChannel") answer hr for the
    // next count calls (-1: always; 0 clears). "CreateInstance" fails the class factory.
    virtual void SetComFailure(const char* operation, HRESULT hr, long count) = 0;

    // The manager's COM ports ("COMPORTS" and the "LINKS::COMPORT%d::..." numbers);
    // present false removes the port.
    virtual void SetComPort(long port, bool present, long speed, bool enabled, bool usbToSerial) = 0;
    virtual bool GetComPort(long port, long* speed, bool* enabled, bool* usbToSerial) = 0;
    // The configuration number "SUPPORTUSB" (1 by default).
    virtual void SetSupportsUsb(bool on) = 0;

    // Value given to IDeviceManagerEx::SetOption for the id (VT_EMPTY when never set).
    virtual VARIANT GetOption(long id) = 0;
    // Fires dispatch id 3 with the code to every dispatch sink on its advising thread;
    // the sinks' answers are counted when their threads have run them.
    virtual void FireQuery(long code) = 0;
    virtual void GetQueryAnswers(long* succeeded, long* failed) = 0;

protected:
    ~ISimulatedDeviceManager() {}  // the server owns the one control object
};

typedef ISimulatedDeviceManager*(WINAPI* VmoSimulatedDeviceManagerProc)();
