// The secure channel over the crypto engine. Every work buffer that held a key, a shared
// value, a hash state or plaintext is wiped before it goes, on the failure paths too.
#include "desktoplink/SecureChannelImpl.h"

#include <string.h>

#include "desktoplink/QjFunctions.h"

namespace SecureChannelText {
// Builds an encrypted, authenticated link from a pre-shared secret. The secret is hashed and
// searched into a curve generator, a random private key applied to that generator gives the public
// key, and the peer's public key then gives a shared value from which four session keys are
// hashed. Outgoing data is numbered, tagged and encrypted; incoming data goes through those steps
// in reverse. No message passes in either direction until a peer key has been set. Ends with
// different secrets can still swap keys, and the mismatch then shows when a message fails to
// authenticate.
const char kInitializeFailed[] = "Qj::Initialize() failed";
const char kRuntimeError1[] = "Unexpected Runtime Error (1)";
const char kRuntimeError2[] = "Unexpected Runtime Error (2)";
const char kRuntimeError3[] = "Unexpected Runtime Error (3)";
const char kGeneratorNotFound[] = "Unexpected Runtime Error (4)";
const char kKeyDerivationFailed[] = "Unexpected Runtime Error (5)";
const char kBadPublicKeyLength[] = "Bad Public Key length";
const char kBadPublicKey[] = "Bad Public Key";
const char kNoPeerKey[] = "No Peer Public Key";
const char kBadDataLength[] = "Bad data length";
const char kAuthenticationFailed1[] = "Authentication Failed (1)";
const char kAuthenticationFailed2[] = "Authentication Failed (2)";
const char kReplayDetected[] = "Replay Detected";
const char kProtectFailed[] = "Protect Failed";
} // namespace SecureChannelText

using namespace SecureChannelText;

