// The engine's remaining entry points: the random source, the operations this system does
// not use (they answer "not supported"), and the self-test.
#include "standins/qj/QjInternal.h"
#include "standins/qj/QjSelfTestVectors.h"

#include <string.h>

#if defined(QJ_TEST_RANDOM)
#include <mutex>
#include <vector>

// Test builds only: bytes queued here are handed out by GetRandomData before the system's,
// so a test reproduces keys and IVs byte for byte.
namespace {
// Supplies random bytes, answers the operations the engine lacks, and checks the implemented ones
// against known answers. GetRandomData goes through QjRandomBytes, which in test builds empties a
// locked queue before it turns to the system's source. The unsupported entries all end in
// Unsupported, which also stores the code that GetLastCryptoError returns. SelfTest calls the
// public entries themselves, feeding the streaming ones from Known buffers through KnownReader and
// gathering cipher output with CollectWriter.
std::mutex g_queueLock;
std::vector<unsigned char> g_queue;
} // namespace

// Adds to the end of the queue, so bytes come out in the order they were queued. Null bytes empty
// it instead, whatever the count, which lets a test drop what an earlier one left.
extern "C" int QJ_CALL QjTest_QueueRandom(const unsigned char* bytes, unsigned int count)
{
    std::lock_guard<std::mutex> hold(g_queueLock);
    if (!bytes)
        g_queue.clear();
    else
        g_queue.insert(g_queue.end(), bytes, bytes + count);
    return QJ_OK;
}

// One request is served wholly from the queue or wholly by the system, never from both. With 48
// bytes queued, a request for 32 leaves 16; another for 32 then fails and leaves those 16 in
// place, while one for 16 empties the queue and the request after it reaches the system.
bool QjRandomBytes(unsigned char* buffer, size_t count)
{
    {
        // Held over both the size check and the removal, so two threads cannot take the same
        // bytes; released before the system is asked.
        std::lock_guard<std::mutex> hold(g_queueLock);
        if (!g_queue.empty())
        {
            if (g_queue.size() < count)
                return false; // a test that queues too little is told at once
            memcpy(buffer, g_queue.data(), count);
            g_queue.erase(g_queue.begin(), g_queue.begin() + static_cast<std::ptrdiff_t>(count));
            return true;
        }
    }
    return QjSystemRandom(buffer, count);
}
#else
bool QjRandomBytes(unsigned char* buffer, size_t count)
{
    return QjSystemRandom(buffer, count);
}
#endif

