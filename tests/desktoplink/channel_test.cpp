// The secure channel between two ends made here: interoperation, sizes, replay, tampering,
// bad lengths and bad keys, and the failures the engine can cause.
#include <gtest/gtest.h>

#include <string>

#include "ChannelTestSupport.h"
#include "desktoplink/QjBinding.h"
#include "desktoplink/QjFunctions.h"

using namespace channeltest;
namespace text = SecureChannelText;

namespace {

// The text a call throws, or "" when it returns.
template <class Call>
std::string Thrown(Call call)
{
    try
    {
        call();
    }
    catch (const char* failure)
    {
        // A copy of the text, so callers compare content and not pointers. An exception of another
        // type is not caught here and fails the test.
        return failure;
    }
    return "";
}

std::string Unprotected(SecureChannel& channel, const std::string& bytes)
{
    return Bytes(channel.Unprotect(U(bytes), N(bytes)));
}

std::string Protected(SecureChannel& channel, const std::string& data)
{
    return Bytes(channel.Protect(U(data), N(data)));
}

class ChannelTest : public ::testing::Test
{
protected:
    // The random queue outlives a test, so it is emptied on both sides: bytes left by a test that
    // stopped at an ASSERT would otherwise feed the next channel's keys.
    void SetUp() override { ClearRandom(); }
    void TearDown() override { ClearRandom(); }
};

TEST_F(ChannelTest, BothEndsUnprotectWhatTheOtherProtected)
{
    ChannelPair pair(TestSecret());
    // Nothing, less than a block, many blocks, and a zero byte in the middle; the last needs its
    // length 3, since the literal alone would end at the zero.
    for (const std::string& data : {std::string(), std::string("abc"), std::string(3500, 'x'), std::string("a\0b", 3)})
    {
        EXPECT_EQ(data, Unprotected(pair.responder, Protected(pair.initiator, data)));
        EXPECT_EQ(data, Unprotected(pair.initiator, Protected(pair.responder, data)));
    }
    // Session keys match in pairs: one end's own keys are the other's peer keys.
    EXPECT_EQ(ToHex(pair.initiator.OwnEncryptionKey(), 32), ToHex(pair.responder.PeerEncryptionKey(), 32));
    EXPECT_EQ(ToHex(pair.initiator.PeerEncryptionKey(), 32), ToHex(pair.responder.OwnEncryptionKey(), 32));
    EXPECT_EQ(ToHex(pair.initiator.OwnAuthenticationKey(), 32), ToHex(pair.responder.PeerAuthenticationKey(), 32));
    // Without this check, one key shared by both directions would pass the comparisons above.
    EXPECT_NE(ToHex(pair.initiator.OwnEncryptionKey(), 32), ToHex(pair.initiator.PeerEncryptionKey(), 32));
}

TEST_F(ChannelTest, DifferentSecretsNeverAgree)
{
    std::string other = TestSecret();
    // One bit of the secret differs. Both ends still accept each other's public key, so the
    // disagreement shows only when a message is unprotected.
    other[31] ^= 1;
    SecureChannelImpl initiator(true, U(TestSecret()), 32);
    SecureChannelImpl responder(false, U(other), 32);
    unsigned int length = 0;
    const unsigned char* key = responder.GetPublicKey(&length);
    initiator.SetPeerPublicKey(key, length);
    key = initiator.GetPublicKey(&length);
    responder.SetPeerPublicKey(key, length);
    for (const char* data : {"", "abc", "a longer message of several blocks........"})
    {
        const std::string sent = Protected(initiator, data);
        EXPECT_NE("", Thrown([&] { responder.Unprotect(U(sent), N(sent)); }));
        const std::string back = Protected(responder, data);
        EXPECT_NE("", Thrown([&] { initiator.Unprotect(U(back), N(back)); }));
    }
}

TEST_F(ChannelTest, ProtectedSizesFollowThePadding)
{
    ChannelPair pair(TestSecret());
    // A message is a 16-byte IV, then 72 bytes of sequence number and tag, the data and 1 to 16
    // bytes of padding up to a whole block. Data of 7 makes 79, padded to 80, and 96 with the IV.
    // Data of 8 makes exactly 80, which takes a full block of padding: 96 + 16 = 112.
    const struct
    {
        size_t data;
        size_t protectedSize;
    } cases[] = {{0, 96}, {7, 96}, {8, 112}, {23, 112}, {24, 128}};
    for (const auto& c : cases)
        EXPECT_EQ(c.protectedSize, Protected(pair.initiator, std::string(c.data, 'p')).size()) << c.data;
}

TEST_F(ChannelTest, ReplaysAndOlderNumbersAreRefused)
{
    ChannelPair pair(TestSecret());
    const std::string first = Protected(pair.initiator, "one");
    const std::string second = Protected(pair.initiator, "two");
    const std::string third = Protected(pair.initiator, "three");
    EXPECT_EQ("one", Unprotected(pair.responder, first));
    EXPECT_EQ(text::kReplayDetected, Thrown([&] { Unprotected(pair.responder, first); }));
    EXPECT_EQ("three", Unprotected(pair.responder, third)); // numbers may skip
    // Numbers start at 1, so this message carries 2. It was never delivered, yet it is refused
    // because 3 has gone by: there is no window for late arrivals, and the refusal leaves the last
    // number at 3.
    EXPECT_EQ(text::kReplayDetected, Thrown([&] { Unprotected(pair.responder, second); }));
    EXPECT_EQ(3u, pair.responder.LastReceivedSequence());
}

TEST_F(ChannelTest, EveryFlippedBitIsRefusedAndLeavesTheSequenceAlone)
{
    ChannelPair pair(TestSecret());
    const std::string sent = Protected(pair.initiator, "password");
    // Not the last block: it decrypts to the full block of padding, of which only the last
    // byte is checked, so a flip there that garbles it into a 16 leaves a valid message
    // (one time in 256, with the data intact).
    for (size_t bit = 0; bit < (sent.size() - 16) * 8; bit += 7)
    {
        // Steps of 7 land on bits 0, 7, 6, 5 and so on of successive bytes, so all eight positions
        // get flipped without trying each of the 768 bits. The IV, the first 16 bytes, is covered
        // too.
        std::string tampered = sent;
        tampered[bit / 8] ^= static_cast<char>(1 << (bit % 8));
        const std::string failure = Thrown([&] { Unprotected(pair.responder, tampered); });
        EXPECT_TRUE(failure == text::kAuthenticationFailed1 || failure == text::kAuthenticationFailed2)
            << "bit " << bit << ": " << failure;
        // A refused message must not advance the number, or the intact message below, which
        // carries 1, would be taken for a replay.
        EXPECT_EQ(0u, pair.responder.LastReceivedSequence());
    }
    EXPECT_EQ("password", Unprotected(pair.responder, sent));
}

TEST_F(ChannelTest, BadLengthsAreRefused)
{
    ChannelPair pair(TestSecret());
    // 0, 16 and 64 are multiples of 16 but too short; 72, 100 and 95 leave 8, 4 and 15 bytes over.
    // 80 is the shortest length here that gets as far as decryption.
    const struct
    {
        size_t length;
        const char* failure;
    } cases[] = {
        {0, text::kBadDataLength},  {16, text::kBadDataLength}, {64, text::kBadDataLength},
        {72, text::kBadDataLength}, {100, text::kBadDataLength}, {95, text::kBadDataLength},
        // 80 bytes decrypt to 64: fewer than a sequence number and a tag, whatever the padding.
        {80, text::kAuthenticationFailed1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.failure, Thrown([&] { Unprotected(pair.responder, std::string(c.length, '\x5a')); })) << c.length;
}

TEST_F(ChannelTest, AValidPaddingOverTooFewBytesIsRefused)
{
    // 96 bytes whose plaintext ends in sixteen 0x10 bytes leaves 64 bytes: no room for a tag.
    ChannelPair pair(TestSecret());
    std::string plain(64, 'q');
    plain.append(16, '\x10');
    const std::string iv(16, '\x01');
    // PlainReader hands over the 80 bytes as they are, with the padding already among them. The
    // initiator's own key makes the responder decrypt to just this text, so the refusal rests on
    // the 64 bytes left, short of the 72 for a sequence number and a tag.
    Qj::ReadBlock source = {U(plain), plain.size(), 0};
    SecretBytes cipher;
    cipher.Append(iv.data(), iv.size());
    ASSERT_EQ(0, Qj::AES_CBC_Encode(pair.initiator.OwnEncryptionKey(), 32, 16, U(iv), Qj::PlainReader, &source,
                                    Qj::BlockWriter, &cipher));
    EXPECT_EQ(text::kAuthenticationFailed1, Thrown([&] { Unprotected(pair.responder, Bytes(cipher)); }));
}

TEST_F(ChannelTest, PeerKeysAreChecked)
{
    SecureChannelImpl channel(true, U(TestSecret()), 32);
    unsigned int length = 0;
    const unsigned char* own = channel.GetPublicKey(&length);
    EXPECT_EQ(33u, length);
    // A compressed point: one prefix byte, here 2 for an even y, then the 32 bytes of x.
    EXPECT_EQ(0x02, own[0]);
    const std::string key(reinterpret_cast<const char*>(own), length);
    EXPECT_EQ(text::kBadPublicKeyLength, Thrown([&] { channel.SetPeerPublicKey(U(key), length - 1); }));
    EXPECT_EQ(text::kBadPublicKeyLength, Thrown([&] { channel.SetPeerPublicKey(U(key + "x"), length + 1); }));
    EXPECT_EQ(text::kBadPublicKeyLength, Thrown([&] { channel.SetPeerPublicKey(nullptr, 0); }));
    // x = 1 is not on P-256; neither is an x of p or above.
    std::string offCurve(33, '\0');
    offCurve[0] = 2;
    offCurve[32] = 1;
    EXPECT_EQ(text::kBadPublicKey, Thrown([&] { channel.SetPeerPublicKey(U(offCurve), 33); }));
    const std::string tooLarge = "\x02" + std::string(32, '\xff');
    EXPECT_EQ(text::kBadPublicKey, Thrown([&] { channel.SetPeerPublicKey(U(tooLarge), 33); }));
    // 4 marks an uncompressed point, which takes 65 bytes; at 33 the length passes and the prefix
    // is refused.
    const std::string badPrefix = "\x04" + key.substr(1);
    EXPECT_EQ(text::kBadPublicKey, Thrown([&] { channel.SetPeerPublicKey(U(badPrefix), 33); }));
}

TEST_F(ChannelTest, NothingIsProtectedOrUnprotectedWithoutSessionKeys)
{
    SecureChannelImpl channel(true, U(TestSecret()), 32);
    EXPECT_EQ(text::kNoPeerKey, Thrown([&] { Protected(channel, "abc"); }));
    // 96 bytes is an acceptable length, so the missing keys are what gets reported.
    EXPECT_EQ(text::kNoPeerKey, Thrown([&] { Unprotected(channel, std::string(96, 'a')); }));
}

TEST_F(ChannelTest, EngineFailuresAreReportedNotIgnored)
{
    // A random source that runs dry: no private key, and no IV for a message.
    ASSERT_TRUE(QueueRandom("x"));
    EXPECT_EQ(text::kRuntimeError2, Thrown([&] { SecureChannelImpl channel(true, U(TestSecret()), 32); }));
    ClearRandom();
    ASSERT_TRUE(QueueRandom("x"));
    // The factory turns the constructor's exception into a null pointer, so its callers must test
    // the result.
    EXPECT_EQ(nullptr, CreateInitiatorChannel(U(TestSecret()), 32));
    ClearRandom();

    ChannelPair pair(TestSecret());
    ASSERT_TRUE(QueueRandom("short"));
    EXPECT_EQ(text::kProtectFailed, Thrown([&] { Protected(pair.initiator, "abc"); }));
    ClearRandom();
    // The channel survives the failed call. As numbers may skip, it does not matter here whether
    // that call used one up.
    EXPECT_EQ("abc", Unprotected(pair.responder, Protected(pair.initiator, "abc")));
}

TEST_F(ChannelTest, FactoriesMakeBothRoles)
{
    SecureChannel* initiator = CreateInitiatorChannel(U(TestSecret()), 32);
    SecureChannel* responder = CreateResponderChannel(U(TestSecret()), 32);
    ASSERT_NE(nullptr, initiator);
    ASSERT_NE(nullptr, responder);
    unsigned int length = 0;
    const unsigned char* key = responder->GetPublicKey(&length);
    initiator->SetPeerPublicKey(key, length);
    key = initiator->GetPublicKey(&length);
    responder->SetPeerPublicKey(key, length);
    EXPECT_EQ("hello", Unprotected(*initiator, Protected(*responder, "hello")));
    delete initiator;
    delete responder;
}

// An engine whose entries a test replaces, the real ones put back afterwards.
class MisbehavingEngineTest : public ChannelTest
{
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        // Must come before the copy, so that saved holds the real entries.
        ASSERT_TRUE(Qj::Initialize());
        saved = Qj::Table();
    }
    void TearDown() override
    {
        // The table is shared by the whole process, so a replaced entry left in it would reach
        // later tests.
        Qj::Table() = saved;
        ChannelTest::TearDown();
    }
    Qj::FunctionTable saved;
};

// Global because the table holds plain function pointers, which cannot carry a test's values.
unsigned int g_reported[3]; // private key, public key, coordinate

int QJ_CALL ReportLengths(int, unsigned int* privateKey, unsigned int* publicKey, unsigned int*, unsigned int* coordinate)
{
    *privateKey = g_reported[0];
    *publicKey = g_reported[1];
    *coordinate = g_reported[2];
    // Zero means success, so the channel has to judge the lengths themselves.
    return 0;
}

TEST_F(MisbehavingEngineTest, LengthsThatDoNotFitTheBuffersAreRefused)
{
    const unsigned int kHuge = 0xFFFFFFFFu;
    // The first row is the engine's real answer and must be accepted, which shows that the
    // replacement itself is not what gets refused. 129 is one past 128 bytes, and a coordinate of
    // 128 reaches the same 129 once the prefix byte is added.
    const struct
    {
        unsigned int privateKey, publicKey, coordinate;
        const char* failure;
    } cases[] = {
        {32, 33, 32, ""},
        {0, 33, 32, text::kRuntimeError1},    {129, 33, 32, text::kRuntimeError1},
        {kHuge, 33, 32, text::kRuntimeError1}, {32, 1, 32, text::kRuntimeError1},
        {32, 129, 32, text::kRuntimeError1},   {32, kHuge, 32, text::kRuntimeError1},
        {32, 33, 0, text::kRuntimeError1},     {32, 33, 128, text::kRuntimeError1},
        // One past the largest coordinate wraps to zero when a compressed length is added.
        {32, 33, kHuge, text::kRuntimeError1},
    };
    Qj::Table().ECC_Get_Length = ReportLengths;
    for (const auto& c : cases)
    {
        g_reported[0] = c.privateKey;
        g_reported[1] = c.publicKey;
        g_reported[2] = c.coordinate;
        EXPECT_EQ(c.failure, Thrown([&] { SecureChannelImpl channel(true, U(TestSecret()), 32); }))
            << c.privateKey << " " << c.publicKey << " " << c.coordinate;
    }
}

TEST_F(MisbehavingEngineTest, AHashTheEngineCannotMakeGivesNoChannelAndNoKeys)
{
    // Without SHA-512 the generator would not depend on the secret at all.
    Qj::Table().SHA512_Digest = nullptr;
    EXPECT_EQ(text::kGeneratorNotFound, Thrown([&] { SecureChannelImpl channel(true, U(TestSecret()), 32); }));
    EXPECT_EQ(nullptr, CreateInitiatorChannel(U(TestSecret()), 32));
    Qj::Table() = saved;

    // Without SHA-256 there are no session keys: neither zero keys nor half-replaced ones.
    SecureChannelImpl fresh(true, U(TestSecret()), 32);
    // Agreed while the engine is whole, so this pair has working keys to lose; fresh has none.
    ChannelPair pair(TestSecret());
    unsigned int length = 0;
    const unsigned char* key = pair.responder.GetPublicKey(&length);
    // Each entry removes one of the three hash steps, so a derivation that overlooks the failure
    // of a single step is caught.
    void (*const breaks[])() = {
        [] { Qj::Table().SHA256_Reset = nullptr; },
        [] { Qj::Table().SHA256_Update = nullptr; },
        [] { Qj::Table().SHA256_Digest = nullptr; },
    };
    for (auto breakEngine : breaks)
    {
        breakEngine();
        EXPECT_EQ(text::kKeyDerivationFailed, Thrown([&] { fresh.SetPeerPublicKey(key, length); }));
        EXPECT_EQ(text::kNoPeerKey, Thrown([&] { Protected(fresh, "abc"); }));
        // A failed second agreement must leave the old session keys in place, which the round trip
        // below shows.
        EXPECT_EQ(text::kKeyDerivationFailed, Thrown([&] { pair.initiator.SetPeerPublicKey(key, length); }));
        // Restored first, so that a failure in the round trip points to changed keys, and so that
        // the next round lacks one entry and not two.
        Qj::Table() = saved;
        EXPECT_EQ("abc", Unprotected(pair.responder, Protected(pair.initiator, "abc")));
    }
}

} // namespace
