// Local path helpers of the migration engine.
#pragma once

#include <string>

// base and tail with every '/' turned into '\' and exactly one '\' at the seam; empty when
// the base is empty. Null parts read as empty.
std::wstring joinLocalPath(const wchar_t* base, const wchar_t* tail);

// Removes the folder and everything under it, clearing read-only attributes. Links and
// junctions inside are removed themselves, never followed. Without force the first failure
// stops it. True when the folder itself was removed.
bool deleteDirectoryTree(const wchar_t* path, bool force);

// The user's documents folder into path (MAX_PATH characters); false when there is none.
bool getMyDocumentsFolder(wchar_t* path);

// True when path, made absolute, lies strictly below root made absolute, and making it
// absolute changed nothing (no "." or ".." parts, no trailing dots or blanks, no device
// names): such a path names the file it spells.
bool isLocalPathUnder(const std::wstring& root, const std::wstring& path);
