// SHA-1 (FIPS 180-1), for the digest that answers the device's password challenge.
#pragma once

#include <stddef.h>
#include <stdint.h>

// digest receives 20 bytes. The work state is wiped before returning.
void sha1_digest(const void* data, size_t length, uint8_t digest[20]);
