// RegistryKey under both roots. HKEY_LOCAL_MACHINE is redirected for this process to a
// scratch key under HKEY_CURRENT_USER, which is deleted again in tear-down.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/RegistryKey.h"

namespace {

// Exercises RegistryKey against the live registry, with most cases run once per root through a
// bool parameter. Raw arranges keys and values and checks results by calling the Win32 functions
// directly, so an error in RegistryKey can't hide itself. The RegistryTest fixture builds a
// scratch tree named after process and tick count for each test, installs the HKLM redirection
// before the body runs and undoes it afterwards. Path, Root and View turn the parameter into the
// path, root handle and registry view that both Raw and the class are given, so they meet at the
// same key.
const wchar_t kScratchParent[] = L"Software\\VmoTests";

// Raw registry access for arranging and checking, independent of the class under test.
struct Raw
{
    // Opens the key for reading and closes it at once. Any error counts as absent, not just a
    // missing key; the test with the over-deep tree relies on this, because there the key exists
    // but its path can't be opened.
    static bool Exists(HKEY root, const std::wstring& path, REGSAM view = 0)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
    // RegCreateKeyExW also makes missing parent keys and opens a key that already exists, so one
    // call can lay out a whole branch. The ASSERT leaves this helper alone, not the calling test,
    // which carries on after a failure here.
    static void Create(HKEY root, const std::wstring& path, REGSAM view = 0)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
                  ERROR_SUCCESS)
            << "create " << std::string(path.begin(), path.end());
        RegCloseKey(key);
    }
    // Creates the key if needed and stores the bytes just as given. The size is in bytes and isn't
    // checked against the type, which lets tests store a string without its terminator or a
    // REG_DWORD of two bytes.
    static void Set(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type, const void* data,
                    DWORD size, REGSAM view = 0)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // EXPECT instead of ASSERT, so that a failed write still reaches the RegCloseKey below.
        EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

// An ASSERT that fails during SetUp, even inside Raw::Create, makes gtest skip the test body, but
// TearDown still runs. That is why TearDown must cope with a half-built fixture.
class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wchar_t name[96];
        // Process id and tick count keep parallel runs apart. At most 17 + 5 + 10 + 1 + 10 = 43
        // characters plus the terminator are written, well within the 96.
        wsprintfW(name, L"%s\\run-%lu-%lu", kScratchParent, GetCurrentProcessId(), GetTickCount());
        m_scratch = name;
        Raw::Create(HKEY_CURRENT_USER, m_scratch + L"\\hklm");
        // The handle is obtained through HKEY_CURRENT_USER while HKLM still has its normal
        // meaning, and it stays open in m_machine until TearDown.
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (m_scratch + L"\\hklm").c_str(), 0, KEY_ALL_ACCESS, &m_machine),
                  ERROR_SUCCESS);
        // Like the real machine root, the stand-in keeps a separate 32-bit view of
        // Software (wine separates the views of a key that has this child).
        Raw::Create(m_machine, L"Software\\Wow6432Node", KEY_WOW64_64KEY);
        // From here on HKEY_LOCAL_MACHINE means the scratch key for all code in this process,
        // RegistryKey and Raw alike, so no test touches the machine's own settings.
        ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, m_machine), ERROR_SUCCESS);
        m_user = m_scratch + L"\\hkcu";
        Raw::Create(HKEY_CURRENT_USER, m_user);
    }

    void TearDown() override
    {
        // A null key restores the normal meaning of HKLM. This comes before the handle is closed
        // and the tree deleted, so the root never points at a key that is gone.
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        if (m_machine)
            RegCloseKey(m_machine);
        // Removes the scratch key with everything below it, so keys left by a test that stopped
        // halfway go too.
        RegDeleteTreeW(HKEY_CURRENT_USER, m_scratch.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, kScratchParent);  // fails while other runs use it
    }

    // A key path for each root: HKLM paths are under Software (the redirected part).
    std::wstring Path(bool currentUser, const std::wstring& tail) const
    {
        // For "First" this gives Software\VmoTests\run-<pid>-<ticks>\hkcu\First under the current
        // user and Software\VmoTest\First under the machine root. The second needs no run name,
        // since the redirected root is already private to the run.
        return currentUser ? m_user + L"\\" + tail : L"Software\\VmoTest\\" + tail;
    }
    static HKEY Root(bool currentUser) { return currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }
    // The view the class works in.
    static REGSAM View()
    {
#ifdef _WIN64
        // A 64-bit process sees the 64-bit view by default, so Raw must ask for the 32-bit one or
        // it would look at a different key than the class does.
        return KEY_WOW64_32KEY;
#else
        // A 32-bit process gets the 32-bit view without asking.
        return 0;
#endif
    }

    std::wstring m_scratch;
    std::wstring m_user;
    // Stays null if SetUp stops before opening it, which TearDown checks before closing.
    HKEY m_machine = nullptr;
};

