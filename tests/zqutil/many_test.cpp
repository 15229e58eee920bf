// Several processes share one log through rotations, also while a viewer reads it: no line
// lost or doubled, each process's order kept, one header at the start of every file, no file
// far over the limit.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "HostRunner.h"

using namespace zqtest;

namespace {

constexpr int kProcesses = 4;
constexpr int kLines = 1000;
constexpr int kLimit = 12000;
constexpr int kBackups = 16;
constexpr int kRuns = 5;
// Lines that found the log held and could not rotate it go on past the limit, the more
// the busier the machine keeps the other writers in it; a rotation that never came would
// leave many times the limit in one file.
constexpr size_t kSlack = kLimit;

// Run 0 holds the log exclusively for a while; with viewer, a reader that shares
// everything keeps the log open throughout.
void RunOnce(int run, bool viewer = false)
{
    HostFolder host("many");
    WritePrivateProfileStringA("zqwin", "TranslatorLogVerbosity", "740", (host / "zqoptcfg.cfg").c_str());
    WritePrivateProfileStringA("General", "ErrLogMaxSize", std::to_string(kLimit).c_str(),
                               (host / "zqoptcfg.cfg").c_str());
    WritePrivateProfileStringA("General", "ErrLogBackups", std::to_string(kBackups).c_str(),
                               (host / "zqoptcfg.cfg").c_str());
    std::string eventName = "zq_many_start_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(run);
    HANDLE start = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(start, nullptr);
    std::string stopName = eventName + "_stop";
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, stopName.c_str());
    ASSERT_NE(stop, nullptr);
    HANDLE reader = viewer ? host.Start({"view", stopName}) : nullptr;
    std::vector<HANDLE> processes;
    for (int p = 0; p < kProcesses; ++p)
        processes.push_back(host.Start({"write", eventName, std::to_string(p), std::to_string(kLines)}));
    Sleep(300);
    SetEvent(start);
    if (run == 0) {
        // As a loaded machine does to a writer that holds the log: keep it from the others
        // past their retries, so that lines come back unwritten and are sent again.
        HANDLE held = INVALID_HANDLE_VALUE;
        for (int i = 0; i < 5000 && held == INVALID_HANDLE_VALUE; ++i) {
            held = CreateFileA((host / "KzTrace.log").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (held == INVALID_HANDLE_VALUE)
                Sleep(1);
        }
        EXPECT_NE(held, INVALID_HANDLE_VALUE);
        Sleep(4000);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
    }
    for (HANDLE h : processes) {
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(WaitForSingleObject(h, 240000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(h, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(h);
    }
    CloseHandle(start);
    SetEvent(stop);
    if (viewer) {
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(WaitForSingleObject(reader, 60000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(reader, &code);
        EXPECT_EQ(code, 0u) << "viewer";
        CloseHandle(reader);
    }
    CloseHandle(stop);

    // Oldest backup first, the log last.
    std::vector<std::string> files;
    for (int i = kBackups - 1; i >= 0; --i) {
        char name[32];
        snprintf(name, sizeof name, "KzTrace.bk%x", i);
        if (Exists(host / name))
            files.push_back(host / name);
    }
    files.push_back(host / "KzTrace.log");
    EXPECT_FALSE(Exists(host / "KzTrace.bk10"));

    const std::regex header("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} -- Tavorin Log File --");
    const std::regex line("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}: P(\\d)        line (\\d{6})");
    const std::regex retries("\\*\\* \\d+ ZQ_OPEN Retries Were Required \\*\\*");
    // A line that ran out of retries is reported to its writer, which sends it again; the
    // library notes the failed attempts in the next line it writes.
    const std::regex thwarted(
        "\\*\\* The previous \\d+ logging attempts were thwarted by 'OpenErrorLog' failures \\*\\*");
    std::map<int, int> next;  // per process: the number its next line must carry
    int retried = 0;
    int resent = 0;
    size_t largest = 0;
    for (const std::string& file : files) {
        std::string text = ReadAll(file);
        EXPECT_LE(text.size(), kLimit + kSlack) << file;
        largest = std::max(largest, text.size());
        std::vector<std::string> lines = Lines(text);
        ASSERT_GE(lines.size(), 2u) << file;
        EXPECT_TRUE(std::regex_match(lines[0], header)) << file << ": " << lines[0];
        EXPECT_EQ(lines[1], "") << file;
        for (size_t i = 2; i < lines.size(); ++i) {
            std::smatch m;
            if (lines[i].empty())
                continue;
            if (std::regex_match(lines[i], retries)) {
                ++retried;
                continue;
            }
            if (std::regex_match(lines[i], thwarted)) {
                ++resent;
                continue;
            }
            ASSERT_TRUE(std::regex_match(lines[i], m, line)) << file << " line " << i << ": " << lines[i];
            int p = std::stoi(m[1]);
            int n = std::stoi(m[2]);
            ASSERT_EQ(n, next[p]) << "process " << p << " in " << file;
            next[p] = n + 1;
        }
    }
    for (int p = 0; p < kProcesses; ++p)
        EXPECT_EQ(next[p], kLines) << "process " << p;
    if (run == 0 && !viewer) {
        EXPECT_GT(resent, 0) << "the held log sent no line back";
    }
    // All lines fill about a dozen logs; with the viewer every one of them moved on.
    if (viewer) {
        EXPECT_GE(files.size(), 10u) << "the viewer kept the log from rotating";
    }
    printf("run %d: %zu files, largest %zu bytes, %d lines written after retries, %d notes of lines sent again\n",
           run, files.size(), largest, retried, resent);
}

TEST(LumoTraceMany, ProcessesShareTheRotatingLog)
{
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        RunOnce(run);
        if (HasFatalFailure())
            return;
    }
}

TEST(LumoTraceMany, AViewerSharingEverythingLetsTheLogRotate)
{
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("viewer run " + std::to_string(run));
        RunOnce(run, true);
        if (HasFatalFailure())
            return;
    }
}

} // namespace
