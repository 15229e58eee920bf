// The secure channel's one implementation. Its texts of failure are listed here so that
// tests and fuzzers can tell a listed failure from any other.
#pragma once

#include <stdint.h>

#include "desktoplink/SecureChannel.h"

namespace SecureChannelText {
extern const char kInitializeFailed[];
extern const char kRuntimeError1[];
extern const char kRuntimeError2[];
extern const char kRuntimeError3[];
extern const char kGeneratorNotFound[];
extern const char kKeyDerivationFailed[];
extern const char kBadPublicKeyLength[];
extern const char kBadPublicKey[];
extern const char kNoPeerKey[];
extern const char kBadDataLength[];
extern const char kAuthenticationFailed1[];
extern const char kAuthenticationFailed2[];
extern const char kReplayDetected[];
extern const char kProtectFailed[];
} // namespace SecureChannelText

class SecureChannelImpl : public SecureChannel
{
public:
    enum { kKeyBuffer = 128, kSessionKey = 32, kTag = 64, kSequence = 8, kIv = 16, kBlock = 16 };
    // Candidates tried past the first before the generator search gives up; a model of
    // the search needed at most 13 over 2000 random secrets.
    enum { kMaxGeneratorIncrements = 1024 };

    // Throws a failure text when the channel cannot be made.
    SecureChannelImpl(bool initiator, const unsigned char* secret, unsigned int secretLength);
    ~SecureChannelImpl() override;

    const unsigned char* GetPublicKey(unsigned int* length) override;
    void SetPeerPublicKey(const unsigned char* key, unsigned int length) override;
    SecretBytes Protect(const unsigned char* data, unsigned int length) override;
    SecretBytes Unprotect(const unsigned char* bytes, unsigned int length) override;

    // For tests: the values a model of the protocol computes too.
    const unsigned char* Generator() const { return m_generator; }
    unsigned int GeneratorIncrements() const { return m_generatorIncrements; }
    const unsigned char* OwnEncryptionKey() const { return m_ownEncryptionKey; }
    const unsigned char* PeerEncryptionKey() const { return m_peerEncryptionKey; }
    const unsigned char* OwnAuthenticationKey() const { return m_ownAuthenticationKey; }
    const unsigned char* PeerAuthenticationKey() const { return m_peerAuthenticationKey; }
    uint64_t SendSequence() const { return m_sendSequence; }
    uint64_t LastReceivedSequence() const { return m_lastReceivedSequence; }

private:
    SecureChannelImpl(const SecureChannelImpl&) = delete;
    SecureChannelImpl& operator=(const SecureChannelImpl&) = delete;

    void DeriveGenerator(const unsigned char* secret, unsigned int secretLength);
    bool DeriveKey(const unsigned char* shared, unsigned int sharedLength, const char* role, const char* label,
                   unsigned char* key);
    void WipeKeys();

    const char* m_ownRole;
    const char* m_peerRole;
    int m_curve = 0;
    unsigned int m_publicKeyLength = 0;
    unsigned int m_privateKeyLength = 0;
    unsigned int m_coordinateLength = 0;
    unsigned char m_publicKey[kKeyBuffer] = {};
    unsigned char m_privateKey[kKeyBuffer] = {};
    unsigned char m_ownEncryptionKey[kSessionKey] = {};
    unsigned char m_peerEncryptionKey[kSessionKey] = {};
    unsigned char m_ownAuthenticationKey[kSessionKey] = {};
    unsigned char m_peerAuthenticationKey[kSessionKey] = {};
    uint64_t m_sendSequence = 0;
    uint64_t m_lastReceivedSequence = 0;
    // The generator (public, kept for tests) and whether session keys exist yet.
    unsigned char m_generator[kKeyBuffer] = {};
    unsigned int m_generatorIncrements = 0;
    bool m_haveSessionKeys = false;
};
