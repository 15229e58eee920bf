#include "standins/deviceshell/FolderOperations.h"

#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>

#include "device/DeviceFileAccessImpl.h"
#include "device/DevicePath.h"
#include "device/DftpListing.h"
#include "standins/deviceshell/CopyPlan.h"
#include "standins/deviceshell/FolderReplace.h"
#include "standins/deviceshell/FolderTexts.h"
#include "standins/deviceshell/LocalNames.h"
#include "standins/deviceshell/Transfer.h"

namespace deviceshell {

std::wstring TemporaryName(const std::wstring& name, size_t room, const FolderNames* taken)
{
    static std::atomic<unsigned long> counter{0};
    const unsigned long process = GetCurrentProcessId();
    // Another run of this process's id may have left one (wine gives the first program
    // after its server starts the same id every time).
    for (int tries = 0; tries < 1024; ++tries) {
        const unsigned long n = ++counter;
        wchar_t text[64];
        wsprintfW(text, L".vmo-%lx-%lx.part", process, n);
        std::wstring candidate;
        if (name.size() + lstrlenW(text) <= room) {
            candidate = name + text;
        } else {
            wsprintfW(text, L"~vmo%lx-%lx.tmp", process, n);
            if (static_cast<size_t>(lstrlenW(text)) > room)
                return std::wstring();
            candidate = text;
        }
        if (!taken || !taken->count(PathKey(candidate)))
            return candidate;
    }
    return std::wstring();
}

std::wstring LongPathForm(const std::wstring& path)
{
    if (path.size() < MAX_PATH || path.compare(0, 4, L"\\\\?\\") == 0)
        return path;
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::wstring full(needed, L'\0');
    const DWORD got = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
    if (got == 0 || got >= needed)
        return path;
    full.resize(got);
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

HRESULT FailOnPc(Job& job, const Step& step, HRESULT reason)
{
    job.Fail(job.kind() == JOB_COPY_TO_DEVICE ? SIDE_PC_READING : SIDE_PC, step.shown, reason);
    return S_FALSE;
}

namespace {

// Steps whose folder could not be made are left out without a word: the folder's own
// failure names them.
bool BelowFailed(const Step& step, const std::vector<std::wstring>& failedFolders)
{
    for (const std::wstring& folder : failedFolders) {
        if (step.target.size() > folder.size() && step.target.compare(0, folder.size(), folder) == 0 &&
            (step.target[folder.size()] == L'\\' || step.target[folder.size()] == L'/'))
            return true;
    }
    return false;
}

size_t CountInTheWay(const std::vector<Step>& steps)
{
    size_t n = 0;
    for (const Step& step : steps)
        n += (!step.folder && step.inTheWay) ? 1 : 0;
    return n;
}

// A device folder's entries for a walk; false, with the folder failed, when it cannot be
// listed. Entries the client left out for their length are named by their folder.
bool ListForWalk(Connection* c, const std::wstring& path, const std::wstring& shown, Job& job,
                 std::vector<device_file_object>* entries)
{
    const device_file_access_error e = c->client()->list_directory(V(path), entries);
    if (e != DFA_OK) {
        job.Fail(shown, c->ResultOf(e));
        return false;
    }
    const uint32_t dropped = get_dropped_entry_count(c->client());
    if (dropped)
        job.Fail(shown + DroppedEntriesItem(dropped), E_DEVICE_PATH_TOO_LONG, DroppedEntriesText());
    return true;
}

// What every planned item starts with: a file becomes a step (a folder of its name in the
// way fails it), a folder with a file of its name in the way fails. True for a folder that
// is to be walked.
bool PlanItem(const std::wstring& source, const std::wstring& target, const std::wstring& shown, bool folder,
              uint64_t size, bool exists, bool existingFolder, Job& job, std::vector<Step>* steps)
{
    if (folder ? (exists && !existingFolder) : existingFolder) {
        job.Fail(shown, HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
        return false;
    }
    if (folder)
        return true;
    steps->push_back(Step{source, target, shown, false, size, exists});
    job.AddTotal(size);
    return false;
}

// PlanItem for an item bound for the device, whose folder holds names (null: a folder the
// copy makes). A file is given its temporaries now (NameTemporaries); upload: it is
// brought by an upload, which takes a temporary also where it replaces nothing.
bool PlanDeviceItem(const std::wstring& source, const std::wstring& target, const std::wstring& shown, bool folder,
                    uint64_t size, const FolderNames* names, bool upload, Job& job, std::vector<Step>* steps)
{
    auto found = names ? names->find(PathKey(NameOf(target))) : FolderNames::const_iterator();
    const bool exists = names && found != names->end();
    const bool existingFolder = exists && found->second;
    ReplaceNames temporaries;
    const bool replaces = !folder && exists && !existingFolder;
    if (replaces || (!folder && upload)) {
        const HRESULT named = NameTemporaries(target, replaces, names, &temporaries);
        if (FAILED(named)) {
            job.Fail(shown, named);
            return false;
        }
    }
    const size_t planned = steps->size();
    const bool walk = PlanItem(source, target, shown, folder, size, exists, existingFolder, job, steps);
    if (steps->size() > planned)
        steps->back().names = temporaries;
    return walk;
}

// The length of the longest path below a device folder, counted from its end ("/a/b" below
// it counts 4).
HRESULT LongestBelow(Connection* c, const std::wstring& folder, int depth, size_t* longest)
{
    if (depth >= MAX_TREE_DEPTH)
        return HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME);
    std::vector<device_file_object> entries;
    const device_file_access_error e = c->client()->list_directory(V(folder), &entries);
    if (e != DFA_OK)
        return c->ResultOf(e);
    for (const device_file_object& entry : entries) {
        const std::wstring name = wide_of(entry.name);
        size_t below = 0;
        if (entry.flags & DFO_DIRECTORY) {
            const HRESULT hr = LongestBelow(c, JoinPath(folder, name), depth + 1, &below);
            if (FAILED(hr))
                return hr;
        }
        const size_t here = 1 + name.size() + below;
        if (here > *longest)
            *longest = here;
    }
    return S_OK;
}

// ---- copy to the PC -----------------------------------------------------------------

void PlanToLocal(Connection* c, const std::wstring& devicePath, const std::wstring& name, bool folder, uint64_t size,
                 const std::wstring& localFolder, const std::wstring& shown, int depth, Job& job,
                 std::vector<Step>* steps)
{
    if (job.cancelled())
        return;
    // A listing may name an entry that no request can reach: requests carry paths in the
    // ANSI code page.
    bool exact = true;
    escape_path(V(devicePath), &exact);
    if (!exact) {
        job.Fail(shown, HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
        return;
    }
    if (!IsSafeLocalName(U16Of(name)) || !is_safe_entry_name(V(name))) {
        job.Fail(shown, HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
        return;
    }
    const std::wstring target = localFolder + L"\\" + name;
    // A new folder's path leaves room for a short name below it, as CreateDirectoryW wants.
    if (target.size() >= (folder ? MAX_PATH - 12 : MAX_PATH)) {
        job.Fail(shown, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
        return;
    }
    const DWORD existing = GetFileAttributesW(target.c_str());
    const bool exists = existing != INVALID_FILE_ATTRIBUTES;
    const bool existingFolder = exists && (existing & FILE_ATTRIBUTE_DIRECTORY);
    if (!PlanItem(devicePath, target, shown, folder, size, exists, existingFolder, job, steps))
        return;
    if (depth >= MAX_TREE_DEPTH) {
        job.Fail(shown, HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME));
        return;
    }
    std::vector<device_file_object> entries;
    if (!ListForWalk(c, devicePath, shown, job, &entries))
        return;
    steps->push_back(Step{devicePath, target, shown, true, 0, exists});
    for (const device_file_object& entry : entries) {
        const std::wstring child = wide_of(entry.name);
        PlanToLocal(c, JoinPath(devicePath, child), child, (entry.flags & DFO_DIRECTORY) != 0, entry.size, target,
                    shown + L"\\" + child, depth + 1, job, steps);
    }
}

// A transfer request's failure: the PC's when its local file failed, else the device's.
HRESULT TransferFailure(Connection* c, device_file_access_error e, const Step& step, Job& job)
{
    const HRESULT hr = c->ResultOf(e);
    return e == DFA_LOCAL_FILE ? FailOnPc(job, step, hr) : hr;
}

// The PC denies a rename over a file that another program holds open as it denies one
// over a read-only file: the file's own open tells which it was.
DWORD InUseOr(const std::wstring& path, DWORD error)
{
    if (error != ERROR_ACCESS_DENIED)
        return error;
    HANDLE file = CreateFileW(LongPathForm(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return error;
    }
    const DWORD opened = GetLastError();
    return opened == ERROR_SHARING_VIOLATION || opened == ERROR_LOCK_VIOLATION ? opened : error;
}

// Downloads under a temporary name; the real name appears only once the whole file is
// there, and a file in the way is replaced only then. A cancel during the download keeps
// what was there.
HRESULT CopyFileToLocal(Connection* c, const Step& step, Job& job)
{
    // The download creates its file anew: never over one of that name (another run's).
    std::wstring temporary;
    for (int tries = 0; tries < 64; ++tries) {
        temporary = LongPathForm(ParentOf(step.target) + L"\\" + TemporaryName(NameOf(step.target)));
        if (GetFileAttributesW(temporary.c_str()) == INVALID_FILE_ATTRIBUTES)
            break;
    }
    FileProgress progress(job, step.size);
    const device_file_access_error e = c->client()->get_file(V(step.source), V(temporary), &progress);
    if (e != DFA_OK) {
        DeleteFileW(temporary.c_str());
        return TransferFailure(c, e, step, job);
    }
    if (job.cancelled()) {
        DeleteFileW(temporary.c_str());
        return S_FALSE;
    }
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (step.inTheWay ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(temporary.c_str(), step.target.c_str(), flags)) {
        const HRESULT hr = HRESULT_FROM_WIN32(InUseOr(step.target, GetLastError()));
        DeleteFileW(temporary.c_str());
        return FailOnPc(job, step, hr);
    }
    return S_OK;
}

// Runs a planned copy in either direction: each side brings how it makes a folder and how
// it copies one file. Either may tell its own failure and answer S_FALSE.
using MakeFolderFn = HRESULT (*)(Connection* c, const Step& step, Job& job);
using CopyFileFn = HRESULT (*)(Connection* c, const Step& step, Job& job);

using RemoveFolderFn = HRESULT (*)(Connection* c, const Step& step);

// A step's folder as the messages name it; empty for a top-level item.
std::wstring ShownFolderOf(const std::wstring& shown)
{
    const size_t cut = shown.find_last_of(L'\\');
    return cut == std::wstring::npos ? std::wstring() : shown.substr(0, cut);
}

// Takes away again each folder the copy made that nothing arrived in, though something was
// to go there (a step, or an item refused while planning), and names it: an empty folder
// under its real name would pass for a copy. A folder copied empty on purpose stays, and so
// does one that was there before. arrived: per step, a file copied or a folder made.
void TakeBackEmptyFolders(Connection* c, const std::vector<Step>& steps, std::vector<bool> arrived, Job& job,
                          RemoveFolderFn removeFolder)
{
    std::set<std::wstring> meant, filled;  // folders (as shown) something was to go into, or went into
    for (const JobFailure& failure : job.failures())
        meant.insert(ShownFolderOf(failure.item));
    std::vector<size_t> removed;
    std::set<std::wstring> removedNames;
    // Each folder comes before what it holds: from the end, everything below a folder is known.
    for (size_t i = steps.size(); i-- > 0;) {
        const Step& step = steps[i];
        if (step.folder && arrived[i] && !step.inTheWay && meant.count(step.shown) && !filled.count(step.shown)) {
            const HRESULT hr = removeFolder(c, step);
            if (SUCCEEDED(hr)) {
                arrived[i] = false;
                removed.push_back(i);
                removedNames.insert(step.shown);
            } else {
                job.Fail(step.shown, E_FOLDER_LEFT_EMPTY);
            }
        }
        meant.insert(ShownFolderOf(step.shown));
        if (arrived[i])
            filled.insert(ShownFolderOf(step.shown));
    }
    // One line for the topmost of the folders taken away.
    for (auto i = removed.rbegin(); i != removed.rend(); ++i) {
        if (!removedNames.count(ShownFolderOf(steps[*i].shown)))
            job.Fail(steps[*i].shown, E_FOLDER_NOTHING_COPIED);
    }
}

// removeFolder, when given, takes away a folder made by the copy that nothing went into.
void RunSteps(Connection* c, const std::vector<Step>& steps, Job& job, MakeFolderFn makeFolder, CopyFileFn copyFile,
              RemoveFolderFn removeFolder = nullptr)
{
    job.SetClashCount(CountInTheWay(steps));
    std::vector<std::wstring> failedFolders;
    std::vector<bool> arrived(steps.size(), false);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (job.cancelled())
            return;
        if (BelowFailed(step, failedFolders))
            continue;
        if (!c->connected()) {
            // The link is gone: nothing after the item it ended in is tried. A folder not
            // made stands for what it would hold; one that was there already is merged, so
            // what would have gone into it is named item by item.
            if (step.folder && step.inTheWay)
                continue;
            FailNotTried(job, step.shown);
            if (step.folder)
                failedFolders.push_back(step.target);
            continue;
        }
        if (step.folder) {
            if (!step.inTheWay) {
                const HRESULT hr = makeFolder(c, step, job);
                if (hr != S_OK) {
                    if (FAILED(hr))
                        job.Fail(step.shown, hr);
                    failedFolders.push_back(step.target);
                } else {
                    arrived[i] = true;
                }
            }
            continue;
        }
        job.Begin(step.shown);
        if (step.inTheWay) {
            const ReplaceChoice choice = job.AskReplace(step.shown, ParentOf(step.target));
            if (choice == CANCEL_COPY)
                return;
            if (choice == SKIP_ITEM)
                continue;
        }
        const HRESULT hr = copyFile(c, step, job);
        if (FAILED(hr)) {
            job.Fail(step.shown, hr);
        } else if (hr == S_OK) {
            job.Finish(step.size);
            arrived[i] = true;
        }
    }
    // Once the link has gone, the lines of what was not tried cover the folders it left.
    if (removeFolder && !job.cancelled() && c->connected())
        TakeBackEmptyFolders(c, steps, arrived, job, removeFolder);
}

HRESULT MakeLocalFolder(Connection*, const Step& step, Job& job)
{
    if (CreateDirectoryW(step.target.c_str(), nullptr))
        return S_OK;
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS ? S_OK : FailOnPc(job, step, HRESULT_FROM_WIN32(error));
}

// ---- copy to the device -------------------------------------------------------------

// The names of a device folder's entries (lower case) and whether each is a folder.
bool ListNames(Connection* c, const std::wstring& folder, std::map<std::wstring, bool>* names, HRESULT* failure)
{
    std::vector<device_file_object> entries;
    const device_file_access_error e = c->client()->list_directory(V(folder), &entries);
    if (e != DFA_OK) {
        *failure = c->ResultOf(e);
        return false;
    }
    for (const device_file_object& entry : entries)
        (*names)[PathKey(wide_of(entry.name))] = (entry.flags & DFO_DIRECTORY) != 0;
    return true;
}

// The names in a local folder, "." and ".." left out; false with the platform's error
// when it cannot be listed to its end.
bool ListLocalFolder(const std::wstring& folder, std::vector<std::wstring>* names, DWORD* error)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(LongPathForm(folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    do {
        const std::wstring child = entry.cFileName;
        if (child != L"." && child != L"..")
            names->push_back(child);
    } while (FindNextFileW(search, &entry));
    *error = GetLastError();
    FindClose(search);
    return *error == ERROR_NO_MORE_FILES;
}

// names: the entries of deviceFolder, or null when the folder is new.
void PlanToDevice(Connection* c, const std::wstring& local, const std::wstring& deviceFolder,
                  const std::map<std::wstring, bool>* names, const std::wstring& shown, int depth, Job& job,
                  std::vector<Step>* steps)
{
    if (job.cancelled())
        return;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(LongPathForm(local).c_str(), GetFileExInfoStandard, &data)) {
        job.Fail(SIDE_PC_READING, shown, HRESULT_FROM_WIN32(GetLastError()));
        return;
    }
    const std::wstring name = NameOf(local);
    const std::wstring target = JoinPath(deviceFolder, name);
    bool exact = true;
    escape_path(V(target), &exact);
    if (!exact) {
        job.Fail(shown, HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
        return;
    }
    if (!is_safe_entry_name(V(name))) {
        job.Fail(shown, HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
        return;
    }
    if (!DeviceListsPath(target)) {
        job.Fail(shown, E_DEVICE_PATH_TOO_LONG);
        return;
    }
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!folder) {
        // What keeps the file from being read is told now, in the PC's words, not as a
        // failed upload.
        HANDLE file = CreateFileW(LongPathForm(local).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            job.Fail(SIDE_PC_READING, shown, HRESULT_FROM_WIN32(InUseOr(local, GetLastError())));
            return;
        }
        CloseHandle(file);
    }
    auto found = names ? names->find(PathKey(name)) : std::map<std::wstring, bool>::const_iterator();
    const bool exists = names && found != names->end();
    const bool existingFolder = exists && found->second;
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (!PlanDeviceItem(local, target, shown, folder, size, names, true, job, steps))
        return;
    if (depth >= MAX_TREE_DEPTH || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        job.Fail(SIDE_PC, shown, HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME));
        return;
    }
    // A folder that cannot be read is not copied: an empty one on the card would pass for it.
    std::vector<std::wstring> children;
    DWORD error = 0;
    if (!ListLocalFolder(local, &children, &error)) {
        job.Fail(SIDE_PC_READING, shown, HRESULT_FROM_WIN32(error));
        return;
    }
    std::map<std::wstring, bool> inside;
    if (existingFolder) {
        HRESULT failure = S_OK;
        if (!ListNames(c, target, &inside, &failure)) {
            job.Fail(shown, failure);
            return;
        }
    }
    steps->push_back(Step{local, target, shown, true, 0, existingFolder});
    for (const std::wstring& child : children)
        PlanToDevice(c, local + L"\\" + child, target, existingFolder ? &inside : nullptr, shown + L"\\" + child,
                     depth + 1, job, steps);
}

HRESULT CopyFileToDevice(Connection* c, const Step& step, Job& job)
{
    return PlaceOnDevice(c, step, job, [&](const std::wstring& temporary) {
        // Only the bytes travel as the transfer: the renames after them are never cut off.
        FileProgress progress(job, step.size);
        return c->client()->put_file(V(LongPathForm(step.source)), V(temporary), &progress);
    });
}

HRESULT MakeDeviceFolder(Connection* c, const Step& step, Job& job)
{
    const Outcome made = Request(c, [&] { return c->client()->create_directory(V(step.target)); });
    if (made.done())
        return S_OK;
    job.Fail(step.shown, made, made.cutOff() ? CutOffText(job.kind(), true) : std::wstring());
    return S_FALSE;
}

HRESULT RemoveDeviceFolder(Connection* c, const Step& step)
{
    return c->ResultOf(c->client()->delete_file(V(step.target)));
}

// ---- copy and move on the device ------------------------------------------------------

// The listed entries of device items by the key of their paths; the folders that hold
// them are listed once each (a paste's items come from one folder). False when a listing
// failed, so that the absence of an item proves nothing; unlisted, when given, gets each
// such folder's outcome by its key.
bool EntriesOf(Connection* c, const std::vector<std::wstring>& paths, std::map<std::wstring, device_file_object>* entries,
               std::map<std::wstring, Outcome>* unlisted = nullptr)
{
    bool complete = true;
    std::set<std::wstring> listed;
    for (const std::wstring& path : paths) {
        const std::wstring parent = ParentOf(path);
        if (!listed.insert(PathKey(parent)).second)
            continue;
        std::vector<device_file_object> list;
        const Outcome listing = Request(c, [&] { return c->client()->list_directory(V(parent), &list); });
        if (!listing.done()) {
            complete = false;
            if (unlisted)
                (*unlisted)[PathKey(parent)] = listing;
            continue;
        }
        for (const device_file_object& entry : list)
            (*entries)[PathKey(JoinPath(parent, wide_of(entry.name)))] = entry;
    }
    return complete;
}

// names: the entries of deviceFolder, or null when the folder is new.
void PlanOnDevice(Connection* c, const std::wstring& source, const device_file_object& entry,
                  const std::wstring& deviceFolder, const std::map<std::wstring, bool>* names, const std::wstring& shown,
                  bool move, int depth, Job& job, std::vector<Step>* steps)
{
    if (job.cancelled())
        return;
    if (!is_safe_entry_name(entry.name)) {
        job.Fail(shown, HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
        return;
    }
    const std::wstring name = wide_of(entry.name);
    const std::wstring target = JoinPath(deviceFolder, name);
    const std::wstring sourceKey = PathKey(source);
    const std::wstring targetKey = PathKey(target);
    const bool folder = (entry.flags & DFO_DIRECTORY) != 0;
    if (targetKey == sourceKey) {
        // A move has nothing to do; a copy would put the item in its own place.
        if (!move)
            job.Fail(shown, E_PASTE_SAME_FOLDER);
        return;
    }
    if (folder && targetKey.compare(0, sourceKey.size() + 1, sourceKey + L"/") == 0) {
        job.Fail(shown, E_PASTE_INTO_ITSELF);
        return;
    }
    if (!DeviceListsPath(target)) {
        job.Fail(shown, E_DEVICE_PATH_TOO_LONG);
        return;
    }
    auto found = names ? names->find(PathKey(name)) : std::map<std::wstring, bool>::const_iterator();
    const bool exists = names && found != names->end();
    const bool existingFolder = exists && found->second;
    if (!PlanDeviceItem(source, target, shown, folder, entry.size, names, false, job, steps))
        return;
    if (move && !exists) {
        // Moved whole in one request, as a file is, once all it holds fits below the new place.
        const HRESULT room = FitsOnDevice(c, target, folder ? source : std::wstring());
        if (FAILED(room)) {
            job.Fail(shown, room);
            return;
        }
        steps->push_back(Step{source, target, shown, false, 0, false});
        return;
    }
    if (depth >= MAX_TREE_DEPTH) {
        job.Fail(shown, HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME));
        return;
    }
    std::map<std::wstring, bool> inside;
    HRESULT failure = S_OK;
    if (existingFolder && !ListNames(c, target, &inside, &failure)) {
        job.Fail(shown, failure);
        return;
    }
    std::vector<device_file_object> children;
    if (!ListForWalk(c, source, shown, job, &children))
        return;
    steps->push_back(Step{source, target, shown, true, 0, existingFolder});
    for (const device_file_object& child : children) {
        const std::wstring childName = wide_of(child.name);
        PlanOnDevice(c, JoinPath(source, childName), child, target, existingFolder ? &inside : nullptr,
                     shown + L"\\" + childName, move, depth + 1, job, steps);
    }
}

// The device copies a file in one request, whole or not at all; one that replaces a file
// in the way is first made under a temporary name. A cancel during the copy takes the
// file back, as in the other copies.
HRESULT CopyFileOnDevice(Connection* c, const Step& step, Job& job)
{
    if (!step.inTheWay) {
        const Outcome copied = Request(c, [&] { return c->client()->copy_file(V(step.source), V(step.target)); });
        if (!copied.done()) {
            job.Fail(step.shown, copied);
            return S_FALSE;
        }
        if (job.cancelled()) {
            const Outcome removed = Request(c, [&] { return c->client()->delete_file(V(step.target)); });
            if (!removed.done() && !removed.notFound())
                job.Fail(step.shown, removed, CancelledCopyLeftText(removed));
            return S_FALSE;
        }
        return S_OK;
    }
    return PlaceOnDevice(c, step, job, [&](const std::wstring& temporary) {
        return c->client()->copy_file(V(step.source), V(temporary));
    });
}

// A move is one request; one that replaces a file in the way is the replace's.
HRESULT MoveFileOnDevice(Connection* c, const Step& step, Job& job)
{
    if (step.inTheWay)
        return MoveReplacing(c, step, job);
    const Outcome moved = Request(c, [&] { return c->client()->move_file(V(step.source), V(step.target)); });
    if (moved.done())
        return S_OK;
    job.Fail(step.shown, moved);
    return S_FALSE;
}

} // namespace

HRESULT CopyToLocal(Folder* f, const std::vector<ItemRef>& items, const std::wstring& localFolder, HWND owner, bool ui)
{
    ConnectionRef c = f->connection();
    if (!c || !c->connected())
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    if (localFolder.empty())
        return E_INVALIDARG;
    const DWORD attributes = GetFileAttributesW(localFolder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    std::wstring folder = localFolder;
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    if (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    Job job(JOB_COPY_TO_PC, ui, c->client());
    return RunJob(owner, job, [&](Job& j) {
        std::vector<Step> steps;
        for (const ItemRef& item : items) {
            const std::wstring name = WideOf(item.item.name);
            PlanToLocal(c.get(), item.path, name, item.folder(), item.item.size, folder, name, 0, j, &steps);
        }
        RunSteps(c.get(), steps, j, MakeLocalFolder, CopyFileToLocal);
    });
}

HRESULT CopyInPaths(Folder* f, const std::wstring& folder, const std::vector<std::wstring>& localPaths, HWND owner,
                    bool ui)
{
    ConnectionRef c = f->connection();
    if (!c || !c->connected())
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    Job job(JOB_COPY_TO_DEVICE, ui, c->client());
    // The folder's path is the job's own: the caller's may go while the job's loop runs.
    return RunJob(owner, job, [&, folder](Job& j) {
        std::map<std::wstring, bool> names;
        HRESULT failure = S_OK;
        if (!ListNames(c.get(), folder, &names, &failure)) {
            j.Fail(folder, failure);
            return;
        }
        std::vector<Step> steps;
        for (const std::wstring& path : localPaths) {
            // The PC's shell cuts a long path short and may leave only its folder: that
            // folder is not what was chosen.
            if (NameOf(path).empty() && path.size() >= MAX_PATH - 1) {
                j.Fail(SIDE_PC, path, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), CutShortPathText());
                continue;
            }
            PlanToDevice(c.get(), path, folder, &names, NameOf(path), 0, j, &steps);
        }
        RunSteps(c.get(), steps, j, MakeDeviceFolder, CopyFileToDevice, RemoveDeviceFolder);
    });
}

HRESULT CreateNewFolder(Connection* c, const std::wstring& folder, std::wstring* created, bool* cutOff)
{
    if (cutOff)
        *cutOff = false;
    if (!c || !c->connected())
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    std::vector<device_file_object> entries;
    const device_file_access_error e = c->client()->list_directory(V(folder), &entries);
    if (e != DFA_OK)
        return c->ResultOf(e);
    std::set<std::wstring> taken;
    for (const device_file_object& entry : entries)
        taken.insert(PathKey(wide_of(entry.name)));
    for (unsigned n = 1; n < 10000; ++n) {
        wchar_t name[64];
        if (n == 1)
            lstrcpyW(name, L"New Folder");
        else
            wsprintfW(name, L"New Folder (%u)", n);
        if (taken.count(PathKey(name)))
            continue;
        const std::wstring path = JoinPath(folder, name);
        if (!DeviceListsPath(path))
            return E_DEVICE_PATH_TOO_LONG;
        const Outcome made = Request(c, [&] { return c->client()->create_directory(V(path)); });
        if (made.done() && created)
            *created = name;
        if (cutOff)
            *cutOff = made.cutOff();
        return made.reason;
    }
    return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
}

HRESULT CopyOnDevice(Folder* f, const std::vector<std::wstring>& sources, const std::wstring& folder, bool move,
                     HWND owner, bool ui, DeviceItemsLeft* left)
{
    left->known = false;
    left->items.clear();
    ConnectionRef c = f->connection();
    if (!c || !c->connected())
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    Job job(move ? JOB_MOVE_ON_DEVICE : JOB_COPY_ON_DEVICE, ui, c->client());
    return RunJob(owner, job, [&](Job& j) {
        std::map<std::wstring, bool> names;
        HRESULT failure = S_OK;
        if (!ListNames(c.get(), folder, &names, &failure)) {
            j.Fail(folder, failure);
            return;
        }
        std::map<std::wstring, device_file_object> before;
        std::map<std::wstring, Outcome> unlisted;
        EntriesOf(c.get(), sources, &before, &unlisted);
        std::vector<Step> steps;
        for (const std::wstring& source : sources) {
            const std::wstring name = NameOf(source);
            auto entry = before.find(PathKey(source));
            // An item of a folder that could not be listed is not known to be gone.
            auto why = unlisted.find(PathKey(ParentOf(source)));
            if (entry == before.end() && !c->connected())
                FailNotTried(j, name);
            else if (entry == before.end() && why != unlisted.end())
                j.Fail(name, why->second.reason);
            else if (entry == before.end())
                j.Fail(name, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
            else
                PlanOnDevice(c.get(), source, entry->second, folder, &names, name, move, 0, j, &steps);
        }
        RunSteps(c.get(), steps, j, MakeDeviceFolder, move ? MoveFileOnDevice : CopyFileOnDevice,
                 move ? nullptr : RemoveDeviceFolder);
        if (!move)
            return;
        // A folder merged into one of its name goes once it is empty; one that still holds
        // what was skipped stays.
        for (auto step = steps.rbegin(); step != steps.rend() && !j.cancelled(); ++step) {
            if (step->folder && step->inTheWay)
                c->client()->delete_file(V(step->source));
        }
        std::map<std::wstring, device_file_object> after;
        left->known = EntriesOf(c.get(), sources, &after);
        for (const std::wstring& source : sources) {
            auto still = after.find(PathKey(source));
            if (left->known && still != after.end())
                left->items.push_back(ItemRef{source, ItemOf(still->second)});
        }
    });
}

HRESULT FitsOnDevice(Connection* c, const std::wstring& path, const std::wstring& treeFrom)
{
    if (!DeviceListsPath(path))
        return E_DEVICE_PATH_TOO_LONG;
    // Only what the device lists can lie below: a path it drops already was out of reach.
    if (treeFrom.empty() || path.size() <= treeFrom.size())
        return S_OK;
    size_t longest = 0;
    const HRESULT hr = LongestBelow(c, treeFrom, 0, &longest);
    if (FAILED(hr))
        return hr;
    return DeviceListsLength(path.size() + longest) ? S_OK : E_DEVICE_PATH_INSIDE_TOO_LONG;
}

HRESULT ReadDeviceFile(Connection* c, const std::wstring& path, size_t limit, std::vector<BYTE>* bytes)
{
    bytes->clear();
    if (!c || !c->connected())
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    device_file_access::device_rfstream* stream = nullptr;
    device_file_access_error e = c->client()->get_file(V(path), &stream);
    if (e != DFA_OK || !stream)
        return c->ResultOf(e == DFA_OK ? DFA_BAD_RESPONSE : e);
    const uint32_t length = stream->length();
    HRESULT hr = S_OK;
    if (length > limit) {
        hr = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    } else {
        bytes->resize(length);
        uint32_t done = 0;
        while (done < length) {
            uint32_t got = 0;
            e = stream->read(bytes->data() + done, length - done, &got);
            if (e != DFA_OK || got == 0) {
                hr = c->ResultOf(e == DFA_OK ? DFA_CHANNEL_ERROR : e);
                break;
            }
            done += got;
        }
    }
    delete stream;
    if (FAILED(hr))
        bytes->clear();
    return hr;
}

} // namespace deviceshell
