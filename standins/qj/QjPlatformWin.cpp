// Windows side of the engine: the crypto library is started on first use through a
// one-time initialisation (never from DllMain, where the loader lock is held), and random
// bytes come from the system's generator.
#include "standins/qj/QjPlatform.h"

#include <windows.h>
#include <bcrypt.h>
#include <gcrypt.h>

namespace {

INIT_ONCE g_libraryOnce = INIT_ONCE_STATIC_INIT;
bool g_libraryReady = false;

BOOL CALLBACK StartLibrary(PINIT_ONCE, PVOID, PVOID*)
{
    if (gcry_check_version(GCRYPT_VERSION))
    {
        // No secure-memory pool: the engine wipes its own buffers, and the pool's set-up
        // would print warnings in a program that never locks memory.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        g_libraryReady = true;
    }
    return TRUE;
}

INIT_ONCE g_randomOnce = INIT_ONCE_STATIC_INIT;
BCRYPT_ALG_HANDLE g_random = nullptr;

BOOL CALLBACK OpenRandom(PINIT_ONCE, PVOID, PVOID*)
{
    // The MinGW headers lack the pseudo-handles, so the provider is opened once and kept.
    if (BCryptOpenAlgorithmProvider(&g_random, BCRYPT_RNG_ALGORITHM, nullptr, 0) < 0)
        g_random = nullptr;
    return TRUE;
}

} // namespace

bool QjEnsureLibrary()
{
    InitOnceExecuteOnce(&g_libraryOnce, StartLibrary, nullptr, nullptr);
    return g_libraryReady;
}

bool QjSystemRandom(unsigned char* buffer, size_t count)
{
    InitOnceExecuteOnce(&g_randomOnce, OpenRandom, nullptr, nullptr);
    if (!g_random)
        return false;
    while (count > 0)
    {
        const ULONG part = count > 0x10000000u ? 0x10000000u : static_cast<ULONG>(count);
        if (BCryptGenRandom(g_random, buffer, part, 0) < 0)
            return false;
        buffer += part;
        count -= part;
    }
    return true;
}

void QjWipe(void* buffer, size_t count)
{
    SecureZeroMemory(buffer, count);
}