namespace {

const char kInitiator[] = "Initiator";
const char kResponder[] = "Responder";
const char kEncryptionLabel[] = " Encryption Key";
const char kAuthenticationLabel[] = " Authentication Key";

// kHeader is the sequence number plus the tag, 72 bytes: what a decrypted message holds besides
// its data. It has to stay equal to kSequence + kTag of the class.
enum { kDigest512 = 64, kUncompressedRoom = 256, kHeader = 8 + 64 };

// A stack buffer wiped when it goes out of scope, whichever way.
template <size_t N>
struct WipedBuffer
{
    // Zeroed at the start, so a result the engine did not write reads as zeros, not as old stack
    // contents.
    unsigned char bytes[N] = {};
    ~WipedBuffer() { WipeMemory(bytes, N); }
};

// Big-endian, eight bytes: 258 becomes six zero bytes, then 01 02. GetSequence reverses it, and
// both ends must keep this order because the tag covers these bytes.
void PutSequence(unsigned char* out, uint64_t value)
{
    for (int i = 7; i >= 0; --i)
    {
        out[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

uint64_t GetSequence(const unsigned char* in)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | in[i];
    return value;
}

bool SameTag(const unsigned char* a, const unsigned char* b, size_t count)
{
    // Every byte is looked at, whatever the first difference, so timing tells nothing.
    unsigned char difference = 0;
    for (size_t i = 0; i < count; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

// The two ends differ only in which role text is their own, so one side's own keys are the other
// side's peer keys. The generator has to exist before the public key, which is computed from it.
SecureChannelImpl::SecureChannelImpl(bool initiator, const unsigned char* secret, unsigned int secretLength)
    : m_ownRole(initiator ? kInitiator : kResponder), m_peerRole(initiator ? kResponder : kInitiator)
{
    try
    {
        if (!Qj::Initialize())
            throw kInitializeFailed;
        // The engine's lengths are checked against the fixed member buffers before anything is
        // written to them. The coordinate must be shorter than kKeyBuffer because a 02 byte is
        // stored in front of it.
        if (Qj::ECC_Get_Length(m_curve, &m_privateKeyLength, &m_publicKeyLength, nullptr, &m_coordinateLength) != 0 ||
            m_privateKeyLength == 0 || m_privateKeyLength > kKeyBuffer || m_publicKeyLength < 2 ||
            m_publicKeyLength > kKeyBuffer || m_coordinateLength == 0 || m_coordinateLength >= kKeyBuffer)
            throw kRuntimeError1;
        DeriveGenerator(secret, secretLength);

        if (Qj::GetRandomData(m_privateKey, m_privateKeyLength) != 0)
            throw kRuntimeError2;
        // With the first byte cleared, the bit set in the last byte still keeps the private key
        // from being all zeros, even at a length of one byte.
        m_privateKey[0] = 0;
        m_privateKey[m_privateKeyLength - 1] |= 0x02;

        // The prefix is 02 whichever y the point has. A point and its negative have the same x
        // after multiplication, so both ends still reach the same shared value.
        m_publicKey[0] = 0x02;
        unsigned int room = m_publicKeyLength - 1;
        // The generator stands where a peer's key would, so the agreement yields the private key
        // times the generator. Its output must fill the space after the prefix exactly.
        if (Qj::ECDH_Key_Agreement(m_curve, m_generator, m_publicKeyLength, m_privateKey, m_privateKeyLength,
                                   m_publicKey + 1, &room) != 0 ||
            room != m_publicKeyLength - 1)
            throw kRuntimeError3;
    }
    catch (...)
    {
        // The destructor does not run for an object whose constructor threw, so the keys are wiped
        // here.
        WipeKeys();
        throw;
    }
}

SecureChannelImpl::~SecureChannelImpl()
{
    WipeKeys();
}

void SecureChannelImpl::WipeKeys()
{
    WipeMemory(m_publicKey, sizeof m_publicKey);
    WipeMemory(m_privateKey, sizeof m_privateKey);
    WipeMemory(m_ownEncryptionKey, sizeof m_ownEncryptionKey);
    WipeMemory(m_peerEncryptionKey, sizeof m_peerEncryptionKey);
    WipeMemory(m_ownAuthenticationKey, sizeof m_ownAuthenticationKey);
    WipeMemory(m_peerAuthenticationKey, sizeof m_peerAuthenticationKey);
    m_haveSessionKeys = false;
}

// Hashes the secret, lays the digest out as an x coordinate and counts upwards until the engine
// accepts it as a compressed point. Nothing here is random: both ends must arrive at the same
// generator from the same secret.
void SecureChannelImpl::DeriveGenerator(const unsigned char* secret, unsigned int secretLength)
{
    WipedBuffer<QJ_HASH_CONTEXT_SIZE> hash;
    WipedBuffer<kDigest512> digest;
    WipedBuffer<kKeyBuffer> candidate;
    WipedBuffer<kUncompressedRoom> point;
    // A digest the engine did not make would give a generator that is not the secret's.
    bool hashed = Qj::SHA512_Reset(hash.bytes) == 0;
    if (hashed)
    {
        // The final digest is asked for after a failed update too, so the engine ends its state.
        const bool updated = Qj::SHA512_Update(hash.bytes, secret, secretLength) == 0;
        hashed = Qj::SHA512_Digest(hash.bytes, digest.bytes, 1) == 0 && updated;
    }
    if (!hashed)
        throw kGeneratorNotFound;

    // The digest is right-aligned in the coordinate. With c = 66, take is 64 and the digest fills
    // bytes 3 to 66 after two zero bytes; with c = 32 only its first 32 bytes are used, and the
    // first of those is then overwritten with zero.
    const unsigned int c = m_coordinateLength;
    const unsigned int take = c < unsigned(kDigest512) ? c : unsigned(kDigest512);
    candidate.bytes[0] = 0x02;
    memcpy(candidate.bytes + 1 + (c - take), digest.bytes, take);
    candidate.bytes[1] = 0;

    for (unsigned int increments = 0;; ++increments)
    {
        unsigned int pointLength = kUncompressedRoom;
        // Only success matters here: the uncompressed point is discarded and the compressed
        // candidate becomes the generator.
        if (Qj::ECC_Uncompress_PublicKey(m_curve, candidate.bytes, 1 + c, point.bytes, &pointLength) == 0)
        {
            memcpy(m_generator, candidate.bytes, 1 + c);
            m_generatorIncrements = increments;
            return;
        }
        // Tested after the attempt, so candidates 0 to 1024 are tried, 1025 in all, before giving
        // up.
        if (increments == kMaxGeneratorIncrements)
            throw kGeneratorNotFound;
        // Adds one to the big-endian coordinate: a byte that wraps to zero carries into the one
        // before it, so 01 FF becomes 02 00. A carry that reaches the top byte is dropped by the
        // reset below.
        for (unsigned int i = c; i >= 1; --i)
            if (++candidate.bytes[i] != 0)
                break;
        candidate.bytes[1] = 0;
    }
}

const unsigned char* SecureChannelImpl::GetPublicKey(unsigned int* length)
{
    if (length)
        *length = m_publicKeyLength;
    return m_publicKey;
}

// The key is SHA-256 over shared value, role, label and shared value again, with no terminating
// NULs. The initiator's own encryption key hashes the 24 characters "Initiator Encryption Key" in
// the middle; the responder gets the same key by passing its peer role. key must have room for 32
// bytes.
bool SecureChannelImpl::DeriveKey(const unsigned char* shared, unsigned int sharedLength, const char* role,
                                  const char* label, unsigned char* key)
{
    WipedBuffer<QJ_HASH_CONTEXT_SIZE> hash;
    if (Qj::SHA256_Reset(hash.bytes) != 0)
        return false;
    // The final digest is asked for after a failed update too, so the engine ends its state.
    const bool updated = Qj::SHA256_Update(hash.bytes, shared, sharedLength) == 0 &&
                         Qj::SHA256_Update(hash.bytes, role, static_cast<unsigned int>(strlen(role))) == 0 &&
                         Qj::SHA256_Update(hash.bytes, label, static_cast<unsigned int>(strlen(label))) == 0 &&
                         Qj::SHA256_Update(hash.bytes, shared, sharedLength) == 0;
    return Qj::SHA256_Digest(hash.bytes, key, 1) == 0 && updated;
}

// May be called again: a success replaces all four session keys, while both sequence counters run
// on.
void SecureChannelImpl::SetPeerPublicKey(const unsigned char* key, unsigned int length)
{
    if (length != m_publicKeyLength || !key)
        throw kBadPublicKeyLength;
    WipedBuffer<kKeyBuffer> shared;
    // Room on the way in, bytes written on the way out; the check below refuses an empty or
    // oversized result before it is hashed.
    unsigned int sharedLength = kKeyBuffer;
    if (Qj::ECDH_Key_Agreement(m_curve, key, length, m_privateKey, m_privateKeyLength, shared.bytes,
                               &sharedLength) != 0 ||
        sharedLength == 0 || sharedLength > kKeyBuffer)
        throw kBadPublicKey;
    // Made aside first: a failed derivation leaves the keys as they were, never zero or mixed.
    WipedBuffer<kSessionKey> ownEncryption, peerEncryption, ownAuthentication, peerAuthentication;
    if (!DeriveKey(shared.bytes, sharedLength, m_ownRole, kEncryptionLabel, ownEncryption.bytes) ||
        !DeriveKey(shared.bytes, sharedLength, m_peerRole, kEncryptionLabel, peerEncryption.bytes) ||
        !DeriveKey(shared.bytes, sharedLength, m_ownRole, kAuthenticationLabel, ownAuthentication.bytes) ||
        !DeriveKey(shared.bytes, sharedLength, m_peerRole, kAuthenticationLabel, peerAuthentication.bytes))
        throw kKeyDerivationFailed;
    memcpy(m_ownEncryptionKey, ownEncryption.bytes, kSessionKey);
    memcpy(m_peerEncryptionKey, peerEncryption.bytes, kSessionKey);
    memcpy(m_ownAuthenticationKey, ownAuthentication.bytes, kSessionKey);
    memcpy(m_peerAuthenticationKey, peerAuthentication.bytes, kSessionKey);
    m_haveSessionKeys = true;
}

// The plaintext is sequence number, data and tag, padded to whole blocks and encrypted behind a
// fresh random IV. Null data is accepted when length is 0, since Append then does not touch the
// pointer.
SecretBytes SecureChannelImpl::Protect(const unsigned char* data, unsigned int length)
{
    if (!m_haveSessionKeys)
        throw kNoPeerKey;
    if (!data && length)
        throw kProtectFailed;
    // Counted before any step that can fail, so a failed call uses up a number. The receiver
    // accepts gaps, and starting at 1 puts the first message above its initial 0.
    ++m_sendSequence;

    SecretBytes message;
    message.Reserve(kSequence + static_cast<size_t>(length) + kTag);
    unsigned char sequence[kSequence];
    PutSequence(sequence, m_sendSequence);
    message.Append(sequence, kSequence);
    message.Append(data, length);

    WipedBuffer<kTag> tag;
    // Taken before the tag is appended, so the tag covers the sequence number and data but not
    // itself.
    Qj::ReadBlock tagged = {message.Data(), message.Size(), 0};
    if (Qj::HMAC_SHA512_DigestMessage(m_ownAuthenticationKey, kSessionKey, Qj::PlainReader, &tagged, tag.bytes,
                                      kTag) != 0)
        throw kProtectFailed;
    message.Append(tag.bytes, kTag);

    WipedBuffer<kIv> iv;
    if (Qj::GetRandomData(iv.bytes, kIv) != 0)
        throw kProtectFailed;
    SecretBytes output;
    // The + 1 allows for padding, which is added even to whole blocks. Five data bytes make a
    // message of 77, padded to 80, so 96 with the IV; eight make 80, padded to 96, so 112.
    output.Reserve(kIv + (message.Size() / kBlock + 1) * kBlock);
    output.Append(iv.bytes, kIv);
    Qj::PaddingBlock plain = {{message.Data(), message.Size(), 0}, false};
    if (Qj::AES_CBC_Encode(m_ownEncryptionKey, kSessionKey, kBlock, iv.bytes, Qj::PaddingReader, &plain,
                           Qj::BlockWriter, &output) != 0 ||
        output.Size() != kIv + (message.Size() / kBlock + 1) * kBlock)
        throw kProtectFailed;
    return output;
}

SecretBytes SecureChannelImpl::Unprotect(const unsigned char* bytes, unsigned int length)
{
    // The shortest message Protect makes is 96 bytes. A length of 80 passes here but decrypts to
    // only 64 bytes and is refused by the kHeader check below.
    if (length % kBlock != 0 || length <= kHeader || !bytes)
        throw kBadDataLength;
    if (!m_haveSessionKeys)
        throw kNoPeerKey;

    SecretBytes plain;
    plain.Reserve(length - kIv);
    Qj::ReadBlock cipher = {bytes + kIv, length - static_cast<size_t>(kIv), 0};
    // The engine's result and length decide whether there is a last byte to read at all.
    if (Qj::AES_CBC_Decode(m_peerEncryptionKey, kSessionKey, kBlock, bytes, Qj::PlainReader, &cipher, Qj::BlockWriter,
                           &plain) != 0 ||
        plain.Size() != length - static_cast<size_t>(kIv))
        throw kAuthenticationFailed1;

    // The last byte says how many to drop, 1 to 16. At least 64 bytes were decrypted, so the
    // subtraction cannot wrap: 80 bytes ending in 3 keep 77, of which 5 are data.
    const unsigned int padding = plain.Data()[plain.Size() - 1];
    if (padding == 0 || padding > kBlock)
        throw kAuthenticationFailed1;
    const size_t kept = plain.Size() - padding;
    if (kept < kHeader)
        throw kAuthenticationFailed1;

    WipedBuffer<kTag> tag; // zero until the engine writes it
    Qj::ReadBlock tagged = {plain.Data(), kept - kTag, 0};
    if (Qj::HMAC_SHA512_DigestMessage(m_peerAuthenticationKey, kSessionKey, Qj::PlainReader, &tagged, tag.bytes,
                                      kTag) != 0 ||
        !SameTag(tag.bytes, plain.Data() + kept - kTag, kTag))
        throw kAuthenticationFailed2;

    // Looked at only after the tag has matched, so a forged number cannot move the counter.
    // Numbers must rise but may skip: after 5, 7 is accepted and then 6 is refused.
    const uint64_t sequence = GetSequence(plain.Data());
    if (sequence <= m_lastReceivedSequence)
        throw kReplayDetected;
    m_lastReceivedSequence = sequence;

    // A message without data gives an empty result whose Data() is null.
    return SecretBytes(plain.Data() + kSequence, kept - kHeader);
}

namespace {

// Any exception, a failed allocation included, becomes null here, so the failure text does not
// reach the caller.
SecureChannel* CreateChannel(bool initiator, const unsigned char* secret, unsigned int secretLength)
{
    try
    {
        return new SecureChannelImpl(initiator, secret, secretLength);
    }
    catch (...)
    {
        return nullptr;
    }
}

} // namespace

SecureChannel* CreateInitiatorChannel(const unsigned char* secret, unsigned int secretLength)
{
    return CreateChannel(true, secret, secretLength);
}

SecureChannel* CreateResponderChannel(const unsigned char* secret, unsigned int secretLength)
{
    return CreateChannel(false, secret, secretLength);
}
