/*
 * Runs the engine against folders on disk and records what it reports. EngineTest builds a scratch
 * tree with two folder-backed devices, gives the engine one of them as its client and a
 * RecordingSink, and starts steps. The sink's callbacks store results under a lock, while the test
 * thread blocks in WaitStep until the next one arrives. The engine must be shut down before the
 * devices and the scratch tree go.
 */
#include "engine_fixture.h"

#include "wizard/LocalPath.h"

// Takes over details: its fields are copied first and the object is deleted at the end.
int RecordingSink::OnProgress(int phase, CProgressUpdateDetails* details)
{
    SinkRecord record{phase, details->kind, details->task, details->overall.text,
                      details->overall.position, details->overall.range, details->subState};
    {
        std::lock_guard<std::mutex> hold(lock);
        ++calls;
        records.push_back(record);
    }
    // Called outside the lock, so the callback may use the sink's locking methods without a
    // deadlock.
    if (onRecord)
        onRecord(record);
    delete details;
    return 1;
}

int RecordingSink::OnStepDone(int phase, int result)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        ++calls;
        steps.push_back(std::make_pair(phase, result));
    }
    changed.notify_all();
    return 1;
}

int RecordingSink::OnPasswordRequest(int triesAllowed, int triesLeft)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        ++calls;
        passwordRequests.push_back(std::make_pair(triesAllowed, triesLeft));
    }
    changed.notify_all();
    return 1;
}

int RecordingSink::ShowMessage(const wchar_t*, const wchar_t*, UINT)
{
    std::lock_guard<std::mutex> hold(lock);
    ++calls;
    uiCallThreads.push_back(GetCurrentThreadId());
    return IDOK;
}

// An empty browseAnswer plays a user who cancelled; folder is overwritten in that case too.
bool RecordingSink::BrowseForFolder(std::wstring* folder)
{
    std::lock_guard<std::mutex> hold(lock);
    ++calls;
    uiCallThreads.push_back(GetCurrentThreadId());
    *folder = browseAnswer;
    return !browseAnswer.empty();
}

// Hands out results in arrival order, each once: with one step stored and stepsTaken at 0 it
// returns that result and moves to 1, so the next call waits for a second. A result that came
// before the call is returned at once.
int RecordingSink::WaitStep(DWORD ms)
{
    std::unique_lock<std::mutex> hold(lock);
    if (!changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return steps.size() > stepsTaken; }))
        return -1;
    return steps[stepsTaken++].second;
}

bool RecordingSink::WaitForPasswordRequest(DWORD ms)
{
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return !passwordRequests.empty(); });
}

std::vector<SinkRecord> RecordingSink::Records()
{
    std::lock_guard<std::mutex> hold(lock);
    return records;
}

int RecordingSink::PasswordRequests()
{
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(passwordRequests.size());
}

int RecordingSink::Calls()
{
    std::lock_guard<std::mutex> hold(lock);
    return calls;
}

// Static, so that every monitor Create makes writes to one journal; SetUp empties it for each
// test.
std::mutex BypassJournal::lock;
std::vector<std::pair<uint32_t, bool> > BypassJournal::calls;

namespace {

class RecordingMonitor : public CDeviceMonitor
{
public:
    bool EnumerateDevices(std::vector<DeviceInfo>&) override { return false; }
    bool GetComPortSettings(std::vector<ComPortSettings>&) override { return false; }
    bool ConfigureComPort(int32_t, bool, int32_t, bool) override { return false; }
    bool GetComPorts(std::vector<int32_t>&) override { return false; }
    bool EnableComPort(int32_t, bool, int32_t) override { return false; }
    bool EnableComPorts(bool, const std::vector<int32_t>*) override { return false; }
    bool Initialize(IDeviceMonitorNotification*, bool) override { return false; }
    bool SupportsUsb() override { return false; }
    bool EnableEvents(bool) override { return false; }
    void EnableBypass(uint32_t pin, bool on) override
    {
        std::lock_guard<std::mutex> hold(BypassJournal::lock);
        BypassJournal::calls.push_back(std::make_pair(pin, on));
    }
    void SetManagerFlag(bool) override {}
};

}  // namespace

