/*
 * Builds a folder tree of files with pseudo-random contents, lists such trees into a map from
 * relative path to kind and size, compares two of them, and deletes them. The map is the common
 * currency: a listing taken right after the tree is made later serves as the reference, while file
 * bytes are read again from disk. Sizes and contents draw on one shared generator state, so the
 * order of calls decides what each file holds. The tree must be made in a place that does not yet
 * hold its subfolders, since an existing one counts as failure.
 */
#include "tests/wizard/e2e/SampleCard.h"

#include <windows.h>

#include "tests/support/WindowDriving.h"

namespace e2ecard {

using windrive::Join;

namespace {

uint32_t g_seed = 12345;
uint32_t NextRandom()
{
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
    g_seed = g_seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, the lowest byte every 256
    // draws, so they are dropped.
    return g_seed >> 8;
}

// Size 0 skips the loop and still leaves an empty file. A path that exists already fails because
// of CREATE_NEW.
bool WriteFileOfSize(const std::wstring& path, uint64_t size)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::vector<BYTE> block(65536);
    bool ok = true;
    for (uint64_t done = 0; done < size && ok;) {
        for (BYTE& b : block)
            b = static_cast<BYTE>(NextRandom());
        // The last part may be shorter than the block: 100000 bytes go out as 65536 and then
        // 34464.
        DWORD part = static_cast<DWORD>(size - done < block.size() ? size - done : block.size());
        DWORD written = 0;
        ok = WriteFile(file, block.data(), part, &written, nullptr) && written == part;
        done += part;
    }
    CloseHandle(file);
    return ok;
}

bool SameContent(const std::wstring& a, const std::wstring& b)
{
    HANDLE fa = CreateFileW(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE fb = CreateFileW(b.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    bool same = fa != INVALID_HANDLE_VALUE && fb != INVALID_HANDLE_VALUE;
    std::vector<BYTE> ba(65536), bb(65536);
    while (same) {
        DWORD na = 0, nb = 0;
        // The counts are compared before the bytes, so memcmp only covers what both reads filled.
        // Two reads of zero bytes mean both files ended together.
        if (!ReadFile(fa, ba.data(), 65536, &na, nullptr) || !ReadFile(fb, bb.data(), 65536, &nb, nullptr) ||
            na != nb || memcmp(ba.data(), bb.data(), na) != 0) {
            same = false;
            break;
        }
        if (na == 0)
            break;
    }
    if (fa != INVALID_HANDLE_VALUE)
        CloseHandle(fa);
    if (fb != INVALID_HANDLE_VALUE)
        CloseHandle(fb);
    return same;
}

} // namespace

// A few hundred files in nested folders, names with accented letters (the simulated
// device lists only names the ANSI code page carries), empty files and one large file.
bool MakeSampleCard(const std::wstring& root, int files, int largeMb)
{
    const wchar_t* folders[] = {L"DCIM", L"DCIM\\100MEDIA", L"DCIM\\101MEDIA", L"Music",
                                L"Music\\Café del Mar", L"Music\\Café del Mar\\Disc 1", L"Documents",
                                L"Documents\\Größe und Maße", L"Documents\\Notes", L"Documents\\Notes\\Año 2026",
                                L"Ringtones", L"Videos"};
    const wchar_t* names[] = {L"IMG_%04d.jpg", L"Señal %d.txt", L"naïve-%d.dat", L"Übersicht %d.doc",
                              L"track %02d.mp3", L"note-%d.txt"};
    CreateDirectoryW(root.c_str(), nullptr);
    // CreateDirectoryW makes one level at a time, so each parent stands before its children in the
    // list.
    for (const wchar_t* folder : folders) {
        if (!CreateDirectoryW(Join(root, folder).c_str(), nullptr))
            return false;
    }
    const int folderCount = sizeof(folders) / sizeof(folders[0]);
    for (int i = 0; i < files; ++i) {
        wchar_t name[64];
        _snwprintf(name, 63, names[i % 6], i);
        name[63] = 0;
        uint64_t size = (i % 17 == 0) ? 0 : NextRandom() % 48000;
        // The modulus 11 leaves out the last folder, Videos, which is kept for the large file. As
        // 7 and 11 share no factor, any 11 files in a row reach 11 different folders: 0, 7, 3, 10
        // and so on.
        if (!WriteFileOfSize(Join(Join(root, folders[(i * 7) % (folderCount - 1)]), name), size))
            return false;
    }
    return WriteFileOfSize(Join(root, L"Videos\\Großes Video.mp4"), static_cast<uint64_t>(largeMb) << 20);
}

// Adds to the map without clearing it. A folder that cannot be opened adds nothing, so a missing
// root looks like an empty one.
void ListTree(const std::wstring& root, const std::wstring& relative, std::map<std::wstring, TreeEntry>* tree)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Join(Join(root, relative), L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        TreeEntry entry = {folder, (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
        (*tree)[path] = entry;
        if (folder)
            ListTree(root, path, tree);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

// Each source item yields at most one line, the cheap checks coming before the reading of bytes.
// An empty result means the trees match.
std::vector<std::wstring> CardDifferences(const std::map<std::wstring, TreeEntry>& source, const std::wstring& oldCard,
                                          const std::wstring& newCard)
{
    std::map<std::wstring, TreeEntry> made;
    ListTree(newCard, L"", &made);
    std::vector<std::wstring> differences;
    for (auto& entry : source) {
        const wchar_t* kind = entry.second.folder ? L"the folder \"" : L"the file \"";
        auto it = made.find(entry.first);
        if (it == made.end())
            differences.push_back(kind + entry.first + L"\" is missing");
        else if (it->second.folder != entry.second.folder)
            differences.push_back(kind + entry.first + L"\" is of the other kind");
        else if (it->second.size != entry.second.size)
            differences.push_back(kind + entry.first + L"\" holds " + std::to_wstring(it->second.size) +
                                  L" bytes, not " + std::to_wstring(entry.second.size));
        else if (!entry.second.folder && !SameContent(Join(oldCard, entry.first), Join(newCard, entry.first)))
            differences.push_back(kind + entry.first + L"\" holds other bytes");
    }
    for (auto& entry : made) {
        if (!source.count(entry.first))
            differences.push_back(L"\"" + entry.first + L"\" is not on the old card");
    }
    return differences;
}

void DeleteTree(const std::wstring& root)
{
    std::map<std::wstring, TreeEntry> tree;
    ListTree(root, L"", &tree);
    // A folder's path is a prefix of its children's paths and sorts before them, so going
    // backwards empties each folder before its removal.
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
        std::wstring path = Join(root, it->first);
        if (it->second.folder)
            RemoveDirectoryW(path.c_str());
        else {
            // DeleteFileW refuses read-only files, so the attribute is cleared first.
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
    }
    RemoveDirectoryW(root.c_str());
}

} // namespace e2ecard
