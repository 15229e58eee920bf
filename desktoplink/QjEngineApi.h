// The crypto engine's entry points as one list: the engine library exports them, the
// binding declares its table, function types and forwarders from the same list, so the
// two cannot drift apart. Plain C types, cdecl; no windows.h, so the engine also builds
// natively for the fuzzers.
#pragma once

#if defined(_WIN32)
// The convention is part of a function's type, so exports, function pointers and both callback
// types carry the same macro. On 32-bit x86 it settles who clears the stack, and a mismatch
// between program and engine would corrupt it. The forwarders in namespace Qj do without it, since
// the program calls them directly.
#define QJ_CALL __cdecl
#else
#define QJ_CALL
#endif

// Result codes of the engine. The binding's forwarders return QJ_NOT_AVAILABLE when the
// library or the entry point is missing.
enum QjResult
{
    // Success is zero, so a result used as a plain condition reads backwards. SelfTest does not
    // fit this scheme: its failure value in the list is 0, the same number as QJ_OK, so its result
    // must not be compared with these codes.
    QJ_OK = 0,
    // These numbers cross the library boundary as plain int. The program and the engine library
    // must be built with the same values, because nothing at load time would notice a difference.
    QJ_BAD_ARGUMENT = 1,
    // The list below writes this value as a literal 2 in its failure column, so the two have to
    // change together. With the engine not loaded, a call to AES_CBC_Encode logs a message and
    // returns 2. GetLastCryptoError then returns 2 as well, as it goes through the same check.
    QJ_NOT_AVAILABLE = 2,
    QJ_NOT_SUPPORTED = 3,
    QJ_BAD_KEY = 4,
    QJ_BUFFER_TOO_SMALL = 5,
    QJ_INTERNAL_ERROR = 6,
    QJ_RANDOM_FAILED = 7
};

// Hash contexts are blocks of this size owned by the caller.
enum { QJ_HASH_CONTEXT_SIZE = 216 };

// Delivers up to count bytes into destination; 0 is the end of the input.
typedef unsigned int(QJ_CALL* QjReader)(unsigned char* destination, unsigned int count, void* context);
// Takes count bytes; non-zero when they were kept.
typedef int(QJ_CALL* QjWriter)(const unsigned char* source, unsigned int count, void* context);

