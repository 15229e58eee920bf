// Rotation of the trace log into its numbered backups under the system-wide mutex, the
// deletion of the log, and the directory-emptying utility.
#include "zqutil/FileOps.h"
#include "zqutil/ZqState.h"
#include "zqutil/ZqUtil.h"

#include <cstring>

namespace zq {
namespace {

const char* const kSource = "zqutil\\ZQX_Util.cpp";
constexpr int EMPTY_DIRECTORY_FOLDER_LINE = 432;
constexpr int EMPTY_DIRECTORY_FILE_LINE = 454;

bool Exists(const char* path) { return Files().attributes(path) != INVALID_FILE_ATTRIBUTES; }

// Owner of the rotation mutex for one rotation.
class RotationMutex {
public:
    RotationMutex() : handle_(CreateMutexA(nullptr, FALSE, ZQ_ROTATION_MUTEX)) {}
    ~RotationMutex()
    {
        if (owned_)
            ReleaseMutex(handle_);
        if (handle_ != nullptr)
            CloseHandle(handle_);
    }
    RotationMutex(const RotationMutex&) = delete;
    RotationMutex& operator=(const RotationMutex&) = delete;

    bool Created() const { return handle_ != nullptr; }
    // WAIT_OBJECT_0 when held (an abandoned mutex is held all the same), WAIT_TIMEOUT or WAIT_FAILED.
    DWORD Take(DWORD ms)
    {
        DWORD r = WaitForSingleObject(handle_, ms);
        if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
            owned_ = true;
            return WAIT_OBJECT_0;
        }
        return r;
    }

private:
    HANDLE handle_;
    bool owned_ = false;
};

bool EndsWithSeparator(const char* path)
{
    size_t n = strlen(path);
    return n > 0 && (path[n - 1] == '\\' || path[n - 1] == '/');
}

// out = folder, a backslash unless present, and name; false when it does not fit.
bool JoinInFolder(char* out, size_t outSize, const char* folder, const char* name)
{
    size_t f = strlen(folder);
    size_t n = strlen(name);
    bool slash = !EndsWithSeparator(folder);
    if (f + (slash ? 1 : 0) + n >= outSize)
        return false;
    memcpy(out, folder, f);
    if (slash)
        out[f++] = '\\';
    memcpy(out + f, name, n + 1);
    return true;
}

} // namespace

int ControlLogFileSize(const char* path)
{
    RotationMutex mutex;
    if (!mutex.Created())
        return -1;
    DWORD taken = mutex.Take(ZQ_ROTATION_WAIT_MS);
    if (taken == WAIT_TIMEOUT)
        return 1;  // someone else holds it: this line goes to the log as it stands
    if (taken != WAIT_OBJECT_0)
        return -1;
    // Another process may have rotated the log while this one waited.
    ULONGLONG size = 0;
    if (!Files().sizeOf(path, &size))
        size = 0;
    if (size > 0 && static_cast<LONGLONG>(size) >= state::sizeLimit) {
        int count = state::rotationCount >= 1 ? state::rotationCount : 1;
        return MusicalBackups(path, count);
    }
    return size == 0 ? 0 : -1;
}

int LocalMusicalBackups(const char* path, int count)
{
    if (path == nullptr)
        return -1;
    // Hold the log first: while another writer has it open it cannot move, and the chain
    // must not shift for a log that stays. A later line tries again. Reading is shared: a
    // viewer that shares deleting must not keep the log from ever rotating, while writers
    // (which share reading only) still keep it in place.
    HANDLE log = Files().open(path, DELETE, FILE_SHARE_READ, OPEN_EXISTING);
    if (log == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        return (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) ? 0 : -1;
    }

    int n = count < ZQ_MAX_BACKUPS ? count : ZQ_MAX_BACKUPS;
    int result = 0;
    char newer[ZQ_NAME_SIZE];
    char older[ZQ_NAME_SIZE];
    for (int i = n; i >= 2; --i) {
        // A name that does not fit fails this step; it never names another file.
        if (!BackupName(newer, sizeof newer, path, i - 1) || !BackupName(older, sizeof older, path, i - 2)) {
            result = -1;
            continue;
        }
        if (Exists(newer))
            result = Files().deleteFile(newer) ? 0 : -1;
        if (Exists(older))
            result = Files().moveFile(older, newer) ? 0 : -1;
    }

    bool moved = false;
    if (n >= 1) {
        if (!BackupName(newer, sizeof newer, path, 0)) {
            result = -1;
        } else {
            if (Exists(newer))
                result = Files().deleteFile(newer) ? 0 : -1;
            moved = Files().renameHandle(log, newer) != FALSE;
            result = moved ? 0 : -1;
        }
    }
    // Only this rotation's own log is deleted, through its handle: never whatever a
    // writer created at the path after the move.
    if (!moved)
        result = Files().deleteHandle(log) ? 0 : -1;
    Files().close(log);
    return result;
}

int LocalErrorLogDelete()
{
    const char* path = GetLogFilePath();
    if (path == nullptr || path[0] == '\0' || !Exists(path))
        return 0;
    return MusicalBackups(path, state::backupCount);
}

int EmptyDirectory(const char* folder)
{
    if (folder == nullptr)
        return 0;
    char pattern[ZQ_NAME_SIZE];
    if (!JoinInFolder(pattern, sizeof pattern, folder, "*.*"))
        return 0;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do {
        if (strcmp(entry.cFileName, ".") == 0 || strcmp(entry.cFileName, "..") == 0)
            continue;
        char full[ZQ_NAME_SIZE];
        if (!JoinInFolder(full, sizeof full, folder, entry.cFileName)) {
            Error_SL(kSource, EMPTY_DIRECTORY_FILE_LINE, entry.cFileName, ERROR_FILENAME_EXCED_RANGE, 0);
            continue;
        }
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A link is removed as itself; what it points at lies outside this folder.
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                EmptyDirectory(full);
            if (!Files().removeDirectory(full))
                Error_SL(kSource, EMPTY_DIRECTORY_FOLDER_LINE, full, static_cast<long>(GetLastError()), 0);
        } else if (!Files().deleteFile(full)) {
            DWORD error = GetLastError();
            DWORD attributes = Files().attributes(full);
            bool deleted = false;
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
                Files().setAttributes(full, attributes & ~FILE_ATTRIBUTE_READONLY);
                deleted = Files().deleteFile(full) != FALSE;
                if (!deleted)
                    error = GetLastError();
            }
            if (!deleted)
                Error_SL(kSource, EMPTY_DIRECTORY_FILE_LINE, full, static_cast<long>(error), 0);
        }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return 0;
}

} // namespace zq
