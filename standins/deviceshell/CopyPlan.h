// What the copies of the device folder share inside it: the planned steps, paths and the
// temporaries' names, and the telling of a step's failure on the PC.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "device/DeviceFileAccessImpl.h"
#include "device/DftpListing.h"
#include "standins/deviceshell/DeviceConnection.h"
#include "standins/deviceshell/DeviceFolder.h"
#include "standins/deviceshell/DeviceRequest.h"
#include "standins/deviceshell/LocalNames.h"
#include "standins/deviceshell/Transfer.h"

namespace deviceshell {

inline vmo::VMOString V(const std::wstring& text)
{
    return vmo::VMOString(text.c_str());
}

inline std::wstring NameOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

inline std::wstring ParentOf(const std::wstring& path)
{
    const size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos)
        return path;
    return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

// True for a device path that the device's listing shows: one it drops could be made but
// never seen or reached again.
inline bool DeviceListsLength(size_t length)
{
    return length < static_cast<size_t>(DFTP_MAX_FULL_PATH);
}

inline bool DeviceListsPath(const std::wstring& path)
{
    return DeviceListsLength(path.size());
}

// The names a device folder holds (PathKey of each) and whether each is a folder.
using FolderNames = std::map<std::wstring, bool>;

// The name of a temporary beside the target that no other copy, in this process or
// another, uses: the target's name with a suffix, or a short name where that would pass
// room (at most the longest name a folder holds: the card's file system has the PC's
// limit), so that a name that fits is never refused for its temporary's sake. Never one
// that taken holds (the folder's names, when given). Empty when not even the short name
// fits.
std::wstring TemporaryName(const std::wstring& name, size_t room = LOCAL_NAME_MAX, const FolderNames* taken = nullptr);

// The form of a local path that the file functions take at any length: a temporary may
// pass MAX_PATH where its target does not.
std::wstring LongPathForm(const std::wstring& path);

// Hands the client's byte counts of one file to the job, for as long as they travel.
class FileProgress : public device_file_progress
{
public:
    FileProgress(Job& job, uint64_t size) : m_job(job) { m_job.BeginTransfer(size); }
    ~FileProgress() override { m_job.EndTransfer(); }
    void on_progress(uint32_t done, uint32_t) override { m_job.Advance(done); }

private:
    Job& m_job;
};

// The temporaries of a file bound for the device, named while the copy is planned: the
// new file's, and the old file's while it is moved aside.
struct ReplaceNames
{
    std::wstring temporary;
    std::wstring aside;
};

// One item of a planned copy: folders come before what they hold.
struct Step
{
    std::wstring source;
    std::wstring target;
    std::wstring shown;  // its path below the copy's top, as the messages name it
    bool folder;
    uint64_t size;
    bool inTheWay;       // a file of that name is there (a folder: it exists and is merged)
    ReplaceNames names;  // a file bound for the device
};

// A step's failure on the PC, told in the PC's words whatever its code (S_FALSE: told
// here, not arrived). A copy to the device only reads the PC's files.
HRESULT FailOnPc(Job& job, const Step& step, HRESULT reason);

} // namespace deviceshell
