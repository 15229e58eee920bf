/*
 * Computes a SHA-1 digest in one call: sha1_digest passes whole 64-byte blocks straight from the
 * input to sha1_block, then pads the rest in a block of its own. The five words of h carry the
 * state from block to block, so the blocks must go in order.
 */
#include "device/Sha1.h"

#include <windows.h>

#include <string.h>

namespace {

// n must be 1 to 31: at 0 the right shift would be by 32, which is undefined.
inline uint32_t rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// w is the caller's scratch array, refilled for each block, so that sha1_digest can wipe it once
// at the end.
void sha1_block(uint32_t h[5], const uint8_t* block, uint32_t w[80])
{
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
               (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 80; ++i)
        w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

} // namespace

void sha1_digest(const void* data, size_t length, uint8_t digest[20])
{
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    uint32_t w[80];
    uint8_t block[64];
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t left = length;
    while (left >= 64) {
        sha1_block(h, p, w);
        p += 64;
        left -= 64;
    }
    memset(block, 0, sizeof(block));
    if (left)
        memcpy(block, p, left);
    block[left] = 0x80;
    // The last 8 bytes hold the bit length, so the 0x80 mark must lie below index 56. With 55
    // bytes left it does; with 56 the length moves to a further block of zeros.
    if (left >= 56) {
        sha1_block(h, block, w);
        memset(block, 0, sizeof(block));
    }
    const uint64_t bits = static_cast<uint64_t>(length) * 8;
    // Stored big-endian: a 3-byte input has 24 bits, and the 24 lands in block[63].
    for (int i = 0; i < 8; ++i)
        block[63 - i] = static_cast<uint8_t>(bits >> (8 * i));
    sha1_block(h, block, w);
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = static_cast<uint8_t>(h[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(h[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(h[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(h[i]);
    }
    // The input is a password: leave none of it behind on the stack.
    SecureZeroMemory(block, sizeof(block));
    SecureZeroMemory(w, sizeof(w));
    SecureZeroMemory(h, sizeof(h));
}
