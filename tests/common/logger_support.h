// Helpers of the logger tests: a scratch folder, files read as bytes, a settable clock,
// a scratch registry key, a recording event log.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/LogClock.h"
#include "common/LogEventLog.h"
#include "common/RegistryKey.h"
#include "support/TempFolders.h"
#include "support/TestFiles.h"

namespace loggertest {

// A new empty folder under the temporary folder, removed with its contents at the end.
class ScratchFolder
{
public:
    explicit ScratchFolder(const wchar_t* tag = L"log") : m_path(testsupport::NewTempFolder(L"vmo", tag)) {}
    ~ScratchFolder() { testsupport::RemoveTree(m_path); }
    const std::wstring& Path() const { return m_path; }
    std::wstring operator/(const std::wstring& leaf) const { return m_path + L"\\" + leaf; }

private:
    std::wstring m_path;
};

inline bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string ReadBytes(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

inline void WriteBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (!bytes.empty())
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// Narrow (ASCII) text of a UTF-16 little-endian byte string, for searching.
inline std::string Utf16ToAscii(const std::string& bytes)
{
    std::string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out += bytes[i + 1] == 0 ? bytes[i] : '?';
    return out;
}

inline size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size()))
        ++count;
    return count;
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// A clock the test sets: the tick and the local time stay where they were put.
class FakeClock : public vmo::LogClock
{
public:
    FakeClock() : m_tick(1000)
    {
        m_time = SYSTEMTIME{};
        m_time.wYear = 2026;
        m_time.wMonth = 12;
        m_time.wDay = 16;
        m_time.wHour = 10;
    }
    DWORD Tick() override { return m_tick; }
    void LocalTime(SYSTEMTIME& time) override { time = m_time; }

    void SetDate(int year, int month, int day, int hour = 10, int minute = 0, int second = 0)
    {
        m_time.wYear = static_cast<WORD>(year);
        m_time.wMonth = static_cast<WORD>(month);
        m_time.wDay = static_cast<WORD>(day);
        m_time.wHour = static_cast<WORD>(hour);
        m_time.wMinute = static_cast<WORD>(minute);
        m_time.wSecond = static_cast<WORD>(second);
    }
    void Advance(DWORD ms) { m_tick += ms; }

    volatile DWORD m_tick;
    SYSTEMTIME m_time;
};

// A key under HKEY_CURRENT_USER\Software\VmoLoggerTest, deleted at the end.
class ScratchKey
{
public:
    // Named by the process too: runs of one test program side by side would otherwise
    // change each other's settings, which the logger reads again while it runs.
    explicit ScratchKey(const wchar_t* leaf)
        : m_path(std::wstring(L"Software\\VmoLoggerTest\\") + leaf + L"-" + std::to_wstring(GetCurrentProcessId())),
          m_key(m_path.c_str(), true)
    {
        RegistryKey(m_path.c_str(), true).DeleteKeyTree();
        m_key.Create();
    }
    ~ScratchKey()
    {
        m_key.Close();
        RegistryKey(m_path.c_str(), true).DeleteKeyTree();
    }
    const std::wstring& Path() const { return m_path; }
    RegistryKey& Key() { return m_key; }

private:
    std::wstring m_path;
    RegistryKey m_key;
};

// What the logger would have written to the event log.
class RecordingEventLog : public vmo::EventLogApi
{
public:
    struct Entry
    {
        WORD type;
        DWORD id;
        std::wstring text;
    };

    bool WriteSourceKey(const std::wstring& keyPath, const std::wstring& moduleName) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        keys.push_back(keyPath + L"|" + moduleName);
        return true;
    }
    HANDLE Register(const wchar_t* source) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        registered.push_back(source);
        ++open;
        return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(0x1234));
    }
    bool Report(HANDLE, WORD type, DWORD id, const wchar_t* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        entries.push_back(Entry{type, id, text});
        return true;
    }
    void Deregister(HANDLE) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --open;
    }
    int Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return open;
    }
    size_t Registrations()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return registered.size();
    }
    std::vector<Entry> Entries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return entries;
    }

    std::vector<std::wstring> keys;
    std::vector<std::wstring> registered;
    std::vector<Entry> entries;
    int open = 0;

private:
    std::mutex m_mutex;
};

}  // namespace loggertest
