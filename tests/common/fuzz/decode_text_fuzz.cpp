// The layout of an encoded text (prefix byte, block chain) on any bytes: the text it
// finds lies within the input, and big-endian UTF-16 is read from within it only. The
// input is an exact-size copy, so the address sanitizer sees any read past its count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/EncodedText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size > 0 ? size : 1]);
    if (size > 0)
        std::memcpy(bytes.get(), data, size);
    int kind = 0;
    size_t offset = 0;
    if (!vmo::ParseEncodedText(size > 0 ? bytes.get() : nullptr, size, kind, offset))
        return 0;
    if (offset > size || (kind != vmo::kEncodedUtf8 && kind != vmo::kEncodedUtf16BE))
        std::abort();
    if (kind == vmo::kEncodedUtf16BE) {
        vmo::Utf16String text;
        if (!vmo::Utf16BEBytesToWide(bytes.get() + offset, size - offset, text) || text.size() * 2 != size - offset)
            std::abort();
        vmo::Utf16String swapped, back;
        bool flag = false;
        if (vmo::WideToUtf16BE(text.data(), static_cast<int>(text.size()), swapped, flag) &&
            (!vmo::Utf16BEToWide(swapped.data(), static_cast<int>(swapped.size()), back) || back != text))
            std::abort();
    }
    return 0;
}