namespace {

// One value for the whole process, not one per thread. Only Unsupported and a failed random
// request set it, and no success resets it, so it tells of the last such failure, not of the last
// call.
unsigned int g_lastError = QJ_OK;

int Unsupported()
{
    g_lastError = QJ_NOT_SUPPORTED;
    return QJ_NOT_SUPPORTED;
}

// A known answer's bytes, decoded from its hex text.
struct Known
{
    unsigned char bytes[128];
    size_t length = 0;
    // How far KnownReader has read; Is ignores it and compares the whole value.
    size_t offset = 0;
    explicit Known(const char* hex)
    {
        // Stops at 128 bytes and drops an odd last digit, both without notice, so a longer vector
        // needs a larger array. "3f" becomes 3 * 16 + 15 = 63.
        for (; hex[0] && hex[1] && length < sizeof bytes; hex += 2)
            bytes[length++] = static_cast<unsigned char>(Digit(hex[0]) * 16 + Digit(hex[1]));
    }
    // Setting bit 0x20 turns an upper-case letter into lower case, so 'F' and 'f' both give 15.
    // Other characters are not refused; the text must be plain hex without spaces.
    static int Digit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
    bool Is(const unsigned char* other, size_t count) const { return count == length && memcmp(bytes, other, count) == 0; }
};

// Hands out what is left, up to count, and 0 at the end, which the cipher loop takes as the end of
// input. A 32-byte value read in blocks gives 16, 16, 0. The context must be a Known that is not
// const, since its offset moves.
unsigned int QJ_CALL KnownReader(unsigned char* destination, unsigned int count, void* context)
{
    Known* block = static_cast<Known*>(context);
    const size_t left = block->length - block->offset;
    const size_t take = count < left ? count : left;
    memcpy(destination, block->bytes + block->offset, take);
    block->offset += take;
    return static_cast<unsigned int>(take);
}

struct Collected
{
    unsigned char bytes[128];
    size_t length;
};

int QJ_CALL CollectWriter(const unsigned char* source, unsigned int count, void* context)
{
    Collected* out = static_cast<Collected*>(context);
    // Returning 0 makes the cipher loop stop with QJ_INTERNAL_ERROR, so output beyond 128 bytes
    // fails the self-test instead of overrunning the array.
    if (out->length + count > sizeof out->bytes)
        return 0;
    memcpy(out->bytes + out->length, source, count);
    out->length += count;
    return 1;
}

// The && chain keeps the order reset, update, digest and stops at the first failure. length is the
// digest size of the hash under test; out has room for the larger, 64 bytes. The message is
// measured with strlen, so a vector cannot contain a zero byte.
bool HashMatches(int (QJ_CALL* reset)(void*), int (QJ_CALL* update)(void*, const void*, unsigned int),
                 int (QJ_CALL* digest)(void*, unsigned char*, int), const QjHashVector& vector, size_t length)
{
    unsigned char context[QJ_HASH_CONTEXT_SIZE] = {};
    unsigned char out[64] = {};
    return reset(context) == QJ_OK &&
           update(context, vector.message, static_cast<unsigned int>(strlen(vector.message))) == QJ_OK &&
           digest(context, out, 1) == QJ_OK && Known(vector.digest).Is(out, length);
}

// Stops at the first mismatch and does not say which vector failed.
bool SelfTestPasses()
{
    for (const QjHashVector& vector : kQjSha256Vectors)
        if (!HashMatches(SHA256_Reset, SHA256_Update, SHA256_Digest, vector, 32))
            return false;
    for (const QjHashVector& vector : kQjSha512Vectors)
        if (!HashMatches(SHA512_Reset, SHA512_Update, SHA512_Digest, vector, 64))
            return false;
    for (const QjHmacVector& vector : kQjHmacSha512Vectors)
    {
        Known key(vector.keyHex), data(vector.dataHex);
        unsigned char tag[64] = {};
        if (HMAC_SHA512_DigestMessage(key.bytes, static_cast<unsigned int>(key.length), KnownReader, &data, tag,
                                      sizeof tag) != QJ_OK ||
            !Known(vector.tagHex).Is(tag, sizeof tag))
            return false;
    }
    for (const QjAesVector& vector : kQjAesCbcVectors)
    {
        Known key(vector.keyHex), iv(vector.ivHex), plain(vector.plaintextHex), cipher(vector.ciphertextHex);
        Collected out = {{}, 0};
        // The engine adds no padding, so each plaintext must be whole 16-byte blocks, and the
        // ciphertext is just as long.
        if (AES_CBC_Encode(key.bytes, 32, 16, iv.bytes, KnownReader, &plain, CollectWriter, &out) != QJ_OK ||
            !cipher.Is(out.bytes, out.length))
            return false;
        Collected back = {{}, 0};
        plain.offset = 0;
        // Decrypts the vector's ciphertext, not the output above, so each direction is checked
        // against the known answer by itself.
        if (AES_CBC_Decode(key.bytes, 32, 16, iv.bytes, KnownReader, &cipher, CollectWriter, &back) != QJ_OK ||
            !plain.Is(back.bytes, back.length))
            return false;
    }
    const Known generator(kQjP256GeneratorHex);
    for (const QjEcdhVector& vector : kQjEcdhVectors)
    {
        const Known d(vector.privateKeyHex), peer(vector.peerKeyHex);
        unsigned char shared[32] = {};
        unsigned int length = sizeof shared;
        if (ECDH_Key_Agreement(QJ_CURVE_P256, peer.bytes, 33, d.bytes, 32, shared, &length) != QJ_OK ||
            !Known(vector.sharedXHex).Is(shared, length))
            return false;
        // The call uses length for both room and result, so the room is set again before it is
        // reused.
        length = sizeof shared;
        // The private key times the curve's generator is its own public key, so this checks the
        // same scalar against a second known x.
        if (ECDH_Key_Agreement(QJ_CURVE_P256, generator.bytes, 33, d.bytes, 32, shared, &length) != QJ_OK ||
            !Known(vector.ownXHex).Is(shared, length))
            return false;
        unsigned char point[256] = {};
        unsigned int pointLength = sizeof point;
        // Only y is compared: it starts at 33, after the mark and the 32 bytes of x, and shows
        // that the right one of the two roots was chosen.
        if (ECC_Uncompress_PublicKey(QJ_CURVE_P256, peer.bytes, 33, point, &pointLength) != QJ_OK ||
            pointLength != 65 || !Known(vector.peerYHex).Is(point + 33, 32))
            return false;
    }
    return true;
}

} // namespace

