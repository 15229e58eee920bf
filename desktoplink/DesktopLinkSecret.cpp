// The stored pre-shared value: random bytes from the system, protected with the user's
// data-protection key and a fixed label (not a secret: it only keeps other programs'
// protected blobs from being taken for this one).
#include "desktoplink/DesktopLinkSecret.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

const wchar_t kDesktopLinkSecretKey[] = L"Software\\Zeltronic\\Quillon\\Trovana";
const wchar_t kDesktopLinkSecretValue[] = L"DesktopLinkSecret";

namespace {

const char kEntropyLabel[] = "Quillon desktop link pre-shared value";
// A protected blob of 32 bytes is a few hundred bytes; anything far larger is not ours.
const DWORD kMaxBlob = 4096;

// Protecting and unprotecting must pass identical entropy, so both take it from here; after a
// change to the label, values stored earlier no longer unprotect. The const_cast is needed only
// because DATA_BLOB has a non-const pointer.
DATA_BLOB EntropyBlob()
{
    DATA_BLOB entropy;
    entropy.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(kEntropyLabel));
    // Leaves out the terminator.
    entropy.cbData = sizeof kEntropyLabel - 1;
    return entropy;
}

bool SystemRandom(unsigned char* buffer, ULONG count)
{
    BCRYPT_ALG_HANDLE provider = nullptr;
    // An NTSTATUS is negative on error, hence the sign tests here and on the generated bytes.
    if (BCryptOpenAlgorithmProvider(&provider, BCRYPT_RNG_ALGORITHM, nullptr, 0) < 0)
        return false;
    const bool ok = BCryptGenRandom(provider, buffer, count, 0) >= 0;
    BCryptCloseAlgorithmProvider(provider, 0);
    return ok;
}

} // namespace

bool ReadDesktopLinkSecret(unsigned char (&secret)[kDesktopLinkSecretLength])
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kDesktopLinkSecretKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    BYTE blob[kMaxBlob];
    DWORD type = 0;
    // Goes in as the buffer's capacity and comes back as the stored length. A value above 4096
    // bytes makes the query fail with ERROR_MORE_DATA, so it is refused by the status test.
    DWORD size = sizeof blob;
    const LONG status = RegQueryValueExW(key, kDesktopLinkSecretValue, nullptr, &type, blob, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_BINARY || size == 0)
        return false;

    DATA_BLOB in = {size, blob};
    DATA_BLOB entropy = EntropyBlob();
    DATA_BLOB out = {0, nullptr};
    // With the user interface forbidden, a blob that would need a prompt fails instead of blocking
    // the caller.
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    // The length must match exactly before the copy, which reads a fixed 32 bytes; on a mismatch
    // the caller's array is left as it was.
    const bool ok = out.cbData == kDesktopLinkSecretLength;
    if (ok)
        memcpy(secret, out.pbData, kDesktopLinkSecretLength);
    // The system allocated this buffer and it holds the plain value, so it is wiped before
    // LocalFree gives it back.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return ok;
}

bool RegistryDesktopLinkSecret::Read(unsigned char (&secret)[kDesktopLinkSecretLength])
{
    return ReadDesktopLinkSecret(secret);
}

bool ProvisionDesktopLinkSecret()
{
    unsigned char secret[kDesktopLinkSecretLength];
    if (!SystemRandom(secret, sizeof secret))
        return false;
    DATA_BLOB in = {sizeof secret, secret};
    DATA_BLOB entropy = EntropyBlob();
    DATA_BLOB out = {0, nullptr};
    const BOOL sealed = CryptProtectData(&in, L"Quillon desktop link", &entropy, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &out);
    // Wiped before the result is tested, so the plain bytes are gone whether or not sealing
    // worked. From here on only the protected blob is needed.
    SecureZeroMemory(secret, sizeof secret);
    if (!sealed)
        return false;
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise. A value already stored is overwritten,
    // so an end that read the earlier one no longer holds the same value.
    bool ok = RegCreateKeyExW(HKEY_CURRENT_USER, kDesktopLinkSecretKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr) == ERROR_SUCCESS;
    if (ok)
    {
        ok = RegSetValueExW(key, kDesktopLinkSecretValue, 0, REG_BINARY, out.pbData, out.cbData) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    // Reached on success and on a registry failure alike, since the blob belongs to this function
    // either way.
    LocalFree(out.pbData);
    return ok;
}

bool RemoveDesktopLinkSecret()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kDesktopLinkSecretKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return true;
    const LONG status = RegDeleteValueW(key, kDesktopLinkSecretValue);
    RegCloseKey(key);
    // A value that is already gone counts as removed, so a repeated call succeeds.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}
