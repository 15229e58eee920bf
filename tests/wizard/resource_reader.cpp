/*
 * Pulls string tables and dialog templates out of a loaded module and decodes them by hand, and
 * supplies the text helpers for failure messages. For strings and dialogs, ResourceLanguages first
 * tells whether the requested language exists, and only then does ResourceData fetch the bytes,
 * since a lookup may otherwise settle for another language. Strings are walked as counted runs
 * inside a block of 16; dialogs go through a cursor whose failure flag stays set and decides the
 * result of ReadDialog.
 */
#include "resource_reader.h"

#include <cstring>
#include <cwctype>
#include <sstream>

namespace wizard_test {

const BYTE* ResourceData(HMODULE module, LPCWSTR type, LPCWSTR name, LANGID language, DWORD* size)
{
    HRSRC found = FindResourceExW(module, type, name, language);
    if (!found)
        return nullptr;
    // FindResourceExW falls back to the neutral language; the caller asked for this one.
    HGLOBAL loaded = LoadResource(module, found);
    if (!loaded)
        return nullptr;
    if (size)
        *size = SizeofResource(module, found);
    // The pointer leads into the module's own mapped image: it needs no freeing and lasts as long
    // as the module stays loaded.
    return static_cast<const BYTE*>(LockResource(loaded));
}

namespace {

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param)
{
    reinterpret_cast<std::set<LANGID>*>(param)->insert(language);
    return TRUE;
}

// The raw block of 16 counted strings, when it exists in exactly this language.
const WCHAR* StringBlock(HMODULE module, UINT block, LANGID language, DWORD* size)
{
    std::set<LANGID> languages = ResourceLanguages(module, RT_STRING, MAKEINTRESOURCEW(block));
    if (!languages.count(language))
        return nullptr;
    return reinterpret_cast<const WCHAR*>(
        ResourceData(module, RT_STRING, MAKEINTRESOURCEW(block), language, size));
}

}  // namespace

std::set<LANGID> ResourceLanguages(HMODULE module, LPCWSTR type, LPCWSTR name)
{
    std::set<LANGID> languages;
    EnumResourceLanguagesW(module, type, name, CollectLanguage, reinterpret_cast<LONG_PTR>(&languages));
    return languages;
}

bool ReadString(HMODULE module, UINT id, LANGID language, std::wstring& text)
{
    text.clear();
    DWORD size = 0;
    // Strings are stored in blocks of 16 numbered from 1: id 1000 lies in block 1000 / 16 + 1 = 63
    // at place 1000 % 16 = 8.
    const WCHAR* p = StringBlock(module, id / 16 + 1, language, &size);
    if (!p)
        return false;
    const WCHAR* end = p + size / sizeof(WCHAR);
    // Each entry is a length and that many characters with no terminator, so the earlier entries
    // must be stepped over one by one. An absent string is a bare zero length.
    for (UINT i = 0; i < id % 16; ++i) {
        if (p >= end)
            return true;
        p += 1 + *p;
    }
    // The length comes from the data, so the whole text must fit before end; otherwise text stays
    // empty.
    if (p < end && p + 1 + *p <= end)
        text.assign(p + 1, *p);
    return true;
}

std::set<UINT> StringsOfBlock(HMODULE module, UINT block, LANGID language)
{
    std::set<UINT> ids;
    DWORD size = 0;
    const WCHAR* p = StringBlock(module, block, language, &size);
    if (!p)
        return ids;
    const WCHAR* end = p + size / sizeof(WCHAR);
    for (UINT i = 0; i < 16 && p < end; ++i) {
        // Turns the place back into an id, the reverse of ReadString: place 8 of block 63 is 62 *
        // 16 + 8 = 1000. A zero length means no string and is left out.
        if (*p)
            ids.insert((block - 1) * 16 + i);
        p += 1 + *p;
    }
    return ids;
}

namespace {

// A cursor over a dialog template that refuses to read past its end.
class TemplateReader {
public:
    TemplateReader(const BYTE* data, DWORD size) : m_p(data), m_begin(data), m_end(data + size) {}

    bool ok() const { return m_ok; }

    // On too few bytes it returns zero and leaves the cursor where it is, so callers can read on
    // and test ok() once at the end.
    template <class T>
    T read()
    {
        T value{};
        if (m_end - m_p < static_cast<ptrdiff_t>(sizeof(T))) {
            m_ok = false;
            return value;
        }
        std::memcpy(&value, m_p, sizeof(T));
        m_p += sizeof(T);
        return value;
    }

    std::wstring readString()
    {
        std::wstring s;
        for (;;) {
            WCHAR c = read<WCHAR>();
            if (!m_ok || c == 0)
                return s;
            s += c;
        }
    }

    // A name or an ordinal; an ordinal is returned as "#<n>".
    std::wstring readNameOrOrdinal()
    {
        WCHAR first = read<WCHAR>();
        if (first == 0)
            return std::wstring();
        if (first == 0xFFFF)
            return L"#" + std::to_wstring(read<WORD>());
        return std::wstring(1, first) + readString();
    }

