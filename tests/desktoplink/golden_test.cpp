// The channel against an independent model of the protocol (channel_golden.h): with the
// model's secret, random bytes and IV, every value must come out byte for byte.
#include <gtest/gtest.h>

#include "ChannelTestSupport.h"
#include "channel_golden.h"

using namespace channeltest;

namespace {

TEST(GoldenTest, KeysAndProtectedBytesMatchTheModel)
{
    const std::string secret = FromHex(kGoldenSecretHex);
    // Each constructor draws its random bytes as it runs, so the initiator's bytes are queued
    // right before the initiator is built and the responder's right before the responder. In
    // another order the public keys below would differ from the model's.
    ASSERT_TRUE(QueueRandom(FromHex(kGoldenInitiatorRandomHex)));
    SecureChannelImpl initiator(true, U(secret), N(secret));
    ASSERT_TRUE(QueueRandom(FromHex(kGoldenResponderRandomHex)));
    SecureChannelImpl responder(false, U(secret), N(secret));

    EXPECT_EQ(kGoldenGeneratorHex, ToHex(initiator.Generator(), 33));
    EXPECT_EQ(kGoldenGeneratorIncrements, initiator.GeneratorIncrements());
    unsigned int length = 0;
    const unsigned char* initiatorKey = initiator.GetPublicKey(&length);
    EXPECT_EQ(kGoldenInitiatorPublicHex, ToHex(initiatorKey, length));
    const unsigned char* responderKey = responder.GetPublicKey(&length);
    EXPECT_EQ(kGoldenResponderPublicHex, ToHex(responderKey, length));

    // The encryption and authentication keys come out of the key agreement, so they are compared
    // only after this exchange. Both ends need the other's key, because the responder protects the
    // message and the initiator opens it.
    initiator.SetPeerPublicKey(responderKey, 33);
    responder.SetPeerPublicKey(initiatorKey, 33);
    EXPECT_EQ(kGoldenInitiatorOwnEncryptionHex, ToHex(initiator.OwnEncryptionKey(), 32));
    EXPECT_EQ(kGoldenInitiatorPeerEncryptionHex, ToHex(initiator.PeerEncryptionKey(), 32));
    EXPECT_EQ(kGoldenInitiatorOwnAuthenticationHex, ToHex(initiator.OwnAuthenticationKey(), 32));
    EXPECT_EQ(kGoldenInitiatorPeerAuthenticationHex, ToHex(initiator.PeerAuthenticationKey(), 32));

    // The IV is queued only now, so that Protect draws it and not one of the constructors.
    ASSERT_TRUE(QueueRandom(FromHex(kGoldenIvHex)));
    const std::string payload = kGoldenPayload;
    const std::string sealed = Bytes(responder.Protect(U(payload), N(payload)));
    EXPECT_EQ(kGoldenProtectedHex, ToHex(sealed));
    EXPECT_EQ(payload, Bytes(initiator.Unprotect(U(sealed), N(sealed))));
}

TEST(GoldenTest, GeneratorSearchStepsLikeTheModel)
{
    // No random bytes are queued and no peer key is set: the generator and its count of increments
    // are compared for the secret alone.
    for (const GoldenGenerator& expected : kGoldenGenerators)
    {
        const std::string secret = FromHex(expected.secretHex);
        SecureChannelImpl channel(true, U(secret), N(secret));
        EXPECT_EQ(expected.generatorHex, ToHex(channel.Generator(), 33));
        EXPECT_EQ(expected.increments, channel.GeneratorIncrements());
    }
}

} // namespace
