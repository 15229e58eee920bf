// vmo::VMOString: the system's wide string. It owns one StringData block (never shared:
// copies copy the text), which also caches narrow forms of the text (conversion code
// page, Windows-1252, UTF-8) until the text changes. A null string (no text) differs
// from an empty one. Every buffer that held text is overwritten with zeros before it is
// freed.
//
// Operations that take no Windows-1252 flag compute it at the call (ANSI code page is
// 1252). Memory exhaustion throws std::bad_alloc; a failed operation leaves the string
// as it was.
#pragma once

#include <cstdarg>

namespace vmo {

class VMOString
{
public:
    class StringData
    {
    public:
        StringData();
        virtual ~StringData();
        // Wipes and frees the three narrow forms.
        void DropNarrowForms();

        wchar_t* wide;        // text with terminator, or null for a null string
        char* ansi;           // cached form in the conversion code page, or null
        char* windows1252;    // cached form through the Windows-1252 table, or null
        char* utf8;           // cached UTF-8 form, or null
        wchar_t zeroCharacter; // handed out by operator[] for an index outside the text

    private:
        StringData(const StringData&);
        StringData& operator=(const StringData&);
    };

    VMOString();
    VMOString(const wchar_t* text);
    VMOString(const char* text, bool windows1252);
    VMOString(const VMOString& other);
    virtual ~VMOString();

    VMOString& operator=(const VMOString& other);
    VMOString& operator=(const char* text);
    VMOString& operator=(const wchar_t* text);

    // Appending: to a null string it makes a copy; a null argument changes nothing.
    VMOString& operator+=(const VMOString& other);
    VMOString& operator+=(const wchar_t* text);
    VMOString& operator+=(const char* text);
    VMOString& Append(const char* text, bool windows1252);

    const wchar_t* GetWide() const;
    wchar_t* GetWide();
    int GetLength() const;
    bool HasText() const;

    // Narrow forms, made on first request and kept until the text changes. Null for a
    // null string (and for GetAnsi when the code page cannot convert the text).
    const char* GetAnsi() const;
    const char* GetAnsiChecked() const; // as GetAnsi, null instead of any exception
    int GetAnsiLength() const;
    const char* GetWindows1252() const;
    int GetWindows1252Length() const;
    const char* GetUTF8() const;
    int GetUTF8Length() const;
    bool NeedsUnicode() const;

    // The character at index; outside the text, a zero character that is reset on each
    // such call. Writing through it changes the wide text only.
    wchar_t& operator[](int index);
    wchar_t operator[](int index) const;

    // Ordinal comparison by unsigned 16-bit units: -1, 0 or 1. Null sorts before any text.
    int Compare(const wchar_t* text) const;
    int Compare(const char* text, bool windows1252) const;
    int Compare(const VMOString& other) const;

    // flags: 1 leading white space, 2 trailing, 3 both. A null string stays null.
    VMOString& Trim(int flags);

    // printf-style formatting with the Windows C runtime's meanings (wide: %s wide, %S
    // narrow). Keeps at most format size - 1 characters. Wide: the formatter's result
    // (negative when cut). Narrow: negative when cut, else the new length. The arguments
    // may point into this string's own text or forms.
    int Format(const wchar_t* format, ...);
    int FormatV(const wchar_t* format, va_list args);
    int Format(const char* format, ...);
    int FormatV(const char* format, va_list args);

    // Exactly count characters, terminated (zeros among them stay). Null chars: null string.
    int SetWide(const wchar_t* chars, int count);
    // count bytes converted by the flag up to the first zero byte; returns the new length.
    int SetBytes(const char* bytes, int count, bool windows1252);
    // count -1: up to the terminator. Return the new wide text (null for null input).
    const wchar_t* SetWindows1252(const char* text, int count = -1);
    const wchar_t* SetAnsi(const char* text, int count = -1);
    // Lenient UTF-8; null for null, empty or ill-formed input. A sequence cut off at the
    // end is dropped.
    const wchar_t* SetUTF8(const char* text, int count = -1);

private:
    void Replace(StringData* data);

    StringData* m_data;  // never null
    int m_formatSize;    // formatting buffer size in characters (bytes when narrow)
};

bool operator==(const VMOString& left, const VMOString& right);
bool operator!=(const VMOString& left, const VMOString& right);
bool operator<(const VMOString& left, const VMOString& right);
bool operator>(const VMOString& left, const VMOString& right);

} // namespace vmo