// X(name, failure value, (parameters), (arguments)), in the table's order.
#define QJ_ENGINE_ENTRIES(X)                                                                        \
    X(SelfTest, 0, (void), ())                                                                     \
    X(ShowStatus, 2, (void), ())                                                                   \
    X(GetLastCryptoError, 2, (void), ())                                                           \
    X(GetRandomData, 2, (unsigned char* buffer, unsigned int count), (buffer, count))              \
    X(AddEntropy, 2, (const unsigned char* data, unsigned int count), (data, count))               \
    X(TDES_ECB_Encode, 2, QJ_ECB_PARAMS, QJ_ECB_ARGS)                                               \
    X(TDES_ECB_Decode, 2, QJ_ECB_PARAMS, QJ_ECB_ARGS)                                               \
    X(TDES_CBC_Encode, 2, QJ_CBC_PARAMS, QJ_CBC_ARGS)                                               \
    X(TDES_CBC_Decode, 2, QJ_CBC_PARAMS, QJ_CBC_ARGS)                                               \
    X(AES_ECB_Encode, 2, QJ_ECB_PARAMS, QJ_ECB_ARGS)                                                \
    X(AES_ECB_Decode, 2, QJ_ECB_PARAMS, QJ_ECB_ARGS)                                                \
    X(AES_CBC_Encode, 2, QJ_CBC_PARAMS, QJ_CBC_ARGS)                                                \
    X(AES_CBC_Decode, 2, QJ_CBC_PARAMS, QJ_CBC_ARGS)                                                \
    QJ_HASH_ENTRIES(X, SHA1)                                                                       \
    QJ_HASH_ENTRIES(X, SHA224)                                                                     \
    QJ_HASH_ENTRIES(X, SHA256)                                                                     \
    QJ_HASH_ENTRIES(X, SHA384)                                                                     \
    QJ_HASH_ENTRIES(X, SHA512)                                                                     \
    X(HMAC_SHA1_DigestMessage, 2, QJ_HMAC_PARAMS, QJ_HMAC_ARGS)                                     \
    X(HMAC_SHA224_DigestMessage, 2, QJ_HMAC_PARAMS, QJ_HMAC_ARGS)                                   \
    X(HMAC_SHA256_DigestMessage, 2, QJ_HMAC_PARAMS, QJ_HMAC_ARGS)                                   \
    X(HMAC_SHA384_DigestMessage, 2, QJ_HMAC_PARAMS, QJ_HMAC_ARGS)                                   \
    X(HMAC_SHA512_DigestMessage, 2, QJ_HMAC_PARAMS, QJ_HMAC_ARGS)                                   \
    X(ECC_Get_Length, 2,                                                                           \
      (int curve, unsigned int* privateKeyLength, unsigned int* publicKeyLength,                   \
       unsigned int* signatureLength, unsigned int* coordinateLength),                             \
      (curve, privateKeyLength, publicKeyLength, signatureLength, coordinateLength))               \
    X(ECC_Generate_KeyPair, 2,                                                                     \
      (int curve, unsigned char* privateKey, unsigned int* privateKeyLength,                       \
       unsigned char* publicKey, unsigned int* publicKeyLength),                                   \
      (curve, privateKey, privateKeyLength, publicKey, publicKeyLength))                           \
    X(ECDSA_Sign_Message, 2,                                                                       \
      (int curve, const unsigned char* privateKey, unsigned int privateKeyLength, QjReader reader, \
       void* readerContext, unsigned char* signature, unsigned int* signatureLength),              \
      (curve, privateKey, privateKeyLength, reader, readerContext, signature, signatureLength))    \
    X(ECDSA_Verify_Message, 2,                                                                     \
      (int curve, const unsigned char* publicKey, unsigned int publicKeyLength, QjReader reader,   \
       void* readerContext, const unsigned char* signature, unsigned int signatureLength),         \
      (curve, publicKey, publicKeyLength, reader, readerContext, signature, signatureLength))      \
    X(ECDH_Key_Agreement, 2,                                                                       \
      (int curve, const unsigned char* peerPublicKey, unsigned int peerPublicKeyLength,            \
       const unsigned char* privateKey, unsigned int privateKeyLength, unsigned char* shared,      \
       unsigned int* sharedLength),                                                                \
      (curve, peerPublicKey, peerPublicKeyLength, privateKey, privateKeyLength, shared,            \
       sharedLength))                                                                              \
    X(ECMQV_Key_Agreement, 2,                                                                      \
      (int curve, const unsigned char* peerStaticKey, unsigned int peerStaticKeyLength,            \
       const unsigned char* peerEphemeralKey, unsigned int peerEphemeralKeyLength,                 \
       const unsigned char* staticPrivateKey, unsigned int staticPrivateKeyLength,                 \
       const unsigned char* ephemeralPrivateKey, unsigned int ephemeralPrivateKeyLength,           \
       unsigned char* shared, unsigned int* sharedLength),                                         \
      (curve, peerStaticKey, peerStaticKeyLength, peerEphemeralKey, peerEphemeralKeyLength,        \
       staticPrivateKey, staticPrivateKeyLength, ephemeralPrivateKey, ephemeralPrivateKeyLength,   \
       shared, sharedLength))                                                                      \
    X(ECC_Uncompress_PublicKey, 2,                                                                 \
      (int curve, const unsigned char* compressedKey, unsigned int compressedKeyLength,            \
       unsigned char* point, unsigned int* pointLength),                                           \
      (curve, compressedKey, compressedKeyLength, point, pointLength))

