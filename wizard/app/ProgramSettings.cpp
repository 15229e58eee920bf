/*
 * Start-up queries to Windows that turn a failure into 0, an empty string or false, so that a
 * caller can carry on with a default. They keep no state between calls, and versionLine alone
 * builds on another of them, getFileVersion.
 */
#include "wizard/app/ProgramSettings.h"

#include <commctrl.h>
#include <wchar.h>

#include <vector>

uint32_t readRegistryDword(HKEY root, const wchar_t* keyPath, const wchar_t* valueName)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    // Starting from 0 matters for a stored value shorter than four bytes, which fills only the low
    // ones. A longer one makes the query fail, and the result is 0.
    DWORD value = 0;
    DWORD size = sizeof(value);
    LONG status = ::RegQueryValueExW(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    ::RegCloseKey(key);
    return status == ERROR_SUCCESS ? value : 0;
}

std::wstring wizardLogFolder()
{
    wchar_t temp[MAX_PATH + 1] = L"";
    DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    // When the buffer is too small the call returns the size it needs, so a count above MAX_PATH
    // means that temp holds no path.
    if (n == 0 || n > MAX_PATH)
        return std::wstring();
    return std::wstring(temp, n) + L"TarnwickWizard";
}

bool initWizardCommonControls()
{
    INITCOMMONCONTROLSEX classes = {sizeof(classes), ICC_COOL_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
    return ::InitCommonControlsEx(&classes) != FALSE;
}

bool getFileVersion(const wchar_t* path, int* major, int* minor, int* build, int* revision, bool* debug,
                    wchar_t* date, size_t dateCapacity)
{
    // Written before the file is looked at, so date is filled even when the function then returns
    // false. It is the day this source was compiled and has nothing to do with path.
    if (date && dateCapacity) {
        const char* built = __DATE__;
        size_t i = 0;
        for (; built[i] && i + 1 < dateCapacity; ++i)
            date[i] = static_cast<wchar_t>(built[i]);
        date[i] = 0;
    }
    if (!path)
        return false;
    DWORD handle = 0;
    DWORD size = ::GetFileVersionInfoSizeW(path, &handle);
    if (!size)
        return false;
    std::vector<BYTE> block(size);
    if (!::GetFileVersionInfoW(path, 0, size, block.data()))
        return false;
    // Will point into block, so it needs no release but must not be used after block goes.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) || !fixed ||
        fixedSize != sizeof(VS_FIXEDFILEINFO))
        return false;
    // Each number is half of a 32-bit field: 0x00020005 in dwFileVersionMS is major 2, minor 5.
    // Null outputs are skipped.
    if (major)
        *major = HIWORD(fixed->dwFileVersionMS);
    if (minor)
        *minor = LOWORD(fixed->dwFileVersionMS);
    if (build)
        *build = HIWORD(fixed->dwFileVersionLS);
    if (revision)
        *revision = LOWORD(fixed->dwFileVersionLS);
    if (debug)
        *debug = (fixed->dwFileFlags & VS_FF_DEBUG) != 0;
    return true;
}

std::wstring versionLine(const wchar_t* path)
{
    int major = 0, minor = 0, build = 0, revision = 0;
    bool debug = false;
    wchar_t date[32] = L"";
    // The date has to be cleared too, since a failed call may already have filled it.
    if (!getFileVersion(path, &major, &minor, &build, &revision, &debug, date, 32)) {
        major = minor = build = revision = 0;
        debug = false;
        date[0] = 0;
    }
    wchar_t line[600];
    // Text of 599 characters or more is left without a terminator, hence the one set by hand. When
    // the text is cut, n is negative and the length comes from that terminator.
    int n = _snwprintf(line, 599, L"%s v%d.%d.%d.%d%s Date: %s", path ? path : L"", major, minor, build, revision,
                       debug ? L"[debug]" : L"", date);
    line[599] = 0;
    return n < 0 ? std::wstring(line) : std::wstring(line, static_cast<size_t>(n));
}
