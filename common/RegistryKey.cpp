/*
 * Wraps one registry key: a stored path under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE and the
 * handle opened on it. Opening or creating by path first stores the path; the value and
 * enumeration methods then work on the handle and return false while there is none. Wide and
 * narrow overloads mirror each other: narrow paths are widened before they are stored, while
 * narrow value names and data go to the system's A functions. Failures come back as false, without
 * an error code. Deleting a tree works from the stored path and needs the object closed.
 */
#include "common/RegistryKey.h"

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "common/VMOString.h"

namespace {

// The programs are 32-bit: the 64-bit build must see the registry view they see, where
// the device maker's software writes.
#ifdef _WIN64
const REGSAM kView = KEY_WOW64_32KEY;
#else
// A 32-bit process gets that view without asking.
const REGSAM kView = 0;
#endif

// Includes read access, so a key opened for writing can also be queried and enumerated.
const REGSAM kWriteRights = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
const DWORD kScratchSize = 256;   // characters (narrow: bytes) of a string read
// Key names have at most 255 characters, so a name and its terminator fit.
const DWORD kEnumNameSize = 261;  // characters of an enumerated sub-key name

std::wstring Widen(const char* text)
{
    vmo::VMOString wide;
    wide.SetAnsi(text);
    return wide.GetWide() ? std::wstring(wide.GetWide()) : std::wstring();
}

// A null path, or a conversion that yields null, becomes an empty string, which JoinPath accepts.
std::string Narrow(const wchar_t* text)
{
    if (!text)
        return std::string();
    vmo::VMOString wide(text);
    const char* narrow = wide.GetAnsiChecked();
    return narrow ? std::string(narrow) : std::string();
}

// Copies text cut to size, terminated at size - 1 at the latest (size > 0).
template <class Char>
void CopyCut(Char* buffer, DWORD size, const Char* text, size_t length)
{
    // The length excludes the terminator, so a text exactly as long as the buffer is cut too: size
    // 4 turns "abcd" into "abc", while "abc" fits whole.
    const size_t n = length < size ? length : size - 1;
    std::memcpy(buffer, text, n * sizeof(Char));
    buffer[n] = 0;
}

size_t Length(const wchar_t* text) { return wcslen(text); }
size_t Length(const char* text) { return strlen(text); }

// Puts exactly one separator between the parts when path ends in at most one: both "A" and "A\"
// with "B" give "A\B". An empty path gives "\B".
template <class Char>
std::basic_string<Char> JoinPath(const std::basic_string<Char>& path, const Char* name)
{
    std::basic_string<Char> joined = path;
    if (joined.empty() || joined[joined.size() - 1] != Char('\\'))
        joined += Char('\\');
    joined += name;
    return joined;
}

// The system refuses to delete a key that still has sub-keys, so callers must empty it first. The
// 64-bit build needs the Ex form because only that takes a view.
LONG DeleteKeyInView(HKEY root, const wchar_t* path)
{
#ifdef _WIN64
    return RegDeleteKeyExW(root, path, kView, 0);
#else
    return RegDeleteKeyW(root, path);
#endif
}

}  // namespace

RegistryKey::RegistryKey() : m_path(nullptr), m_currentUser(false), m_key(nullptr) {}

// Only records the path; nothing is opened until Open or Create.
RegistryKey::RegistryKey(const wchar_t* path, bool currentUser)
    : m_path(nullptr), m_currentUser(currentUser), m_key(nullptr)
{
    SetPath(path);
}

RegistryKey::RegistryKey(const char* path, bool currentUser)
    : m_path(nullptr), m_currentUser(currentUser), m_key(nullptr)
{
    if (path)
        SetPath(Widen(path).c_str());
}

RegistryKey::~RegistryKey()
{
    Close();
    delete[] m_path;
}

// These are predefined handles, which are not closed; Close deals with m_key alone.
HKEY RegistryKey::GetRoot() const
{
    return m_currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// The copy is made before the old path is freed, so the argument may point into the current path.
// Null clears the path. The block belongs to this object, which frees it with delete[].
void RegistryKey::SetPath(const wchar_t* path)
{
    wchar_t* copy = nullptr;
    if (path) {
        const size_t length = wcslen(path);
        copy = new wchar_t[length + 1];
        wmemcpy(copy, path, length + 1);
    }
    delete[] m_path;
    m_path = copy;
}

bool RegistryKey::PathEndsInBackslash() const
{
    const size_t length = m_path ? wcslen(m_path) : 0;
    return length > 0 && m_path[length - 1] == L'\\';
}

// Callers make sure no handle is held, since m_key is overwritten without being closed. On failure
// it stays null, so the object still counts as closed.
bool RegistryKey::OpenStored(REGSAM rights)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(GetRoot(), m_path, 0, rights | kView, &key) != ERROR_SUCCESS)
        return false;
    m_key = key;
    return true;
}

