// Helpers of the desktop-link tests: hex text, and the test engine's queue of random bytes.
#pragma once

#include <string>

#include "desktoplink/SecureChannelImpl.h"

namespace channeltest {

std::string FromHex(const char* hex);
std::string ToHex(const void* bytes, size_t count);
inline std::string ToHex(const std::string& bytes) { return ToHex(bytes.data(), bytes.size()); }
inline std::string Bytes(const SecretBytes& block)
{
    return std::string(reinterpret_cast<const char*>(block.Data()), block.Size());
}
inline const unsigned char* U(const std::string& bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }
inline unsigned int N(const std::string& bytes) { return static_cast<unsigned int>(bytes.size()); }

// Loads the engine and queues bytes that its next GetRandomData calls hand out; false when
// the engine beside the program is not the test build.
bool QueueRandom(const std::string& bytes);
// Drops whatever is still queued.
void ClearRandom();

// The test secret (00 01 … 1f).
std::string TestSecret();

// A connected initiator and responder from one secret.
struct ChannelPair
{
    SecureChannelImpl initiator;
    SecureChannelImpl responder;
    explicit ChannelPair(const std::string& secret);
};

} // namespace channeltest
