// The secure-channel messages over the tagged packet, Base64 and the channel.
#include "desktoplink/SecureMessages.h"

#include <string>

#include "common/Base64.h"
#include "common/MemoryBuffer.h"
#include "desktoplink/LinkText.h"
#include "desktoplink/SecureChannel.h"
#include "desktoplink/StringTagPacket.h"

// Carries the key exchange in tagged packets. The initiator sends its public key; the responder
// takes it, then answers with its own key and a sealed payload, which the initiator opens after
// taking that key. Binary values go out as Base64 text widened for the packet, with a length entry
// beside them, and come back by the reverse path. The channel holds the state between calls, so a
// request must be handled before its response is built. Exceptions from the channel and the
// helpers end in the public functions as false.
const char kSecureRequestType[] = "sc_request_1";
const char kSecureResponseType[] = "sc_resp_1";

namespace {

// The request and the response name their entries differently, "parameter" against "parm", so the
// keys cannot be shared between them.
const char kTypeKey[] = "type";
const char kRequestKeyText[] = "parameter1";
const char kRequestKeyLength[] = "parameter2";
const char kResponseKeyText[] = "parm1";
const char kResponseKeyLength[] = "parm2";
const char kResponsePayloadText[] = "parm3";
const char kResponsePayloadLength[] = "parm4";

// The whole content of a buffer.
std::string Contents(MemoryBuffer& buffer)
{
    std::string out(static_cast<size_t>(buffer.GetSize()), '\0');
    // Reading starts at the buffer's current position, so it is moved back to the start first.
    buffer.Seek(0, 0);
    if (!out.empty())
        buffer.Read(&out[0], static_cast<int>(out.size()));
    return out;
}

// Base64 text of the bytes in lines of 60 with CR LF; false for no bytes.
bool EncodeBytes(const unsigned char* bytes, size_t count, std::string& text)
{
    // The upper bound is there because MemoryBuffer takes its size as an int. On failure text is
    // left as it was.
    if (!bytes || count == 0 || count > 0x7FFFFFFF)
        return false;
    MemoryBuffer source(bytes, static_cast<int>(count));
    MemoryBuffer destination;
    if (!Base64Encode(source, destination, 0))
        return false;
    text = Contents(destination);
    return true;
}

// The channel's public key as Base64; a key of length 0 is encoded all the same.
bool EncodePublicKey(SecureChannel* channel, std::string& text)
{
    if (!channel)
        return false;
    unsigned int length = 0;
    const unsigned char* key = channel->GetPublicKey(&length);
    // Handled apart because EncodeBytes refuses an empty input.
    if (length == 0)
    {
        text.clear();
        return true;
    }
    return EncodeBytes(key, length, text);
}

// The first (length entry − 1) characters of the text, bounded by the text, decoded.
std::string DecodeText(const LinkWideText& wide, int32_t lengthEntry)
{
    SecretBytes narrow;
    NarrowLinkText(wide.data(), wide.size(), narrow);
    // An entry of 10 takes nine characters; 1, 0 or a negative entry takes none. The entry comes
    // from the packet, so it is also cut to the text that is really there.
    size_t count = lengthEntry > 1 ? static_cast<size_t>(lengthEntry) - 1 : 0;
    if (count > narrow.Size())
        count = narrow.Size();
    if (count == 0)
        return std::string();
    MemoryBuffer source(narrow.Data(), static_cast<int>(count));
    MemoryBuffer destination;
    // The result is not tested: whatever was decoded goes to the channel, whose length, key and
    // tag checks decide.
    Base64Decode(source, destination);
    return Contents(destination);
}

LinkWideText Text(const stringtagpacket& packet, const char* key)
{
    LinkWideText value;
    packet.GetString(key, value);
    return value;
}

int32_t Int(const stringtagpacket& packet, const char* key)
{
    // Starts at 0, which DecodeText turns into an empty value.
    int32_t value = 0;
    packet.GetInt(key, value);
    return value;
}

bool TypeIs(const stringtagpacket& packet, const char* type)
{
    LinkWideText value;
    return packet.GetString(kTypeKey, value) && value == WidenLinkText(type, strlen(type));
}

void SetText(stringtagpacket& packet, const char* key, const std::string& text)
{
    packet.SetString(key, WidenLinkText(text.data(), text.size()).c_str());
}

} // namespace

