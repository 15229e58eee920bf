// The key exchange's two messages, "sc_request_1" (the initiator's public key) and
// "sc_resp_1" (the responder's public key and a protected payload), built and read on both
// sides. Binary values travel as Base64 text with a length entry. Every function returns
// false on any failure and never throws. No windows.h.
#pragma once

#include "common/TextConversion.h"
#include "desktoplink/SecretBytes.h"

class SecureChannel;
class stringtagpacket;

// Fills packet as "sc_request_1" with the channel's public key.
bool BuildSecureRequest(SecureChannel* channel, stringtagpacket& packet);
// Checks an "sc_request_1" packet and gives its key to the channel.
bool HandleSecureRequest(SecureChannel* channel, const stringtagpacket& packet);
// Fills packet as "sc_resp_1" with the channel's public key and payload protected.
bool BuildSecureResponse(SecureChannel* channel, const Utf16Unit* payload, stringtagpacket& packet);
// Checks an "sc_resp_1" packet, gives its key to the channel and unprotects the payload
// into out, up to its first NUL; out changes only on success.
bool HandleSecureResponse(SecureChannel* channel, const stringtagpacket& packet, SecretText& out);

// Message texts and keys.
extern const char kSecureRequestType[];  // "sc_request_1"
extern const char kSecureResponseType[]; // "sc_resp_1"
