// Narrow-text file helpers for the trace library's tests: scratch folders under the
// prefix's Temp folder, whole-file reads and writes, and the lines of a log.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace zqtest {

// A new empty folder (path ends with a backslash), removed with all it holds at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* name);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

std::string ReadAll(const std::string& path);  // "<missing>" when it cannot be read
void WriteAll(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// The file's text split at CR LF (the last, empty piece dropped).
std::vector<std::string> Lines(const std::string& text);
// Milliseconds since some fixed moment.
double NowMs();
// A Windows path from a Unix one handed in by ctest ("Z:/x/y" or "/x/y").
std::string FromEnvPath(const char* variable);

} // namespace zqtest
