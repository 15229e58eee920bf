// The start-up exchange with the desktop application: connect, one request, one response.
#include "desktoplink/DesktopPassword.h"

#include <windows.h>

#include <memory>
#include <string>

#include "desktoplink/InterProcessCommunication.h"
#include "desktoplink/SecureChannel.h"
#include "desktoplink/SecureMessages.h"
#include "desktoplink/StringTagPacket.h"

void DebuggerTrace::Trace(const wchar_t* text)
{
    OutputDebugStringW(text);
}

namespace {

// Closes the transport at the end of the exchange, whichever way it ends.
struct TransportHolder
{
    InterProcessCommunication* transport;
    // A null transport is allowed, because the holder is filled before the creation result is
    // tested. The holder owns the pointer, so nothing else may delete it.
    ~TransportHolder()
    {
        if (transport)
        {
            transport->Close();
            delete transport;
        }
    }
};

// The pre-shared value only while the channel is made.
SecureChannel* OpenChannel(DesktopLinkSecretSource& source)
{
    // Stays local to this function and is wiped on both paths, even when the read failed and no
    // channel was made. The caller owns the returned channel; null covers a failed read.
    unsigned char secret[kDesktopLinkSecretLength];
    SecureChannel* channel = nullptr;
    if (source.Read(secret))
        channel = CreateInitiatorChannel(secret, kDesktopLinkSecretLength);
    SecureZeroMemory(secret, sizeof secret);
    return channel;
}

} // namespace

// Every early return gives false with the password empty. The time-out is handed to the receive
// step only; connecting and sending are given none.
bool FetchDesktopPassword(const char* connectString, DesktopLinkSecretSource& secret, DesktopLinkTrace& trace,
                          SecretText& password, unsigned long timeoutMs)
{
    // Cleared before the first test, so a password from an earlier call cannot survive a failure.
    password.Clear();
    if (!connectString || !*connectString)
    {
        trace.Trace(L"No Desktop IPC string present");
        return false;
    }
    TransportHolder link = {CreateIPCSharedMemory(0)};
    if (!link.transport || !link.transport->Connect(connectString))
    {
        trace.Trace(L"Desktop IPC connection init failed");
        return false;
    }
    trace.Trace(L"Desktop IPC connection established");

    // The same channel builds the request and opens the response, so it has to live across both.
    // Declared after link, it is destroyed before the transport is closed.
    std::unique_ptr<SecureChannel> channel(OpenChannel(secret));
    if (!channel)
    {
        trace.Trace(L"Failed to open secure channel");
        return false;
    }

    trace.Trace(L"Creating sc_request_1 packet for Desktop");
    stringtagpacket request;
    if (!BuildSecureRequest(channel.get(), request))
        return false;
    if (!link.transport->Send(request))
    {
        trace.Trace(L"Request failed - failed to write packet");
        return false;
    }

    trace.Trace(L"Waiting for desktop response");
    stringtagpacket response;
    if (!link.transport->Receive(response, static_cast<uint32_t>(timeoutMs)))
    {
        trace.Trace(L"Request failed - read timeout");
        return false;
    }

    trace.Trace(L"Desktop packet received");
    // The response is unpacked into a local, so a packet that fails halfway leaves nothing in the
    // caller's password.
    SecretText received;
    if (!HandleSecureResponse(channel.get(), response, received))
    {
        trace.Trace(L"Failed to process server response packet");
        return false;
    }
    password = std::move(received);
    return true;
}
