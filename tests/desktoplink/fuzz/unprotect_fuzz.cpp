// Unprotect over outside bytes. The first byte picks the form:
//  even: the rest as a protected message, raw;
//  odd:  the bytes after the second as a plaintext layout (sequence number, data, tag, padding, any of them
//        wrong) that is encrypted under the right key first, so that the padding, length,
//        tag and replay checks all see attacker-chosen plaintext. When the second byte is
//        odd, the tag is made right, to reach the sequence-number check.
// Only the listed texts may be thrown, and after a throw the last sequence number stands.
#include <stdint.h>
#include <stdlib.h>

#include "FuzzChannels.h"
#include "desktoplink/QjFunctions.h"

namespace {

SecretBytes Encrypt(const unsigned char* key, const uint8_t* plain, size_t length)
{
    SecretBytes out;
    static const unsigned char iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    out.Append(iv, 16);
    // Whole blocks only: the layout is the caller's, padding included.
    const size_t whole = length - length % 16;
    Qj::ReadBlock block = {plain, whole, 0};
    Qj::AES_CBC_Encode(key, 32, 16, iv, Qj::PlainReader, &block, Qj::BlockWriter, &out);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    FuzzChannels& channels = FuzzChannels::Get();
    SecureChannelImpl& receiver = channels.initiator;
    SecretBytes message;
    if ((data[0] & 1) == 0)
    {
        message.Append(data + 1, size - 1);
    }
    else
    {
        if (size < 2)
            return 0;
        SecretBytes plain;
        plain.Append(data + 2, size - 2);
        if ((data[1] & 1) && plain.Size() >= 16)
        {
            // Put a right tag before the last byte's worth of padding, when it fits.
            const size_t padding = plain.Data()[plain.Size() - 1];
            if (padding >= 1 && padding <= 16 && plain.Size() >= padding + 72)
            {
                const size_t kept = plain.Size() - padding;
                unsigned char tag[64] = {};
                Qj::ReadBlock tagged = {plain.Data(), kept - 64, 0};
                Qj::HMAC_SHA512_DigestMessage(channels.responder.OwnAuthenticationKey(), 32, Qj::PlainReader, &tagged,
                                              tag, 64);
                memcpy(plain.Data() + kept - 64, tag, 64);
            }
        }
        message = Encrypt(channels.responder.OwnEncryptionKey(), plain.Data(), plain.Size());
    }
    const uint64_t before = receiver.LastReceivedSequence();
    try
    {
        SecretBytes out = receiver.Unprotect(message.Data(), static_cast<unsigned int>(message.Size()));
        if (receiver.LastReceivedSequence() <= before)
            abort(); // accepted without a newer number
    }
    catch (const char* text)
    {
        if (!IsUnprotectFailure(text) || receiver.LastReceivedSequence() != before)
            abort();
    }
    return 0;
}
