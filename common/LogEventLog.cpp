/*
 * Sends log messages to the Windows event log through a replaceable EventLogApi. Register writes
 * the source's registry key and opens a handle, Log reports through it, and Deregister closes it.
 * Without a handle Log does nothing, so Register has to come first.
 */
#include "common/LogEventLog.h"

#include <vector>

#include "common/RegistryKey.h"

namespace vmo {

namespace {

const size_t kEventKeyPathMax = 259;
const DWORD kModulePathMax = 259;
const DWORD kTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

class PlatformEventLog : public EventLogApi
{
public:
    bool WriteSourceKey(const std::wstring& keyPath, const std::wstring& moduleName) override
    {
        RegistryKey key(keyPath.c_str(), false);
        if (!key.Create())
            return false;
        HMODULE module = nullptr;
        // An empty name leaves module null, which makes GetModuleFileNameW return the path of the
        // program itself. A named module must already be loaded, as GetModuleHandleW loads
        // nothing.
        if (!moduleName.empty()) {
            module = GetModuleHandleW(moduleName.c_str());
            if (module == nullptr)
                return false;
        }
        wchar_t path[kModulePathMax + 1] = {};
        DWORD length = GetModuleFileNameW(module, path, kModulePathMax + 1);
        // A path that does not fit returns the full buffer size, 260, and is refused rather than
        // registered cut short.
        if (length == 0 || length > kModulePathMax)
            return false;
        return key.SetDWORD(L"TypesSupported", kTypesSupported) &&
               key.SetString(L"EventMessageFile", path);
    }
    HANDLE Register(const wchar_t* source) override { return RegisterEventSourceW(nullptr, source); }
    bool Report(HANDLE source, WORD type, DWORD eventId, const wchar_t* text) override
    {
        const wchar_t* strings[1] = {text};
        return ReportEventW(source, type, 0, eventId, nullptr, 1, 0, strings, nullptr) != FALSE;
    }
    void Deregister(HANDLE source) override { DeregisterEventSource(source); }
};

}  // namespace

EventLogApi& EventLogApi::Platform()
{
    static PlatformEventLog platform;
    return platform;
}

// Maps a level to an entry type and the ID used when the message has no code. The low 16 bits of
// the ID are level x 10000, for example 0x7530 = 30000 for level 3, except that level 0 shares
// level 1's. Other levels, 4 among them, return false and so never reach the event log.
bool EventLogEntryFor(int level, WORD& type, DWORD& defaultId)
{
    switch (level) {
    case 0:
    case 1:
        type = EVENTLOG_ERROR_TYPE;
        defaultId = 0xEFFF2710;
        return true;
    case 2:
        type = EVENTLOG_WARNING_TYPE;
        defaultId = 0xAFFF4E20;
        return true;
    case 3:
        type = EVENTLOG_INFORMATION_TYPE;
        defaultId = 0x6FFF7530;
        return true;
    case 5:
        type = EVENTLOG_INFORMATION_TYPE;
        defaultId = 0x6FFFC350;
        return true;
    default:
        return false;
    }
}

std::wstring EventSourceKeyPath(const std::wstring& source)
{
    std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + source;
    if (path.size() > kEventKeyPathMax)
        path.resize(kEventKeyPathMax);
    return path;
}

LogEventLog::LogEventLog() : m_api(&EventLogApi::Platform()), m_handle(nullptr) {}

LogEventLog::~LogEventLog()
{
    Deregister();
}

void LogEventLog::SetApi(EventLogApi* api)
{
    // The open handle came from the old api, so it is closed through that one before the switch.
    Deregister();
    m_api = api != nullptr ? api : &EventLogApi::Platform();
}

void LogEventLog::Register(const std::wstring& source, const std::wstring& moduleName)
{
    // A second call keeps the first registration; a new source takes effect only after Deregister.
    if (m_handle != nullptr || source.empty())
        return;
    // The result is not tested: the source is registered even when its key could not be written.
    m_api->WriteSourceKey(EventSourceKeyPath(source), moduleName);
    m_handle = m_api->Register(source.c_str());
}

void LogEventLog::Deregister()
{
    if (m_handle == nullptr)
        return;
    m_api->Deregister(m_handle);
    m_handle = nullptr;
}

void LogEventLog::Log(int outputLevel, int level, const wchar_t* text, unsigned long code)
{
    // Level 5 passes whatever the output level: at output level 1, a level 3 message is dropped
    // and a level 5 one written.
    if (m_handle == nullptr || (level > outputLevel && level != 5))
        return;
    WORD type = 0;
    DWORD id = 0;
    if (!EventLogEntryFor(level, type, id))
        return;
    // A non-zero code replaces only the ID; the entry type still follows the level.
    m_api->Report(m_handle, type, code != 0 ? static_cast<DWORD>(code) : id, text != nullptr ? text : L"");
}

}  // namespace vmo
