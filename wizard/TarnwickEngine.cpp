/*
 * Copies the "/SDCard" folder of a connected device into a local backup folder and later writes it
 * back, each step on a worker thread. The start calls go through startWorker, which admits one
 * worker at a time, to workerMain, which runs the step and reports to the sink. A backup leaves
 * its folder and the number of stored files in members that the restore reads, so no reset may
 * come between them. m_cancel and m_closing carry stop requests to the worker; the sink and the
 * password have a lock each.
 */
#include "wizard/TarnwickEngine.h"

#include <objbase.h>

#include <set>

#include "common/DebugLogger.h"
#include "device/DeviceFileAccessImpl.h"
#include "device/DevicePath.h"
#include "winui/AppModule.h"
#include "wizard/BackupFolder.h"
#include "wizard/BackupNames.h"
#include "wizard/LocalPath.h"
#include "wizard/WizardEngine.h"

namespace {

const DWORD kWorkerWaitMs = 250;
const UINT IDS_BACKUP_ERROR_CAPTION = 143;
const UINT IDS_BACKUP_ERROR_TEXT = 144;

const wchar_t kSDCard[] = L"/SDCard";

std::wstring wideOf(const vmo::VMOString& text)
{
    const wchar_t* wide = text.GetWide();
    return wide ? std::wstring(wide) : std::wstring();
}

bool isDotName(const wchar_t* name)
{
    return lstrcmpiW(name, L".") == 0 || lstrcmpiW(name, L"..") == 0;
}

// The characters are overwritten in place before the text is replaced; SecureZeroMemory is a write
// the compiler may not drop. The size is in bytes: 8 characters clear 16.
void wipe(vmo::VMOString& text)
{
    wchar_t* wide = text.GetWide();
    if (wide)
        SecureZeroMemory(wide, static_cast<size_t>(text.GetLength()) * sizeof(wchar_t));
    text = L"";
}

}  // namespace

TarnwickEngine::TarnwickEngine()
{
    construct(TarnwickEngineBindings());
}

TarnwickEngine::TarnwickEngine(const TarnwickEngineBindings& bindings)
{
    construct(bindings);
}

// A client passed in gets a reference of its own, and the early return leaves m_libraryStarted
// false, so the destructor does not uninitialize a library this object never started. Otherwise
// the client is created with this engine as its callback. If the library does not start, m_client
// stays null and connecting ends in MIGRATION_NOT_CONNECTED.
void TarnwickEngine::construct(const TarnwickEngineBindings& bindings)
{
    m_cancel = false;
    m_closing = false;
    m_worker = nullptr;
    m_sink = nullptr;
    m_libraryStarted = false;
    m_client = nullptr;
    m_backupTotal = m_backupCount = m_restoreTotal = m_restoreCount = m_backupStored = 0;
    m_keepBackup = false;
    m_monitorFactory = bindings.monitorFactory;
    m_droppedEntries = bindings.droppedEntries ? bindings.droppedEntries : &get_dropped_entry_count;
    m_passwordEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (bindings.client) {
        m_client = bindings.client;
        m_client->AddRef();
        return;
    }
    if (initialize_device_file_access()) {
        OutputDebugStringW(L"TarnwickEngine: initialize device file access library.");
        m_libraryStarted = true;
        m_client = create_device_file_access(this);
    }
}

TarnwickEngine::~TarnwickEngine()
{
    // The order matters: the worker uses the client, so it must be gone before Release, and the
    // client must go before its library is uninitialized.
    shutdown();
    if (m_passwordEvent) {
        CloseHandle(m_passwordEvent);
        m_passwordEvent = nullptr;
    }
    if (m_client) {
        OutputDebugStringW(L"TarnwickEngine: disconnect and release device file access.");
        m_client->disconnect();
        m_client->Release();
        m_client = nullptr;
    }
    if (m_libraryStarted) {
        OutputDebugStringW(L"TarnwickEngine: uninitialize device file access library.");
        uninitialize_device_file_access();
        m_libraryStarted = false;
    }
    reset();
    CriticalSectionGuard hold(m_passwordLock);
    WipeText(m_password);
}

// ---- the wizard's side --------------------------------------------------------------

