/*
 * Prepares a scratch folder with the test host and the library side by side, and runs the host
 * there as a child process. Run builds on Start, waits for the process and turns its end into an
 * exit code. Results then reads the numbers the host left in results.txt, so it makes sense only
 * after a run.
 */
#include "HostRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zqtest {
namespace {

// One argument quoted for the runtime's command-line splitting.
std::string Quote(const std::string& arg)
{
    std::string q = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Backslashes are special only in front of a quote, so they are held back until the next
        // character is known. One backslash before a quote becomes three and the quote; before a
        // letter it stays one.
        if (c == '"') {
            q.append(slashes * 2 + 1, '\\');
        } else {
            q.append(slashes, '\\');
        }
        slashes = 0;
        q += c;
    }
    q.append(slashes * 2, '\\');
    return q + "\"";
}

} // namespace

std::string BuiltFile(const char* variable)
{
    return FromEnvPath(variable);
}

HostFolder::HostFolder(const char* name) : dir_(name)
{
    std::string host = BuiltFile("VMO_ZQ_HOST");
    std::string dll = BuiltFile("VMO_ZQ_DLL");
    EXPECT_FALSE(host.empty() || dll.empty()) << "VMO_ZQ_HOST and VMO_ZQ_DLL are set by ctest";
    CopyFileA(host.c_str(), (dir_ / "lumo_trace_host.exe").c_str(), FALSE);
    CopyFileA(dll.c_str(), (dir_ / "LumoTraceFile.dll").c_str(), FALSE);
}

HANDLE HostFolder::Start(const std::vector<std::string>& args) const
{
    std::string exe = dir_ / "lumo_trace_host.exe";
    std::string line = Quote(exe);
    for (const std::string& a : args)
        line += " " + Quote(a);
    // CreateProcess gets a writable, null-terminated copy of the command line.
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(exe.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, dir_.path().c_str(), &si,
                        &pi)) {
        ADD_FAILURE() << "cannot start the host: " << GetLastError();
        return nullptr;
    }
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

int HostFolder::Run(const std::vector<std::string>& args, DWORD timeoutMs) const
{
    HANDLE process = Start(args);
    if (process == nullptr)
        return -1;
    DWORD code = static_cast<DWORD>(-1);
    // After a timeout the process is ended, but code keeps its initial value, so the caller sees
    // -1 and not 99.
    if (WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process, &code);
    else
        TerminateProcess(process, 99);
    CloseHandle(process);
    return static_cast<int>(code);
}

std::vector<int> HostFolder::Results() const
{
    std::vector<int> results;
    std::string text = ReadAll(dir_ / "results.txt");
    if (text == "<missing>")
        return results;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        results.push_back(atoi(text.substr(start, end - start).c_str()));
        start = end + 1;
    }
    return results;
}

} // namespace zqtest
