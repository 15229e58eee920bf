// The block of a "Shell IDList Array" as another program hands it over: a 32-bit count,
// then count + 1 offsets into the block, the folder's id list first and then each item's.
// Pure functions over bytes (no windows.h), so the check also builds natively for a fuzzer.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <vector>

namespace deviceshell {

// The offsets of the folder's id list and of each item's, in that order. False unless at
// least one item is named, every offset lies in the block, the folder's list ends inside
// it, and each item's list is one non-empty id and its terminator: an item of several
// levels would name a file of another folder.
bool ShellIdListOffsets(const uint8_t* block, size_t size, std::vector<size_t>* offsets);

} // namespace deviceshell
