/*
 * Holds text as one owned wide block and makes its ANSI, Windows-1252 and UTF-8 forms on demand,
 * keeping them in StringData beside it. Null text is kept apart from empty text. Assignments,
 * setters and formatters build a complete new StringData and swap it in through Replace, so an
 * exception on the way leaves the old text in place. Appending and Trim change the current data
 * and drop the narrow forms. Const readers fill these caches too, so threads that share one object
 * need a lock of their own.
 */
#include "common/VMOString.h"

#include "common/CodePageConversion.h"
#include "common/StringBlock.h"
#include "common/TextConversion.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>

namespace vmo {
namespace {

// In characters, terminator included: a formatter with this size keeps at most 1023 of them.
const int kDefaultFormatSize = 1024;

// Owns one string block until released; wipes and frees it otherwise.
class BlockHolder
{
public:
    explicit BlockHolder(void* block) : m_block(block) {}
    ~BlockHolder() { FreeStringBlock(m_block); }
    void* Get() const { return m_block; }
    // Hands the block to the caller and leaves null behind, so that the destructor does not free
    // it as well.
    void* Release()
    {
        void* block = m_block;
        m_block = nullptr;
        return block;
    }

private:
    // Private and without bodies, because a copied holder would free the same block twice.
    BlockHolder(const BlockHolder&);
    BlockHolder& operator=(const BlockHolder&);
    void* m_block;
};

size_t WideLength(const wchar_t* text)
{
    // Null counts as length 0 here, so code that must tell null from empty tests the pointer
    // itself.
    return text != nullptr ? std::wcslen(text) : 0;
}

wchar_t* CopyWide(const wchar_t* text, size_t length)
{
    wchar_t* block = AllocateWideBlock(length + 1);
    std::memcpy(block, text, length * sizeof(wchar_t));
    // Written rather than copied, because length may end before the source's own terminator, as it
    // can in SetWide.
    block[length] = 0;
    return block;
}

// Narrow text of count bytes (-1: up to its terminator) to a new wide block, through the
// Windows-1252 table or the conversion code page. Null for null text or a failed
// conversion.
wchar_t* NarrowToWide(const char* text, int count, bool windows1252)
{
    if (text == nullptr)
        return nullptr;
    if (!windows1252)
        return CodePageToWideBlock(text, count, ConversionCodePage());
    // Each Windows-1252 byte becomes one wide character, so length + 1 is enough. On this path a
    // count of 0 gives an empty block, not null.
    const size_t length = count < 0 ? std::strlen(text) : static_cast<size_t>(count);
    wchar_t* block = AllocateWideBlock(length + 1);
    const char* source = text;
    wchar_t* target = block;
    Cp1252RangeToWide(source, text + length, target, block + length);
    block[length] = 0;
    return block;
}

int OrdinalCompare(const wchar_t* left, const wchar_t* right)
{
    for (;; ++left, ++right) {
        // Compares plain 16-bit values, without locale or case rules: 'Z' (0x5A) comes before 'a'
        // (0x61).
        const unsigned short l = static_cast<unsigned short>(*left);
        const unsigned short r = static_cast<unsigned short>(*right);
        if (l != r)
            return l < r ? -1 : 1;
        if (l == 0)
            return 0;
    }
}

int ClampedLength(size_t length)
{
    // The public lengths are int; a larger size is reported as INT32_MAX instead of turning
    // negative.
    return length > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(length);
}

} // namespace

// ---- StringData ---------------------------------------------------------------------

VMOString::StringData::StringData()
    : wide(nullptr), ansi(nullptr), windows1252(nullptr), utf8(nullptr), zeroCharacter(0)
{
}

VMOString::StringData::~StringData()
{
    DropNarrowForms();
    FreeStringBlock(wide);
}

// Pointers handed out earlier by GetAnsi, GetWindows1252 and GetUTF8 end here. The fields are set
// to null so that the next reader builds its form anew from the wide text.
void VMOString::StringData::DropNarrowForms()
{
    FreeStringBlock(ansi);
    FreeStringBlock(windows1252);
    FreeStringBlock(utf8);
    ansi = nullptr;
    windows1252 = nullptr;
    utf8 = nullptr;
}

// ---- Construction and assignment ----------------------------------------------------

VMOString::VMOString() : m_data(new StringData), m_formatSize(kDefaultFormatSize) {}

VMOString::VMOString(const wchar_t* text) : m_data(nullptr), m_formatSize(kDefaultFormatSize)
{
    // Held by a smart pointer until the copy is done: if the allocation throws, this object's
    // destructor does not run and a raw pointer would leak.
    std::unique_ptr<StringData> data(new StringData);
    if (text != nullptr)
        data->wide = CopyWide(text, std::wcslen(text));
    m_data = data.release();
}

VMOString::VMOString(const char* text, bool windows1252)
    : m_data(nullptr), m_formatSize(kDefaultFormatSize)
{
    std::unique_ptr<StringData> data(new StringData);
    data->wide = NarrowToWide(text, -1, windows1252);
    m_data = data.release();
}

VMOString::VMOString(const VMOString& other) : m_data(nullptr), m_formatSize(kDefaultFormatSize)
{
    // Only the wide text is copied, up to its first zero; the copy builds its own narrow forms
    // when asked. The format size starts at the default here, while assignment takes over the
    // other string's.
    std::unique_ptr<StringData> data(new StringData);
    if (other.m_data->wide != nullptr)
        data->wide = CopyWide(other.m_data->wide, std::wcslen(other.m_data->wide));
    m_data = data.release();
}

VMOString::~VMOString()
{
    delete m_data;
}

// The new data is complete before the old is released, so an argument that points into
// this string's own text or forms is read while it is still alive.
void VMOString::Replace(StringData* data)
{
    StringData* old = m_data;
    m_data = data;
    delete old;
}

VMOString& VMOString::operator=(const VMOString& other)
{
    // Besides saving a copy, this keeps pointers into the string valid on self-assignment.
    if (this == &other)
        return *this;
    std::unique_ptr<StringData> data(new StringData);
    if (other.m_data->wide != nullptr)
        data->wide = CopyWide(other.m_data->wide, std::wcslen(other.m_data->wide));
    Replace(data.release());
    m_formatSize = other.m_formatSize;
    return *this;
}

VMOString& VMOString::operator=(const char* text)
{
    std::unique_ptr<StringData> data(new StringData);
    // Null text, or text that fails to convert, makes the string null rather than empty.
    data->wide = NarrowToWide(text, -1, IsAnsiCodePage1252());
    Replace(data.release());
    return *this;
}

VMOString& VMOString::operator=(const wchar_t* text)
{
    std::unique_ptr<StringData> data(new StringData);
    if (text != nullptr)
        data->wide = CopyWide(text, std::wcslen(text));
    Replace(data.release());
    return *this;
}

// ---- Appending ----------------------------------------------------------------------

namespace {

// A new block with text appended to the old one (or a copy of text for a null old).
wchar_t* Joined(const wchar_t* old, const wchar_t* text)
{
    const size_t oldLength = WideLength(old);
    const size_t addLength = std::wcslen(text);
    // Sized for both parts and one terminator: "ab" and "cd" take five characters.
    wchar_t* block = AllocateWideBlock(oldLength + addLength + 1);
    // Skips a null old text, since memcpy must not be given a null pointer even for zero bytes.
    if (oldLength != 0)
        std::memcpy(block, old, oldLength * sizeof(wchar_t));
    std::memcpy(block + oldLength, text, addLength * sizeof(wchar_t));
    block[oldLength + addLength] = 0;
    return block;
}

} // namespace

VMOString& VMOString::operator+=(const VMOString& other)
{
    if (other.m_data->wide != nullptr)
        *this += other.m_data->wide;
    return *this;
}

VMOString& VMOString::operator+=(const wchar_t* text)
{
    // Null text changes nothing, but empty text turns a null string into an empty one, because
    // Joined returns a block either way.
    if (text == nullptr)
        return *this;
    wchar_t* block = Joined(m_data->wide, text); // text may be our own: read it first
    // The allocation, the step that can fail, is behind us, so the string cannot be left half
    // changed.
    m_data->DropNarrowForms();
    FreeStringBlock(m_data->wide);
    m_data->wide = block;
    return *this;
}

VMOString& VMOString::operator+=(const char* text)
{
    return Append(text, IsAnsiCodePage1252());
}

VMOString& VMOString::Append(const char* text, bool windows1252)
{
    // Converted before anything is dropped: text may be one of our own narrow forms.
    BlockHolder converted(NarrowToWide(text, -1, windows1252));
    // A null or unconvertible text leaves the string and its cached forms untouched.
    if (converted.Get() != nullptr)
        *this += static_cast<const wchar_t*>(converted.Get());
    return *this;
}

// ---- Reading ------------------------------------------------------------------------

const wchar_t* VMOString::GetWide() const
{
    return m_data->wide;
}

wchar_t* VMOString::GetWide()
{
    return m_data->wide;
}

int VMOString::GetLength() const
{
    return ClampedLength(WideLength(m_data->wide));
}

bool VMOString::HasText() const
{
    return m_data->wide != nullptr && m_data->wide[0] != 0;
}

const char* VMOString::GetWindows1252() const
{
    // m_data is a pointer, so a const method can still fill the cache behind it.
    StringData& data = *m_data;
    if (data.wide == nullptr || data.windows1252 != nullptr)
        return data.windows1252;
    // One byte per character: the form is exactly as long as the text.
    const size_t length = std::wcslen(data.wide);
    // The converter takes its sizes as int, so the length with its terminator has to fit in one.
    if (length + 1 > static_cast<size_t>(INT32_MAX))
        throw std::bad_alloc();
    char* block = AllocateNarrowBlock(length + 1);
    // Counts the terminator as well, so that the zero is converted together with the text.
    const int capacity = static_cast<int>(length + 1);
    WideTextToCp1252(data.wide, capacity, block, &capacity);
    data.windows1252 = block;
    return block;
}

const char* VMOString::GetAnsi() const
{
    // In this case both narrow readers share the Windows-1252 cache and the ansi field is not
    // used.
    if (IsAnsiCodePage1252())
        return GetWindows1252();
    StringData& data = *m_data;
    if (data.wide == nullptr || data.ansi != nullptr)
        return data.ansi;
    // A null result is not remembered as a failure: the next call tries the conversion again.
    data.ansi = WideToCodePageBlock(data.wide, -1, ConversionCodePage());
    return data.ansi;
}

const char* VMOString::GetAnsiChecked() const
{
    // Building the form can throw, for example on a text too long for an int. Null from here
    // therefore means either null text or a failure.
    try {
        return GetAnsi();
    } catch (...) {
        return nullptr;
    }
}

int VMOString::GetAnsiLength() const
{
    const char* form = GetAnsi();
    // Counts bytes, so in a multi-byte code page this can be more than GetLength.
    return form != nullptr ? ClampedLength(std::strlen(form)) : 0;
}

int VMOString::GetWindows1252Length() const
{
    const char* form = GetWindows1252();
    return form != nullptr ? ClampedLength(std::strlen(form)) : 0;
}

const char* VMOString::GetUTF8() const
{
    StringData& data = *m_data;
    if (data.wide == nullptr || data.utf8 != nullptr)
        return data.utf8;
    const size_t length = std::wcslen(data.wide);
    // Keeps length * 4 + 1 below from wrapping to a small allocation.
    if (length > (SIZE_MAX - 1) / 4)
        throw std::bad_alloc();
    // Four bytes per character is more than any UTF-16 unit needs.
    char* block = AllocateNarrowBlock(length * 4 + 1);
    const wchar_t* source = data.wide;
    char* target = block;
    // The output limit leaves the last byte of the block free for the terminator. The converter
    // moves target to the end of what it wrote, which gives the written size below.
    const TextConversionResult result = Utf16ToUtf8(source, data.wide + length, target,
                                                    block + length * 4, TextConversionMode::Lenient);
    if (result != TextConversionResult::Done) {
        // The cache stays null, so a later call converts again.
        FreeStringBlock(block);
        return nullptr;
    }
    *target = 0;
    // The rest of the block never held anything: no need to wipe it.
    SetStringBlockWritten(block, static_cast<size_t>(target - block) + 1);
    data.utf8 = block;
    return block;
}

int VMOString::GetUTF8Length() const
{
    const char* form = GetUTF8();
    return form != nullptr ? ClampedLength(std::strlen(form)) : 0;
}

bool VMOString::NeedsUnicode() const
{
    return TextNeedsUnicode(m_data->wide, 0);
}

wchar_t& VMOString::operator[](int index)
{
    wchar_t* text = m_data->wide;
    if (text != nullptr && index >= 0) {
        int i = 0;
        // Walks to the index instead of testing it against a length, and so never reads past the
        // terminator. In "abc" index 2 gives 'c', while 3 and 10 both stop at the zero and yield
        // the spare character.
        while (i < index && text[i] != 0)
            ++i;
        if (text[i] != 0)
            return text[index];
    }
    // A fresh zero each time: a write through an earlier reference must not show here.
    m_data->zeroCharacter = 0;
    return m_data->zeroCharacter;
}

wchar_t VMOString::operator[](int index) const
{
    // Returned by value, so the cast gives the caller nothing to write through; an index out of
    // range still resets zeroCharacter.
    return (*const_cast<VMOString*>(this))[index];
}

// ---- Comparing ----------------------------------------------------------------------

int VMOString::Compare(const wchar_t* text) const
{
    const wchar_t* own = m_data->wide;
    // Null sorts before any text, the empty one included, and equals only null.
    if (own == nullptr)
        return text == nullptr ? 0 : -1;
    if (text == nullptr)
        return 1;
    return OrdinalCompare(own, text);
}

int VMOString::Compare(const char* text, bool windows1252) const
{
    const wchar_t* own = m_data->wide;
    if (own == nullptr)
        return text == nullptr ? 0 : -1;
    if (text == nullptr)
        return 1;
    // Converted to wide rather than the other way round, so that no character of this string is
    // lost before the comparison.
    BlockHolder converted(NarrowToWide(text, -1, windows1252));
    if (converted.Get() == nullptr)
        return 1; // the code page gave no text: as a null argument
    return OrdinalCompare(own, static_cast<const wchar_t*>(converted.Get()));
}

int VMOString::Compare(const VMOString& other) const
{
    return Compare(other.m_data->wide);
}

bool operator==(const VMOString& left, const VMOString& right)
{
    return left.Compare(right.GetWide()) == 0;
}

bool operator!=(const VMOString& left, const VMOString& right)
{
    return left.Compare(right.GetWide()) != 0;
}

bool operator<(const VMOString& left, const VMOString& right)
{
    return left.Compare(right.GetWide()) < 0;
}

bool operator>(const VMOString& left, const VMOString& right)
{
    return left.Compare(right.GetWide()) > 0;
}

// ---- Changing -----------------------------------------------------------------------

VMOString& VMOString::Trim(int flags)
{
    // Done even when nothing gets trimmed, so narrow pointers taken before the call are no longer
    // valid.
    m_data->DropNarrowForms();
    wchar_t* text = m_data->wide;
    if (text == nullptr)
        return *this;
    // Bit 1 trims the front and bit 2 the end; 3 does both.
    if (flags & 1) {
        size_t skip = 0;
        while (text[skip] != 0 && std::iswspace(text[skip]))
            ++skip;
        // The ranges overlap, hence memmove, and the + 1 brings the terminator along: for "  ab"
        // three characters move to the front.
        if (skip != 0)
            std::memmove(text, text + skip, (std::wcslen(text + skip) + 1) * sizeof(wchar_t));
    }
    if (flags & 2) {
        // Text of white space alone shrinks to an empty string, not to null. The block keeps its
        // size.
        size_t end = std::wcslen(text);
        while (end > 0 && std::iswspace(text[end - 1]))
            --end;
        text[end] = 0;
    }
    return *this;
}

int VMOString::Format(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = FormatV(format, args);
    va_end(args);
    return result;
}

int VMOString::FormatV(const wchar_t* format, va_list args)
{
    // Must be at least 1, as the terminator goes to size - 1.
    const size_t size = static_cast<size_t>(m_formatSize);
    BlockHolder buffer(AllocateWideBlock(size));
    wchar_t* text = static_cast<wchar_t*>(buffer.Get());
    // The runtime's counted formatter keeps the Windows meanings (%s wide, %S narrow).
    const int result = _vsnwprintf(text, size - 1, format, args);
    // The counted formatter writes no terminator when the output fills its limit. Output that is
    // too long returns a negative result, yet the cut text still becomes the string's value.
    text[size - 1] = 0;
    // Formatted before the old text goes: the arguments may point into it.
    std::unique_ptr<StringData> data(new StringData);
    // Copied into a block that fits, so that the string does not hold on to the whole format
    // buffer.
    data->wide = CopyWide(text, std::wcslen(text));
    Replace(data.release());
    return result;
}

int VMOString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = FormatV(format, args);
    va_end(args);
    return result;
}

