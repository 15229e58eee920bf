// The file work behind the verbs, the drop target and CopyIn, through the connection's
// client; each reports the first failure.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "standins/deviceshell/DeviceConnection.h"
#include "standins/deviceshell/DeviceFolder.h"

namespace deviceshell {

// Deeper trees than a card holds are refused rather than walked.
const int MAX_TREE_DEPTH = 32;

// The long verbs: each asks first where it must, runs as a Job (Transfer.h) on a worker
// with a progress view, asks about items in the way, and tells in one message what was
// not done. ui false (CMIC_MASK_FLAG_NO_UI) asks and tells nothing: an item in the way
// is kept and reported by the result. The first failure is the result; a cancel without
// one gives ERROR_CANCELLED.

// Copies the items (folders with their contents) into the local folder. Each device name
// is checked as a local name before anything is written; a file is written under a
// temporary name beside its target and renamed when complete. An existing local file is
// replaced only when the user says so.
HRESULT CopyToLocal(Folder* folder, const std::vector<ItemRef>& items, const std::wstring& localFolder, HWND owner,
                    bool ui);
// Deletes the items, folders with everything below them, once the user has agreed; a
// cancel or a refusal stops at the next item, and the message says what went and what is
// left. changed tells whether anything was deleted, also when the result is a failure.
HRESULT DeleteItems(Folder* folder, const std::vector<ItemRef>& items, HWND owner, bool ui, bool* changed);
// Copies local files and folders into the device folder at path (the folder's own or one
// of its subfolders). A file is written under a temporary name and renamed when complete;
// an existing device file is replaced only when the user says so.
HRESULT CopyInPaths(Folder* folder, const std::wstring& path, const std::vector<std::wstring>& localPaths, HWND owner,
                    bool ui);
// The local paths of a data object: its shell id list (whole paths), else its CF_HDROP.
HRESULT DroppedPaths(IDataObject* data, std::vector<std::wstring>* paths);
// Creates "New Folder", else "New Folder (2)", "(3)" and so on in the folder. cutOff, when
// given, tells a failure of the request the lost link cut off: the folder may have been made.
HRESULT CreateNewFolder(Connection* connection, const std::wstring& folder, std::wstring* created,
                        bool* cutOff = nullptr);
// The items a move on the device left where they were; known is false when the job did
// not run or they could not be listed after it.
struct DeviceItemsLeft
{
    bool known = false;
    std::vector<ItemRef> items;
};
// Copies or moves device items (folders with their contents) into a device folder. A move
// of a folder that is not in the way is one request; one in the way is merged, and what
// was moved out of it goes with it once it is empty.
HRESULT CopyOnDevice(Folder* folder, const std::vector<std::wstring>& sources, const std::wstring& deviceFolder,
                     bool move, HWND owner, bool ui, DeviceItemsLeft* left);
// S_OK when an item put at the device path keeps every path within what the device lists:
// a folder's with what it holds now at treeFrom (empty: nothing below to count).
// E_DEVICE_PATH_TOO_LONG, or why the folder could not be walked.
HRESULT FitsOnDevice(Connection* connection, const std::wstring& path, const std::wstring& treeFrom);
// A device file's bytes, refused above limit bytes.
HRESULT ReadDeviceFile(Connection* connection, const std::wstring& path, size_t limit, std::vector<BYTE>* bytes);

} // namespace deviceshell
