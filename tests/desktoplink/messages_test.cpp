// The request and response messages between an initiator and a responder channel, their
// exact bytes against the model, and the packets a peer may get wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChannelTestSupport.h"
#include "channel_golden.h"
#include "desktoplink/SecureMessages.h"
#include "desktoplink/StringTagPacket.h"

using namespace channeltest;

namespace {

// The largest packet the transport carries.
const size_t kLargestPacket = 10236;

std::string Serialized(const stringtagpacket& packet)
{
    std::vector<uint8_t> bytes;
    packet.Serialize(bytes);
    return std::string(bytes.begin(), bytes.end());
}

// Gives each test a fresh pair of channels that share one secret, with no keys exchanged yet. A
// test may replace the pair, since TearDown deletes whatever the two pointers hold by then.
class MessagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Bytes still queued from an earlier test would otherwise be drawn by the two constructors
        // below.
        ClearRandom();
        initiator = CreateInitiatorChannel(U(TestSecret()), 32);
        responder = CreateResponderChannel(U(TestSecret()), 32);
        ASSERT_NE(nullptr, initiator);
        ASSERT_NE(nullptr, responder);
    }
    void TearDown() override
    {
        delete initiator;
        delete responder;
        ClearRandom();
    }
    // The responder's answer to the initiator's request.
    stringtagpacket Response(const wchar_t* payload)
    {
        // Runs the whole exchange up to the answer, so the responder has the initiator's key
        // before it protects the payload. The checks are EXPECT because gtest's ASSERT macros need
        // a function that returns void.
        stringtagpacket request, response;
        EXPECT_TRUE(BuildSecureRequest(initiator, request));
        EXPECT_TRUE(HandleSecureRequest(responder, request));
        EXPECT_TRUE(BuildSecureResponse(responder, payload, response));
        return response;
    }
    SecureChannel* initiator = nullptr;
    SecureChannel* responder = nullptr;
};

TEST_F(MessagesTest, APayloadComesBackUnchanged)
{
    const stringtagpacket response = Response(L"abc");
    SecretText out;
    ASSERT_TRUE(HandleSecureResponse(initiator, response, out));
    EXPECT_STREQ("abc", out.CStr());
    // The same response a second time is a replay.
    SecretText again;
    // The marker text shows that a refusal leaves the output alone; an empty output could not tell
    // that from one that was cleared.
    again.Assign("kept", 4);
    EXPECT_FALSE(HandleSecureResponse(initiator, response, again));
    EXPECT_STREQ("kept", again.CStr());
}

