// What the engine needs from its platform: the crypto library started once, and random
// bytes from the system's source. Windows and native builds each provide one file.
#pragma once

#include <stddef.h>

// Starts the crypto library once per process (not from DllMain); false when it cannot.
bool QjEnsureLibrary();
// Fills buffer with count bytes of the system's cryptographic random source.
bool QjSystemRandom(unsigned char* buffer, size_t count);
// Overwrites memory in a way the optimiser keeps.
void QjWipe(void* buffer, size_t count);