// Opens the key if it exists, otherwise creates it along with missing parents. It asks for full
// access, which is more than Open requests for writing, so it can be refused where Open succeeds.
bool RegistryKey::CreateStored()
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(GetRoot(), m_path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | kView, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    m_key = key;
    return true;
}

bool RegistryKey::Open(bool write)
{
    // An open key counts as success whatever access is asked for: a key opened for reading stays
    // read-only until it is closed and opened again.
    if (m_key)
        return true;
    return OpenStored(write ? kWriteRights : KEY_READ);
}

bool RegistryKey::Open(const wchar_t* path, bool write)
{
    // Replacing the path under an open handle would make the two name different keys, and EnumKey
    // would build wrong full paths. The refused call leaves both as they were.
    if (m_key)
        return false;
    SetPath(path);
    return Open(write);
}

bool RegistryKey::Open(const char* path, bool write)
{
    if (m_key)
        return false;
    // The temporary wide string lives until the call returns, and SetPath copies it by then.
    return Open(path ? Widen(path).c_str() : nullptr, write);
}

bool RegistryKey::Create()
{
    if (m_key)
        return true;
    return CreateStored();
}

bool RegistryKey::Create(const wchar_t* path)
{
    // Unlike Create without a path, an already open key is a failure here, because it may not be
    // the key asked for.
    if (m_key)
        return false;
    SetPath(path);
    return CreateStored();
}

bool RegistryKey::Create(const char* path)
{
    if (m_key)
        return false;
    return Create(path ? Widen(path).c_str() : nullptr);
}

// May be called repeatedly. The path stays, so Open or Create without a path returns to the same
// key.
void RegistryKey::Close()
{
    if (m_key) {
        RegCloseKey(m_key);
        m_key = nullptr;
    }
}

