// Base64 encode and decode of 1 KB to 1 MB over MemoryBuffer, beside the platform's
// CryptBinaryToStringA and CryptStringToBinaryA in the same run: nanoseconds per input
// byte and the ratio ours / platform (below 1 is faster).
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

#include "bench/BenchSupport.h"
#include "common/Base64.h"
#include "common/MemoryBuffer.h"

namespace {

// Every timed job stores a result here; a volatile write has to be carried out, so the optimizer
// cannot drop the work that leads to it.
volatile int g_sink;

}  // namespace

int main()
{
    std::printf("%-8s %-7s %12s %12s %8s\n", "size", "job", "ours ns/B", "platform", "ratio");
    for (int size : {1024, 16 * 1024, 256 * 1024, 1024 * 1024}) {
        std::vector<unsigned char> bytes(static_cast<size_t>(size));
        // The low byte of i * 131 alone would repeat every 256 bytes; adding i >> 8 shifts each
        // block by one, so byte 0 is 0 and byte 256 is 1.
        for (int i = 0; i < size; ++i)
            bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 131 + (i >> 8));
        MemoryBuffer source(bytes.data(), size);

        // Encoded once outside the timing, so that both decoders read the same text and neither
        // pays for making it.
        MemoryBuffer text;
        Base64Encode(source, text, 0);
        std::vector<char> textBytes(static_cast<size_t>(text.GetSize()));
        text.Seek(0, 0);
        text.Read(textBytes.data(), text.GetSize());

        const double oursEncode = bench::BestTimeOf([&] {
            // All runs share source, so each rewinds it first; out is new in every run, and its
            // setup and release count in our time.
            source.Seek(0, 0);
            MemoryBuffer out;
            Base64Encode(source, out, 0);
            g_sink = out.GetSize();
        });
        std::vector<char> platformText;
        const double platformEncode = bench::BestTimeOf([&] {
            DWORD length = 0;
            // The call without a buffer only asks for the length, the next one fills it; both are
            // timed. platformText outlives the run, so later resizes find the capacity already
            // there.
            CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(size), CRYPT_STRING_BASE64, nullptr, &length);
            platformText.resize(length);
            CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(size), CRYPT_STRING_BASE64, platformText.data(),
                                 &length);
            g_sink = static_cast<int>(length);
        });
        const double oursDecode = bench::BestTimeOf([&] {
            MemoryBuffer in(textBytes.data(), static_cast<int>(textBytes.size()));
            MemoryBuffer out;
            Base64Decode(in, out);
            g_sink = out.GetSize();
        });
        std::vector<unsigned char> decoded;
        const double platformDecode = bench::BestTimeOf([&] {
            DWORD length = 0;
            CryptStringToBinaryA(textBytes.data(), static_cast<DWORD>(textBytes.size()), CRYPT_STRING_BASE64, nullptr,
                                 &length, nullptr, nullptr);
            decoded.resize(length);
            CryptStringToBinaryA(textBytes.data(), static_cast<DWORD>(textBytes.size()), CRYPT_STRING_BASE64,
                                 decoded.data(), &length, nullptr, nullptr);
            g_sink = static_cast<int>(length);
        });
        // Seconds per run become nanoseconds per byte: 2 us for 1024 bytes gives 1.95. Decoding is
        // also divided by size, the binary bytes, not by the longer text.
        const double perByte = 1e9 / size;
        std::printf("%-8d %-7s %12.3f %12.3f %8.2f\n", size, "encode", oursEncode * perByte, platformEncode * perByte,
                    oursEncode / platformEncode);
        std::printf("%-8d %-7s %12.3f %12.3f %8.2f\n", size, "decode", oursDecode * perByte, platformDecode * perByte,
                    oursDecode / platformDecode);
    }
    return 0;
}
