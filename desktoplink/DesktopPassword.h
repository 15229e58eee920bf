// The file manager's one exchange with the desktop application at start-up: connect over
// the desktop link, agree keys in one request and one response, and take the device
// password from the response. Each step is reported to a trace sink with a fixed text.
#pragma once

#include "desktoplink/SecretBytes.h"

// Receives the exchange's trace texts, one call per text, without a line end.
class DesktopLinkTrace
{
public:
    virtual ~DesktopLinkTrace() {}
    virtual void Trace(const wchar_t* text) = 0;
};

// The traces as debugger output (OutputDebugStringW), as the file manager writes them.
class DebuggerTrace : public DesktopLinkTrace
{
public:
    void Trace(const wchar_t* text) override;
};

enum { kDesktopLinkSecretLength = 32 };

// Where the pre-shared value comes from; read only when the channel is made, into a
// buffer that is wiped right after.
class DesktopLinkSecretSource
{
public:
    virtual ~DesktopLinkSecretSource() {}
    // False when there is no readable value.
    virtual bool Read(unsigned char (&secret)[kDesktopLinkSecretLength]) = 0;
};

enum { kDesktopResponseTimeoutMs = 15000 };

// Runs the exchange with the desktop application named by connectString (the text of
// "/desktopCommV2"). True, with the password, when a response was received and accepted;
// false, with password left empty, on every failure (each traced).
bool FetchDesktopPassword(const char* connectString, DesktopLinkSecretSource& secret, DesktopLinkTrace& trace,
                          SecretText& password, unsigned long timeoutMs = kDesktopResponseTimeoutMs);
