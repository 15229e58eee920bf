// The pre-shared value as stored per user, and the exchange's exits before any peer
// answers: each with its trace, nothing else traced, and the password left empty.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "desktoplink/DesktopLinkSecret.h"
#include "desktoplink/DesktopPassword.h"

namespace {

// Keeps each text as its own wstring, so a test can check the number and the wording of the traces
// after the call.
class RecordedTrace : public DesktopLinkTrace
{
public:
    void Trace(const wchar_t* text) override { texts.push_back(text); }
    std::vector<std::wstring> texts;
};

// Takes the registry's place: gives the bytes 0, 1, 2 and so on, reports success, and counts its
// calls so a test can tell whether the value was asked for.
class ConstantSecret : public DesktopLinkSecretSource
{
public:
    bool Read(unsigned char (&secret)[kDesktopLinkSecretLength]) override
    {
        for (int i = 0; i < kDesktopLinkSecretLength; ++i)
            secret[i] = static_cast<unsigned char>(i);
        ++reads;
        return true;
    }
    int reads = 0;
};

// Creates the key when it is missing, as it may be after RemoveDesktopLinkSecret. ASSERT_EQ in a
// helper leaves only the helper, so the calling test goes on after a failure here.
void StoreRaw(DWORD type, const void* bytes, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kDesktopLinkSecretKey, 0, nullptr, 0, KEY_SET_VALUE,
                                             nullptr, &key, nullptr));
    RegSetValueExW(key, kDesktopLinkSecretValue, 0, type, static_cast<const BYTE*>(bytes), size);
    RegCloseKey(key);
}

TEST(DesktopLinkSecretTest, ProvisionedValuesAreRandomAndReadBack)
{
    unsigned char first[kDesktopLinkSecretLength] = {}, second[kDesktopLinkSecretLength] = {};
    ASSERT_TRUE(ProvisionDesktopLinkSecret());
    ASSERT_TRUE(ReadDesktopLinkSecret(first));
    RegistryDesktopLinkSecret source;
    unsigned char again[kDesktopLinkSecretLength] = {};
    ASSERT_TRUE(source.Read(again));
    EXPECT_EQ(0, memcmp(first, again, sizeof first));
    // Provisioning again replaces the stored value; the difference from the first shows that the
    // bytes are not fixed.
    ASSERT_TRUE(ProvisionDesktopLinkSecret());
    ASSERT_TRUE(ReadDesktopLinkSecret(second));
    EXPECT_NE(0, memcmp(first, second, sizeof first));

    // Stored protected, never as the plain bytes.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kDesktopLinkSecretKey, 0, KEY_QUERY_VALUE, &key));
    BYTE stored[4096];
    DWORD size = sizeof stored;
    DWORD type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, kDesktopLinkSecretValue, nullptr, &type, stored, &size));
    RegCloseKey(key);
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    EXPECT_GT(size, static_cast<DWORD>(kDesktopLinkSecretLength));
    const std::string blob(reinterpret_cast<char*>(stored), size);
    // The search is for second because that is the value now stored; looking for first would prove
    // nothing.
    EXPECT_EQ(std::string::npos, blob.find(std::string(reinterpret_cast<char*>(second), sizeof second)));
}

TEST(DesktopLinkSecretTest, MissingOrForeignValuesAreNotRead)
{
    unsigned char secret[kDesktopLinkSecretLength] = {};
    // Starts from no value, whatever an earlier test left in the current user's registry.
    ASSERT_TRUE(RemoveDesktopLinkSecret());
    EXPECT_FALSE(ReadDesktopLinkSecret(secret));
    EXPECT_TRUE(RemoveDesktopLinkSecret()); // nothing left to remove is not a failure

    // The plain 32 bytes, a text value and a blob protected without our label.
    const unsigned char plain[kDesktopLinkSecretLength] = {1, 2, 3};
    StoreRaw(REG_BINARY, plain, sizeof plain);
    EXPECT_FALSE(ReadDesktopLinkSecret(secret));
    // Six letters and a NUL at two bytes each make 14.
    StoreRaw(REG_SZ, L"secret", 14);
    EXPECT_FALSE(ReadDesktopLinkSecret(secret));
    DATA_BLOB in = {sizeof plain, const_cast<BYTE*>(plain)};
    DATA_BLOB out = {0, nullptr};
    // The same user can unprotect this blob and would get 32 bytes back, so the refusal has to
    // come from the description, which is null here.
    ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    StoreRaw(REG_BINARY, out.pbData, out.cbData);
    // CryptProtectData allocates its output with LocalAlloc and leaves it to the caller to free,
    // which must wait until StoreRaw has used it.
    LocalFree(out.pbData);
    EXPECT_FALSE(ReadDesktopLinkSecret(secret));
    RemoveDesktopLinkSecret();
}

TEST(FetchDesktopPasswordTest, EarlyExitsTraceOnceAndLeaveNoPassword)
{
    // The last string is 8 bytes, one short of the nine of an empty packet, so the announced body
    // of 4 is not all there.
    const struct
    {
        const char* connect;
        const wchar_t* trace;
    } cases[] = {
        {"", L"No Desktop IPC string present"},
        {nullptr, L"No Desktop IPC string present"},
        {"zz", L"Desktop IPC connection init failed"},
        {"0104000000000000", L"Desktop IPC connection init failed"},
    };
    for (const auto& c : cases)
    {
        ConstantSecret secret;
        RecordedTrace trace;
        SecretText password;
        // A leftover value, so that Empty below proves the failed call cleared it.
        password.Assign("stale", 5);
        EXPECT_FALSE(FetchDesktopPassword(c.connect, secret, trace, password, 100));
        ASSERT_EQ(1u, trace.texts.size());
        EXPECT_EQ(c.trace, trace.texts[0]);
        EXPECT_TRUE(password.Empty());
        EXPECT_EQ(0, secret.reads) << "the value was read before a channel was needed";
    }
}

} // namespace
