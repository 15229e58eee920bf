// Runs the test host of LumoTraceFile.dll (host/lumo_trace_host.cpp) from a scratch folder
// of its own, with the library copied beside it, as a program would ship with it.
#pragma once

#include <string>
#include <vector>

#include "ZqTestFiles.h"

namespace zqtest {

class HostFolder {
public:
    explicit HostFolder(const char* name);
    const ScratchFolder& dir() const { return dir_; }
    std::string operator/(const std::string& name) const { return dir_ / name; }
    // Starts the host with these arguments; its process handle (caller closes it).
    HANDLE Start(const std::vector<std::string>& args) const;
    // Runs it to its end (at most timeoutMs); its exit code, or -1 when it did not end.
    int Run(const std::vector<std::string>& args, DWORD timeoutMs = 60000) const;
    // Results of its out/out2 commands, in order.
    std::vector<int> Results() const;
    std::string Log() const { return ReadAll(dir_ / "KzTrace.log"); }

private:
    ScratchFolder dir_;
};

// Path of a build output handed in by ctest, or "" (the test is then skipped).
std::string BuiltFile(const char* variable);

} // namespace zqtest
