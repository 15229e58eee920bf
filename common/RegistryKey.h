// Owner of one open registry key under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, with
// typed reads that check the value's type, typed writes, enumeration and a recursive
// delete. The 64-bit build works in the 32-bit registry view, as the 32-bit programs do.
// Every operation exists with narrow and with wide text; narrow paths are converted
// with the calling thread's ANSI code page.
#pragma once

#include <windows.h>

#include <type_traits>

class RegistryKey
{
public:
    RegistryKey();
    RegistryKey(const wchar_t* path, bool currentUser);
    RegistryKey(const char* path, bool currentUser);
    ~RegistryKey();

    // Read rights, or read + set value + create sub-key; true at once when open.
    bool Open(bool write);
    // False when already open; else replaces the stored path and opens it.
    bool Open(const wchar_t* path, bool write);
    bool Open(const char* path, bool write);
    // Creates or opens the stored path with all rights; true at once when open.
    bool Create();
    bool Create(const wchar_t* path);
    bool Create(const char* path);
    void Close();

    bool IsOpen() const { return m_key != nullptr; }
    const wchar_t* GetPath() const { return m_path; }
    bool IsCurrentUser() const { return m_currentUser; }
    HKEY GetRoot() const;

    bool GetSubKeyCount(DWORD* count);
    bool GetValueCount(DWORD* count);

    // The sub-key at index: its name cut to nameSize (terminated), and the stored path
    // joined with it by a backslash, cut to fullPathSize (terminated). Either buffer may
    // be null.
    bool EnumKey(DWORD index, wchar_t* fullPath, DWORD fullPathSize, wchar_t* name, DWORD nameSize);
    bool EnumKey(DWORD index, char* fullPath, DWORD fullPathSize, char* name, DWORD nameSize);
    // The stored path joined with subKey ("%s\%s", or "%s%s" after a trailing backslash).
    bool MakeSubKeyPath(const wchar_t* subKey, wchar_t* buffer, DWORD size);
    bool MakeSubKeyPath(const char* subKey, char* buffer, DWORD size);

    // nameSize: in, the buffer's size in characters; out, the name's length.
    bool EnumValueName(DWORD index, wchar_t* name, DWORD* nameSize);
    bool EnumValueName(DWORD index, char* name, DWORD* nameSize);
    // dataSize in: one less than the data buffer, which gets one zero byte after the data.
    bool EnumValue(DWORD index, wchar_t* name, DWORD* nameSize, DWORD* type, BYTE* data, DWORD* dataSize);
    bool EnumValue(DWORD index, char* name, DWORD* nameSize, DWORD* type, BYTE* data, DWORD* dataSize);

    bool GetValueSize(const wchar_t* name, DWORD* size);
    bool GetValueSize(const char* name, DWORD* size);

    // REG_SZ, or REG_EXPAND_SZ expanded; cut to size (wide: characters, narrow: bytes)
    // and always terminated. Values longer than 255 characters need a larger buffer.
    bool GetString(const wchar_t* name, wchar_t* buffer, DWORD size);
    bool GetString(const char* name, char* buffer, DWORD size);
    // On failure copies defaultText instead, cut to size; returns whether the read succeeded.
    bool GetString(const wchar_t* name, wchar_t* buffer, DWORD size, const wchar_t* defaultText);
    bool GetString(const char* name, char* buffer, DWORD size, const char* defaultText);

    // Only REG_BINARY data that fits in size.
    bool GetBinary(const wchar_t* name, BYTE* buffer, DWORD size, DWORD* length);
    bool GetBinary(const char* name, BYTE* buffer, DWORD size, DWORD* length);

    // Only REG_DWORD. value: any 32-bit integer type, or bool (stored as value != 0).
    template <class Char, class T>
    bool GetDWORD(const Char* name, T* value)
    {
        static_assert(IsDWORDType<T>::value, "GetDWORD stores into a 32-bit integer or a bool");
        DWORD raw = 0;
        if (!value || !ReadDWORD(name, raw))
            return false;
        Store(value, raw);
        return true;
    }
    // On failure stores defaultValue; returns whether the read succeeded.
    template <class Char, class T, class D>
    bool GetDWORD(const Char* name, T* value, D defaultValue)
    {
        if (GetDWORD(name, value))
            return true;
        if (value)
            *value = static_cast<T>(defaultValue);
        return false;
    }

    // REG_SZ with its terminator.
    bool SetString(const wchar_t* name, const wchar_t* text);
    bool SetString(const char* name, const char* text);
    bool SetBinary(const wchar_t* name, const void* data, DWORD size);
    bool SetBinary(const char* name, const void* data, DWORD size);
    // REG_DWORD of 4 bytes; a bool as 0 or 1.
    template <class Char, class T>
    bool SetDWORD(const Char* name, T value)
    {
        static_assert(IsDWORDType<T>::value, "SetDWORD writes a 32-bit integer or a bool");
        return WriteDWORD(name, ToDWORD(value));
    }

    bool DeleteValue(const wchar_t* name);
    bool DeleteValue(const char* name);

    // Deletes the stored path (or, with an argument, that path, which replaces the
    // stored one) with all its sub-keys, deepest first. False when the key is open; stops
    // at the first failure and deletes nothing more.
    bool DeleteKeyTree();
    bool DeleteKeyTree(const wchar_t* path);
    bool DeleteKeyTree(const char* path);

private:
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    template <class T>
    struct IsDWORDType
        : std::integral_constant<bool, std::is_same<T, bool>::value ||
                                           (std::is_integral<T>::value && sizeof(T) == 4)>
    {
    };
    static void Store(bool* value, DWORD raw) { *value = raw != 0; }
    template <class T>
    static void Store(T* value, DWORD raw) { *value = static_cast<T>(raw); }
    static DWORD ToDWORD(bool value) { return value ? 1 : 0; }
    template <class T>
    static DWORD ToDWORD(T value) { return static_cast<DWORD>(value); }

    bool ReadDWORD(const wchar_t* name, DWORD& value);
    bool ReadDWORD(const char* name, DWORD& value);
    bool WriteDWORD(const wchar_t* name, DWORD value);
    bool WriteDWORD(const char* name, DWORD value);

    void SetPath(const wchar_t* path);
    bool OpenStored(REGSAM rights);
    bool CreateStored();
    bool PathEndsInBackslash() const;

    wchar_t* m_path;  // owned, or null before one is given
    bool m_currentUser;
    HKEY m_key;       // null while closed
};
