// Conversion throughput of our converters and of VMOString's UTF-8 forms, each as a
// ratio to the platform doing the same job in the same run (ratio = our time / the
// platform's time; below 1 is faster than the platform).
#include "bench/BenchSupport.h"
#include "common/TextConversion.h"
#include "common/VMOString.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

volatile unsigned g_sink; // keeps results observable

struct Sample
{
    const char* name;
    std::wstring piece; // repeated until the text's UTF-8 form reaches the size
    bool inWindows1252; // the text has a Windows-1252 form worth converting
};

// Asks for the length first, then fills a string of exactly that size; as the source length is
// passed explicitly, no terminator is counted. The platform does the conversion, so the result can
// serve as the reference for our own converters.
std::string ToUtf8(const std::wstring& wide)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// Appends whole pieces only, so no character or surrogate pair is cut and the text may end short
// of utf8Bytes. The emoji piece has 24 UTF-8 bytes, so 1024 gives 42 pieces, 1008 bytes. The piece
// must not be empty: with pieceBytes at 0 the loop would never end.
std::wstring Build(const std::wstring& piece, size_t utf8Bytes)
{
    const size_t pieceBytes = ToUtf8(piece).size();
    std::wstring text;
    for (size_t bytes = 0; bytes + pieceBytes <= utf8Bytes; bytes += pieceBytes)
        text += piece;
    return text;
}

// Takes seconds per run and the size of the source in its own encoding; a MB is 1e6 bytes, so
// 65536 bytes in 32.768 us print as 2000 MB/s. A false same only adds a note to the line and
// leaves the exit code alone.
void Report(const char* job, double ours, double platform, size_t bytes, bool same)
{
    std::printf("  %-26s %9.1f MB/s  platform %9.1f MB/s  ratio %5.2f%s\n", job,
                bytes / ours / 1e6, bytes / platform / 1e6, ours / platform,
                same ? "" : "  OUTPUT DIFFERS");
}

} // namespace

