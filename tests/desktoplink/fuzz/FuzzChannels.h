// One connected initiator and responder for every fuzz input: making them costs curve
// operations, so they are made once.
#pragma once

#include "desktoplink/SecureChannelImpl.h"

#include <string.h>

#include <string>

struct FuzzChannels
{
    SecureChannelImpl initiator;
    SecureChannelImpl responder;
    static FuzzChannels& Get()
    {
        static FuzzChannels channels;
        return channels;
    }

private:
    static const unsigned char* Secret()
    {
        static unsigned char secret[32];
        for (int i = 0; i < 32; ++i)
            secret[i] = static_cast<unsigned char>(i);
        return secret;
    }
    FuzzChannels() : initiator(true, Secret(), 32), responder(false, Secret(), 32)
    {
        unsigned int length = 0;
        const unsigned char* key = responder.GetPublicKey(&length);
        initiator.SetPeerPublicKey(key, length);
        key = initiator.GetPublicKey(&length);
        responder.SetPeerPublicKey(key, length);
    }
};

// True for the texts Unprotect may throw.
inline bool IsUnprotectFailure(const char* text)
{
    using namespace SecureChannelText;
    for (const char* listed : {kBadDataLength, kAuthenticationFailed1, kAuthenticationFailed2, kReplayDetected})
        if (strcmp(text, listed) == 0)
            return true;
    return false;
}