    void skip(size_t n)
    {
        if (static_cast<size_t>(m_end - m_p) < n) {
            m_ok = false;
            return;
        }
        m_p += n;
    }

    // Counts from the start of the template, not from the address: offset 30 skips 2 to reach 32,
    // and the outer % 4 makes offset 32 skip 0 instead of 4.
    void alignDword()
    {
        size_t offset = static_cast<size_t>(m_p - m_begin);
        skip((4 - offset % 4) % 4);
    }

private:
    const BYTE* m_p;
    const BYTE* m_begin;
    const BYTE* m_end;
    bool m_ok = true;
};

std::wstring ClassName(const std::wstring& nameOrOrdinal)
{
    static const struct {
        const wchar_t* ordinal;
        const wchar_t* name;
    } kPredefined[] = {{L"#128", L"Button"}, {L"#129", L"Edit"},      {L"#130", L"Static"},
                       {L"#131", L"ListBox"}, {L"#132", L"ScrollBar"}, {L"#133", L"ComboBox"}};
    for (const auto& entry : kPredefined)
        if (nameOrOrdinal == entry.ordinal)
            return entry.name;
    return nameOrOrdinal;
}

}  // namespace

bool ReadDialog(HMODULE module, WORD id, LANGID language, DialogTemplate& dialog)
{
    dialog = DialogTemplate();
    if (!ResourceLanguages(module, RT_DIALOG, MAKEINTRESOURCEW(id)).count(language))
        return false;
    DWORD size = 0;
    const BYTE* data = ResourceData(module, RT_DIALOG, MAKEINTRESOURCEW(id), language, &size);
    if (!data)
        return false;
    TemplateReader r(data, size);
    // The extended format opens with version 1 and the mark 0xFFFF. From here on the reads must
    // follow the template's field order, even for values thrown away, as each one moves the
    // cursor.
    if (r.read<WORD>() != 1 || r.read<WORD>() != 0xFFFF)
        return false;
    r.read<DWORD>();  // help id
    r.read<DWORD>();  // extended style
    dialog.style = r.read<DWORD>();
    WORD count = r.read<WORD>();
    r.read<short>();
    r.read<short>();
    dialog.cx = r.read<short>();
    dialog.cy = r.read<short>();
    r.readNameOrOrdinal();  // menu
    r.readNameOrOrdinal();  // class
    dialog.caption = r.readString();
    // The font fields are in the template only when this style bit is set; reading them without it
    // would swallow the start of the first control.
    if (dialog.style & DS_SETFONT) {
        dialog.pointSize = r.read<WORD>();
        r.read<WORD>();  // weight
        r.read<BYTE>();  // italic
        r.read<BYTE>();  // character set
        dialog.typeface = r.readString();
    }
    for (WORD i = 0; i < count && r.ok(); ++i) {
        r.alignDword();
        DialogControl c;
        r.read<DWORD>();  // help id
        r.read<DWORD>();  // extended style
        c.style = r.read<DWORD>();
        c.x = r.read<short>();
        c.y = r.read<short>();
        c.cx = r.read<short>();
        c.cy = r.read<short>();
        c.id = static_cast<WORD>(r.read<DWORD>());
        c.className = ClassName(r.readNameOrOrdinal());
        c.text = r.readNameOrOrdinal();
        WORD extra = r.read<WORD>();
        r.skip(extra);
        dialog.controls.push_back(c);
    }
    return r.ok();
}

std::multiset<std::wstring> InsertsOf(const std::wstring& text)
{
    // A multiset because a repeated insert counts each time while its position does not matter.
    // For "%1!d! of %2%%" it holds "%1!d!" and "%2"; the doubled percent is skipped.
    std::multiset<std::wstring> inserts;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%' || i + 1 >= text.size())
            continue;
        if (text[i + 1] == L'%') {  // an escaped percent sign
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < text.size() && iswdigit(text[j]))
            ++j;
        if (j == i + 1)
            continue;
        if (j < text.size() && text[j] == L'!') {
            size_t close = text.find(L'!', j + 1);
            if (close != std::wstring::npos)
                j = close + 1;
        }
        inserts.insert(text.substr(i, j - i));
        i = j - 1;
    }
    return inserts;
}

std::string LanguageName(LANGID language)
{
    return std::to_string(language);
}

std::string Narrow(const std::wstring& text)
{
    std::string out;
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n > 1) {
        // n counts the terminator: "abc" gives 4, so the string gets 3 characters and the second
        // call writes the zero onto the string's own terminator.
        out.resize(n - 1);
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    }
    return out;
}

std::string Join(const std::vector<std::string>& lines)
{
    std::ostringstream out;
    for (const auto& line : lines)
        out << "\n  " << line;
    return out.str();
}

}  // namespace wizard_test
