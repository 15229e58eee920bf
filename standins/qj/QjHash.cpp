// Hashes and HMAC of the engine over the crypto library; hash state lives in the caller's
// context block as a handle with a marker, so a stray block is refused rather than used.
#include "standins/qj/QjInternal.h"

#include <gcrypt.h>
#include <string.h>

namespace {

// Wraps libgcrypt digests as a reset, update, digest sequence over memory the caller owns, and
// computes HMACs in one call from data pulled through a reader callback. Reset opens a libgcrypt
// handle and stores it in the caller's block with the marker and the algorithm; Update and Digest
// reach the handle through Live, which checks those fields first. A final Digest closes the handle
// and wipes the block, so a new Reset must come before more data. The macro near the end generates
// the exported functions and binds a set of three to one algorithm.
const unsigned int kContextMarker = 0x516A4858u; // "QjHX"

struct HashContext
{
    unsigned int marker;
    int algorithm;
    gcry_md_hd_t handle;
};
static_assert(sizeof(HashContext) <= QJ_HASH_CONTEXT_SIZE, "hash state must fit the caller's block");

int Reset(void* context, int algorithm)
{
    if (!context)
        return QJ_BAD_ARGUMENT;
    if (!QjEnsureLibrary())
        return QJ_INTERNAL_ERROR;
    HashContext* state = static_cast<HashContext*>(context);
    gcry_md_hd_t handle = nullptr;
    // The new handle is opened before the old one is closed, so a failure here leaves a live
    // context unchanged and usable.
    if (gcry_md_open(&handle, algorithm, 0) != 0)
        return QJ_INTERNAL_ERROR;
    // A reset of a live context starts over without leaking the old state.
    if (state->marker == kContextMarker && state->handle)
        gcry_md_close(state->handle);
    state->marker = kContextMarker;
    state->algorithm = algorithm;
    state->handle = handle;
    return QJ_OK;
}

HashContext* Live(void* context, int algorithm)
{
    HashContext* state = static_cast<HashContext*>(context);
    // The algorithm is compared too: a block reset for SHA-256 is refused by the SHA-512
    // functions, whose digest is 64 bytes and not 32.
    if (!state || state->marker != kContextMarker || state->algorithm != algorithm || !state->handle)
        return nullptr;
    return state;
}

int Update(void* context, int algorithm, const void* data, unsigned int count)
{
    HashContext* state = Live(context, algorithm);
    // A null pointer with a zero count is an empty update and succeeds.
    if (!state || (!data && count))
        return QJ_BAD_ARGUMENT;
    gcry_md_write(state->handle, data, count);
    return QJ_OK;
}

int Digest(void* context, int algorithm, unsigned char* digest, int final)
{
    HashContext* state = Live(context, algorithm);
    if (!state || !digest)
        return QJ_BAD_ARGUMENT;
    const unsigned int length = gcry_md_get_algo_dlen(algorithm);
    if (final)
    {
        // gcry_md_read finalises the hash and returns a pointer into the handle, so the bytes must
        // be copied out before the close.
        memcpy(digest, gcry_md_read(state->handle, algorithm), length);
        gcry_md_close(state->handle);
        // The wipe also clears the marker, so Live refuses the block until the next Reset.
        QjWipe(state, sizeof(HashContext));
        return QJ_OK;
    }
    // Reading finalises a handle, so an interim digest is taken from a copy and the caller can go
    // on adding data to the original.
    gcry_md_hd_t copy = nullptr;
    if (gcry_md_copy(&copy, state->handle) != 0)
        return QJ_INTERNAL_ERROR;
    memcpy(digest, gcry_md_read(copy, algorithm), length);
    gcry_md_close(copy);
    return QJ_OK;
}

} // namespace

int QjHmac(int algorithm, const unsigned char* key, unsigned int keyLength, QjReader reader,
           void* readerContext, unsigned char* digest, unsigned int digestLength)
{
    if ((!key && keyLength) || !reader || !digest)
        return QJ_BAD_ARGUMENT;
    // The tag is never truncated: for SHA-512 a digestLength of 63 is refused, and a larger buffer
    // still gets 64 bytes.
    if (digestLength < gcry_md_get_algo_dlen(algorithm))
        return QJ_BUFFER_TOO_SMALL;
    if (!QjEnsureLibrary())
        return QJ_INTERNAL_ERROR;
    gcry_md_hd_t handle = nullptr;
    if (gcry_md_open(&handle, algorithm, GCRY_MD_FLAG_HMAC) != 0)
        return QJ_INTERNAL_ERROR;
    int result = QJ_INTERNAL_ERROR;
    if (gcry_md_setkey(handle, key, keyLength) == 0)
    {
        unsigned char chunk[256];
        for (;;)
        {
            const unsigned int got = reader(chunk, sizeof chunk, readerContext);
            // Zero from the reader is the only end of the message, so a reader must not return it
            // while data is still to come.
            if (got == 0)
                break;
            gcry_md_write(handle, chunk, got > sizeof chunk ? sizeof chunk : got);
        }
        QjWipe(chunk, sizeof chunk);
        memcpy(digest, gcry_md_read(handle, algorithm), gcry_md_get_algo_dlen(algorithm));
        result = QJ_OK;
    }
    gcry_md_close(handle);
    return result;
}

extern "C" {

#define QJ_HASH_FUNCTIONS(H, ALGO)                                                                 \
    int QJ_CALL H##_Reset(void* context) { return Reset(context, ALGO); }                          \
    int QJ_CALL H##_Update(void* context, const void* data, unsigned int count)                    \
    {                                                                                              \
        return Update(context, ALGO, data, count);                                                 \
    }                                                                                              \
    int QJ_CALL H##_Digest(void* context, unsigned char* digest, int final)                        \
    {                                                                                              \
        return Digest(context, ALGO, digest, final);                                               \
    }

QJ_HASH_FUNCTIONS(SHA256, GCRY_MD_SHA256)
QJ_HASH_FUNCTIONS(SHA512, GCRY_MD_SHA512)

int QJ_CALL HMAC_SHA512_DigestMessage(const unsigned char* key, unsigned int keyLength, QjReader reader,
                                      void* readerContext, unsigned char* digest, unsigned int digestLength)
{
    return QjHmac(GCRY_MD_SHA512, key, keyLength, reader, readerContext, digest, digestLength);
}

} // extern "C"
