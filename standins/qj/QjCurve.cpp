// Curve 0 of the engine, NIST P-256, over the crypto library's point arithmetic. Public
// keys are compressed (02 or 03, then x); uncompression solves y² = x³ + ax + b with
// y = (x³ + ax + b)^((p+1)/4) mod p and checks the square, so an x off the curve is refused.
#include "standins/qj/QjInternal.h"

#include <gcrypt.h>
#include <string.h>

namespace {

// Answers the engine's key lengths, expands compressed public keys and computes ECDH shared
// secrets. Both key operations open a Curve for the call, then have Decompress check the peer's
// key and produce its x and y; nothing is kept between calls. Mpi and Curve free the library's
// objects on every return path, while the two points in the key agreement are released by hand.
// Output lengths are in-out: the caller passes the room it has and gets the size written, which is
// set only on success.
enum { kCoordinate = 32, kPrivate = 32, kCompressed = 33, kUncompressed = 65 };

struct Mpi
{
    // Owned by this object, so pass an Mpi by reference: a copy would release the same number
    // twice. Releasing null is allowed, which covers a number that was never set.
    gcry_mpi_t value = nullptr;
    ~Mpi() { gcry_mpi_release(value); }
};

struct Curve
{
    gcry_ctx_t context = nullptr;
    Mpi p, a, b, n;
    // Has to succeed before the parameters are used. Asking for copies (the last argument, 1)
    // makes them independent of the context, so the destructor may release the context before the
    // members go.
    bool Open()
    {
        if (!QjEnsureLibrary() || gcry_mpi_ec_new(&context, nullptr, "NIST P-256") != 0)
            return false;
        p.value = gcry_mpi_ec_get_mpi("p", context, 1);
        a.value = gcry_mpi_ec_get_mpi("a", context, 1);
        b.value = gcry_mpi_ec_get_mpi("b", context, 1);
        n.value = gcry_mpi_ec_get_mpi("n", context, 1);
        return p.value && a.value && b.value && n.value;
    }
    ~Curve()
    {
        if (context)
            gcry_ctx_release(context);
    }
};

// Reads unsigned big-endian bytes. The library allocates a new number and overwrites the pointer,
// so out must still be empty or its old number leaks.
bool Scan(Mpi& out, const unsigned char* bytes, size_t count)
{
    return gcry_mpi_scan(&out.value, GCRYMPI_FMT_USG, bytes, count, nullptr) == 0;
}

// Writes value as exactly count big-endian bytes.
bool Print(unsigned char* out, size_t count, gcry_mpi_t value)
{
    unsigned char buffer[kCoordinate];
    size_t written = 0;
    if (count > sizeof buffer || gcry_mpi_print(GCRYMPI_FMT_USG, buffer, sizeof buffer, &written, value) != 0 ||
        written > count)
        return false;
    // The library prints no leading zero bytes, so the front is filled here: a 31-byte value gets
    // one zero and starts at out + 1, and zero becomes all zeros. Without this, about one
    // coordinate in 256 would come out shifted.
    memset(out, 0, count - written);
    memcpy(out + (count - written), buffer, written);
    QjWipe(buffer, sizeof buffer);
    return true;
}

// The point of a compressed key, checked to lie on the curve.
int Decompress(Curve& curve, const unsigned char* key, unsigned int length, Mpi& x, Mpi& y)
{
    if (!key || length != kCompressed || (key[0] != 0x02 && key[0] != 0x03))
        return QJ_BAD_KEY;
    if (!Scan(x, key + 1, kCoordinate))
        return QJ_INTERNAL_ERROR;
    // Coordinates are below p; a larger x would be a second encoding of the same point once
    // reduced.
    if (gcry_mpi_cmp(x.value, curve.p.value) >= 0)
        return QJ_BAD_KEY;
    Mpi rhs, t, exponent, check;
    rhs.value = gcry_mpi_new(0);
    t.value = gcry_mpi_new(0);
    exponent.value = gcry_mpi_new(0);
    check.value = gcry_mpi_new(0);
    y.value = gcry_mpi_new(0);
    gcry_mpi_mulm(t.value, x.value, x.value, curve.p.value);     // x²
    gcry_mpi_mulm(rhs.value, t.value, x.value, curve.p.value);   // x³
    gcry_mpi_mulm(t.value, curve.a.value, x.value, curve.p.value);
    gcry_mpi_addm(rhs.value, rhs.value, t.value, curve.p.value); // x³ + ax
    gcry_mpi_addm(rhs.value, rhs.value, curve.b.value, curve.p.value);
    gcry_mpi_add_ui(exponent.value, curve.p.value, 1);
    // This power yields a root because p leaves 3 when divided by 4. With p = 7 the exponent is 2:
    // for 2 it gives 4, and 4² = 16 is 2 again; for 3 it also gives 2, whose square 4 is not 3, so
    // 3 has no root and the check below refuses it.
    gcry_mpi_rshift(exponent.value, exponent.value, 2);          // (p + 1) / 4
    gcry_mpi_powm(y.value, rhs.value, exponent.value, curve.p.value);
    gcry_mpi_mulm(check.value, y.value, y.value, curve.p.value);
    if (gcry_mpi_cmp(check.value, rhs.value) != 0)
        return QJ_BAD_KEY;
    const bool wantOdd = key[0] == 0x03;
    // The two roots are y and p - y, and since p is odd exactly one of them is odd. With p = 7,
    // root 4 and prefix 03, the result is 7 - 4 = 3. Zero is left alone, because p - 0 would be p
    // itself, out of range.
    if ((gcry_mpi_test_bit(y.value, 0) != 0) != wantOdd && gcry_mpi_cmp_ui(y.value, 0) != 0)
        gcry_mpi_sub(y.value, curve.p.value, y.value);
    return QJ_OK;
}

} // namespace

