/*
 * Turns bytes into hex text and back, feeds chosen random bytes to the crypto engine, and builds
 * two channels that already hold each other's public key. The function that queues random bytes is
 * looked up by name in the loaded engine at each use. It is missing if the engine cannot be loaded
 * or lacks the export; queueing then returns false and clearing does nothing.
 */
#include "ChannelTestSupport.h"

#include "desktoplink/QjBinding.h"

namespace channeltest {

std::string FromHex(const char* hex)
{
    std::string out;
    // Setting bit 0x20 makes a letter lower case, so 'B' and 'b' both give 11. Other characters
    // are not rejected.
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    // Stops at an odd last digit, which is dropped.
    for (; hex[0] && hex[1]; hex += 2)
        out.push_back(static_cast<char>(digit(hex[0]) * 16 + digit(hex[1])));
    return out;
}

std::string ToHex(const void* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i)
    {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

namespace {
typedef int(QJ_CALL* QueueFunction)(const unsigned char*, unsigned int);

QueueFunction Queue()
{
    if (!Qj::Initialize())
        return nullptr;
    return reinterpret_cast<QueueFunction>(
        reinterpret_cast<void*>(GetProcAddress(Qj::Table().module, "QjTest_QueueRandom")));
}
} // namespace

bool QueueRandom(const std::string& bytes)
{
    QueueFunction queue = Queue();
    return queue && queue(U(bytes), N(bytes)) == 0;
}

void ClearRandom()
{
    if (QueueFunction queue = Queue())
        queue(nullptr, 0);
}

std::string TestSecret()
{
    std::string secret;
    for (int i = 0; i < 32; ++i)
        secret.push_back(static_cast<char>(i));
    return secret;
}

ChannelPair::ChannelPair(const std::string& secret)
    : initiator(true, U(secret), N(secret)), responder(false, U(secret), N(secret))
{
    unsigned int length = 0;
    const unsigned char* key = responder.GetPublicKey(&length);
    initiator.SetPeerPublicKey(key, length);
    key = initiator.GetPublicKey(&length);
    responder.SetPeerPublicKey(key, length);
}

} // namespace channeltest
