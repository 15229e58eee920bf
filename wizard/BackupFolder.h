// The backup folder's name and its creation.
#pragma once

#include <string>

// "SDCardBackup-" and the device id (empty for an unknown PIN).
std::wstring backupFolderName(const std::wstring& deviceId);

// Creates base\name, else base\name-1, base\name-2 and so on, taking the first that did
// not exist: the folder is made at once, so two wizards never share one. False, with
// folder empty, when the base is empty or a folder cannot be made for another reason.
bool createBackupFolder(const std::wstring& base, const std::wstring& name, std::wstring* folder);
