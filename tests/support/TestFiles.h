// Local files for the tests: the temporary trees they make, fill, read back and remove.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace testsupport {

// Calls visit for every entry of folder but "." and ".."; false when it cannot be listed.
bool ForEachEntry(const std::wstring& folder, const std::function<void(const WIN32_FIND_DATAW& entry)>& visit);
// Removes folder and all below it, read-only entries too.
void RemoveTree(const std::wstring& folder);
// Writes the bytes to a new file; fails the test when it cannot.
void WriteFileBytes(const std::wstring& path, const std::string& bytes);
// The file's bytes, or "<missing>" when it cannot be opened.
std::string ReadFileBytes(const std::wstring& path);
bool PathExists(const std::wstring& path);
// Gives a file or folder the last-write time when (UTC); false when it cannot.
bool SetLastWriteTime(const std::wstring& path, const SYSTEMTIME& when);

// The small disk that tests/support/full_disk_check.sh mounts for a run, as a Windows path
// (empty when the run has none).
std::wstring FullDiskFolder();
// Fills the disk of path with the file path up to its last room bytes (the disk counts
// whole pages).
void FillDisk(const std::wstring& path, LONGLONG room);

} // namespace testsupport
