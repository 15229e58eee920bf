#include "wizard/BackupFolder.h"

#include <windows.h>

std::wstring backupFolderName(const std::wstring& deviceId)
{
    return L"SDCardBackup-" + deviceId;
}

bool createBackupFolder(const std::wstring& base, const std::wstring& name, std::wstring* folder)
{
    if (!folder)
        return false;
    folder->clear();
    if (base.empty())
        return false;
    std::wstring prefix = base;
    if (prefix[prefix.size() - 1] != L'\\')
        prefix += L'\\';
    prefix += name;
    // Enough tries to pass any folder left by earlier runs; an endless run means the
    // existence test is broken, not that all the numbers are taken.
    const unsigned kMaxTries = 100000;
    for (unsigned n = 0; n < kMaxTries; ++n) {
        std::wstring candidate = prefix;
        if (n)
            candidate += L"-" + std::to_wstring(n);
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            *folder = candidate;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}
