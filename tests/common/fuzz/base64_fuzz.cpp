// Any Base64 text: decoding never reads or writes out of bounds, gives at most three
// bytes per four characters, and what it gives encodes and decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <climits>

#include "common/Base64.h"
#include "common/MemoryBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > INT_MAX / 2 || size == 0)
        return 0;
    // The first byte picks the encoder's flags for the round trip.
    const int flags = data[0] & 3;
    MemoryBuffer text(data + 1, static_cast<int>(size - 1));
    MemoryBuffer bytes;
    if (!Base64Decode(text, bytes))
        abort();
    if (static_cast<size_t>(bytes.GetSize()) > (size - 1) / 4 * 3 + 2)
        abort();
    bytes.Seek(0, 0);
    MemoryBuffer encoded;
    if (!Base64Encode(bytes, encoded, flags))
        abort();
    encoded.Seek(0, 0);
    MemoryBuffer decoded;
    Base64Decode(encoded, decoded);
    if (!(decoded.GetSize() == bytes.GetSize()))
        abort();
    unsigned char* a = nullptr;
    unsigned char* b = nullptr;
    int na = 0, nb = 0;
    bytes.CopyOut(a, na);
    decoded.CopyOut(b, nb);
    const bool same = na == nb && std::memcmp(a, b, static_cast<size_t>(na)) == 0;
    delete[] a;
    delete[] b;
    if (!same)
        abort();
    return 0;
}