int VMOString::FormatV(const char* format, va_list args)
{
    const size_t size = static_cast<size_t>(m_formatSize);
    BlockHolder buffer(AllocateNarrowBlock(size));
    char* text = static_cast<char*>(buffer.Get());
    const int result = _vsnprintf(text, size, format, args);
    // Here the formatter may use the whole buffer, so this can overwrite the last byte of the
    // output.
    text[size - 1] = 0;
    std::unique_ptr<StringData> data(new StringData);
    data->wide = CodePageToWideBlock(text, -1, ConversionCodePage());
    Replace(data.release());
    // The formatter counts bytes, while callers get the length of the converted text in wide
    // characters. A negative result passes through to report cut output.
    return result < 0 ? result : GetLength();
}

int VMOString::SetWide(const wchar_t* chars, int count)
{
    std::unique_ptr<StringData> data(new StringData);
    // Null chars give a null string whatever the count.
    if (chars == nullptr) {
        Replace(data.release());
        return 0;
    }
    // A negative count means no characters here, not "up to the terminator" as it does in SetAnsi
    // and SetUTF8.
    const size_t length = count > 0 ? static_cast<size_t>(count) : 0;
    data->wide = CopyWide(chars, length);
    Replace(data.release());
    // The number of characters taken, which is more than GetLength when chars has a zero among
    // them.
    return static_cast<int>(length);
}