bool TarnwickEngine::setSink(CWizardSink* sink)
{
    reset();
    CriticalSectionGuard hold(m_sinkLock);
    m_sink = sink;
    return true;
}

MigrationResult TarnwickEngine::startConnect(const wchar_t* deviceId)
{
    return startWorker(WORKER_CONNECT, deviceId ? deviceId : L"");
}

MigrationResult TarnwickEngine::startBackup()
{
    return startWorker(WORKER_BACKUP, std::wstring());
}

MigrationResult TarnwickEngine::startRestore()
{
    return startWorker(WORKER_RESTORE, std::wstring());
}

// Answers the request get_password is waiting on. The text is stored and the lock freed before the
// event is set, so the woken worker finds the password at once. A null password counts as empty
// and still wakes the worker.
void TarnwickEngine::setPassword(const wchar_t* password)
{
    {
        CriticalSectionGuard hold(m_passwordLock);
        WipeText(m_password);
        m_password = password ? password : L"";
    }
    if (m_passwordEvent)
        SetEvent(m_passwordEvent);
}

// Sets a flag and returns at once. The walks read it before each folder and file, so a copy
// already running finishes first. A worker waiting in get_password is woken by setPassword or
// shutdown, not by this flag.
void TarnwickEngine::cancel()
{
    m_cancel = true;
}

void TarnwickEngine::reset()
{
    // The handle is closed only if the worker has ended; otherwise it stays for startWorker or
    // shutdown to collect.
    if (m_worker && WaitForSingleObject(m_worker, kWorkerWaitMs) == WAIT_OBJECT_0) {
        CloseHandle(m_worker);
        m_worker = nullptr;
    }
    if (!m_backupFolder.empty()) {
        // A kept backup stays on disk while its name is forgotten, so no later reset deletes it.
        if (m_keepBackup) {
            DebugLogPrint(L"TarnwickEngine::reset", 1, L"The restore failed; the backup is kept in %s",
                          m_backupFolder.c_str());
        } else {
            OutputDebugStringW(L"TarnwickEngine: delete backup directory.");
            deleteDirectoryTree(m_backupFolder.c_str(), true);
        }
        m_backupFolder.clear();
    }
    m_keepBackup = false;
    m_backupTotal = m_backupCount = m_restoreTotal = m_restoreCount = m_backupStored = 0;
}