TEST_F(MessagesTest, RequestAndResponseBytesMatchTheModel)
{
    // The fixture's channels were built without the model's random bytes, so they are replaced by
    // a pair built from them. TearDown deletes the new pair.
    delete initiator;
    delete responder;
    const std::string secret = FromHex(kGoldenSecretHex);
    ASSERT_TRUE(QueueRandom(FromHex(kGoldenInitiatorRandomHex)));
    initiator = CreateInitiatorChannel(U(secret), N(secret));
    ASSERT_TRUE(QueueRandom(FromHex(kGoldenResponderRandomHex)));
    responder = CreateResponderChannel(U(secret), N(secret));
    ASSERT_NE(nullptr, initiator);
    ASSERT_NE(nullptr, responder);

    stringtagpacket request, response;
    ASSERT_TRUE(BuildSecureRequest(initiator, request));
    EXPECT_EQ(kGoldenRequestPacketHex, ToHex(Serialized(request)));
    ASSERT_TRUE(HandleSecureRequest(responder, request));
    // Queued after both channels are built and the request is handled, so that these bytes become
    // the IV when BuildSecureResponse protects the payload.
    ASSERT_TRUE(QueueRandom(FromHex(kGoldenIvHex)));
    std::wstring payload;
    for (const char* p = kGoldenPayload; *p; ++p)
        payload.push_back(static_cast<wchar_t>(*p));
    ASSERT_TRUE(BuildSecureResponse(responder, payload.c_str(), response));
    EXPECT_EQ(kGoldenResponsePacketHex, ToHex(Serialized(response)));

    // And the model's packet, parsed from its bytes, is accepted.
    const std::string bytes = FromHex(kGoldenResponsePacketHex);
    stringtagpacket parsed;
    ASSERT_TRUE(parsed.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    SecretText out;
    ASSERT_TRUE(HandleSecureResponse(initiator, parsed, out));
    EXPECT_STREQ(kGoldenPayload, out.CStr());
}

TEST_F(MessagesTest, AWrongTypeIsRefusedInEitherDirection)
{
    stringtagpacket response = Response(L"abc");
    SecretText out;
    // In turn: the right letters in the wrong case, another number, the type of the opposite
    // direction, and an empty text.
    for (const wchar_t* type : {L"SC_RESP_1", L"sc_resp_2", L"sc_request_1", L""})
    {
        // A copy with only the type changed, so that nothing but the type can be the reason for
        // the refusal.
        stringtagpacket wrong = response;
        wrong.SetString("type", type);
        EXPECT_FALSE(HandleSecureResponse(initiator, wrong, out)) << type;
    }
    stringtagpacket request;
    ASSERT_TRUE(BuildSecureRequest(initiator, request));
    request.SetString("type", L"SC_REQUEST_1");
    EXPECT_FALSE(HandleSecureRequest(responder, request));
    // The untouched response still works: nothing was decoded or counted before.
    EXPECT_TRUE(HandleSecureResponse(initiator, response, out));
}

TEST_F(MessagesTest, ATamperedPayloadLeavesTheOutputUnchanged)
{
    const stringtagpacket response = Response(L"secret");
    std::wstring text;
    ASSERT_TRUE(response.GetString("parm3", text));
    // The offsets spread the damage over the message. Four characters carry three bytes, so offset
    // 0 falls in the 16-byte IV, and offset 30, in the group for bytes 21 to 23, falls in the
    // first encrypted block. The other two hit the middle and the end.
    for (size_t at : {size_t(0), size_t(30), text.size() / 2, text.size() - 5})
    {
        stringtagpacket tampered = response;
        std::wstring changed = text;
        // The replacement always differs from the old character and is itself a base64 digit, so
        // the text does not become undecodable through a foreign character.
        changed[at] = changed[at] == L'A' ? L'B' : L'A';
        tampered.SetString("parm3", changed.c_str());
        SecretText out;
        out.Assign("before", 6);
        EXPECT_FALSE(HandleSecureResponse(initiator, tampered, out)) << at;
        EXPECT_STREQ("before", out.CStr());
    }
}

TEST_F(MessagesTest, MissingOrEmptyKeysAreRefused)
{
    stringtagpacket request;
    ASSERT_TRUE(BuildSecureRequest(initiator, request));
    stringtagpacket zeroLength = request;
    zeroLength.SetInt("parameter2", 0);
    EXPECT_FALSE(HandleSecureRequest(responder, zeroLength));
    stringtagpacket negative = request;
    // Taken as unsigned, -5 would be an enormous length, so it has to be refused before any such
    // conversion and not merely capped like the huge one below.
    negative.SetInt("parameter2", -5);
    EXPECT_FALSE(HandleSecureRequest(responder, negative));
    // A length far beyond the text is bounded by the text.
    stringtagpacket huge = request;
    huge.SetInt("parameter2", 0x7FFFFFFF);
    EXPECT_TRUE(HandleSecureRequest(responder, huge));

    // The responder has already accepted the huge request above, so this also makes it handle a
    // second request on the same channel.
    const stringtagpacket response = Response(L"abc");
    stringtagpacket noKey;
    std::wstring value;
    int32_t number = 0;
    // The response is rebuilt field by field from its type, the payload text and the two numbers.
    // The public key's text is the one left out.
    for (const char* key : {"type", "parm3"})
        if (response.GetString(key, value))
            noKey.SetString(key, value.c_str());
    for (const char* key : {"parm2", "parm4"})
        if (response.GetInt(key, number))
            noKey.SetInt(key, number);
    SecretText out;
    EXPECT_FALSE(HandleSecureResponse(initiator, noKey, out));
    EXPECT_FALSE(HandleSecureResponse(nullptr, response, out));
    EXPECT_FALSE(BuildSecureRequest(nullptr, request));
}

TEST_F(MessagesTest, ANulInThePayloadEndsTheText)
{
    // The responder protects narrow bytes with a NUL inside; the receiver keeps the text before it.
    stringtagpacket request;
    ASSERT_TRUE(BuildSecureRequest(initiator, request));
    // The responder needs the initiator's key before it can protect anything, so the request is
    // handled first.
    ASSERT_TRUE(HandleSecureRequest(responder, request));
    // The explicit length of 9 keeps the NUL and the word after it; without it the string would
    // stop at "pass".
    const std::string data("pass\0word", 9);
    const SecretBytes sealed = responder->Protect(U(data), N(data));
    // Only the fields around the payload are used from this response. It is protected after the
    // hand-made bytes and so has the later sequence number, but the initiator never opens it, and
    // the earlier number still counts as new.
    stringtagpacket response = Response(L"x");
    // Rebuild parm3 around the hand-made protected bytes.
    std::string text;
    {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const unsigned char* p = sealed.Data();
        std::string line;
        for (size_t i = 0; i < sealed.Size(); i += 3)
        {
            const size_t n = sealed.Size() - i < 3 ? sealed.Size() - i : 3;
            // Up to three bytes are packed into 24 bits, with zeros for those absent, and then cut
            // into four 6-bit digits. A single last byte 0x4D gives 0x4D0000, digits 19 and 16,
            // and so "TQ==".
            const unsigned v = (p[i] << 16) | (n > 1 ? p[i + 1] << 8 : 0) | (n > 2 ? p[i + 2] : 0);
            line += alphabet[(v >> 18) & 63];
            line += alphabet[(v >> 12) & 63];
            line += n > 1 ? alphabet[(v >> 6) & 63] : '=';
            line += n > 2 ? alphabet[v & 63] : '=';
            // Every group adds four characters, so a line reaches exactly 60 after 15 groups, or
            // 45 bytes, and the equality cannot be stepped over.
            if (line.size() == 60)
            {
                text += line + "\r\n";
                line.clear();
            }
        }
        // When the size is a multiple of 45 the last line was already written in the loop, and an
        // empty one must not follow it.
        if (!line.empty())
            text += line + "\r\n";
    }
    response.SetString("parm3", std::wstring(text.begin(), text.end()).c_str());
    // The length counts the line breaks too and must match the new text, not the one it replaces.
    response.SetInt("parm4", static_cast<int32_t>(text.size()));
    SecretText out;
    ASSERT_TRUE(HandleSecureResponse(initiator, response, out));
    EXPECT_STREQ("pass", out.CStr());
    // The text comparison stops at the first NUL, so only the length shows that nothing after it
    // was kept.
    EXPECT_EQ(4u, out.Length());
}

TEST_F(MessagesTest, TheLargestPasswordThatFitsOnePacket)
{
    // Find the longest payload whose response still fits the transport's packet limit,
    // then check that it round-trips and one more character does not fit.
    size_t low = 0, high = 8000;
    // Each measurement uses its own pair of channels, so the fixture's pair is still unused when
    // the real round trip starts. The search relies on the size never shrinking as the payload
    // grows.
    auto size = [&](size_t length) {
        SecureChannel* a = CreateInitiatorChannel(U(TestSecret()), 32);
        SecureChannel* b = CreateResponderChannel(U(TestSecret()), 32);
        stringtagpacket request, response;
        BuildSecureRequest(a, request);
        HandleSecureRequest(b, request);
        const std::wstring payload(length, L'p');
        BuildSecureResponse(b, payload.c_str(), response);
        delete a;
        delete b;
        return Serialized(response).size();
    };
    while (low < high)
    {
        // Rounding up is what ends the loop: with low 5 and high 6 the middle is 6, and either
        // branch closes the range. Rounded down it would be 5, and low would stay at 5 for ever.
        const size_t middle = (low + high + 1) / 2;
        if (size(middle) <= kLargestPacket)
            low = middle;
        else
            high = middle - 1;
    }
    EXPECT_LE(size(low), kLargestPacket);
    // This also guards the search's upper bound: if 8001 characters still fitted, the search would
    // stop at 8000 and this check would fail.
    EXPECT_GT(size(low + 1), kLargestPacket);
    const std::wstring payload(low, L'p');
    const stringtagpacket response = Response(payload.c_str());
    EXPECT_LE(Serialized(response).size(), kLargestPacket);
    SecretText out;
    ASSERT_TRUE(HandleSecureResponse(initiator, response, out));
    EXPECT_EQ(low, out.Length());
    RecordProperty("largest_password", static_cast<int>(low));
    std::printf("largest password in one packet: %u characters\n", static_cast<unsigned>(low));
}

} // namespace
