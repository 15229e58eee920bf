// Which names of a card a backup folder can hold exactly, and which of a folder's names
// would land on one local file. A backup that cannot keep a name must fail and say so:
// passing over it, or letting two entries share one file, loses a file behind a success.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "device/DeviceFileAccess.h"

// Empty when the entry can be read from the device and stored under its own name;
// otherwise the reason, for the log.
std::wstring unholdableEntryReason(const device_file_object& entry);

// True with the positions of the first two entries whose names differ only in letter case
// (one local folder cannot hold both).
bool findCaseCollision(const std::vector<device_file_object>& entries, size_t* first, size_t* second);
