// The wizard end-to-end driver's sample media card: made in a folder with nested folders,
// accented names, empty files and one large file; listed, compared with the card the
// wizard made, and deleted.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace e2ecard {

struct TreeEntry
{
    bool folder;
    uint64_t size;
};

// files small files in nested folders and one of largeMb MiB; false when one could not be made.
bool MakeSampleCard(const std::wstring& root, int files, int largeMb);
// Every item below root (relative paths, without the root) with its kind and size.
void ListTree(const std::wstring& root, const std::wstring& relative, std::map<std::wstring, TreeEntry>* tree);
// What differs between the sample card as it was made and the new card: an item missing,
// of another kind or size, with other bytes (read from the old card), or one more.
std::vector<std::wstring> CardDifferences(const std::map<std::wstring, TreeEntry>& source, const std::wstring& oldCard,
                                          const std::wstring& newCard);
void DeleteTree(const std::wstring& root);

} // namespace e2ecard
