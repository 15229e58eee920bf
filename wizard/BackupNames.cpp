/*
 * Checks device entries against what a Windows folder can store. unholdableEntryReason looks at
 * one entry and returns the first reason found: a path that escape_path cannot render exactly, a
 * trailing blank or point, or a reserved name. findCaseCollision looks at a whole listing and
 * compares the names in upper case.
 */
#include "wizard/BackupNames.h"

#include <windows.h>

#include <algorithm>

#include "device/DevicePath.h"

namespace {

// The names a Windows folder reserves for devices, with or without an extension.
bool isReservedDeviceName(const std::wstring& name)
{
    // Only the part before the first point counts, without trailing blanks: "con .txt" becomes
    // "CON" and is reserved, while ".txt" leaves nothing and passes.
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ')
        stem.pop_back();
    if (stem.empty())
        return false;
    CharUpperBuffW(&stem[0], static_cast<DWORD>(stem.size()));
    static const wchar_t* const kNames[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* reserved : kNames)
        if (stem == reserved)
            return true;
    // Exactly four characters are needed, so "COM1" is reserved but "COM10" is not; "COM0" fails
    // the digit test.
    if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0)) {
        const wchar_t digit = stem[3];
        return (digit >= L'1' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
    }
    return false;
}

std::wstring upperOf(const std::wstring& text)
{
    std::wstring upper = text;
    if (!upper.empty())
        CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
    return upper;
}

} // namespace

std::wstring unholdableEntryReason(const device_file_object& entry)
{
    bool exact = true;
    escape_path(entry.full_path, &exact);
    if (!exact)
        return L"the PC's ANSI code page cannot write its name, so it cannot be asked for";
    const std::wstring name = wide_of(entry.name);
    if (!name.empty() && (name.back() == L' ' || name.back() == L'.'))
        return L"a Windows folder cannot hold a name that ends in a blank or a point";
    if (isReservedDeviceName(name))
        return L"a Windows folder reserves that name for a device";
    return std::wstring();
}

bool findCaseCollision(const std::vector<device_file_object>& entries, size_t* first, size_t* second)
{
    std::vector<std::pair<std::wstring, size_t> > keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        keys.push_back(std::make_pair(upperOf(wide_of(entries[i].name)), i));
    // Sorting brings equal names together, so comparing neighbours is enough. For "b", "A", "B"
    // the order is A(1), B(0), B(2), which reports positions 0 and 2. Without a collision the
    // outputs stay untouched.
    std::sort(keys.begin(), keys.end());
    for (size_t i = 1; i < keys.size(); ++i) {
        if (keys[i].first == keys[i - 1].first) {
            *first = std::min(keys[i - 1].second, keys[i].second);
            *second = std::max(keys[i - 1].second, keys[i].second);
            return true;
        }
    }
    return false;
}