// The count is zeroed before the query, so a failed query leaves 0; with no open key it is not
// touched.
bool RegistryKey::GetSubKeyCount(DWORD* count)
{
    if (!m_key || !count)
        return false;
    *count = 0;
    DWORD subKeys = 0;
    if (RegQueryInfoKeyW(m_key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    *count = subKeys;
    return true;
}

bool RegistryKey::GetValueCount(DWORD* count)
{
    if (!m_key || !count)
        return false;
    *count = 0;
    DWORD values = 0;
    if (RegQueryInfoKeyW(m_key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    *count = values;
    return true;
}

// Indexes start at 0, and an index past the last sub-key gives false. Either output can be left
// out with a null pointer or size 0. Sizes include the terminator, and a longer result is cut
// while the call still returns true. The full path starts at the stored path and does not name the
// root.
bool RegistryKey::EnumKey(DWORD index, wchar_t* fullPath, DWORD fullPathSize, wchar_t* name, DWORD nameSize)
{
    if (!m_key)
        return false;
    wchar_t found[kEnumNameSize] = {};
    DWORD length = kEnumNameSize;
    if (RegEnumKeyExW(m_key, index, found, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    found[kEnumNameSize - 1] = 0;
    if (name && nameSize > 0)
        CopyCut(name, nameSize, found, wcslen(found));
    if (fullPath && fullPathSize > 0) {
        const std::wstring joined = JoinPath(std::wstring(m_path ? m_path : L""), found);
        CopyCut(fullPath, fullPathSize, joined.c_str(), joined.size());
    }
    return true;
}

bool RegistryKey::EnumKey(DWORD index, char* fullPath, DWORD fullPathSize, char* name, DWORD nameSize)
{
    if (!m_key)
        return false;
    char found[kEnumNameSize] = {};
    DWORD length = kEnumNameSize;
    if (RegEnumKeyExA(m_key, index, found, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    found[kEnumNameSize - 1] = 0;
    if (name && nameSize > 0)
        CopyCut(name, nameSize, found, strlen(found));
    if (fullPath && fullPathSize > 0) {
        const std::string joined = JoinPath(Narrow(m_path), found);
        CopyCut(fullPath, fullPathSize, joined.c_str(), joined.size());
    }
    return true;
}

// Works on the stored path alone, so it needs no open key and does not check that the sub-key
// exists. A result cut to the buffer also returns true.
bool RegistryKey::MakeSubKeyPath(const wchar_t* subKey, wchar_t* buffer, DWORD size)
{
    if (!buffer || size < 1 || !subKey)
        return false;
    const std::wstring joined = JoinPath(std::wstring(m_path ? m_path : L""), subKey);
    CopyCut(buffer, size, joined.c_str(), joined.size());
    return true;
}

bool RegistryKey::MakeSubKeyPath(const char* subKey, char* buffer, DWORD size)
{
    if (!buffer || size < 1 || !subKey)
        return false;
    const std::string joined = JoinPath(Narrow(m_path), subKey);
    CopyCut(buffer, size, joined.c_str(), joined.size());
    return true;
}

// On entry nameSize is the buffer's size with room for the terminator, on success the length
// without it: 64 becomes 4 for "Port". A loop over the values must therefore set it again before
// each call.
bool RegistryKey::EnumValueName(DWORD index, wchar_t* name, DWORD* nameSize)
{
    if (!m_key || !name || !nameSize || *nameSize == 0)
        return false;
    // The system writes to this copy, so a failed call leaves the caller's size as it was.
    DWORD length = *nameSize;
    if (RegEnumValueW(m_key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    name[length < *nameSize ? length : *nameSize - 1] = 0;
    *nameSize = length;
    return true;
}

bool RegistryKey::EnumValueName(DWORD index, char* name, DWORD* nameSize)
{
    if (!m_key || !name || !nameSize || *nameSize == 0)
        return false;
    DWORD length = *nameSize;
    if (RegEnumValueA(m_key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    name[length < *nameSize ? length : *nameSize - 1] = 0;
    *nameSize = length;
    return true;
}

// The name follows the rules of EnumValueName. The data size goes straight to the system, so
// unlike the name size it can change even when the call fails.
bool RegistryKey::EnumValue(DWORD index, wchar_t* name, DWORD* nameSize, DWORD* type, BYTE* data, DWORD* dataSize)
{
    if (!m_key || !name || !nameSize || *nameSize == 0)
        return false;
    DWORD length = *nameSize;
    if (RegEnumValueW(m_key, index, name, &length, nullptr, type, data, dataSize) != ERROR_SUCCESS)
        return false;
    name[length < *nameSize ? length : *nameSize - 1] = 0;
    *nameSize = length;
    if (data && dataSize)
        data[*dataSize] = 0;
    return true;
}

bool RegistryKey::EnumValue(DWORD index, char* name, DWORD* nameSize, DWORD* type, BYTE* data, DWORD* dataSize)
{
    if (!m_key || !name || !nameSize || *nameSize == 0)
        return false;
    DWORD length = *nameSize;
    if (RegEnumValueA(m_key, index, name, &length, nullptr, type, data, dataSize) != ERROR_SUCCESS)
        return false;
    name[length < *nameSize ? length : *nameSize - 1] = 0;
    *nameSize = length;
    if (data && dataSize)
        data[*dataSize] = 0;
    return true;
}

bool RegistryKey::GetValueSize(const wchar_t* name, DWORD* size)
{
    if (!m_key || !size)
        return false;
    DWORD bytes = 0;
    // With no data buffer the query reports just the size, in bytes rather than characters.
    if (RegQueryValueExW(m_key, name, nullptr, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return false;
    *size = bytes;
    return true;
}

bool RegistryKey::GetValueSize(const char* name, DWORD* size)
{
    if (!m_key || !size)
        return false;
    DWORD bytes = 0;
    if (RegQueryValueExA(m_key, name, nullptr, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return false;
    *size = bytes;
    return true;
}

// Reads into a scratch buffer of at least 256 characters, so a value longer than the caller's
// buffer is normally cut instead of refused: with size 10, a text of 40 characters gives its first
// 9. A value larger than the scratch buffer fails. Every false return leaves the caller's buffer
// untouched.
bool RegistryKey::GetString(const wchar_t* name, wchar_t* buffer, DWORD size)
{
    if (!m_key || !buffer || size == 0)
        return false;
    // One character more than the read may fill, zeroed: a value stored without its
    // terminator still ends inside the scratch buffer.
    const DWORD scratchSize = size > kScratchSize ? size : kScratchSize;
    std::vector<wchar_t> scratch(scratchSize + 1, L'\0');
    DWORD type = 0;
    DWORD bytes = scratchSize * sizeof(wchar_t);
    if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&scratch[0]), &bytes) != ERROR_SUCCESS)
        return false;
    const wchar_t* text = &scratch[0];
    // The needed count includes the terminator, so a count equal to size just fits. If expansion
    // fails or is too long, the caller gets the unexpanded text, cut to fit, and still true.
    if (type == REG_EXPAND_SZ) {
        const DWORD needed = ExpandEnvironmentStringsW(text, buffer, size);
        // A result larger than the buffer means nothing usable (and maybe no terminator).
        if (needed == 0 || needed > size)
            CopyCut(buffer, size, text, wcslen(text));
        buffer[size - 1] = 0;
        return true;
    }
    if (type == REG_SZ) {
        CopyCut(buffer, size, text, wcslen(text));
        return true;
    }
    return false;
}

bool RegistryKey::GetString(const char* name, char* buffer, DWORD size)
{
    if (!m_key || !buffer || size == 0)
        return false;
    const DWORD scratchSize = size > kScratchSize ? size : kScratchSize;
    // As in the wide version, the extra zero byte ends a value stored without a terminator; sizes
    // here are bytes.
    std::vector<char> scratch(scratchSize + 1, '\0');
    DWORD type = 0;
    DWORD bytes = scratchSize;
    if (RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&scratch[0]), &bytes) != ERROR_SUCCESS)
        return false;
    const char* text = &scratch[0];
    if (type == REG_EXPAND_SZ) {
        const DWORD needed = ExpandEnvironmentStringsA(text, buffer, size);
        if (needed == 0 || needed > size)
            CopyCut(buffer, size, text, strlen(text));
        buffer[size - 1] = 0;
        return true;
    }
    if (type == REG_SZ) {
        CopyCut(buffer, size, text, strlen(text));
        return true;
    }
    return false;
}

// Returns false even when it supplies the default, so the caller can tell a stored text from the
// default. A null default leaves the buffer as it was.
bool RegistryKey::GetString(const wchar_t* name, wchar_t* buffer, DWORD size, const wchar_t* defaultText)
{
    if (GetString(name, buffer, size))
        return true;
    if (buffer && size > 0 && defaultText)
        CopyCut(buffer, size, defaultText, Length(defaultText));
    return false;
}

bool RegistryKey::GetString(const char* name, char* buffer, DWORD size, const char* defaultText)
{
    if (GetString(name, buffer, size))
        return true;
    if (buffer && size > 0 && defaultText)
        CopyCut(buffer, size, defaultText, Length(defaultText));
    return false;
}

// Unlike a string, a value larger than the buffer is refused, not cut. The length is set only on
// success.
bool RegistryKey::GetBinary(const wchar_t* name, BYTE* buffer, DWORD size, DWORD* length)
{
    if (!m_key || !buffer)
        return false;
    DWORD type = 0;
    DWORD bytes = 0;
    // Type and size first, so a value of another type never lands in the buffer.
    if (RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_BINARY ||
        bytes > size)
        return false;
    // Offers the whole buffer again, not just the size found, so a value that grew between the two
    // queries is still read if it fits. The type is tested again for the same reason.
    bytes = size;
    if (RegQueryValueExW(m_key, name, nullptr, &type, buffer, &bytes) != ERROR_SUCCESS || type != REG_BINARY)
        return false;
    if (length)
        *length = bytes;
    return true;
}

bool RegistryKey::GetBinary(const char* name, BYTE* buffer, DWORD size, DWORD* length)
{
    if (!m_key || !buffer)
        return false;
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExA(m_key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_BINARY ||
        bytes > size)
        return false;
    bytes = size;
    if (RegQueryValueExA(m_key, name, nullptr, &type, buffer, &bytes) != ERROR_SUCCESS || type != REG_BINARY)
        return false;
    if (length)
        *length = bytes;
    return true;
}

// The value is assigned only on success, so a caller can preset a default and ignore the result.
// Stored data longer than a DWORD makes the query fail.
bool RegistryKey::ReadDWORD(const wchar_t* name, DWORD& value)
{
    if (!m_key)
        return false;
    DWORD raw = 0;  // a shorter stored value leaves the rest zero
    DWORD type = 0;
    DWORD bytes = sizeof(raw);
    if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&raw), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return false;
    value = raw;
    return true;
}

bool RegistryKey::ReadDWORD(const char* name, DWORD& value)
{
    if (!m_key)
        return false;
    DWORD raw = 0;
    DWORD type = 0;
    DWORD bytes = sizeof(raw);
    if (RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&raw), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return false;
    value = raw;
    return true;
}

// Needs a key opened for writing or created; on a read-only handle the system refuses and the
// result is false.
bool RegistryKey::WriteDWORD(const wchar_t* name, DWORD value)
{
    return m_key &&
           RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
               ERROR_SUCCESS;
}

bool RegistryKey::WriteDWORD(const char* name, DWORD value)
{
    return m_key &&
           RegSetValueExA(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
               ERROR_SUCCESS;
}

bool RegistryKey::SetString(const wchar_t* name, const wchar_t* text)
{
    if (!m_key || !text)
        return false;
    // The size is in bytes and includes the terminator: "abc" takes 8 here and 4 in the narrow
    // version.
    const DWORD bytes = static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t));
    return RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes) == ERROR_SUCCESS;
}

bool RegistryKey::SetString(const char* name, const char* text)
{
    if (!m_key || !text)
        return false;
    const DWORD bytes = static_cast<DWORD>(strlen(text) + 1);
    return RegSetValueExA(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes) == ERROR_SUCCESS;
}

bool RegistryKey::SetBinary(const wchar_t* name, const void* data, DWORD size)
{
    // Null data is accepted with size 0, which stores an empty value.
    if (!m_key || (!data && size > 0))
        return false;
    return RegSetValueExW(m_key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool RegistryKey::SetBinary(const char* name, const void* data, DWORD size)
{
    if (!m_key || (!data && size > 0))
        return false;
    return RegSetValueExA(m_key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

// A value that does not exist also gives false.
bool RegistryKey::DeleteValue(const wchar_t* name)
{
    return m_key && RegDeleteValueW(m_key, name) == ERROR_SUCCESS;
}

bool RegistryKey::DeleteValue(const char* name)
{
    return m_key && RegDeleteValueA(m_key, name) == ERROR_SUCCESS;
}

bool RegistryKey::DeleteKeyTree(const wchar_t* path)
{
    if (m_key)
        return false;
    // The path replaces the stored one and remains stored after the deletion.
    SetPath(path);
    return DeleteKeyTree();
}

bool RegistryKey::DeleteKeyTree(const char* path)
{
    if (m_key)
        return false;
    return DeleteKeyTree(path ? Widen(path).c_str() : nullptr);
}

// Deletes depth first: each sub-key's tree, then the key itself. The first failure ends the work
// with false, and whatever was already deleted stays deleted.
bool RegistryKey::DeleteKeyTree()
{
    if (m_key)
        return false;
    // No path would name the root itself: everything under it would go.
    if (!m_path || !*m_path)
        return false;
    // Read access is enough to list the sub-keys; the deletion itself goes through the root and
    // the path, not this handle.
    if (!OpenStored(KEY_READ))
        return false;
    DWORD count = 0;
    if (!GetSubKeyCount(&count)) {
        Close();
        return false;
    }
    const std::wstring path(m_path);
    // Counts down because each deletion shifts the later sub-keys to lower indexes. With 3
    // sub-keys the order is 2, 1, 0, and the indexes still to come stay valid. The test precedes
    // the decrement, so index 0 is handled and the unsigned counter ends the loop correctly.
    for (DWORD index = count; index-- > 0;) {
        wchar_t name[kEnumNameSize] = {};
        if (!EnumKey(index, nullptr, 0, name, kEnumNameSize)) {
            Close();
            return false;
        }
        // The child gets its full path from the same root and its own handle, which it closes
        // before deleting its key.
        RegistryKey subKey(JoinPath(path, name).c_str(), m_currentUser);
        if (!subKey.DeleteKeyTree()) {
            Close();
            return false;
        }
    }
    // A deleted key lingers until its last handle is closed, so this one goes first.
    Close();
    return DeleteKeyInView(GetRoot(), m_path) == ERROR_SUCCESS;
}
