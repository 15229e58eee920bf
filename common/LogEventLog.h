// The logger's event-log output: the event source's registry key, its registration and
// one entry per message of the levels that have an entry type. The platform is reached
// through EventLogApi, so tests can record what would be reported.
#pragma once

#include <windows.h>

#include <string>

namespace vmo {

class EventLogApi
{
public:
    virtual ~EventLogApi() {}
    // Writes "TypesSupported" and "EventMessageFile" under keyPath in HKEY_LOCAL_MACHINE;
    // the file is that of the loaded module named moduleName, or of the program when the
    // name is empty. False when the key or the path cannot be had.
    virtual bool WriteSourceKey(const std::wstring& keyPath, const std::wstring& moduleName) = 0;
    // The source's handle on the local computer, null on failure.
    virtual HANDLE Register(const wchar_t* source) = 0;
    virtual bool Report(HANDLE source, WORD type, DWORD eventId, const wchar_t* text) = 0;
    virtual void Deregister(HANDLE source) = 0;

    static EventLogApi& Platform();
};

// The entry type and the default event id of a level; false when the level writes none
// (4 and 6 to 15). The default ids carry the severity bits, the customer bit, facility
// 0xFFF and level x 10000 as the code.
bool EventLogEntryFor(int level, WORD& type, DWORD& defaultId);

// The registry key of a source: "SYSTEM\CurrentControlSet\Services\EventLog\Application\"
// and the name, cut to 259 characters.
std::wstring EventSourceKeyPath(const std::wstring& source);

class LogEventLog
{
public:
    LogEventLog();
    ~LogEventLog();

    // Tests put a recording API in the platform's place; null puts the platform back.
    void SetApi(EventLogApi* api);

    // Writes the key and registers the source when no handle is held and the name is
    // not empty. The source is registered even when the key cannot be written.
    void Register(const std::wstring& source, const std::wstring& moduleName);
    void Deregister();
    bool IsRegistered() const { return m_handle != nullptr; }

    // One entry when the level test passes and the level has an entry type; the event
    // id is the code when it is not 0.
    void Log(int outputLevel, int level, const wchar_t* text, unsigned long code);

private:
    LogEventLog(const LogEventLog&) = delete;
    LogEventLog& operator=(const LogEventLog&) = delete;

    EventLogApi* m_api;
    HANDLE m_handle;
};

}  // namespace vmo
