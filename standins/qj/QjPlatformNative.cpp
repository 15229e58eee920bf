// Native side of the engine, for the fuzzers on the build host.
#include "standins/qj/QjPlatform.h"

#include <gcrypt.h>
#include <sys/random.h>

#include <mutex>

// Starts libgcrypt under a once flag, fills buffers from getrandom and zeroes memory through a
// volatile pointer. A failed version check leaves ready false for the rest of the process, since
// call_once does not run the lambda again.
bool QjEnsureLibrary()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        if (gcry_check_version(GCRYPT_VERSION))
        {
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
            ready = true;
        }
    });
    return ready;
}

bool QjSystemRandom(unsigned char* buffer, size_t count)
{
    while (count > 0)
    {
        const ssize_t got = getrandom(buffer, count, 0);
        if (got <= 0)
            return false;
        // getrandom may return fewer bytes than asked for, so the loop goes on from there.
        buffer += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

void QjWipe(void* buffer, size_t count)
{
    volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
    while (count--)
        *p++ = 0;
}
