// A file that the copies bring to the device: its temporary names, planned against what
// the folder holds, and its placing through them, so that neither a cancel nor a broken
// link leaves part of a file under the real name or loses the file in the way. Where it
// could not step back, the message says where each file is or may be (FolderTexts.h).
#pragma once

#include <functional>
#include <string>

#include "standins/deviceshell/CopyPlan.h"

namespace deviceshell {

// Where each file of a replace may be once it has failed: one place, or several when the
// link to the device was cut off during a request that would have moved it.
enum Place : unsigned
{
    AT_NAME = 1,       // the target's name
    AT_TEMPORARY = 2,  // its temporary (the old file's: aside)
    NOT_HERE = 4       // the old file deleted; the new one removed, or back where it came from
};

struct Leftover
{
    unsigned oldAt = AT_NAME;  // also where there is no old file: nothing to tell of it
    unsigned newAt = AT_TEMPORARY;
    bool partial = false;  // the new file may be there in part
    bool clean() const { return oldAt == AT_NAME && newAt == NOT_HERE; }
};

// Names the temporaries of a file bound for target while the copy is planned, none of
// them a name that names holds (the target folder's, null for a folder the copy makes).
// A file that replaces one needs both beside it within what the device lists: where they
// do not fit, the replace is refused before anything is asked or moved
// (E_NO_ROOM_FOR_TEMPORARY). One that replaces none (an upload) gets a temporary past
// that limit where none fits within it, as nothing is moved aside for it (only a lost
// link leaves it there).
HRESULT NameTemporaries(const std::wstring& target, bool replaces, const FolderNames* names, ReplaceNames* out);

// Brings a file to the device under its temporary name (bring makes the request) and
// gives it its target's name when complete. A file in the way is first moved aside under
// a temporary name of its own and deleted only once the new one has its name; when the
// device refuses that rename, or the delete (a read-only file, which it moves all the
// same), both go back. A temporary name that an item took since the plan is stepped
// around. Once the link is cut off nothing more is tried. Every file it could not take
// back is named in the job's failure (S_FALSE: told).
HRESULT PlaceOnDevice(Connection* c, const Step& step, Job& job,
                      const std::function<device_file_access_error(const std::wstring& temporary)>& bring);

// A move on the device onto a file in the way: it waits beside that file under its
// temporary name until it can take the name, and goes back where it came from on a
// failure.
HRESULT MoveReplacing(Connection* c, const Step& step, Job& job);

} // namespace deviceshell
