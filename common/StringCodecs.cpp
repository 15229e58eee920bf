/*
 * Converts text between code pages with wide text as the meeting point, and packs wide text into a
 * compact byte form that can be unpacked again. The two basic conversions ask the platform twice,
 * first for the length and then for the characters, and the narrow-to-narrow helpers chain them.
 * The encoder tries Windows-1252 first, then weighs UTF-8 against UTF-16 and puts a prefix byte in
 * front of the one it picks; the decoder uses that prefix to choose the way back. No state is kept
 * between calls.
 */
#include "common/StringCodecs.h"

#include <climits>
#include <cwchar>
#include <vector>

namespace vmo {

namespace {

// Code pages that refuse conversion flags and the default-used report.
bool TakesNoFlags(UINT codePage)
{
    switch (codePage) {
    case 65001:
    case 65000:
    case 50220:
    case 50221:
    case 50222:
    case 50225:
    case 50227:
    case 50229:
    case 52936:
    case 54936:
        return true;
    default:
        return codePage >= 57002 && codePage <= 57011;
    }
}

UINT Resolve(UINT codePage)
{
    return codePage == 0 ? CP_ACP : codePage;
}

}  // namespace

bool MultiByteToWide(const char* bytes, int count, std::wstring& out, UINT codePage)
{
    out.clear();
    if (count == 0 || bytes == nullptr)
        return true;
    if (count < 0)
        count = -1;  // every negative count means up to the terminator, as on the wide side
    const UINT cp = Resolve(codePage);
    // This call only measures. The length counts wide characters and, with count -1, includes the
    // terminator; the second call then fills a buffer of exactly that size.
    int length = MultiByteToWideChar(cp, 0, bytes, count, nullptr, 0);
    if (length <= 0) {
        switch (GetLastError()) {
        case ERROR_INVALID_PARAMETER:
        case ERROR_INSUFFICIENT_BUFFER:
        case ERROR_INVALID_FLAGS:
        case ERROR_NO_UNICODE_TRANSLATION:
            return false;
        default:
            return count == -1;
        }
    }
    std::vector<wchar_t> buffer(static_cast<size_t>(length));
    length = MultiByteToWideChar(cp, 0, bytes, count, buffer.data(), length);
    if (length <= 0)
        return false;
    // For "ab" with count -1 the platform reports 3, the last one zero, and 2 are kept. With an
    // explicit count a trailing zero belongs to the text and stays.
    size_t kept = static_cast<size_t>(length);
    // With count -1 the platform converts the terminator too; it is no character.
    if (count == -1 && kept > 0 && buffer[kept - 1] == 0)
        --kept;
    out.assign(buffer.data(), kept);
    return true;
}

bool WideToMultiByte(const wchar_t* text, int count, std::string& out, UINT codePage, bool* usedDefault)
{
    out.clear();
    if (usedDefault != nullptr)
        *usedDefault = false;
    if (count == 0 || text == nullptr)
        return true;
    if (count < 0)
        count = -1;
    const UINT cp = Resolve(codePage);
    const bool plain = TakesNoFlags(cp);
    // Without best-fit mapping, a character the code page lacks becomes the default character and
    // sets used, instead of quietly turning into a look-alike. For the flagless pages the platform
    // refuses the call unless both the flags and the report pointer are left out.
    const DWORD flags = plain ? 0 : WC_NO_BEST_FIT_CHARS | WC_COMPOSITECHECK | WC_SEPCHARS;
    BOOL used = FALSE;
    BOOL* usedOut = plain ? nullptr : &used;
    int length = WideCharToMultiByte(cp, flags, text, count, nullptr, 0, nullptr, usedOut);
    if (length <= 0)
        return false;
    std::vector<char> buffer(static_cast<size_t>(length));
    length = WideCharToMultiByte(cp, flags, text, count, buffer.data(), length, nullptr, usedOut);
    if (length <= 0)
        return false;
    size_t kept = static_cast<size_t>(length);
    if (count == -1 && kept > 0 && buffer[kept - 1] == 0)
        --kept;
    out.assign(buffer.data(), kept);
    // For a flagless page the platform was never given used, so it is still FALSE here.
    if (usedDefault != nullptr)
        *usedDefault = used != FALSE;
    return true;
}

bool NarrowToUtf8(const char* bytes, int count, UINT codePage, std::string& out)
{
    // The wide size is passed on as the count, so zeros inside the text survive the second step.
    // bytes must not point into out, which is cleared before they are read.
    std::wstring wide;
    out.clear();
    return MultiByteToWide(bytes, count, wide, codePage) &&
           WideToMultiByte(wide.data(), static_cast<int>(wide.size()), out, CP_UTF8, nullptr);
}

bool NarrowRecode(const char* bytes, int count, std::string& out, UINT codePage, bool* usedDefault)
{
    std::wstring wide;
    out.clear();
    // Cleared here as well, because the second conversion is not reached when the first one fails.
    if (usedDefault != nullptr)
        *usedDefault = false;
    return MultiByteToWide(bytes, count, wide, codePage) &&
           WideToMultiByte(wide.data(), static_cast<int>(wide.size()), out, codePage, usedDefault);
}

// The returned pointer belongs to out and holds until out is next changed. text and out must be
// different strings.
const char* Windows1252ToUtf8(const std::string& text, std::string& out)
{
    if (!NarrowToUtf8(text.data(), static_cast<int>(text.size()), 1252, out))
        out.clear();
    return out.c_str();
}

const char* Windows1252Recode(const std::string& text, std::string& out, bool* usedDefault)
{
    if (!NarrowRecode(text.data(), static_cast<int>(text.size()), out, 1252, usedDefault))
        out.clear();
    return out.c_str();
}

bool EncodeText(const wchar_t* text, int count, CDataBuffer& sink, int* kind, bool* secondFlag,
                unsigned int flags)
{
    sink.Reset();
    if (kind == nullptr)
        return false;
    bool second = false;
    // A null text counts as empty whatever count says. Empty text still encodes: to no bytes at
    // all as Windows-1252, to the prefix byte alone as UTF-8.
    const int length = text == nullptr ? 0 : count < 0 ? static_cast<int>(wcslen(text)) : count;
    bool result = false;
    if (flags & kEncodeWindows1252) {
        std::string narrow;
        bool used = false;
        if (WideToMultiByte(text, length, narrow, 1252, &used)) {
            sink.Append(narrow.data(), static_cast<uint32_t>(narrow.size()));
            *kind = kEncodedWindows1252;
            // A lossy result stays in sink as the fallback: the caller gets it, with secondFlag
            // true, when no UTF form is allowed or can be made.
            second = used;
            result = true;
            if (!used) {
                if (secondFlag != nullptr)
                    *secondFlag = false;
                return true;
            }
        }
    }
    CBufferDynamic utf8(CBufferDynamic::EncoderForm(), kEncodedUtf8, 0);
    CBufferDynamic utf16(CBufferDynamic::EncoderForm(), kEncodedUtf16BE, 1);
    if (flags & kEncodeUtf8) {
        std::string bytes;
        utf8.made = WideToMultiByte(text, length, bytes, CP_UTF8, nullptr);
        if (utf8.made)
            utf8.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    // UTF-16 is built when there is no UTF-8 form or that form is strictly longer. Ten characters
    // of three UTF-8 bytes each compare 20 with 30 and go to UTF-16; at two bytes each it is 20
    // against 20 and UTF-8 stays.
    if ((flags & kEncodeUtf16) &&
        (!utf8.made || static_cast<uint64_t>(length) * 2 < utf8.GetSize())) {
        Utf16String units;
        bool pair = false;
        utf16.made = text == nullptr || WideToUtf16BE(text, length, units, pair);
        utf16.secondFlag = pair;
        if (utf16.made)
            utf16.Append(units.data(), static_cast<uint32_t>(units.size() * sizeof(Utf16Unit)));
    }
    // If UTF-16 was made at all, it has already won the comparison above, so it is asked first.
    CBufferDynamic* form = utf16.made ? &utf16 : utf8.made ? &utf8 : nullptr;
    if (form != nullptr) {
        // Throws away the lossy Windows-1252 bytes that may still be in sink.
        sink.Reset();
        sink.PutUInt8(form->prefixByte);
        sink.Append(form->GetData(), form->GetSize());
        *kind = form->encodingKind;
        second = form->secondFlag;
        result = true;
    }
    if (secondFlag != nullptr)
        *secondFlag = second;
    return result;
}

bool DecodeText(const unsigned char* bytes, size_t count, std::wstring& out, int* kind)
{
    out.clear();
    int found = 0;
    size_t offset = 0;
    if (!ParseEncodedText(bytes, count, found, offset))
        return false;
    // Set before the payload is converted, so kind can hold a value even when the result is false.
    if (kind != nullptr)
        *kind = found;
    const size_t left = count - offset;
    if (left == 0)
        return true;
    if (found == kEncodedUtf16BE)
        return Utf16BEBytesToWide(bytes + offset, left, out);
    // The conversion takes an int count; a larger size could turn negative there and be read as
    // "up to the terminator".
    if (left > static_cast<size_t>(INT_MAX))
        return false;
    return MultiByteToWide(reinterpret_cast<const char*>(bytes + offset), static_cast<int>(left), out, CP_UTF8);
}

}  // namespace vmo
