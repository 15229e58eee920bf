// The text of log lines: code shown, message text, line layout and splitting.
#include <gtest/gtest.h>

#include <string>

#include "common/LogLineFormat.h"

using namespace vmo;

namespace {

// Month, day, hour, minute and second each have one digit and the milliseconds two, so the
// expected "03/07 09:05:04.021" also proves the zero padding. The year never shows in a line.
SYSTEMTIME Stamp()
{
    SYSTEMTIME t = {};
    t.wYear = 2026;
    t.wMonth = 3;
    t.wDay = 7;
    t.wHour = 9;
    t.wMinute = 5;
    t.wSecond = 4;
    t.wMilliseconds = 21;
    return t;
}

// The returned count must equal wcslen of the buffer, so it leaves out the terminating null but
// includes the closing line break.
std::wstring Line(unsigned long code, const wchar_t* prefix, const std::wstring& text, DWORD tid = 0x1A2B)
{
    wchar_t out[kLogLineBuffer];
    size_t n = FormatLogFileLine(out, code, Stamp(), tid, prefix, LogTextPiece{text.c_str(), text.size()});
    EXPECT_EQ(n, wcslen(out));
    return out;
}

std::wstring Text(const wchar_t* format, ...)
{
    wchar_t out[kLogTextBuffer];
    va_list args;
    va_start(args, format);
    size_t n = FormatLogText(out, format, args);
    va_end(args);
    EXPECT_EQ(n, wcslen(out));
    return out;
}

// Picks the FormatLogText overload for char formats; the result is still wide text.
std::wstring NarrowText(const char* format, ...)
{
    wchar_t out[kLogTextBuffer];
    va_list args;
    va_start(args, format);
    FormatLogText(out, format, args);
    va_end(args);
    return out;
}

}  // namespace

TEST(LogLineFormat, ShownCodeCutsGivenCodesAndDerivesLevelCodes)
{
    // With code 0 the level times 10000 is shown, so 15 gives 150000, uncut. Other codes keep
    // their low 16 bits: 0x12345 becomes 0x2345. The zero check looks at the code before the cut,
    // so 0x10000 shows 0 and not 10000.
    struct Case { int level; unsigned long code; unsigned long shown; } cases[] = {
        {2, 0, 20000}, {0, 0, 0}, {15, 0, 150000}, {3, 0x12345, 0x2345}, {1, 0xFFFF, 0xFFFF}, {1, 0x10000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.shown, LogShownCode(c.level, c.code)) << c.level << " " << c.code;
}

TEST(LogLineFormat, LineLayoutWithAndWithoutPrefix)
{
    EXPECT_EQ(L"[20000] (03/07 09:05:04.021):{0x1A2B} hello\r\n", Line(20000, nullptr, L"hello"));
    EXPECT_EQ(L"[20000] (03/07 09:05:04.021):{0x1A2B} hello\r\n", Line(20000, L"", L"hello"));
    // Codes are padded to five digits, but a six-digit one such as 150000 below is shown whole.
    EXPECT_EQ(L"[09029] (03/07 09:05:04.021):{0x1A2B} {Engine::Run} hello\r\n",
              Line(9029, L"Engine::Run", L"hello"));
    EXPECT_EQ(L"[150000] (03/07 09:05:04.021):{0xFFFFFFFF} x\r\n", Line(150000, nullptr, L"x", 0xFFFFFFFF));
}

TEST(LogLineFormat, OutsideTextIsNeverAFormat)
{
    // Both arguments must come out unchanged. If either were used as a format, %s and %n would
    // read or write through arguments that don't exist.
    EXPECT_EQ(L"[00000] (03/07 09:05:04.021):{0x1A2B} {%s%n} C:\\%d%s%n\r\n", Line(0, L"%s%n", L"C:\\%d%s%n"));
}

TEST(LogLineFormat, LongLinesAreCutAndStillEndWithALineBreak)
{
    std::wstring line = Line(30000, L"p", std::wstring(2000, L'x'));
    // The limit covers the header and text together; the two extra characters are the line break,
    // added after the cut.
    EXPECT_EQ(kLogTextMax + 2, line.size());
    EXPECT_EQ(L"\r\n", line.substr(line.size() - 2));
    EXPECT_EQ(std::wstring::npos, line.substr(0, line.size() - 2).find(L'\r'));
}

TEST(LogLineFormat, MessageTextIsFormattedCutAndTrimmed)
{
    // In a wide format %s takes wide text and %S narrow text.
    EXPECT_EQ(L"a 5 wide narrow", Text(L"a %d %s %S", 5, L"wide", "narrow"));
    EXPECT_EQ(L"ends here", Text(L"ends here \r\n\t "));
    EXPECT_EQ(L"", Text(L"  \r\n"));
    EXPECT_EQ(L"", Text(nullptr));
    std::wstring cut = Text(L"%s", std::wstring(2000, L'y').c_str());
    EXPECT_EQ(kLogTextMax, cut.size());
    // Text of exactly the maximum length must lose nothing, which guards against an off-by-one in
    // the cut.
    std::wstring exact = Text(L"%s", std::wstring(kLogTextMax, L'z').c_str());
    EXPECT_EQ(kLogTextMax, exact.size());
    // The value doesn't fit in 32 bits, and in a narrow format %s takes narrow text. The trailing
    // space is trimmed here too.
    EXPECT_EQ(L"n=-5000000000 s=abc", NarrowText("n=%I64d s=%s ", -5000000000LL, "abc"));
    EXPECT_EQ(kLogTextMax, NarrowText("%s", std::string(3000, 'q').c_str()).size());
}

TEST(LogLineFormat, SplittingMakesOneLinePerRunOfText)
{
    // A run of breaks counts as one, blanks before it are dropped, and a break at the end adds no
    // piece. Empty text still gives one empty piece, and a leading break gives an empty first
    // piece.
    struct Case { const wchar_t* text; bool split; std::vector<std::wstring> pieces; } cases[] = {
        {L"one\r\ntwo", true, {L"one", L"two"}},
        {L"one\r\ntwo", false, {L"one\r\ntwo"}},
        {L"a  \n\n\r\rb \r", true, {L"a", L"b"}},
        {L"single", true, {L"single"}},
        {L"", true, {L""}},
        {L"\r\nlead", true, {L"", L"lead"}},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> got;
        // A piece is a pointer and a length, so it must be copied by length and not read up to a
        // null.
        for (const LogTextPiece& p : SplitLogText(c.text, wcslen(c.text), c.split))
            got.push_back(std::wstring(p.text, p.length));
        EXPECT_EQ(c.pieces, got) << c.text;
    }
}