int VMOString::SetBytes(const char* bytes, int count, bool windows1252)
{
    std::unique_ptr<StringData> data(new StringData);
    if (bytes != nullptr) {
        // Terminated in a copy of our own: the caller's buffer ends at count.
        const size_t length = count > 0 ? static_cast<size_t>(count) : 0;
        BlockHolder copy(AllocateNarrowBlock(length + 1));
        char* terminated = static_cast<char*>(copy.Get());
        std::memcpy(terminated, bytes, length);
        terminated[length] = 0;
        // Read up to the first zero, so a zero inside bytes ends the text early; the returned
        // length shows how much was kept.
        data->wide = NarrowToWide(terminated, -1, windows1252);
    }
    Replace(data.release());
    return GetLength();
}

const wchar_t* VMOString::SetWindows1252(const char* text, int count)
{
    std::unique_ptr<StringData> data(new StringData);
    data->wide = NarrowToWide(text, count, true);
    Replace(data.release());
    // The block belongs to this string and lasts until its text is next replaced or appended to.
    return m_data->wide;
}

const wchar_t* VMOString::SetAnsi(const char* text, int count)
{
    std::unique_ptr<StringData> data(new StringData);
    data->wide = NarrowToWide(text, count, IsAnsiCodePage1252());
    Replace(data.release());
    return m_data->wide;
}

const wchar_t* VMOString::SetUTF8(const char* text, int count)
{
    std::unique_ptr<StringData> data(new StringData);
    const size_t length =
        text == nullptr ? 0 : count < 0 ? std::strlen(text) : static_cast<size_t>(count);
    // Empty input skips the conversion and leaves a null string, whereas SetWindows1252 makes an
    // empty one.
    if (length != 0) {
        // One UTF-16 unit per byte at most.
        BlockHolder block(AllocateWideBlock(length + 1));
        wchar_t* begin = static_cast<wchar_t*>(block.Get());
        const char* source = text;
        wchar_t* target = begin;
        const TextConversionResult result =
            Utf8ToUtf16(source, text + length, target, begin + length, TextConversionMode::Lenient);
        // A sequence cut off at the end keeps the text converted before it; any other failure
        // leaves the string null.
        if (result == TextConversionResult::Done || result == TextConversionResult::SourceCut) {
            *target = 0;
            data->wide = static_cast<wchar_t*>(block.Release());
        }
    }
    Replace(data.release());
    return m_data->wide;
}

} // namespace vmo
