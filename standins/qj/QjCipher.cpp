// AES-256-CBC of the engine: the reader is asked for one block at a time and every block
// goes to the writer as soon as it is done; padding is the caller's (it comes through the
// reader on encryption and stays in place on decryption).
#include "standins/qj/QjInternal.h"

#include <gcrypt.h>

namespace {

enum { kBlock = 16, kKey = 32 };

int Cbc(bool encrypt, const unsigned char* key, unsigned int keyLength, unsigned int blockLength,
        const unsigned char* iv, QjReader reader, void* readerContext, QjWriter writer, void* writerContext)
{
    if (!key || keyLength != kKey || blockLength != kBlock || !iv || !reader || !writer)
        return QJ_BAD_ARGUMENT;
    if (!QjEnsureLibrary())
        return QJ_INTERNAL_ERROR;
    gcry_cipher_hd_t cipher = nullptr;
    if (gcry_cipher_open(&cipher, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CBC, 0) != 0)
        return QJ_INTERNAL_ERROR;
    int result = QJ_INTERNAL_ERROR;
    if (gcry_cipher_setkey(cipher, key, kKey) == 0 && gcry_cipher_setiv(cipher, iv, kBlock) == 0)
    {
        unsigned char in[kBlock];
        unsigned char out[kBlock];
        result = QJ_OK;
        for (;;)
        {
            unsigned int filled = 0;
            // A reader may deliver less than asked; a block is complete only at 16 bytes.
            while (filled < kBlock)
            {
                const unsigned int got = reader(in + filled, kBlock - filled, readerContext);
                if (got == 0 || got > kBlock - filled)
                    break;
                filled += got;
            }
            if (filled == 0)
                break;
            if (filled != kBlock)
            {
                result = QJ_BAD_ARGUMENT; // input is not whole blocks
                break;
            }
            const gcry_error_t error = encrypt ? gcry_cipher_encrypt(cipher, out, kBlock, in, kBlock)
                                               : gcry_cipher_decrypt(cipher, out, kBlock, in, kBlock);
            if (error != 0)
            {
                result = QJ_INTERNAL_ERROR;
                break;
            }
            if (!writer(out, kBlock, writerContext))
            {
                result = QJ_INTERNAL_ERROR;
                break;
            }
        }
        QjWipe(in, sizeof in);
        QjWipe(out, sizeof out);
    }
    gcry_cipher_close(cipher);
    return result;
}

} // namespace

extern "C" {

int QJ_CALL AES_CBC_Encode(const unsigned char* key, unsigned int keyLength, unsigned int blockLength,
                           const unsigned char* iv, QjReader reader, void* readerContext, QjWriter writer,
                           void* writerContext)
{
    return Cbc(true, key, keyLength, blockLength, iv, reader, readerContext, writer, writerContext);
}

int QJ_CALL AES_CBC_Decode(const unsigned char* key, unsigned int keyLength, unsigned int blockLength,
                           const unsigned char* iv, QjReader reader, void* readerContext, QjWriter writer,
                           void* writerContext)
{
    return Cbc(false, key, keyLength, blockLength, iv, reader, readerContext, writer, writerContext);
}

} // extern "C"