extern "C" {

int QJ_CALL ECC_Get_Length(int curve, unsigned int* privateKeyLength, unsigned int* publicKeyLength,
                           unsigned int* signatureLength, unsigned int* coordinateLength)
{
    // Each output may be null when the caller does not want that length.
    if (curve != QJ_CURVE_P256)
        return QJ_NOT_SUPPORTED;
    if (privateKeyLength)
        *privateKeyLength = kPrivate;
    if (publicKeyLength)
        *publicKeyLength = kCompressed;
    if (signatureLength)
        *signatureLength = 2 * kCoordinate;
    if (coordinateLength)
        *coordinateLength = kCoordinate;
    return QJ_OK;
}

int QJ_CALL ECC_Uncompress_PublicKey(int curve, const unsigned char* compressedKey, unsigned int compressedKeyLength,
                                     unsigned char* point, unsigned int* pointLength)
{
    if (curve != QJ_CURVE_P256)
        return QJ_NOT_SUPPORTED;
    if (!point || !pointLength)
        return QJ_BAD_ARGUMENT;
    if (*pointLength < kUncompressed)
        return QJ_BUFFER_TOO_SMALL;
    Curve p256;
    if (!p256.Open())
        return QJ_INTERNAL_ERROR;
    Mpi x, y;
    const int result = Decompress(p256, compressedKey, compressedKeyLength, x, y);
    if (result != QJ_OK)
        return result;
    // Layout: the 04 mark at 0, x at 1 to 32, y at 33 to 64.
    point[0] = 0x04;
    if (!Print(point + 1, kCoordinate, x.value) || !Print(point + 1 + kCoordinate, kCoordinate, y.value))
        return QJ_INTERNAL_ERROR;
    *pointLength = kUncompressed;
    return QJ_OK;
}

// Multiplies the peer's point by the private scalar and returns the bare x coordinate, 32 bytes;
// no key derivation is applied to it here.
int QJ_CALL ECDH_Key_Agreement(int curve, const unsigned char* peerPublicKey, unsigned int peerPublicKeyLength,
                               const unsigned char* privateKey, unsigned int privateKeyLength, unsigned char* shared,
                               unsigned int* sharedLength)
{
    if (curve != QJ_CURVE_P256)
        return QJ_NOT_SUPPORTED;
    if (!privateKey || privateKeyLength != kPrivate || !shared || !sharedLength)
        return QJ_BAD_ARGUMENT;
    if (*sharedLength < kCoordinate)
        return QJ_BUFFER_TOO_SMALL;
    Curve p256;
    if (!p256.Open())
        return QJ_INTERNAL_ERROR;
    Mpi x, y, d, one, rx;
    int result = Decompress(p256, peerPublicKey, peerPublicKeyLength, x, y);
    if (result != QJ_OK)
        return result;
    if (!Scan(d, privateKey, kPrivate))
        return QJ_INTERNAL_ERROR;
    // A private key must lie in 1 to n - 1: zero gives the point at infinity, and n or more
    // repeats a smaller scalar.
    if (gcry_mpi_cmp_ui(d.value, 0) == 0 || gcry_mpi_cmp(d.value, p256.n.value) >= 0)
    {
        gcry_mpi_clear_highbit(d.value, 0);
        return QJ_BAD_KEY;
    }
    one.value = gcry_mpi_set_ui(nullptr, 1);
    rx.value = gcry_mpi_new(0);
    // The point takes copies of the coordinates, so x, y and one still belong to their Mpi
    // objects. A z of 1 makes the projective point equal to the affine one.
    gcry_mpi_point_t peer = gcry_mpi_point_set(nullptr, x.value, y.value, one.value);
    gcry_mpi_point_t product = gcry_mpi_point_new(0);
    gcry_mpi_ec_mul(product, d.value, peer, p256.context);
    result = QJ_BAD_KEY;
    // A nonzero answer means the product is the point at infinity, which has no x; the result then
    // stays QJ_BAD_KEY.
    if (gcry_mpi_ec_get_affine(rx.value, nullptr, product, p256.context) == 0)
        result = Print(shared, kCoordinate, rx.value) ? QJ_OK : QJ_INTERNAL_ERROR;
    if (result == QJ_OK)
        *sharedLength = kCoordinate;
    gcry_mpi_point_release(peer);
    gcry_mpi_point_release(product);
    // Clear the scalar and the shared x before the library frees them.
    gcry_mpi_clear_highbit(d.value, 0);
    gcry_mpi_clear_highbit(rx.value, 0);
    return result;
}

} // extern "C"