bool BuildSecureRequest(SecureChannel* channel, stringtagpacket& packet)
{
    try
    {
        std::string key;
        // Encoded before the packet is touched, so a refusal here leaves the packet unchanged.
        if (!EncodePublicKey(channel, key))
            return false;
        packet.SetString(kTypeKey, WidenLinkText(kSecureRequestType, strlen(kSecureRequestType)).c_str());
        SetText(packet, kRequestKeyText, key);
        packet.SetInt(kRequestKeyLength, static_cast<int32_t>(key.size()));
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool HandleSecureRequest(SecureChannel* channel, const stringtagpacket& packet)
{
    try
    {
        if (!channel || !TypeIs(packet, kSecureRequestType))
            return false;
        const std::string key = DecodeText(Text(packet, kRequestKeyText), Int(packet, kRequestKeyLength));
        // The channel checks the key's length and throws on a bad one, which ends as false below.
        // Success leaves session keys in place, which BuildSecureResponse needs for Protect.
        channel->SetPeerPublicKey(reinterpret_cast<const unsigned char*>(key.data()),
                                  static_cast<unsigned int>(key.size()));
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool BuildSecureResponse(SecureChannel* channel, const Utf16Unit* payload, stringtagpacket& packet)
{
    try
    {
        std::string key;
        if (!EncodePublicKey(channel, key))
            return false;
        SecretBytes narrow;
        // A null payload is allowed and is sealed as empty data; any other must end in a NUL unit,
        // which is not sent.
        if (payload)
        {
            size_t units = 0;
            while (payload[units])
                ++units;
            if (!NarrowLinkText(payload, units, narrow))
                return false;
        }
        // Throws when no peer key has been set. The payload is narrowed beforehand, so text that
        // cannot be converted does not use up a sequence number.
        const SecretBytes sealed = channel->Protect(narrow.Data(), static_cast<unsigned int>(narrow.Size()));
        std::string sealedText;
        if (!EncodeBytes(sealed.Data(), sealed.Size(), sealedText))
            return false;
        packet.SetString(kTypeKey, WidenLinkText(kSecureResponseType, strlen(kSecureResponseType)).c_str());
        SetText(packet, kResponseKeyText, key);
        packet.SetInt(kResponseKeyLength, static_cast<int32_t>(key.size()));
        SetText(packet, kResponsePayloadText, sealedText);
        packet.SetInt(kResponsePayloadLength, static_cast<int32_t>(sealedText.size()));
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool HandleSecureResponse(SecureChannel* channel, const stringtagpacket& packet, SecretText& out)
{
    try
    {
        if (!channel || !TypeIs(packet, kSecureResponseType))
            return false;
        const std::string key = DecodeText(Text(packet, kResponseKeyText), Int(packet, kResponseKeyLength));
        // Must come before Unprotect, which needs the session keys made here. They stay in the
        // channel even if the payload is then refused.
        channel->SetPeerPublicKey(reinterpret_cast<const unsigned char*>(key.data()),
                                  static_cast<unsigned int>(key.size()));
        const std::string sealed =
            DecodeText(Text(packet, kResponsePayloadText), Int(packet, kResponsePayloadLength));
        const SecretBytes data = channel->Unprotect(reinterpret_cast<const unsigned char*>(sealed.data()),
                                                    static_cast<unsigned int>(sealed.size()));
        const char* text = reinterpret_cast<const char*>(data.Data());
        size_t length = 0;
        // The data need not contain a NUL, so its size bounds the scan: "ab", NUL, "cd" gives
        // "ab". For empty data the pointer is null and is not read, and out becomes an empty text.
        while (length < data.Size() && text[length])
            ++length;
        out.Assign(text, length);
        return true;
    }
    catch (...)
    {
        return false;
    }
}
