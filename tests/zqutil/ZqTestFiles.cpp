/*
 * File, text and timing helpers for the trace library tests. A ScratchFolder creates a folder of
 * its own under the temp path and removes it with its contents when destroyed. ReadAll and
 * WriteAll move whole files as raw bytes, and Lines splits such text at CR LF.
 */
#include "ZqTestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "support/TestFiles.h"

namespace zqtest {

ScratchFolder::ScratchFolder(const char* name)
{
    static std::atomic<int> counter{0};
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    char folder[MAX_PATH];
    // The process id separates test programs running at the same time, and the counter separates
    // folders within one process. The path ends in a backslash.
    snprintf(folder, sizeof folder, "%szq_%s_%lu_%d\\", temp, name, GetCurrentProcessId(), counter++);
    path_ = folder;
    std::wstring wide(path_.begin(), path_.end());
    // A process id can come round again, so a folder left by an earlier run is removed first;
    // otherwise creating it would fail.
    testsupport::RemoveTree(wide);
    EXPECT_TRUE(CreateDirectoryA(path_.c_str(), nullptr)) << path_;
}

ScratchFolder::~ScratchFolder()
{
    std::wstring wide(path_.begin(), path_.end());
    testsupport::RemoveTree(wide);
}

std::string ReadAll(const std::string& path)
{
    // Full sharing lets a log be read while another handle still has it open for writing.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string bytes;
    char buffer[65536];
    DWORD got;
    while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(f);
    return bytes;
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
    ASSERT_EQ(written, bytes.size());
}

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find("\r\n", start);
        // Text after the last CR LF counts as a line only if there is some: "a\r\n\r\nb" gives a,
        // an empty line and b, while "a\r\n" gives just a.
        if (end == std::string::npos) {
            if (start < text.size())
                lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
}

double NowMs()
{
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return 1000.0 * static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

std::string FromEnvPath(const char* variable)
{
    const char* v = getenv(variable);
    if (v == nullptr || *v == '\0')
        return "";
    // A Unix-style path is moved to drive Z:, so /tmp/x becomes Z:\tmp\x.
    std::string p = v;
    if (p[0] == '/')
        p = "Z:" + p;
    for (char& c : p)
        if (c == '/')
            c = '\\';
    return p;
}

} // namespace zqtest