// The parameter is true for HKEY_CURRENT_USER and false for HKEY_LOCAL_MACHINE, the same meaning
// as the second constructor argument of RegistryKey, so tests pass it straight on.
class RegistryBothRoots : public RegistryTest, public ::testing::WithParamInterface<bool>
{
};

}  // namespace

// Stores a different number under the same path in each view, so the number read back tells which
// view RegistryKey opened. Creating and deleting are then checked the same way with Raw.
TEST_F(RegistryTest, MachineKeysAreReadAndWrittenInThe32BitView)
{
    const std::wstring path = L"Software\\Zeltronic\\ViewCheck";
    const DWORD in32 = 32, in64 = 64;
    Raw::Set(HKEY_LOCAL_MACHINE, path, L"which", REG_DWORD, &in32, 4, KEY_WOW64_32KEY);
    Raw::Set(HKEY_LOCAL_MACHINE, path, L"which", REG_DWORD, &in64, 4, KEY_WOW64_64KEY);

    RegistryKey key(path.c_str(), false);
    ASSERT_TRUE(key.Open(true));
    DWORD value = 0;
    ASSERT_TRUE(key.GetDWORD(L"which", &value));
#ifdef _WIN64
    // Checked in 64-bit builds alone: a 32-bit Windows has a single view, where the second Set
    // above would have replaced 32 by 64.
    EXPECT_EQ(value, 32u) << "read the 64-bit view";
#endif
    EXPECT_TRUE(key.SetDWORD(L"written", 5));
    key.Close();
    EXPECT_TRUE(Raw::Exists(HKEY_LOCAL_MACHINE, path, KEY_WOW64_32KEY));

    RegistryKey created(L"Software\\Zeltronic\\CreatedHere", false);
    ASSERT_TRUE(created.Create());
    // DeleteKeyTree refuses while the object holds an open key, so this Close has to come first.
    // The path outlives the Close and tells the later call what to delete.
    created.Close();
    EXPECT_TRUE(Raw::Exists(HKEY_LOCAL_MACHINE, L"Software\\Zeltronic\\CreatedHere", KEY_WOW64_32KEY));
#ifdef _WIN64
    EXPECT_FALSE(Raw::Exists(HKEY_LOCAL_MACHINE, L"Software\\Zeltronic\\CreatedHere", KEY_WOW64_64KEY));
#endif
    EXPECT_TRUE(created.DeleteKeyTree());
    EXPECT_FALSE(Raw::Exists(HKEY_LOCAL_MACHINE, L"Software\\Zeltronic\\CreatedHere", KEY_WOW64_32KEY));
}

// Follows one object through its states: Open without a path uses the stored one, a path given
// while open is refused, and a path given while closed replaces the stored one.
TEST_P(RegistryBothRoots, OpenCreateAndCloseFollowTheStoredPath)
{
    const bool user = GetParam();
    RegistryKey missing(Path(user, L"Missing").c_str(), user);
    EXPECT_FALSE(missing.Open(false));
    EXPECT_FALSE(missing.IsOpen());

    RegistryKey key(Path(user, L"First").c_str(), user);
    ASSERT_TRUE(key.Create());
    EXPECT_TRUE(key.Create()) << "already open";
    // Asking for read access on a key that Create opened succeeds but doesn't take the write right
    // away: the SetString that follows must still work.
    EXPECT_TRUE(key.Open(false)) << "already open";
    EXPECT_TRUE(key.SetString(L"name", L"first"));

    // With a path on an open key: refused, old path and handle kept.
    EXPECT_FALSE(key.Open(Path(user, L"Second").c_str(), true));
    EXPECT_FALSE(key.Create(Path(user, L"Second").c_str()));
    EXPECT_EQ(std::wstring(key.GetPath()), Path(user, L"First"));
    wchar_t text[32];
    // Reading the value back proves that the handle still belongs to "First", which the path alone
    // wouldn't show.
    ASSERT_TRUE(key.GetString(L"name", text, 32));
    EXPECT_STREQ(text, L"first");
    // The refused Create must have no side effect in the registry either.
    EXPECT_FALSE(Raw::Exists(Root(user), Path(user, L"Second"), View()));

    key.Close();
    EXPECT_FALSE(key.IsOpen());
    // Closing twice must be harmless.
    key.Close();
    EXPECT_FALSE(key.SetString(L"name", L"closed")) << "wrote through a closed key";
    EXPECT_TRUE(key.Create(Path(user, L"Second").c_str()));
    EXPECT_EQ(std::wstring(key.GetPath()), Path(user, L"Second"));

    // Narrow paths reach the same keys.
    const std::wstring wide = Path(user, L"First");
    // Narrowing character by character is enough because these paths are plain ASCII.
    RegistryKey narrow(std::string(wide.begin(), wide.end()).c_str(), user);
    ASSERT_TRUE(narrow.Open(false));
    char narrowText[32];
    ASSERT_TRUE(narrow.GetString("name", narrowText, 32));
    // Still "first", which also shows that the write attempted after Close never reached the key.
    EXPECT_STREQ(narrowText, "first");
    EXPECT_FALSE(narrow.SetString("name", "x")) << "a read-only key accepted a write";
}