// Nothing clears m_closing again, so startWorker refuses from here on. The flags are set before
// the event, so a worker woken from the password wait sees m_closing and gives up. The sink is
// cleared after the worker has ended, which lets its closing reports still arrive.
void TarnwickEngine::shutdown()
{
    m_cancel = true;
    m_closing = true;
    if (m_passwordEvent)
        SetEvent(m_passwordEvent);
    if (m_client)
        m_client->disconnect();
    if (m_worker) {
        // The worker may be waiting for this thread (a sink call that needs the sheet).
        for (;;) {
            DWORD woke = MsgWaitForMultipleObjects(1, &m_worker, FALSE, INFINITE, QS_ALLINPUT);
            // One past WAIT_OBJECT_0 means that input arrived: the queue must be emptied before
            // waiting again, because the wait wakes only for new input. WAIT_OBJECT_0 itself means
            // the worker ended, and a failed wait leaves the loop too.
            if (woke != WAIT_OBJECT_0 + 1)
                break;
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        CloseHandle(m_worker);
        m_worker = nullptr;
    }
    {
        CriticalSectionGuard hold(m_sinkLock);
        m_sink = nullptr;
    }
    CriticalSectionGuard hold(m_passwordLock);
    WipeText(m_password);
}

// True also when there is no worker. The handle stays open for reset, startWorker or shutdown to
// close.
bool TarnwickEngine::waitForWorker(DWORD ms)
{
    return !m_worker || WaitForSingleObject(m_worker, ms) == WAIT_OBJECT_0;
}

MigrationResult TarnwickEngine::startWorker(WorkerKind kind, const std::wstring& deviceId)
{
    if (m_closing)
        return MIGRATION_BUSY;
    // An ended worker's handle stays here until collected, so a set handle alone does not mean
    // busy. m_cancel is cleared only once the old worker is gone; doing it sooner could undo a
    // Cancel that worker has not seen yet.
    if (m_worker) {
        if (WaitForSingleObject(m_worker, kWorkerWaitMs) != WAIT_OBJECT_0)
            return MIGRATION_BUSY;
        CloseHandle(m_worker);
        m_worker = nullptr;
    }
    m_cancel = false;
    // The new thread owns this record and deletes it; if CreateThread fails, it is deleted here.
    // Lack of memory and a failed thread are reported as MIGRATION_BUSY as well.
    WorkerStart* start = new (std::nothrow) WorkerStart;
    if (!start)
        return MIGRATION_BUSY;
    start->engine = this;
    start->kind = kind;
    start->deviceId = deviceId;
    m_worker = CreateThread(nullptr, 0, &TarnwickEngine::workerMain, start, 0, nullptr);
    if (!m_worker) {
        delete start;
        return MIGRATION_BUSY;
    }
    return MIGRATION_OK;
}

DWORD WINAPI TarnwickEngine::workerMain(void* parameter)
{
    WorkerStart* start = static_cast<WorkerStart*>(parameter);
    TarnwickEngine* engine = start->engine;
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int phase;
    MigrationResult result;
    switch (start->kind) {
    case WORKER_CONNECT:
        phase = PHASE_CONNECT;
        result = engine->connectDevice(start->deviceId);
        break;
    case WORKER_BACKUP:
        phase = PHASE_BACKUP;
        result = engine->runBackup();
        break;
    default:
        phase = PHASE_RESTORE;
        result = engine->runRestore();
        break;
    }
    delete start;
    // This is the thread's last use of the engine. The thread handle is signaled only after the
    // return, so shutdown's wait keeps the engine alive until then.
    engine->stepDone(phase, result);
    if (SUCCEEDED(com))
        CoUninitialize();
    return static_cast<DWORD>(result);
}

// ---- the client's side --------------------------------------------------------------

void TarnwickEngine::on_close() {}

// Asks the sink for a password and blocks the calling thread until setPassword or shutdown sets
// the event. False means that no password was given. With attempts_left at 0 the sink is still
// told, but no answer is awaited.
bool TarnwickEngine::get_password(vmo::VMOString, int32_t attempts_allowed, int32_t attempts_left,
                                  vmo::VMOString* password)
{
    if (m_cancel || m_closing || !hasSink())
        return false;
    // Drops an answer left over from an earlier request. This must come before OnPasswordRequest:
    // an answer given during that call sets the event, which then stays signaled until the wait
    // below takes it.
    if (attempts_left != 0)
        ResetEvent(m_passwordEvent);
    // A shutdown that set the event before the reset above must still be seen.
    if (m_closing)
        return false;
    {
        CriticalSectionGuard hold(m_sinkLock);
        if (!m_sink)
            return false;
        m_sink->OnPasswordRequest(attempts_allowed, attempts_left);
    }
    if (attempts_left == 0)
        return false;
    WaitForSingleObject(m_passwordEvent, INFINITE);
    CriticalSectionGuard hold(m_passwordLock);
    if (m_closing) {
        WipeText(m_password);
        return false;
    }
    if (password) {
        // The caller's old text is wiped before it is replaced, and the stored copy is wiped once
        // handed over.
        wipe(*password);
        *password = m_password.c_str();
    }
    WipeText(m_password);
    return true;
}

// ---- reporting ----------------------------------------------------------------------

bool TarnwickEngine::hasSink()
{
    // A snapshot only: the sink may change as soon as the lock is freed, so code that goes on to
    // call it takes the lock and tests m_sink again.
    CriticalSectionGuard hold(m_sinkLock);
    return m_sink != nullptr;
}

std::wstring TarnwickEngine::loadString(UINT id)
{
    // In the language the user chose, not the worker thread's.
    winui::CAppModule* module = winui::CAppModule::Current();
    return module ? module->LoadString(id) : std::wstring();
}

// Takes over details: the record goes to the sink or, without one, is deleted here, so callers
// must not touch it afterwards. The result says whether to go on, and a missing sink counts as
// yes. The walks ignore it and stop through m_cancel.
bool TarnwickEngine::postProgress(int phase, int task, CProgressUpdateDetails* details)
{
    CriticalSectionGuard hold(m_sinkLock);
    if (!m_sink) {
        delete details;
        return true;
    }
    details->task = task;
    int posted = m_sink->OnProgress(phase, details);
    return posted != 0 && !m_cancel;
}

void TarnwickEngine::postStepRecord(int phase, int task, int kind)
{
    CProgressUpdateDetails* details = new (std::nothrow) CProgressUpdateDetails;
    if (!details)
        return;
    details->kind = kind;
    details->task = task;
    CriticalSectionGuard hold(m_sinkLock);
    if (m_sink)
        m_sink->OnProgress(phase, details);
    else
        delete details;
}

void TarnwickEngine::stepBegin(int phase, int task)
{
    postStepRecord(phase, task, CProgressUpdateDetails::KIND_STEP_BEGUN);
}

void TarnwickEngine::stepEnd(int phase, int task)
{
    postStepRecord(phase, task, CProgressUpdateDetails::KIND_STEP_ENDED);
}

// For the third of 10 files the backup posts 2 of 10 with the file's path, copies it, then posts 3
// of 10. A null subText leaves the record's sub line as it was constructed.
bool TarnwickEngine::updateProgress(int phase, int task, const wchar_t* text, int32_t position, int32_t range,
                                    const wchar_t* subText, int32_t subPosition, int32_t subRange)
{
    if (!hasSink())
        return true;
    CProgressUpdateDetails* details = new (std::nothrow) CProgressUpdateDetails;
    if (!details)
        return false;
    details->kind = CProgressUpdateDetails::KIND_UPDATE;
    details->overall.text = text ? text : L"";
    details->overall.position = position;
    details->overall.range = range;
    if (subText) {
        details->subState = 0;
        details->sub.text = subText;
        details->sub.position = subPosition;
        details->sub.range = subRange;
    }
    return postProgress(phase, task, details);
}

void TarnwickEngine::stepDone(int phase, int result)
{
    CriticalSectionGuard hold(m_sinkLock);
    if (m_sink)
        m_sink->OnStepDone(phase, result);
}

// ---- connect ------------------------------------------------------------------------

MigrationResult TarnwickEngine::connectDevice(const std::wstring& deviceId)
{
    // An open connection to the same device is reused; a different id drops it first. m_deviceId
    // is written only after a successful connect, so reconnect goes back to the last device that
    // worked. The result starts as a failure, which covers a null client.
    stepBegin(PHASE_CONNECT, TASK_CONNECT);
    MigrationResult result = MIGRATION_NOT_CONNECTED;
    if (m_client) {
        if (m_client->is_connected() && m_deviceId != deviceId)
            m_client->disconnect();
        if (m_client->is_connected()) {
            result = MIGRATION_OK;
        } else {
            CBypassDisabler guard(deviceId, m_monitorFactory);
            m_client->disconnect();
            if (!m_closing && m_client->connect(deviceId.c_str(), 0) == DFA_OK) {
                m_deviceId = deviceId;
                result = MIGRATION_OK;
            }
        }
    }
    stepEnd(PHASE_CONNECT, TASK_CONNECT);
    return result;
}

bool TarnwickEngine::reconnect(int phase, int task)
{
    // Shows the connect step again and, once connected, moves the page on to the step of the given
    // phase. A true result also proves that m_client is not null, which the backup and restore
    // walks rely on.
    stepBegin(PHASE_CONNECT, TASK_CONNECT);
    if (!m_client)
        return false;
    {
        CBypassDisabler guard(m_deviceId, m_monitorFactory);
        if (!m_client->is_connected() && (m_closing || m_client->connect(m_deviceId.c_str(), 0) != DFA_OK))
            return false;
    }
    stepEnd(PHASE_CONNECT, TASK_CONNECT);
    stepBegin(phase, task);
    return true;
}

// ---- backup -------------------------------------------------------------------------

MigrationResult TarnwickEngine::runBackup()
{
    // Cleared before anything can fail: a backup that does not finish leaves 0 here, and
    // restoreSDCard then does not accept a restore of its files as complete.
    m_backupStored = 0;
    if (!reconnect(PHASE_BACKUP, TASK_BACKUP))
        return MIGRATION_NOT_CONNECTED;
    MigrationResult result;
    {
        CBypassDisabler guard(m_deviceId, m_monitorFactory);
        m_backupTotal = countDeviceFiles();
        m_backupCount = 0;
        updateProgress(PHASE_BACKUP, TASK_BACKUP, L"", 0, m_backupTotal);
        result = backupSDCard();
    }
    stepEnd(PHASE_BACKUP, TASK_BACKUP);
    return result;
}

int32_t TarnwickEngine::countDeviceFiles()
{
    std::vector<device_file_object> entries;
    // A folder that cannot be listed counts as 0 without an error. The copying walk lists it again
    // and fails there if the trouble persists.
    if (m_client->list_directory(kSDCard, &entries) != DFA_OK)
        return 0;
    int32_t count = 0;
    for (const device_file_object& entry : entries)
        count += countDeviceEntry(entry);
    return count;
}

int32_t TarnwickEngine::countDeviceEntry(const device_file_object& entry)
{
    // Only files count: a folder with 2 files and a subfolder of 3 gives 5. An entry with neither
    // flag adds nothing.
    if (entry.flags & DFO_FILE)
        return 1;
    if (!(entry.flags & DFO_DIRECTORY))
        return 0;
    std::vector<device_file_object> entries;
    if (m_client->list_directory(entry.full_path, &entries) != DFA_OK)
        return 0;
    int32_t count = 0;
    for (const device_file_object& child : entries)
        count += countDeviceEntry(child);
    return count;
}

// A listing the walk may use: it succeeded and the client left nothing out.
bool TarnwickEngine::listedSafely(const char* prefix, const vmo::VMOString& path,
                                  std::vector<device_file_object>* entries, int* code)
{
    // *code is written only when the result is false: the client's error, or
    // MIGRATION_BACKUP_FAILED for a listing that succeeded but left entries out. Without the
    // second test a backup lacking those files would look complete.
    device_file_access_error error = m_client->list_directory(path, entries);
    if (error != DFA_OK) {
        DebugLogPrint(prefix, 1, "device_file_access::list_directory failed with error code %i", error);
        *code = error;
        return false;
    }
    uint32_t dropped = m_droppedEntries(m_client);
    if (dropped) {
        DebugLogPrint(prefix, 1, "device_file_access::list_directory left out %u entries of %S", dropped,
                      wideOf(path).c_str());
        *code = MIGRATION_BACKUP_FAILED;
        return false;
    }
    return true;
}

MigrationResult TarnwickEngine::backupSDCard()
{
    std::vector<device_file_object> entries;
    int code = 0;
    // Listing the root yields the card's own entry, with the flags and path backupDFObject needs.
    // The local folder is made after this listing, so a device that cannot be read leaves no empty
    // folder behind.
    if (listedSafely("TarnwickEngine::backupSDCard", L"/", &entries, &code)) {
        std::wstring folder = getBackupFolder();
        if (folder.empty()) {
            DebugLogPrint("TarnwickEngine::backupSDCard", 1, "No backup folder could be made");
        } else {
            for (const device_file_object& entry : entries) {
                if (entry.full_path.Compare(kSDCard) != 0)
                    continue;
                int r = backupDFObject(entry, L"/");
                // The walk reads the flag only before each file: a Cancel during the last
                // copy is seen here, once that copy is done.
                if (r == 0 && !m_cancel) {
                    // A count equal to the earlier total is accepted even if the connection
                    // dropped afterwards. Another count is accepted only while the device is still
                    // connected: with 120 counted and 121 copied, because a file was added in
                    // between, 121 is stored for the restore to compare against.
                    if (m_backupCount == m_backupTotal || m_client->is_connected()) {
                        m_backupStored = m_backupCount;
                        return MIGRATION_OK;
                    }
                }
                break;
            }
        }
    }
    // The cause is taken from m_cancel, not from the walk's number, because client errors and
    // MigrationResult codes share the same int.
    return m_cancel ? MIGRATION_CANCELLED : MIGRATION_BACKUP_FAILED;
}

int TarnwickEngine::backupDFObject(const device_file_object& entry, const vmo::VMOString& listedFrom)
{
    static const char kPrefix[] = "TarnwickEngine::backupDFObject";
    static const wchar_t kWidePrefix[] = L"TarnwickEngine::backupDFObject";
    // A result of 0 lets the walk go on; any other value is passed straight up and ends it.
    if (m_cancel) {
        DebugLogPrint(kPrefix, 3, "Cancel backup operation");
        return MIGRATION_WALK_CANCELLED;
    }
    bool folder = (entry.flags & (DFO_ROOT | DFO_DIRECTORY)) != 0;
    bool file = (entry.flags & DFO_FILE) != 0;
    if (!folder && !file)
        return 0;

    // The device names the local files: a name must be one plain part, the entry's path
    // must be the folder it was listed from joined with that name, and the local path must
    // name a place below the backup folder.
    std::wstring name = wideOf(entry.name);
    // For "a.txt" listed from "/SDCard" the path must be "/SDCard/a.txt", and the local file
    // becomes "SDCard\a.txt" below the backup folder. isLocalPathUnder adds the Windows view: for
    // "a.txt." the system would drop the dot, so that name is refused.
    std::wstring local = joinLocalPath(m_backupFolder.c_str(), entry.full_path.GetWide());
    if (!is_safe_entry_name(entry.name) || entry.full_path != join_device_path(listedFrom, entry.name) ||
        !isLocalPathUnder(m_backupFolder, local)) {
        DebugLogPrint(kPrefix, 1, "Refusing the device entry \"%S\" (\"%S\"): it names no place inside the backup folder",
                      wideOf(entry.full_path).c_str(), name.c_str());
        return MIGRATION_BACKUP_FAILED;
    }
    std::wstring reason = unholdableEntryReason(entry);
    if (!reason.empty()) {
        // Wide: the name is the point of the message, and it may lie outside the code page.
        DebugLogPrint(kWidePrefix, 1, L"The device entry \"%s\" cannot be backed up: %s",
                      wideOf(entry.full_path).c_str(), reason.c_str());
        return MIGRATION_BACKUP_FAILED;
    }

    if (folder) {
        // The parent exists already: the walk goes down from the backup folder.
        if (!CreateDirectoryW(local.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            DebugLogPrint(kPrefix, 1, "CreateDirectoryW failed with error %lu for %S", GetLastError(), local.c_str());
        std::vector<device_file_object> entries;
        int code = 0;
        if (!listedSafely(kPrefix, entry.full_path, &entries, &code))
            return code;
        // Tested before any child is copied. CREATE_NEW would stop the second of two such files
        // anyway, but folders "Pics" and "pics" would merge silently, since ERROR_ALREADY_EXISTS
        // is accepted above.
        size_t first = 0;
        size_t second = 0;
        if (findCaseCollision(entries, &first, &second)) {
            DebugLogPrint(kWidePrefix, 1,
                          L"The device entries \"%s\" and \"%s\" differ only in letter case: one backup folder "
                          L"cannot hold both",
                          wideOf(entries[first].full_path).c_str(), wideOf(entries[second].full_path).c_str());
            return MIGRATION_BACKUP_FAILED;
        }
        // Files go first, then folders. A child flagged as both is taken here and skipped by the
        // second loop, so none is visited twice.
        for (const device_file_object& child : entries) {
            if (!(child.flags & DFO_FILE))
                continue;
            int r = backupDFObject(child, entry.full_path);
            if (r)
                return r;
        }
        for (const device_file_object& child : entries) {
            if (!(child.flags & DFO_DIRECTORY) || (child.flags & DFO_FILE))
                continue;
            int r = backupDFObject(child, entry.full_path);
            if (r)
                return r;
        }
        return 0;
    }

    std::wstring path = wideOf(entry.full_path);
    updateProgress(PHASE_BACKUP, TASK_BACKUP, path.c_str(), m_backupCount, m_backupTotal);
    // A backup file is made only when new: one already there belongs to another entry,
    // and overwriting it would keep one file's bytes under two names.
    HANDLE claim = CreateFileW(local.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (claim == INVALID_HANDLE_VALUE) {
        DebugLogPrint(kWidePrefix, 1, L"The backup file %s for %s cannot be created new (error %lu)", local.c_str(),
                      path.c_str(), GetLastError());
        return MIGRATION_BACKUP_FAILED;
    }
    // The handle was opened with share mode 0 and would block a second open, so it must be closed
    // before get_file gets the path. The empty file stays and holds the name.
    CloseHandle(claim);
    device_file_access_error error = m_client->get_file(entry.full_path, local.c_str(), nullptr);
    // A failed copy is counted too, but its error ends the walk, and m_backupStored is set only
    // after a walk that returned 0.
    ++m_backupCount;
    updateProgress(PHASE_BACKUP, TASK_BACKUP, path.c_str(), m_backupCount, m_backupTotal);
    if (error != DFA_OK)
        DebugLogPrint(kPrefix, 1, "device_file_access::get_file failed with error code %i for %S", error, path.c_str());
    // The client's code goes up unchanged and the walk reads 0 as success, so this relies on
    // DFA_OK being 0.
    return error;
}

// Makes the folder on first use and returns the same one until reset clears it; a second backup
// without a reset would meet its own earlier files and stop at CREATE_NEW. An empty result means
// that no folder could be made.
std::wstring TarnwickEngine::getBackupFolder()
{
    if (!m_backupFolder.empty())
        return m_backupFolder;
    std::wstring base;
    wchar_t buffer[MAX_PATH + 1] = L"";
    // On success the length leaves out the closing null; if the buffer is too small, it is the
    // size needed. With room for 261 characters, 1 to 260 therefore means a complete path.
    // GetCurrentDirectoryW below follows the same rule.
    DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length && length <= MAX_PATH) {
        base = buffer;
    } else if (getMyDocumentsFolder(buffer)) {
        base = buffer;
    } else {
        length = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
        if (length && length <= MAX_PATH)
            base = buffer;
    }
    if (base.empty()) {
        // Shown by the sheet on its own thread: this worker owns no window and cannot run
        // the folder browser.
        CWizardSink* sink;
        {
            // Only the pointer is read under the lock. The dialogs run without it, so other
            // threads can take the lock while the user decides.
            CriticalSectionGuard hold(m_sinkLock);
            sink = m_sink;
        }
        if (!sink)
            return std::wstring();
        std::wstring caption = loadString(IDS_BACKUP_ERROR_CAPTION);
        std::wstring text = loadString(IDS_BACKUP_ERROR_TEXT);
        sink->ShowMessage(caption.c_str(), text.c_str(), MB_OK | MB_ICONWARNING);
        if (!sink->BrowseForFolder(&base) || base.empty())
            return std::wstring();
    }
    std::wstring folder;
    if (!createBackupFolder(base, backupFolderName(m_deviceId), &folder)) {
        DebugLogPrint("TarnwickEngine::getBackupFolder", 1, "CreateDirectoryW failed with error %lu in %S",
                      GetLastError(), base.c_str());
        return std::wstring();
    }
    m_backupFolder = folder;
    return m_backupFolder;
}

// ---- restore ------------------------------------------------------------------------

MigrationResult TarnwickEngine::runRestore()
{
    if (!reconnect(PHASE_RESTORE, TASK_RESTORE))
        return MIGRATION_NOT_CONNECTED;
    MigrationResult result;
    {
        CBypassDisabler guard(m_deviceId, m_monitorFactory);
        // Set before the first file is sent and cleared only on MIGRATION_OK, so a failure or a
        // Cancel from here on makes reset leave the backup on disk.
        m_keepBackup = !m_backupFolder.empty();
        std::wstring localRoot = joinLocalPath(m_backupFolder.c_str(), kSDCard);
        m_restoreTotal = countLocalFiles(localRoot);
        m_restoreCount = 0;
        updateProgress(PHASE_RESTORE, TASK_RESTORE, L"", 0, m_restoreTotal);
        result = restoreSDCard();
        if (result == MIGRATION_OK)
            m_keepBackup = false;
    }
    stepEnd(PHASE_RESTORE, TASK_RESTORE);
    return result;
}

// Skips the same names and uses the same folder test as restoreDirectory, so the two counts can be
// compared. A folder that cannot be opened counts as 0.
int32_t TarnwickEngine::countLocalFiles(const std::wstring& folder)
{
    if (folder.empty())
        return 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(joinLocalPath(folder.c_str(), L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    int32_t count = 0;
    do {
        if (isDotName(found.cFileName))
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            count += countLocalFiles(joinLocalPath(folder.c_str(), found.cFileName));
        else
            ++count;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

MigrationResult TarnwickEngine::restoreSDCard()
{
    int r = MIGRATION_RESTORE_FAILED;
    if (m_backupFolder.empty()) {
        DebugLogPrint("TarnwickEngine::restoreSDCard", 1, "There is no backup to restore");
    } else {
        r = restoreDirectory(joinLocalPath(m_backupFolder.c_str(), kSDCard), kSDCard);
    }
    // As for the backup: a Cancel during the last copy is seen once the walk is over.
    if (r != 0 || m_cancel)
        return m_cancel ? MIGRATION_CANCELLED : MIGRATION_RESTORE_FAILED;
    // Files sent, files found on disk beforehand and files stored by the backup must all agree. If
    // one of 121 stored files has vanished from the folder, 120 are found and 120 sent, and only
    // the comparison with m_backupStored notices.
    if (m_restoreCount != m_restoreTotal || m_restoreCount != m_backupStored) {
        DebugLogPrint("TarnwickEngine::restoreSDCard", 1, "Restored %i files; the backup counted %i and stored %i",
                      m_restoreCount, m_restoreTotal, m_backupStored);
        return MIGRATION_RESTORE_FAILED;
    }
    return MIGRATION_OK;
}

// Sends the files of one local folder, then its subfolders, each created on the device before its
// contents go. The first nonzero result ends the walk.
int TarnwickEngine::restoreDirectory(const std::wstring& localFolder, const vmo::VMOString& deviceFolder)
{
    static const char kPrefix[] = "TarnwickEngine::restoreDirectory";
    if (m_cancel) {
        DebugLogPrint(kPrefix, 3, "Cancel restore operation");
        return MIGRATION_WALK_CANCELLED;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(joinLocalPath(localFolder.c_str(), L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        // A backup folder that cannot be read restores nothing: that is no success.
        DebugLogPrint(kPrefix, 1, "FindFirstFileW failed with error %lu for %S", GetLastError(), localFolder.c_str());
        return MIGRATION_RESTORE_FAILED;
    }
    // The names are collected and the search closed before anything is sent, so a deep tree does
    // not hold one search handle open per level. The sets also give a fixed order by name.
    std::set<std::wstring> files;
    std::set<std::wstring> folders;
    do {
        if (isDotName(found.cFileName))
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            folders.insert(found.cFileName);
        else
            files.insert(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);

    for (const std::wstring& name : files) {
        int r = restoreFile(joinLocalPath(localFolder.c_str(), name.c_str()),
                            join_device_path(deviceFolder, name.c_str()));
        if (r)
            return r;
    }
    for (const std::wstring& name : folders) {
        vmo::VMOString devicePath = join_device_path(deviceFolder, name.c_str());
        m_client->create_directory(devicePath);  // it may exist already
        int r = restoreDirectory(joinLocalPath(localFolder.c_str(), name.c_str()), devicePath);
        if (r)
            return r;
    }
    return 0;
}

int TarnwickEngine::restoreFile(const std::wstring& localPath, const vmo::VMOString& devicePath)
{
    static const char kPrefix[] = "TarnwickEngine::restoreFile";
    if (m_cancel) {
        DebugLogPrint(kPrefix, 3, "Cancel restore operation");
        return MIGRATION_WALK_CANCELLED;
    }
    // Tested again because the file may have gone since its folder was listed. Unless a Cancel
    // came in, restoreSDCard turns this code into MIGRATION_RESTORE_FAILED.
    DWORD attributes = GetFileAttributesW(localPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DebugLogPrint(kPrefix, 1, "The backed-up file %S is missing", localPath.c_str());
        return MIGRATION_FILE_MISSING;
    }
    std::wstring path = wideOf(devicePath);
    updateProgress(PHASE_RESTORE, TASK_RESTORE, path.c_str(), m_restoreCount, m_restoreTotal);
    device_file_access_error error = m_client->put_file(localPath.c_str(), devicePath, nullptr);
    // Raised for a failed copy too; the error returned below then ends the walk before
    // restoreSDCard compares the counts.
    ++m_restoreCount;
    updateProgress(PHASE_RESTORE, TASK_RESTORE, path.c_str(), m_restoreCount, m_restoreTotal);
    if (error != DFA_OK)
        DebugLogPrint(kPrefix, 1, "device_file_access::put_file failed with error code %i for %S", error, path.c_str());
    return error;
}
