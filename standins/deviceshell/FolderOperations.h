// The file work behind the verbs, the drop target and CopyIn: each runs on the caller's
// thread through the connection's client and reports the first failure.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "standins/deviceshell/DeviceConnection.h"
#include "standins/deviceshell/DeviceFolder.h"

namespace deviceshell {

// Copies the items (folders with their contents) into the local folder. Each device name
// is checked as a local name before anything is written; a file is written under a
// temporary name beside its target and renamed when complete. Existing local items are
// kept, never replaced. Refused names are skipped and reported by the result.
HRESULT CopyToLocal(Connection* connection, const std::vector<ItemRef>& items, const std::wstring& localFolder);
// Deletes the items, folders with everything below them.
HRESULT DeleteItems(Connection* connection, const std::vector<ItemRef>& items);
// Copies local files and folders into the device folder.
HRESULT CopyInPaths(Connection* connection, const std::wstring& folder, const std::vector<std::wstring>& localPaths);
// The local paths of a data object's CF_HDROP.
HRESULT DroppedPaths(IDataObject* data, std::vector<std::wstring>* paths);
// Creates "New Folder", else "New Folder (2)", "(3)" and so on in the folder.
HRESULT CreateNewFolder(Connection* connection, const std::wstring& folder, std::wstring* created);
// Copies or moves device items into a device folder.
HRESULT CopyOrMoveOnDevice(Connection* connection, const std::vector<std::wstring>& sources, const std::wstring& folder,
                           bool move);
// A device file's bytes, refused above limit bytes.
HRESULT ReadDeviceFile(Connection* connection, const std::wstring& path, size_t limit, std::vector<BYTE>* bytes);

} // namespace deviceshell
