// The simulated device's DFTP/1.0 file service over one channel: it reads the PC's
// packets, answers requests against the card folder and writes responses through its
// host (the channel's device side), which cuts them into packets.
#pragma once

#include <windows.h>
#include <functional>
#include <memory>
#include <string>

#include "standins/devicemanager/CardSpace.h"
#include "standins/devicemanager/SimControl.h"

namespace sim {

class DftpHost
{
public:
    virtual ~DftpHost() {}
    virtual void Settings(SimDeviceSettings* settings) = 0;
    // A status fault armed for the verb.
    virtual bool TakeFault(const std::string& verb, ULONG* status, ULONG* details) = 0;
    // The raw answer armed for the next request.
    virtual bool TakeRaw(std::string* bytes, ULONG* packetSize) = 0;
    // Bytes of the current message; EndMessage sends its last, partial packet.
    virtual void Write(const char* data, size_t length) = 0;
    virtual void EndMessage() = 0;
    virtual void WriteRaw(const std::string& bytes, ULONG packetSize) = 0;
    // An item of the card changed (device path, wide).
    virtual void Changed(const std::wstring& devicePath) = 0;
    virtual void Acknowledged(bool exact) = 0;
    virtual void CountRequest() = 0;
    // Applies the drop and stall knobs and the transfer gate for an arriving verb (it may
    // wait at the gate); true: leave it unanswered.
    virtual bool InterceptVerb(const std::string& verb) = 0;
    // The device closes the channel (a response it cannot complete).
    virtual void Drop() = 0;
    virtual bool Stopped() = 0;
};

class DftpService
{
public:
    explicit DftpService(DftpHost* host);
    ~DftpService();  // an unfinished upload leaves nothing behind
    DftpService(const DftpService&) = delete;
    DftpService& operator=(const DftpService&) = delete;

    void OnPacket(const BYTE* data, size_t length);
    // Drops an unfinished upload and its temporary file.
    void Abort();
    // An upload's body is coming in: every byte the PC sends belongs to it.
    bool Receiving() const { return m_upload.active; }

private:
    struct Upload
    {
        bool active;
        ULONGLONG remaining;
        HANDLE file;             // temporary file, or INVALID_HANDLE_VALUE when refused
        std::wstring tempPath;
        std::wstring finalPath;
        std::wstring devicePath;
        ULONG status;            // refusal decided at the head, 0 when accepted
        ULONG details;
        bool raw;                // the raw answer is sent when the body is in
        std::shared_ptr<CardSpace> space;  // the card's figure, which the body's bytes move
        ULONGLONG written;       // bytes of the temporary file
    };

    void HandleHead(const std::string& head);
    void Execute(const std::string& verb, const std::string& path,
                 const std::string& lowerHeaders);
    void BeginUpload(const std::string& path, const std::string& headers, const SimDeviceSettings& s);
    void FinishUpload();
    void AbandonUpload();

    void Reply(ULONG status, ULONG details);
    void ReplyBody(const char* contentType, const std::string& body);

    void List(const std::string& path, const SimDeviceSettings& s);
    void Stat(const std::string& path, const SimDeviceSettings& s);
    void Get(const std::string& path, const SimDeviceSettings& s);
    void MoveOrCopy(bool move, const std::string& path, const std::string& source, const SimDeviceSettings& s);
    void MakeDirectory(const std::string& path, const SimDeviceSettings& s);
    void Delete(const std::string& path, const SimDeviceSettings& s);

    DftpHost* m_host;
    Upload m_upload;
    std::string m_rawBytes;      // raw answer held back until an upload's body is in
    ULONG m_rawPacketSize;
};

// Pieces of the listing writer, shared with the tests' expectations only through the
// wire format itself.
std::string XmlEscape(const std::string& text);

// Every entry of a folder of the card that a listing of it shows, in the order they are found.
void ForEachListed(const std::wstring& local, const std::function<void(const WIN32_FIND_DATAW&)>& each);

} // namespace sim