// For each text and size, our job is timed first and the platform's right after it on the same
// input. Each side keeps its own output buffer, and what the last runs left there is compared once
// the timing is over.
int main()
{
    // The emoji lie above U+FFFF and take two UTF-16 units each, which brings surrogate pairs into
    // the conversions; the other texts use one unit per character.
    const Sample samples[] = {
        {"ASCII", L"The quick brown fox jumps over the lazy dog. 0123456789\r\n", true},
        {"Latin-1", L"Gr\u00FC\u00DFe aus K\u00F6ln, caf\u00E9 cr\u00E8me, se\u00F1or, \u00E5ngstr\u00F6m. ", true},
        {"CJK", L"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3068\u4E2D\u6587\u7684\u53E5\u5B50\u3002", false},
        {"emoji", L"\U0001F600\U0001F680\U0001F44D\U0001F389\U0001F4F1\U0001F30D", false},
    };
    const size_t sizes[] = {1024, 64 * 1024, 1024 * 1024};
    const char* sizeNames[] = {"1 KB", "64 KB", "1 MB"};

    std::printf("Text conversion throughput (MB/s of the source text; size = UTF-8 bytes of the text)\n");
    for (const Sample& sample : samples) {
        for (size_t si = 0; si < 3; ++si) {
            const std::wstring wide = Build(sample.piece, sizes[si]);
            const std::string utf8 = ToUtf8(wide);
            const int wideLength = static_cast<int>(wide.size());
            const int utf8Length = static_cast<int>(utf8.size());
            // Room for the largest result: a UTF-16 unit needs at most three UTF-8 bytes and a
            // surrogate pair four, so four per unit is ample. The wide buffers only have to take
            // back the units that the text started with.
            std::vector<wchar_t> wideOut(wide.size() + 2), wideRef(wide.size() + 2);
            std::vector<char> narrowOut(wide.size() * 4 + 4), narrowRef(wide.size() * 4 + 4);
            std::printf("%s, %s (%d UTF-16 units, %d UTF-8 bytes)\n", sample.name, sizeNames[si],
                        wideLength, utf8Length);

            if (sample.inWindows1252) {
                // One byte per UTF-16 unit, with '?' for a unit that has no Windows-1252 byte, so
                // count equals the length of wide and the converted text fits wideOut.
                std::string cp1252(wide.size(), '\0');
                for (size_t i = 0; i < wide.size(); ++i)
                    cp1252[i] = static_cast<char>(WideToCp1252Byte(wide[i], '?'));
                const int count = static_cast<int>(cp1252.size());
                const int capacity = static_cast<int>(wideOut.size());
                const double ours = bench::BestTimeOf([&] {
                    Cp1252TextToWide(cp1252.data(), count, wideOut.data(), &capacity);
                    g_sink = wideOut[0];
                });
                const double platform = bench::BestTimeOf([&] {
                    g_sink = MultiByteToWideChar(1252, 0, cp1252.data(), count, wideRef.data(), capacity);
                });
                Report("1252 table -> UTF-16", ours, platform, cp1252.size(),
                       std::equal(wideRef.begin(), wideRef.begin() + count, wideOut.begin()));
            } else {
                std::printf("  %-26s (no Windows-1252 form)\n", "1252 table -> UTF-16");
            }

            {
                const double ours = bench::BestTimeOf([&] {
                    // The pointers are set anew in each run because the call moves them;
                    // afterwards t marks the end of the output, and its distance from the buffer's
                    // start is the number of units written.
                    const char* s = utf8.data();
                    wchar_t* t = wideOut.data();
                    Utf8ToUtf16(s, s + utf8Length, t, t + wideOut.size(), TextConversionMode::Lenient);
                    g_sink = static_cast<unsigned>(t - wideOut.data());
                });
                const double platform = bench::BestTimeOf([&] {
                    g_sink = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), utf8Length, wideRef.data(),
                                                 static_cast<int>(wideRef.size()));
                });
                Report("Utf8ToUtf16", ours, platform, utf8.size(),
                       std::equal(wideRef.begin(), wideRef.begin() + wideLength, wideOut.begin()));
            }
            {
                const double ours = bench::BestTimeOf([&] {
                    const wchar_t* s = wide.data();
                    char* t = narrowOut.data();
                    Utf16ToUtf8(s, s + wideLength, t, t + narrowOut.size(), TextConversionMode::Lenient);
                    g_sink = static_cast<unsigned>(t - narrowOut.data());
                });
                const double platform = bench::BestTimeOf([&] {
                    g_sink = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, narrowRef.data(),
                                                 static_cast<int>(narrowRef.size()), nullptr, nullptr);
                });
                // The source here is UTF-16, so its bytes are two per unit and not the UTF-8 size:
                // the CJK piece counts 26 bytes here but 39 in the Utf8ToUtf16 job. MB/s figures
                // of the two directions are therefore not directly comparable, while the ratios
                // are.
                Report("Utf16ToUtf8", ours, platform, wide.size() * sizeof(wchar_t),
                       std::equal(narrowRef.begin(), narrowRef.begin() + utf8Length, narrowOut.begin()));
            }
            {
                // A new text from UTF-8 each time: conversion block, copy-free hand-over,
                // and the wipe and release of the previous text.
                vmo::VMOString s;
                const double ours = bench::BestTimeOf([&] {
                    s.SetUTF8(utf8.data(), utf8Length);
                    g_sink = s.GetWide()[0];
                });
                // The platform writes into a buffer that already exists, so this ratio also
                // carries the string's own handling of its memory, not the conversion alone.
                const double platform = bench::BestTimeOf([&] {
                    g_sink = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), utf8Length, wideRef.data(),
                                                 static_cast<int>(wideRef.size()));
                });
                Report("VMOString::SetUTF8", ours, platform, utf8.size(), s.Compare(wide.c_str()) == 0);
            }
            {
                // The UTF-8 form made again each time: Trim(0) drops the forms (wiping the
                // last one) and changes nothing else.
                vmo::VMOString s(wide.c_str());
                const double ours = bench::BestTimeOf([&] {
                    // Has to come before GetUTF8 in every run; without it a form kept from the run
                    // before could be returned and no conversion would be timed.
                    s.Trim(0);
                    // The cast keeps a lead byte above 0x7F from being sign-extended: the CJK text
                    // starts with 0xE6, which is stored as 230.
                    g_sink = static_cast<unsigned char>(s.GetUTF8()[0]);
                });
                const double platform = bench::BestTimeOf([&] {
                    g_sink = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, narrowRef.data(),
                                                 static_cast<int>(narrowRef.size()), nullptr, nullptr);
                });
                // Compares up to the terminator, which covers the whole text because none of the
                // pieces contains a null character.
                Report("VMOString::GetUTF8", ours, platform, wide.size() * sizeof(wchar_t),
                       utf8 == s.GetUTF8());
            }
        }
    }
    return 0;
}
