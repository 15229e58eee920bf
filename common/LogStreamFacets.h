// Conversion facets of the log file's wide stream: 16-bit units over bytes, as UTF-16
// little-endian, as UTF-8, or as narrow text in the conversion code page. length()
// returns the bytes that make up the given number of characters, which the stream
// uses for its read position.
#pragma once

#include <cwchar>
#include <locale>

namespace vmo {

typedef std::codecvt<wchar_t, char, std::mbstate_t> LogCodeCvtBase;

class UnicodeStreamCodeCvtFacet : public LogCodeCvtBase
{
public:
    explicit UnicodeStreamCodeCvtFacet(size_t refs = 0) : LogCodeCvtBase(refs) {}

protected:
    ~UnicodeStreamCodeCvtFacet() override {}
    bool do_always_noconv() const noexcept override { return false; }
    int do_max_length() const noexcept override { return 2; }
    int do_encoding() const noexcept override { return 2; }
    result do_in(state_type& state, const extern_type* from, const extern_type* fromEnd,
                 const extern_type*& fromNext, intern_type* to, intern_type* toEnd,
                 intern_type*& toNext) const override;
    result do_out(state_type& state, const intern_type* from, const intern_type* fromEnd,
                  const intern_type*& fromNext, extern_type* to, extern_type* toEnd,
                  extern_type*& toNext) const override;
    int do_length(state_type& state, const extern_type* from, const extern_type* end,
                  size_t max) const override;
};

class UTF8StreamCodeCvtFacet : public LogCodeCvtBase
{
public:
    explicit UTF8StreamCodeCvtFacet(size_t refs = 0) : LogCodeCvtBase(refs) {}

protected:
    ~UTF8StreamCodeCvtFacet() override {}
    bool do_always_noconv() const noexcept override { return false; }
    int do_max_length() const noexcept override { return 4; }
    int do_encoding() const noexcept override { return 0; }
    result do_in(state_type& state, const extern_type* from, const extern_type* fromEnd,
                 const extern_type*& fromNext, intern_type* to, intern_type* toEnd,
                 intern_type*& toNext) const override;
    result do_out(state_type& state, const intern_type* from, const intern_type* fromEnd,
                  const intern_type*& fromNext, extern_type* to, extern_type* toEnd,
                  extern_type*& toNext) const override;
    int do_length(state_type& state, const extern_type* from, const extern_type* end,
                  size_t max) const override;
};

// Narrow text in the given code page; characters it cannot represent become the code
// page's default character, so no line is lost to them.
class AnsiStreamCodeCvtFacet : public LogCodeCvtBase
{
public:
    explicit AnsiStreamCodeCvtFacet(unsigned int codePage, size_t refs = 0);

protected:
    ~AnsiStreamCodeCvtFacet() override {}
    bool do_always_noconv() const noexcept override { return false; }
    int do_max_length() const noexcept override { return maxCharSize_; }
    int do_encoding() const noexcept override { return maxCharSize_ == 1 ? 1 : 0; }
    result do_in(state_type& state, const extern_type* from, const extern_type* fromEnd,
                 const extern_type*& fromNext, intern_type* to, intern_type* toEnd,
                 intern_type*& toNext) const override;
    result do_out(state_type& state, const intern_type* from, const intern_type* fromEnd,
                  const intern_type*& fromNext, extern_type* to, extern_type* toEnd,
                  extern_type*& toNext) const override;
    int do_length(state_type& state, const extern_type* from, const extern_type* end,
                  size_t max) const override;

private:
    // Bytes of the character that starts at from (1 or 2), 0 when cut off by end.
    size_t CharBytes(const extern_type* from, const extern_type* end) const;

    unsigned int codePage_;
    int maxCharSize_;
};

// The number of bytes the facet of an encoding writes for text[0..count).
size_t LogEncodedLength(int encoding, unsigned int codePage, const wchar_t* text, size_t count);

// A new facet for a log file encoding (0 narrow in codePage, 1 UTF-8, 2 UTF-16).
LogCodeCvtBase* MakeLogFileFacet(int encoding, unsigned int codePage);

}  // namespace vmo
