// The engine through the binding: its own self-test, and the same published known answers
// checked from outside, plus the reader that completes the padding.
#include <gtest/gtest.h>

#include <string>

#include "ChannelTestSupport.h"
#include "desktoplink/QjFunctions.h"
#include "standins/qj/QjSelfTestVectors.h"

using namespace channeltest;

namespace {

TEST(EngineTest, SelfTestPasses)
{
    ASSERT_TRUE(Qj::Initialize());
    // Success is 1 here, while the hash, cipher and key calls below return 0 for it.
    EXPECT_EQ(1, Qj::SelfTest());
}

TEST(EngineTest, HashesMatchTheirKnownAnswers)
{
    ASSERT_TRUE(Qj::Initialize());
    for (const QjHashVector& vector : kQjSha256Vectors)
    {
        unsigned char context[QJ_HASH_CONTEXT_SIZE] = {};
        unsigned char digest[32] = {};
        const std::string message = vector.message;
        ASSERT_EQ(0, Qj::SHA256_Reset(context));
        // Fed in two parts, so the state carries across updates.
        ASSERT_EQ(0, Qj::SHA256_Update(context, message.data(), N(message) / 2));
        // The first half is rounded down, so three bytes split into 1 and 2; taking the rest from
        // the total loses none.
        ASSERT_EQ(0, Qj::SHA256_Update(context, message.data() + message.size() / 2, N(message) - N(message) / 2));
        // The last argument 1 ends the context; with 0 it stays usable, as the midway test shows.
        ASSERT_EQ(0, Qj::SHA256_Digest(context, digest, 1));
        EXPECT_EQ(vector.digest, ToHex(digest, 32)) << vector.message;
    }
    for (const QjHashVector& vector : kQjSha512Vectors)
    {
        unsigned char context[QJ_HASH_CONTEXT_SIZE] = {};
        unsigned char digest[64] = {};
        ASSERT_EQ(0, Qj::SHA512_Reset(context));
        ASSERT_EQ(0, Qj::SHA512_Update(context, vector.message, static_cast<unsigned int>(strlen(vector.message))));
        ASSERT_EQ(0, Qj::SHA512_Digest(context, digest, 1));
        EXPECT_EQ(vector.digest, ToHex(digest, 64)) << vector.message;
    }
    for (const QjHmacVector& vector : kQjHmacSha512Vectors)
    {
        const std::string key = FromHex(vector.keyHex), data = FromHex(vector.dataHex);
        Qj::ReadBlock block = {U(data), data.size(), 0};
        unsigned char tag[64] = {};
        ASSERT_EQ(0, Qj::HMAC_SHA512_DigestMessage(U(key), N(key), Qj::PlainReader, &block, tag, 64));
        EXPECT_EQ(vector.tagHex, ToHex(tag, 64));
    }
}

TEST(EngineTest, HashContextsAreCheckedAndCanBeReadMidway)
{
    ASSERT_TRUE(Qj::Initialize());
    unsigned char context[QJ_HASH_CONTEXT_SIZE] = {};
    unsigned char digest[32] = {};
    // A block that was never reset is refused, not read as a state.
    EXPECT_NE(0, Qj::SHA256_Update(context, "abc", 3));
    EXPECT_NE(0, Qj::SHA256_Digest(context, digest, 1));
    ASSERT_EQ(0, Qj::SHA256_Reset(context));
    // Reset again while live: starts over.
    ASSERT_EQ(0, Qj::SHA256_Update(context, "zzz", 3));
    ASSERT_EQ(0, Qj::SHA256_Reset(context));
    ASSERT_EQ(0, Qj::SHA256_Update(context, "a", 1));
    ASSERT_EQ(0, Qj::SHA256_Digest(context, digest, 0)); // the digest so far, context kept
    // The digest of "a" alone, so the "zzz" fed before the second reset left no trace.
    EXPECT_EQ("ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb", ToHex(digest, 32));
    ASSERT_EQ(0, Qj::SHA256_Update(context, "bc", 2));
    ASSERT_EQ(0, Qj::SHA256_Digest(context, digest, 1));
    // "a" and then "bc" give the known digest of "abc": reading it halfway did not disturb the
    // state.
    EXPECT_EQ(kQjSha256Vectors[0].digest, ToHex(digest, 32));
    // A finished context is gone, and a SHA-512 block is not a SHA-256 one.
    EXPECT_NE(0, Qj::SHA256_Update(context, "x", 1));
    ASSERT_EQ(0, Qj::SHA512_Reset(context));
    EXPECT_NE(0, Qj::SHA256_Update(context, "x", 1));
    unsigned char longDigest[64];
    // The SHA-512 state still finishes, so the refused SHA-256 call did no damage to it.
    ASSERT_EQ(0, Qj::SHA512_Digest(context, longDigest, 1));
}

TEST(EngineTest, AesCbcMatchesItsKnownAnswer)
{
    ASSERT_TRUE(Qj::Initialize());
    for (const QjAesVector& vector : kQjAesCbcVectors)
    {
        const std::string key = FromHex(vector.keyHex), iv = FromHex(vector.ivHex);
        const std::string plain = FromHex(vector.plaintextHex), cipher = FromHex(vector.ciphertextHex);
        Qj::ReadBlock in = {U(plain), plain.size(), 0};
        SecretBytes out;
        // A 32-byte key makes this AES-256. Each direction is compared with the known text, since
        // a round trip alone would also pass with two matching errors.
        ASSERT_EQ(0, Qj::AES_CBC_Encode(U(key), 32, 16, U(iv), Qj::PlainReader, &in, Qj::BlockWriter, &out));
        EXPECT_EQ(vector.ciphertextHex, ToHex(Bytes(out)));
        Qj::ReadBlock back = {U(cipher), cipher.size(), 0};
        SecretBytes decoded;
        ASSERT_EQ(0, Qj::AES_CBC_Decode(U(key), 32, 16, U(iv), Qj::PlainReader, &back, Qj::BlockWriter, &decoded));
        EXPECT_EQ(vector.plaintextHex, ToHex(Bytes(decoded)));
        // Input that is not whole blocks is refused, not padded behind the caller's back.
        Qj::ReadBlock ragged = {U(plain), 20, 0};
        SecretBytes partial;
        // 20 bytes are one block and 4 over, so a caller with such data has to supply the padding
        // through its reader, as PaddingReader does.
        EXPECT_NE(0, Qj::AES_CBC_Encode(U(key), 32, 16, U(iv), Qj::PlainReader, &ragged, Qj::BlockWriter, &partial));
    }
}

TEST(EngineTest, P256AgreementAndUncompressionMatchPublishedVectors)
{
    ASSERT_TRUE(Qj::Initialize());
    const std::string generator = FromHex(kQjP256GeneratorHex);
    for (const QjEcdhVector& vector : kQjEcdhVectors)
    {
        const std::string d = FromHex(vector.privateKeyHex), peer = FromHex(vector.peerKeyHex);
        unsigned char shared[128] = {};
        unsigned int length = sizeof shared;
        ASSERT_EQ(0, Qj::ECDH_Key_Agreement(0, U(peer), 33, U(d), 32, shared, &length));
        EXPECT_EQ(vector.sharedXHex, ToHex(shared, length));
        // The length goes in as the room in the buffer and comes back as the bytes written, so it
        // is set again; otherwise this call would be offered just the size of the last result.
        length = sizeof shared;
        // With the generator as the peer, the agreement computes d times G, which is the public
        // key of d, so its x can be checked without generating a key.
        ASSERT_EQ(0, Qj::ECDH_Key_Agreement(0, U(generator), 33, U(d), 32, shared, &length));
        EXPECT_EQ(vector.ownXHex, ToHex(shared, length));
        unsigned char point[256] = {};
        unsigned int pointLength = sizeof point;
        ASSERT_EQ(0, Qj::ECC_Uncompress_PublicKey(0, U(peer), 33, point, &pointLength));
        // 65 bytes are the prefix, 32 of x and 32 of y, which puts x at offset 1 and y at 33. The
        // compressed key already holds x; y is what the call has to work out.
        ASSERT_EQ(65u, pointLength);
        EXPECT_EQ(ToHex(peer.substr(1)), ToHex(point + 1, 32));
        EXPECT_EQ(vector.peerYHex, ToHex(point + 33, 32));
    }
    unsigned int privateLength = 0, publicLength = 0, coordinate = 0;
    ASSERT_EQ(0, Qj::ECC_Get_Length(0, &privateLength, &publicLength, nullptr, &coordinate));
    EXPECT_EQ(32u, privateLength);
    EXPECT_EQ(33u, publicLength);
    EXPECT_EQ(32u, coordinate);
    // The first argument picks the curve. 0 is P-256; 1 is refused and not answered with P-256's
    // lengths.
    EXPECT_NE(0, Qj::ECC_Get_Length(1, &privateLength, &publicLength, nullptr, &coordinate));
}

TEST(EngineTest, UnusedOperationsSayNotSupported)
{
    ASSERT_TRUE(Qj::Initialize());
    EXPECT_EQ(QJ_NOT_SUPPORTED, Qj::AddEntropy(nullptr, 0));
    EXPECT_EQ(QJ_NOT_SUPPORTED, Qj::ECC_Generate_KeyPair(0, nullptr, nullptr, nullptr, nullptr));
    unsigned char context[QJ_HASH_CONTEXT_SIZE] = {};
    EXPECT_EQ(QJ_NOT_SUPPORTED, Qj::SHA1_Reset(context));
}

std::string ReadAll(Qj::PaddingBlock& source, std::string& sizes)
{
    std::string out;
    unsigned char chunk[16];
    // The cap ends the loop if a reader never returns 0. The longest source here needs 7 reads:
    // six blocks and the closing 0.
    for (int guard = 0; guard < 100; ++guard)
    {
        const unsigned int got = Qj::PaddingReader(chunk, 16, &source);
        sizes += std::to_string(got) + " ";
        if (got == 0)
            break;
        out.append(reinterpret_cast<const char*>(chunk), got);
    }
    return out;
}

TEST(EngineTest, PaddingReaderCompletesTheLastBlock)
{
    const std::string data(80, 'd');
    // Each padding byte holds the padding's length: 72 leaves 8 bytes in the last block and gets
    // eight 0x08, while 80 and 0 end on a block boundary and get a whole block of 0x10. No length
    // goes without padding, so removing it is unambiguous.
    const struct
    {
        size_t length;
        std::string tail;
    } cases[] = {{72, std::string(8, 'd') + std::string(8, '\x08')}, {80, std::string(16, '\x10')},
                 {0, std::string(16, '\x10')}, {1, "d" + std::string(15, '\x0f')}};
    for (const auto& c : cases)
    {
        Qj::PaddingBlock source = {{U(data), c.length, 0}, false};
        std::string sizes;
        const std::string out = ReadAll(source, sizes);
        // 72 / 16 + 1 = 5 and 80 / 16 + 1 = 6; the 1 is the block that the padding completes or
        // fills.
        const size_t blocks = c.length / 16 + 1;
        EXPECT_EQ(blocks * 16, out.size()) << c.length;
        EXPECT_EQ(c.tail, out.substr(out.size() - 16)) << c.length;
        std::string expected;
        // Data and padding must arrive joined in full blocks of 16, with no short read between
        // them, before the 0 that ends the input.
        for (size_t i = 0; i < blocks; ++i)
            expected += "16 ";
        EXPECT_EQ(expected + "0 ", sizes) << c.length;
    }
}

} // namespace