// Open(false) gives a handle that reads but can't write; Open(true) gives one that does both.
TEST_P(RegistryBothRoots, ReadOnlyAndWriteRights)
{
    const bool user = GetParam();
    RegistryKey setup(Path(user, L"Rights").c_str(), user);
    ASSERT_TRUE(setup.Create());
    setup.Close();

    RegistryKey reader(Path(user, L"Rights").c_str(), user);
    ASSERT_TRUE(reader.Open(false));
    EXPECT_FALSE(reader.SetDWORD(L"v", 1));
    // Closed first so that the next Open gets a new handle with the wider rights instead of
    // meeting an open key.
    reader.Close();
    ASSERT_TRUE(reader.Open(true));
    EXPECT_TRUE(reader.SetDWORD(L"v", 1));
    DWORD v = 0;
    EXPECT_TRUE(reader.GetDWORD(L"v", &v));
    EXPECT_EQ(v, 1u);
}

namespace {
// One stored value and the outcome of reading it. The flag terminated says whether the stored size
// includes the terminator, and bufferSize counts characters, terminator included. For a REG_DWORD
// row the text in stored is ignored.
struct StringCase
{
    const char* what;
    DWORD type;
    std::wstring stored;
    bool terminated;
    DWORD bufferSize;
    bool ok;
    std::wstring expected;  // when ok
};
}  // namespace

// Writes each row to the same value "v", replacing the one before, and reads it through a fresh
// RegistryKey, once without and once with a default.
TEST_P(RegistryBothRoots, GetStringCases)
{
    const bool user = GetParam();
    wchar_t systemRoot[MAX_PATH] = {};
    // The expanding rows build their expected text from this variable, so without it they would
    // have nothing valid to compare with.
    ASSERT_GT(GetEnvironmentVariableW(L"SystemRoot", systemRoot, MAX_PATH), 0u);
    const std::wstring expanded = std::wstring(systemRoot) + L"\\x";
    const std::wstring twenty = L"abcdefghijklmnopqrst";

    // A short buffer normally cuts: size 10 keeps 9 letters and a terminator. The limit is the
    // length of the stored text: 256 characters are cut to 99 for a buffer of 100, while 300
    // characters are refused. Text that doesn't fit once expanded comes back raw and cut, so size
    // 6 gives "%Syst". In the 256-character expanding row, 12 characters of variable name plus 244
    // letters are stored; the result fits a buffer of 256 as long as SystemRoot has at most 11
    // characters, such as C:\Windows with 10.
    const StringCase cases[] = {
        {"REG_SZ read whole", REG_SZ, L"hello", true, 32, true, L"hello"},
        {"REG_SZ cut to 10", REG_SZ, twenty, true, 10, true, twenty.substr(0, 9)},
        {"REG_SZ into 1 char", REG_SZ, twenty, true, 1, true, L""},
        {"REG_SZ empty", REG_SZ, L"", true, 8, true, L""},
        {"REG_EXPAND_SZ expanded", REG_EXPAND_SZ, L"%SystemRoot%\\x", true, MAX_PATH, true, expanded},
        {"REG_SZ not expanded", REG_SZ, L"%SystemRoot%\\x", true, MAX_PATH, true, L"%SystemRoot%\\x"},
        {"REG_EXPAND_SZ too long to expand: raw text, cut", REG_EXPAND_SZ, L"%SystemRoot%\\x", true, 6, true,
         L"%Syst"},
        {"300 characters, buffer 100", REG_SZ, std::wstring(300, L'y'), true, 100, false, L""},
        {"300 characters, buffer 400", REG_SZ, std::wstring(300, L'y'), true, 400, true, std::wstring(300, L'y')},
        {"256 characters without terminator", REG_SZ, std::wstring(256, L'z'), false, 300, true,
         std::wstring(256, L'z')},
        {"256 characters without terminator, small buffer", REG_SZ, std::wstring(256, L'z'), false, 100, true,
         std::wstring(99, L'z')},
        {"REG_EXPAND_SZ of 256 without terminator", REG_EXPAND_SZ, L"%SystemRoot%" + std::wstring(244, L'q'), false,
         256, true, std::wstring(systemRoot) + std::wstring(244, L'q')},
        {"REG_EXPAND_SZ of 256 without terminator, small buffer", REG_EXPAND_SZ,
         L"%SystemRoot%" + std::wstring(244, L'q'), false, 100, true, (L"%SystemRoot%" + std::wstring(244, L'q')).substr(0, 99)},
        {"a DWORD is no string", REG_DWORD, L"", true, 32, false, L""},
        {"binary is no string", REG_BINARY, L"ab", true, 32, false, L""},
    };
    const std::wstring path = Path(user, L"Strings");
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.type == REG_DWORD) {
            const DWORD seven = 7;
            Raw::Set(Root(user), path, L"v", REG_DWORD, &seven, 4, View());
        } else {
            // The platform stores a terminator that follows the data in memory even when
            // the size leaves it out: make sure none follows.
            const std::wstring data = c.terminated ? c.stored : c.stored + L"X";
            // Size in bytes: "hello" with its terminator is (5 + 1) * 2 = 12, and 256 letters
            // without one are 512, with the X lying just outside.
            Raw::Set(Root(user), path, L"v", c.type, data.c_str(),
                     static_cast<DWORD>((c.stored.size() + (c.terminated ? 1 : 0)) * sizeof(wchar_t)), View());
        }
        RegistryKey key(path.c_str(), user);
        ASSERT_TRUE(key.Open(false));
        // Eight spare characters behind the size passed to GetString make an overrun visible
        // without damaging other memory.
        std::vector<wchar_t> buffer(c.bufferSize + 8, L'#');  // '#' shows a missing terminator
        EXPECT_EQ(key.GetString(L"v", buffer.data(), c.bufferSize), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::wstring(buffer.data()), c.expected);
            EXPECT_EQ(buffer[c.bufferSize], L'#') << "wrote past the buffer";
        }

        // With a default: the default on failure, the value otherwise.
        std::vector<wchar_t> withDefault(c.bufferSize + 8, L'#');
        // The default fills the buffer but doesn't turn a failure into success: the result is the
        // same as without it. The refused rows have buffers of 32 or more, so "d" always fits.
        EXPECT_EQ(key.GetString(L"v", withDefault.data(), c.bufferSize, L"d"), c.ok);
        EXPECT_EQ(std::wstring(withDefault.data()), c.ok ? c.expected : std::wstring(L"d"));
    }
}

