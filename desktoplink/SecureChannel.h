// Protection of what the file manager and the desktop application tell each other: a key
// pair on a curve whose generator comes from a pre-shared value, session keys from the
// shared point, then AES-256-CBC with HMAC-SHA-512 and a sequence number against replay.
// Failures inside a channel are thrown as plain texts (const char*); the message functions
// catch them. No windows.h.
#pragma once

#include "desktoplink/SecretBytes.h"

class SecureChannel
{
public:
    virtual ~SecureChannel() {}
    // The own public key (02 and x), valid while the channel lives.
    virtual const unsigned char* GetPublicKey(unsigned int* length) = 0;
    // Computes the shared value and the four session keys; throws on failure.
    virtual void SetPeerPublicKey(const unsigned char* key, unsigned int length) = 0;
    // IV, then the encrypted sequence number, data, tag and padding; throws on failure.
    virtual SecretBytes Protect(const unsigned char* data, unsigned int length) = 0;
    // The data of a protected message from the peer; throws on failure, and then the last
    // received sequence number is unchanged.
    virtual SecretBytes Unprotect(const unsigned char* bytes, unsigned int length) = 0;
};

// A new channel in the initiator role, or null when none can be made. The caller owns it.
SecureChannel* CreateInitiatorChannel(const unsigned char* secret, unsigned int secretLength);
// The same in the responder role (the desktop application's end).
SecureChannel* CreateResponderChannel(const unsigned char* secret, unsigned int secretLength);