CDeviceMonitor* BypassJournal::Create()
{
    return new RecordingMonitor;
}

void BypassJournal::Clear()
{
    std::lock_guard<std::mutex> hold(lock);
    calls.clear();
}

// The cast gives null for a client of another type, which then counts as no dropped entries.
uint32_t DroppedOf(device_file_access* client)
{
    FolderDevice* device = dynamic_cast<FolderDevice*>(client);
    return device ? device->DroppedOfLastListing() : 0;
}

void LogCapture::OnLogMessage(const wchar_t* text)
{
    std::lock_guard<std::mutex> hold(lock);
    // A wstring must not be built from null, so a null text is stored as an empty one.
    texts.push_back(text ? text : L"");
}

bool LogCapture::Contains(const std::wstring& part)
{
    std::lock_guard<std::mutex> hold(lock);
    for (const std::wstring& text : texts)
        if (text.find(part) != std::wstring::npos)
            return true;
    return false;
}

void EngineTest::SetUp()
{
    m_logger.reset(new DebugLogger);
    DebugLogSetSink(&m_log);
    m_scratch = MakeScratchFolder(L"engine");
    m_base = joinLocalPath(m_scratch.c_str(), L"temp");
    CreateDirectoryW(m_base.c_str(), nullptr);
    wchar_t old[MAX_PATH + 1] = L"";
    GetEnvironmentVariableW(L"TMP", old, MAX_PATH + 1);
    m_oldTemp = old;
    // The variable belongs to the whole process, so TearDown has to put the old value back.
    SetEnvironmentVariableW(L"TMP", (m_base + L"\\").c_str());

    std::wstring source = joinLocalPath(m_scratch.c_str(), L"device1");
    std::wstring target = joinLocalPath(m_scratch.c_str(), L"device2");
    m_sourceCard = joinLocalPath(source.c_str(), L"SDCard");
    m_targetCard = joinLocalPath(target.c_str(), L"SDCard");
    MakeFolders(m_sourceCard);
    MakeFolders(m_targetCard);
    m_device.reset(new FolderDevice(source));
    m_target.reset(new FolderDevice(target));
    BypassJournal::Clear();
}

// The engine goes first, while the device it uses still exists and the log sink is set. m_sink
// keeps its records, so a test that runs TearDown and SetUp for each case sees them add up.
void EngineTest::TearDown()
{
    if (m_engine) {
        m_engine->shutdown();
        m_engine.reset();
    }
    SetEnvironmentVariableW(L"TMP", m_oldTemp.empty() ? nullptr : m_oldTemp.c_str());
    deleteDirectoryTree(m_scratch.c_str(), true);
    DebugLogSetSink(nullptr);
    m_logger.reset();
    m_log.texts.clear();
}

void EngineTest::MakeEngine(FolderDevice* device)
{
    FolderDevice* client = device ? device : m_device.get();
    TarnwickEngineBindings bindings;
    bindings.client = client;
    bindings.monitorFactory = &BypassJournal::Create;
    bindings.droppedEntries = &DroppedOf;
    m_engine.reset(new TarnwickEngine(bindings));
    client->notify = m_engine.get();
    m_engine->setSink(&m_sink);
}

// Keeps an engine that exists, so a reconnect after ExchangeCards goes through the one that made
// the backup.
void EngineTest::Connect(const wchar_t* id)
{
    if (!m_engine)
        MakeEngine();
    ASSERT_EQ(MIGRATION_OK, m_engine->startConnect(id));
    ASSERT_EQ(MIGRATION_OK, m_sink.WaitStep());
}

// Returns -2 when the start is refused, to tell it from the -1 of a time-out in WaitStep.
int EngineTest::Backup()
{
    if (m_engine->startBackup() != MIGRATION_OK)
        return -2;
    return m_sink.WaitStep();
}

int EngineTest::Restore()
{
    if (m_engine->startRestore() != MIGRATION_OK)
        return -2;
    return m_sink.WaitStep();
}

// Only m_device is redirected, and repeating the call changes nothing; m_sourceCard still names
// the old card for comparison.
void EngineTest::ExchangeCards()
{
    // The engine keeps its client: the new card shows up behind the same client.
    m_device->m_root = m_target->m_root;
}