// Repeats the main string cases through the char overloads. The values are written with the ANSI
// registry functions, and sizes are in bytes.
TEST_P(RegistryBothRoots, NarrowGetStringCutsAndExpandsAlike)
{
    const bool user = GetParam();
    const std::wstring path = Path(user, L"NarrowStrings");
    Raw::Create(Root(user), path, View());
    HKEY raw = nullptr;
    ASSERT_EQ(RegOpenKeyExW(Root(user), path.c_str(), 0, KEY_ALL_ACCESS | View(), &raw), ERROR_SUCCESS);
    const char plain[] = "abcdefghijklmnopqrst";
    const char expand[] = "%SystemRoot%\\x";
    const std::string z(256, 'z');  // fills the 256-byte scratch exactly, no terminator
    const std::string zData = z + "X";  // nothing the platform could take for a terminator
    // sizeof includes the terminator, so 21 bytes are stored for the 20 letters.
    RegSetValueExA(raw, "plain", 0, REG_SZ, reinterpret_cast<const BYTE*>(plain), sizeof(plain));
    RegSetValueExA(raw, "expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand), sizeof(expand));
    // The size of 256 leaves out the X, so the stored value has neither a terminator nor anything
    // that could pass for one.
    RegSetValueExA(raw, "unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(zData.data()), 256);
    const DWORD number = 5;
    RegSetValueExA(raw, "number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    RegCloseKey(raw);

    char systemRoot[MAX_PATH] = {};
    GetEnvironmentVariableA("SystemRoot", systemRoot, MAX_PATH);

    RegistryKey key(path.c_str(), user);
    ASSERT_TRUE(key.Open(false));
    char buffer[300];
    memset(buffer, '#', sizeof(buffer));
    ASSERT_TRUE(key.GetString("plain", buffer, 10));
    EXPECT_STREQ(buffer, "abcdefghi");
    // Size 10 covers indexes 0 to 9, with the terminator at 9, so index 10 must be untouched.
    EXPECT_EQ(buffer[10], '#');
    ASSERT_TRUE(key.GetString("expand", buffer, sizeof(buffer)));
    EXPECT_EQ(std::string(buffer), std::string(systemRoot) + "\\x");
    // Refilled so that a missing terminator would show up as '#' after the 256 letters instead of
    // being hidden by what earlier reads left.
    memset(buffer, '#', sizeof(buffer));
    // 280 leaves room for the 256 letters and the terminator that GetString must add itself.
    ASSERT_TRUE(key.GetString("unterminated", buffer, 280));
    EXPECT_EQ(std::string(buffer), z) << "read past the stored value";
    EXPECT_FALSE(key.GetString("number", buffer, 10));
    EXPECT_FALSE(key.GetString("missing", buffer, 10, "dflt"));
    EXPECT_STREQ(buffer, "dflt");
    EXPECT_FALSE(key.GetString("plain", buffer, 0)) << "no room for a terminator";
}

// Reads and writes numbers through several C++ types. What counts is the stored type: text that
// looks like a number and a two-byte binary are both refused.
TEST_P(RegistryBothRoots, DWORDReadsAcceptOnlyREG_DWORD)
{
    const bool user = GetParam();
    RegistryKey key(Path(user, L"Numbers").c_str(), user);
    ASSERT_TRUE(key.Create());
    EXPECT_TRUE(key.SetDWORD(L"dword", 0xFFFFFFFEu));
    EXPECT_TRUE(key.SetDWORD(L"yes", true));
    EXPECT_TRUE(key.SetDWORD("narrow", -3));
    EXPECT_TRUE(key.SetString(L"text", L"12"));
    const BYTE two[] = {0x34, 0x12};
    EXPECT_TRUE(key.SetBinary(L"binary", two, 2));

    DWORD d = 0;
    EXPECT_TRUE(key.GetDWORD(L"dword", &d));
    EXPECT_EQ(d, 0xFFFFFFFEu);
    int i = 0;
    // The same 32 bits read as a signed int: 0xFFFFFFFE becomes -2.
    EXPECT_TRUE(key.GetDWORD(L"dword", &i));
    EXPECT_EQ(i, -2);
    EXPECT_TRUE(key.GetDWORD("narrow", &i));
    EXPECT_EQ(i, -3);
    bool b = false;
    EXPECT_TRUE(key.GetDWORD(L"yes", &b));
    EXPECT_TRUE(b);
    DWORD raw = 0;
    EXPECT_TRUE(key.GetDWORD(L"yes", &raw));
    EXPECT_EQ(raw, 1u) << "a bool is written as 1";

    // Type mismatches fail and, with a default, store it.
    long l = 99;
    // Without a default a failed read leaves the out value alone, so l keeps its 99.
    EXPECT_FALSE(key.GetDWORD(L"text", &l));
    EXPECT_EQ(l, 99);
    // With a default the call still returns false, but l now holds 42. Callers can use the value
    // and still learn that it wasn't read.
    EXPECT_FALSE(key.GetDWORD(L"text", &l, 42));
    EXPECT_EQ(l, 42);
    EXPECT_FALSE(key.GetDWORD(L"binary", &l, 7));
    EXPECT_EQ(l, 7);
    EXPECT_FALSE(key.GetDWORD(L"absent", &b, true));
    EXPECT_TRUE(b);
    // A successful read ignores the default.
    EXPECT_TRUE(key.GetDWORD(L"dword", &d, 5));
    EXPECT_EQ(d, 0xFFFFFFFEu);
    // The cast gives the null pointer a type, which a bare nullptr lacks, so that the overload can
    // be chosen.
    EXPECT_FALSE(key.GetDWORD(L"dword", static_cast<DWORD*>(nullptr)));

    key.Close();
    unsigned u = 1;
    EXPECT_FALSE(key.GetDWORD(L"dword", &u));
    EXPECT_EQ(u, 1u) << "a closed key touched the out value";
    EXPECT_FALSE(key.GetDWORD(L"dword", &u, 9u));
    EXPECT_EQ(u, 9u);
}

// Stores two bytes under the type REG_DWORD. The read may fail or succeed, but success must give
// 0x1234, with the two missing high bytes as zero.
TEST_P(RegistryBothRoots, ShortREG_DWORDLeavesNoGarbage)
{
    const bool user = GetParam();
    const std::wstring path = Path(user, L"Short");
    const BYTE twoBytes[] = {0x34, 0x12};
    Raw::Set(Root(user), path, L"short", REG_DWORD, twoBytes, 2, View());
    RegistryKey key(path.c_str(), user);
    ASSERT_TRUE(key.Open(false));
    // The pattern exposes a partial copy: overwriting just the two low bytes would give
    // 0xAAAA1234.
    DWORD value = 0xAAAAAAAAu;
    if (key.GetDWORD(L"short", &value)) {
        EXPECT_EQ(value, 0x1234u);
    }
    // Set again so that the narrow overload doesn't start from the result of the wide one.
    value = 0xAAAAAAAAu;
    if (key.GetDWORD("short", &value)) {
        EXPECT_EQ(value, 0x1234u);
    }
}

// Binary data is returned whole or not at all, unlike strings, which may be cut to the buffer.
TEST_P(RegistryBothRoots, BinaryValuesAndSizes)
{
    const bool user = GetParam();
    RegistryKey key(Path(user, L"Binary").c_str(), user);
    ASSERT_TRUE(key.Create());
    // The zero in the middle shows that the copy goes by length and doesn't stop as a string
    // would.
    const BYTE data[5] = {1, 2, 0, 4, 5};
    ASSERT_TRUE(key.SetBinary(L"blob", data, 5));
    ASSERT_TRUE(key.SetString(L"text", L"abc"));
    ASSERT_TRUE(key.SetString("narrowText", "abc"));

    BYTE out[8] = {};
    DWORD length = 0;
    ASSERT_TRUE(key.GetBinary(L"blob", out, sizeof(out), &length));
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(memcmp(out, data, 5), 0);

    BYTE small[4] = {9, 9, 9, 9};
    EXPECT_FALSE(key.GetBinary(L"blob", small, 4, &length)) << "data larger than the buffer";
    EXPECT_FALSE(key.GetBinary(L"text", small, 4, &length)) << "a string is no binary";
    EXPECT_FALSE(key.GetBinary("text", small, 4, &length));
    // Checked after all three refused reads, so none of them may have written to the first byte.
    EXPECT_EQ(small[0], 9) << "a refused read wrote into the buffer";

    DWORD size = 0;
    EXPECT_TRUE(key.GetValueSize(L"text", &size));
    // Three letters and a terminator at two bytes each make 8.
    EXPECT_EQ(size, 8u) << "wide text with its terminator";
    EXPECT_TRUE(key.GetValueSize("narrowText", &size));
    EXPECT_TRUE(key.GetValueSize(L"blob", &size));
    EXPECT_EQ(size, 5u);
    EXPECT_FALSE(key.GetValueSize(L"absent", &size));

    EXPECT_TRUE(key.DeleteValue(L"blob"));
    EXPECT_FALSE(key.DeleteValue(L"blob"));
    // The narrow call removes a value written through the wide one, as both name the same value.
    EXPECT_TRUE(key.DeleteValue("text"));
    EXPECT_FALSE(key.GetValueSize(L"text", &size));
}

// Walks sub-keys and values by index until a call returns false, which is how callers are meant to
// find the end, and compares wide and narrow results.
TEST_P(RegistryBothRoots, EnumerationOfSubKeysAndValues)
{
    const bool user = GetParam();
    const std::wstring path = Path(user, L"Enum");
    RegistryKey key(path.c_str(), user);
    ASSERT_TRUE(key.Create());
    for (const wchar_t* sub : {L"alpha", L"beta"}) {
        RegistryKey child((path + L"\\" + sub).c_str(), user);
        ASSERT_TRUE(child.Create());
    }
    ASSERT_TRUE(key.SetDWORD(L"number", 3));
    ASSERT_TRUE(key.SetString(L"word", L"text"));

    DWORD count = 99;
    ASSERT_TRUE(key.GetSubKeyCount(&count));
    EXPECT_EQ(count, 2u);
    ASSERT_TRUE(key.GetValueCount(&count));
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(key.GetSubKeyCount(nullptr));

    std::vector<std::wstring> names;
    wchar_t full[400], name[64];
    // Sizes are in characters. The full path is the stored path of the key joined with the sub-key
    // name, so it can be given to another RegistryKey for the same root.
    for (DWORD i = 0; key.EnumKey(i, full, 400, name, 64); ++i) {
        names.push_back(name);
        EXPECT_EQ(std::wstring(full), path + L"\\" + name);
    }
    // Expects index 0 to be "alpha" and index 1 "beta"; the single EnumKey calls below count on
    // the same order.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"alpha", L"beta"}));

    // Cut and terminated to the sizes given; null buffers skipped.
    wchar_t cut[3] = {L'#', L'#', L'#'};
    // Three characters hold "al" and the terminator; cutting still counts as success.
    ASSERT_TRUE(key.EnumKey(0, nullptr, 0, cut, 3));
    EXPECT_STREQ(cut, L"al");
    wchar_t shortPath[5];
    ASSERT_TRUE(key.EnumKey(0, shortPath, 5, nullptr, 0));
    EXPECT_EQ(std::wstring(shortPath), path.substr(0, 4));
    char narrowName[16], narrowFull[400];
    ASSERT_TRUE(key.EnumKey(1, narrowFull, 400, narrowName, 16));
    EXPECT_STREQ(narrowName, "beta");
    EXPECT_EQ(std::string(narrowFull), std::string(path.begin(), path.end()) + "\\beta");
    // With two sub-keys, index 2 is the first past the end.
    EXPECT_FALSE(key.EnumKey(2, full, 400, name, 64));

    bool sawNumber = false, sawWord = false;
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[32];
        // The sizes go in as capacity and come back as the length used, so they have to be set
        // again in each round. The name length comes back without the terminator.
        DWORD nameSize = 32, type = 0;
        BYTE data[33];
        DWORD dataSize = 32;  // one less than the buffer
        // Either end or failure leaves the loop here. The two flags tested afterwards catch a loop
        // that ended too early, and they allow the values to come in either order.
        if (!key.EnumValue(i, valueName, &nameSize, &type, data, &dataSize))
            break;
        EXPECT_EQ(nameSize, wcslen(valueName));
        if (std::wstring(valueName) == L"number") {
            sawNumber = true;
            EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
            EXPECT_EQ(dataSize, 4u);
        } else if (std::wstring(valueName) == L"word") {
            sawWord = true;
            EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
            EXPECT_STREQ(reinterpret_cast<wchar_t*>(data), L"text");
        }
        wchar_t again[32];
        DWORD againSize = 32;
        ASSERT_TRUE(key.EnumValueName(i, again, &againSize));
        EXPECT_STREQ(again, valueName);
        char narrow[32];
        DWORD narrowSize = 32;
        ASSERT_TRUE(key.EnumValueName(i, narrow, &narrowSize));
        EXPECT_EQ(std::string(narrow), std::string(valueName, valueName + wcslen(valueName)));
    }
    EXPECT_TRUE(sawNumber && sawWord);

    key.Close();
    EXPECT_FALSE(key.EnumKey(0, full, 400, name, 64));
    DWORD size = 32;
    EXPECT_FALSE(key.EnumValueName(0, name, &size));
    EXPECT_FALSE(key.GetValueCount(&count));
}

// Uses the stored path alone: no key is opened, so the test needs neither the fixture nor a run
// per root.
TEST(RegistryKeyPaths, SubKeyPathsJoinWithOneBackslash)
{
    struct Case
    {
        const wchar_t* stored;
        const wchar_t* joined;
    };
    const Case cases[] = {
        {L"Software\\Vmo", L"Software\\Vmo\\child"},
        {L"Software\\Vmo\\", L"Software\\Vmo\\child"},
        {L"", L"\\child"},
    };
    for (const Case& c : cases) {
        RegistryKey key(c.stored, true);
        wchar_t buffer[64];
        ASSERT_TRUE(key.MakeSubKeyPath(L"child", buffer, 64));
        EXPECT_STREQ(buffer, c.joined);
        char narrow[64];
        ASSERT_TRUE(key.MakeSubKeyPath("child", narrow, 64));
        const std::wstring wide(c.joined);
        EXPECT_EQ(std::string(narrow), std::string(wide.begin(), wide.end()));
        wchar_t small[6];
        // Six characters hold five and the terminator, so "Software\Vmo\child" becomes "Softw",
        // and the call still succeeds.
        ASSERT_TRUE(key.MakeSubKeyPath(L"child", small, 6));
        EXPECT_EQ(std::wstring(small), std::wstring(c.joined).substr(0, 5));
        EXPECT_FALSE(key.MakeSubKeyPath(L"child", nullptr, 64));
        EXPECT_FALSE(key.MakeSubKeyPath(L"child", buffer, 0));
    }
}

// The stored path keeps its trailing backslash and must still open; the joined path must contain
// one separator, not two.
TEST_P(RegistryBothRoots, EnumKeyOnAPathEndingInABackslashAddsNoSecond)
{
    const bool user = GetParam();
    const std::wstring path = Path(user, L"Slash");
    Raw::Create(Root(user), path + L"\\child", View());
    RegistryKey key((path + L"\\").c_str(), user);
    ASSERT_TRUE(key.Open(false));
    wchar_t full[300];
    ASSERT_TRUE(key.EnumKey(0, full, 300, nullptr, 0));
    EXPECT_EQ(std::wstring(full), path + L"\\child");
}

// Builds branches of different depth, since a registry key with sub-keys can't be removed by a
// plain delete: children have to go before their parent.
TEST_P(RegistryBothRoots, DeleteKeyTreeRemovesTwoLevelsDeepestFirst)
{
    const bool user = GetParam();
    const std::wstring path = Path(user, L"Tree");
    // Its name starts with "Tree" as well, so matching keys by the start of their text would
    // remove it by mistake.
    const std::wstring sibling = Path(user, L"TreeSibling");
    for (const wchar_t* sub : {L"\\a\\a1", L"\\a\\a2", L"\\b\\b1", L"\\c"})
        Raw::Create(Root(user), path + sub, View());
    const DWORD one = 1;
    Raw::Set(Root(user), path + L"\\a\\a1", L"v", REG_DWORD, &one, 4, View());
    Raw::Create(Root(user), sibling, View());

    RegistryKey open(path.c_str(), user);
    ASSERT_TRUE(open.Open(false));
    // Refused as a whole: the check below finds the deepest keys still in place.
    EXPECT_FALSE(open.DeleteKeyTree()) << "deleted through an open key";
    EXPECT_TRUE(Raw::Exists(Root(user), path + L"\\a\\a1", View()));
    open.Close();

    RegistryKey key(path.c_str(), user);
    EXPECT_TRUE(key.DeleteKeyTree());
    EXPECT_FALSE(Raw::Exists(Root(user), path, View()));
    EXPECT_TRUE(Raw::Exists(Root(user), sibling, View()));
    EXPECT_FALSE(key.DeleteKeyTree()) << "a missing key counts as deleted";

    // The path argument replaces the stored one (narrow form too).
    Raw::Create(Root(user), path + L"\\x", View());
    RegistryKey other;
    const std::wstring wide = path;
    // The argument is a full path below the root and isn't joined to the stored "unused".
    EXPECT_TRUE(RegistryKey(L"unused", user).DeleteKeyTree(path.c_str()));
    EXPECT_FALSE(Raw::Exists(Root(user), path, View()));
    Raw::Create(Root(user), path + L"\\y", View());
    EXPECT_TRUE(RegistryKey(L"unused", user).DeleteKeyTree(std::string(wide.begin(), wide.end()).c_str()));
    EXPECT_FALSE(Raw::Exists(Root(user), path, View()));
}

TEST_P(RegistryBothRoots, DeleteKeyTreeWithLongNamesDeletesOnlyItsOwnTree)
{
    const bool user = GetParam();
    // A key whose path is longer than 200 characters, with children; beside it a key
    // whose name is a prefix of that path.
    const std::wstring base = Path(user, L"Long");
    const std::wstring longName(230, L'n');
    const std::wstring victim = base + L"\\" + longName;
    // Under HKLM the base has 21 characters, so the cut at 199 leaves the base, a backslash and
    // 177 of the 230 letters. A deletion that shortened its path to 199 characters would hit
    // exactly this neighbour.
    const std::wstring cut = (victim + L"\\child").substr(0, 199);
    // Makes sure that the cut falls inside the long name; otherwise the neighbour would be the
    // base key or something above it.
    ASSERT_GT(cut.size(), base.size() + 1);
    const std::wstring prefixSibling = cut;
    ASSERT_NE(prefixSibling, victim);
    // Adds a grandchild with another 200 letters, so the paths met on the way down grow past 450
    // characters.
    Raw::Create(Root(user), victim + L"\\child\\" + std::wstring(200, L'g'), View());
    Raw::Create(Root(user), victim + L"\\other", View());
    Raw::Create(Root(user), prefixSibling, View());

    RegistryKey key(victim.c_str(), user);
    EXPECT_TRUE(key.DeleteKeyTree());
    EXPECT_FALSE(Raw::Exists(Root(user), victim, View()));
    EXPECT_TRUE(Raw::Exists(Root(user), prefixSibling, View())) << "deleted a key outside the tree";
}

TEST_P(RegistryBothRoots, DeleteKeyTreeStopsAtTheFirstFailure)
{
    const bool user = GetParam();
    const std::wstring path = Path(user, L"Guarded");
    // Sub-keys go last to first: "z" is deleted; below "m" lies a key so deep that no
    // path can name it (made through relative handles), so "m" fails; "a" must be kept.
    for (const wchar_t* sub : {L"\\a", L"\\m", L"\\z"})
        Raw::Create(Root(user), path + sub, View());
    HKEY level = nullptr;
    ASSERT_EQ(RegOpenKeyExW(Root(user), (path + L"\\m").c_str(), 0, KEY_ALL_ACCESS | View(), &level), ERROR_SUCCESS);
    // 250 letters stay below the 255 that Windows allows for a single key name.
    const std::wstring component(250, L'd');
    std::wstring deepest = path + L"\\m";
    // Each round adds 251 characters. Starting from the 26 of Software\VmoTest\Guarded\m, it takes
    // 132 rounds to reach 33158.
    while (deepest.size() < 33000) {
        HKEY next = nullptr;
        // Each call names a single component relative to the handle of its parent, so no call ever
        // sees the long path.
        ASSERT_EQ(RegCreateKeyExW(level, component.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &next, nullptr),
                  ERROR_SUCCESS);
        // The parent is closed once its child is open, so the loop carries just one handle from
        // round to round.
        RegCloseKey(level);
        level = next;
        deepest += L"\\" + component;
    }
    RegCloseKey(level);
    // Guards the premise: if this path could be opened, "m" might be deleted normally and the test
    // would prove nothing.
    ASSERT_FALSE(Raw::Exists(Root(user), deepest, View())) << "the deepest key is reachable by its path";

    RegistryKey key(path.c_str(), user);
    EXPECT_FALSE(key.DeleteKeyTree());
    // That "z" is gone shows that the deletion really started and didn't refuse at the outset.
    EXPECT_FALSE(Raw::Exists(Root(user), path + L"\\z", View()));
    EXPECT_TRUE(Raw::Exists(Root(user), path + L"\\m\\" + component, View()));
    EXPECT_TRUE(Raw::Exists(Root(user), path + L"\\a", View())) << "went on deleting after a failure";
    EXPECT_TRUE(Raw::Exists(Root(user), path, View()));
}

TEST_P(RegistryBothRoots, DeleteKeyTreeRefusesToNameTheRoot)
{
    const bool user = GetParam();
    Raw::Create(Root(user), Path(user, L"Kept"), View());
    RegistryKey empty(L"", user);
    EXPECT_FALSE(empty.DeleteKeyTree());
    // An object that was never given a path must fail in the same way.
    RegistryKey none;
    EXPECT_FALSE(none.DeleteKeyTree());
    EXPECT_FALSE(RegistryKey(L"x", user).DeleteKeyTree(L""));
    // None of the three refused calls may have removed anything below the root.
    EXPECT_TRUE(Raw::Exists(Root(user), Path(user, L"Kept"), View()));
}

INSTANTIATE_TEST_SUITE_P(, RegistryBothRoots, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Names the two runs, so results read as
                             // RegistryBothRoots.GetStringCases/LocalMachine instead of ending in
                             // a bare index.
                             return info.param ? "CurrentUser" : "LocalMachine";
                         });