extern "C" {

// Answers 1 for a pass and 0 for a failure, not a QJ_ result code, and leaves the stored last
// error alone.
int QJ_CALL SelfTest(void)
{
    return SelfTestPasses() ? 1 : 0;
}

int QJ_CALL ShowStatus(void)
{
    return Unsupported();
}

int QJ_CALL GetLastCryptoError(void)
{
    return static_cast<int>(g_lastError);
}

int QJ_CALL GetRandomData(unsigned char* buffer, unsigned int count)
{
    // A null buffer is accepted only with a count of 0. This refusal is not stored for
    // GetLastCryptoError, unlike a failed random source below.
    if (!buffer && count)
        return QJ_BAD_ARGUMENT;
    if (!QjRandomBytes(buffer, count))
    {
        g_lastError = QJ_RANDOM_FAILED;
        return QJ_RANDOM_FAILED;
    }
    return QJ_OK;
}

// The caller's bytes are ignored; they never reach the random source.
int QJ_CALL AddEntropy(const unsigned char*, unsigned int) { return Unsupported(); }

#define QJ_UNSUPPORTED_ECB(name)                                                                   \
    int QJ_CALL name(const unsigned char*, unsigned int, unsigned int, QjReader, void*, QjWriter, void*) \
    {                                                                                              \
        return Unsupported();                                                                      \
    }
#define QJ_UNSUPPORTED_CBC(name)                                                                   \
    int QJ_CALL name(const unsigned char*, unsigned int, unsigned int, const unsigned char*, QjReader, void*, \
                     QjWriter, void*)                                                              \
    {                                                                                              \
        return Unsupported();                                                                      \
    }
// Pastes the hash name into four entry points: SHA1 gives SHA1_Reset, SHA1_Update, SHA1_Digest and
// SHA1_DigestMessage. It may use the next macro before its definition, since expansion happens
// only where the macro is invoked.
#define QJ_UNSUPPORTED_HASH(H)                                                                     \
    int QJ_CALL H##_Reset(void*) { return Unsupported(); }                                         \
    int QJ_CALL H##_Update(void*, const void*, unsigned int) { return Unsupported(); }             \
    int QJ_CALL H##_Digest(void*, unsigned char*, int) { return Unsupported(); }                   \
    QJ_UNSUPPORTED_MESSAGE(H)
// Separate from the set above because SHA256 and SHA512 have working Reset, Update and Digest
// functions, which the self-test runs, and lack only this one.
#define QJ_UNSUPPORTED_MESSAGE(H)                                                                  \
    int QJ_CALL H##_DigestMessage(QjReader, void*, unsigned char*, unsigned int) { return Unsupported(); }
#define QJ_UNSUPPORTED_HMAC(name)                                                                  \
    int QJ_CALL name(const unsigned char*, unsigned int, QjReader, void*, unsigned char*, unsigned int) \
    {                                                                                              \
        return Unsupported();                                                                      \
    }

// Each line defines a function, so the list must stay inside the extern "C" block to keep C names.
// An operation that gets implemented has to leave this list, or its name is defined twice.
QJ_UNSUPPORTED_ECB(TDES_ECB_Encode)
QJ_UNSUPPORTED_ECB(TDES_ECB_Decode)
QJ_UNSUPPORTED_CBC(TDES_CBC_Encode)
QJ_UNSUPPORTED_CBC(TDES_CBC_Decode)
QJ_UNSUPPORTED_ECB(AES_ECB_Encode)
QJ_UNSUPPORTED_ECB(AES_ECB_Decode)
QJ_UNSUPPORTED_HASH(SHA1)
QJ_UNSUPPORTED_HASH(SHA224)
QJ_UNSUPPORTED_HASH(SHA384)
QJ_UNSUPPORTED_MESSAGE(SHA256)
QJ_UNSUPPORTED_MESSAGE(SHA512)
QJ_UNSUPPORTED_HMAC(HMAC_SHA1_DigestMessage)
QJ_UNSUPPORTED_HMAC(HMAC_SHA224_DigestMessage)
QJ_UNSUPPORTED_HMAC(HMAC_SHA256_DigestMessage)
QJ_UNSUPPORTED_HMAC(HMAC_SHA384_DigestMessage)

int QJ_CALL ECC_Generate_KeyPair(int, unsigned char*, unsigned int*, unsigned char*, unsigned int*)
{
    // Neither the key buffers nor their lengths are written, so a caller must look at the result
    // before using them.
    return Unsupported();
}
int QJ_CALL ECDSA_Sign_Message(int, const unsigned char*, unsigned int, QjReader, void*, unsigned char*,
                               unsigned int*)
{
    return Unsupported();
}
int QJ_CALL ECDSA_Verify_Message(int, const unsigned char*, unsigned int, QjReader, void*, const unsigned char*,
                                 unsigned int)
{
    // The signature is not looked at: this answer says nothing about whether it is valid.
    return Unsupported();
}
int QJ_CALL ECMQV_Key_Agreement(int, const unsigned char*, unsigned int, const unsigned char*, unsigned int,
                                const unsigned char*, unsigned int, const unsigned char*, unsigned int,
                                unsigned char*, unsigned int*)
{
    return Unsupported();
}

} // extern "C"