// Shared by the four ECB entries, triple-DES and AES, encode and decode. The list above may name
// this macro before its definition because a macro body is expanded only where it is used; it must
// be defined before the first use of the list, which is the export declarations at the end. The
// parentheses belong to the text: a user of the list writes the entry's name and then this, which
// gives a complete parameter list.
#define QJ_ECB_PARAMS                                                                              \
    (const unsigned char* key, unsigned int keyLength, unsigned int blockLength, QjReader reader,  \
     void* readerContext, QjWriter writer, void* writerContext)
// Must name the parameters above in the same order, since a forwarder pastes this after the table
// entry to pass its own arguments on. The compiler catches only some slips: keyLength and
// blockLength are both unsigned int, and the two contexts are both void*, so swapping either pair
// would still compile.
#define QJ_ECB_ARGS (key, keyLength, blockLength, reader, readerContext, writer, writerContext)
// The ECB list with iv added between blockLength and reader. No length goes with iv, so the caller
// must supply as many bytes as the cipher mode uses, which is one cipher block: 16 bytes for AES,
// 8 for triple-DES.
#define QJ_CBC_PARAMS                                                                              \
    (const unsigned char* key, unsigned int keyLength, unsigned int blockLength,                   \
     const unsigned char* iv, QjReader reader, void* readerContext, QjWriter writer,               \
     void* writerContext)
// Here iv is fourth, matching its place in the parameters. An argument list without it would not
// compile, as the call would be one argument short.
#define QJ_CBC_ARGS (key, keyLength, blockLength, iv, reader, readerContext, writer, writerContext)
// The message is pulled through reader, while the key is passed directly as pointer and length.
// There is no writer: the result goes to digest. Its length is passed by value, unlike the pointer
// lengths of the key agreement and signing entries, so the engine cannot report a length back. The
// full digests have 20, 28, 32, 48 and 64 bytes for SHA1, SHA224, SHA256, SHA384 and SHA512.
#define QJ_HMAC_PARAMS                                                                             \
    (const unsigned char* key, unsigned int keyLength, QjReader reader, void* readerContext,       \
     unsigned char* digest, unsigned int digestLength)
// Used by all five HMAC entries, which differ only in name. The forwarder for SHA256 becomes a
// call of g_table.HMAC_SHA256_DigestMessage with these six arguments.
#define QJ_HMAC_ARGS (key, keyLength, reader, readerContext, digest, digestLength)
// Reset(context), Update(context, data, count), Digest(context, out, final) and
// DigestMessage(reader, its context, out, out length). A final of 1 ends the context and
// wipes it; 0 gives the digest so far and keeps it.
#define QJ_HASH_ENTRIES(X, H)                                                                      \
    X(H##_Reset, 2, (void* context), (context))                                                    \
    X(H##_Update, 2, (void* context, const void* data, unsigned int count), (context, data, count)) \
    X(H##_Digest, 2, (void* context, unsigned char* digest, int final), (context, digest, final))  \
    X(H##_DigestMessage, 2,                                                                        \
      (QjReader reader, void* readerContext, unsigned char* digest, unsigned int digestLength),    \
      (reader, readerContext, digest, digestLength))

// The engine's own declarations (the library's exports, or the natively linked engine).
#define QJ_DECLARE_EXPORT(name, failure, params, args) int QJ_CALL name params;
extern "C" {
// Declares 45 functions: 13 up to the AES entries, 5 hashes with 4 each, 5 HMAC and 7 for elliptic
// curves. C linkage keeps C++ name mangling out, which matters because the binding looks each
// entry up by its plain name. They stand in the global namespace, so the forwarders of the same
// names in Qj do not collide with them. A program that calls only the forwarders need not link the
// engine, as an unused declaration asks for no definition.
QJ_ENGINE_ENTRIES(QJ_DECLARE_EXPORT)
}
#undef QJ_DECLARE_EXPORT

// Curve 0: NIST P-256. Private key 32 bytes, public key 33 (02 and x), coordinate 32.
enum { QJ_CURVE_P256 = 0 };
