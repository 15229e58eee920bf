// The migration engine: owns the device-access client, connects it to the chosen device,
// backs the media card up into a local folder and restores it onto the new card, one
// worker thread at a time, reporting to the wizard only through its CWizardSink. It also
// answers the client's password challenge by asking the wizard and waiting for the answer.
//
// Threads: the public operations run on the user-interface thread; the step bodies on the
// worker; get_password and on_close on the client's thread. Call shutdown before the
// wizard (the sink) is destroyed: it ends the worker and any password wait and forgets
// the sink, so nothing reaches a destroyed window.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/CriticalSection.h"
#include "common/VMOString.h"
#include "device/DeviceFileAccess.h"
#include "wizard/BypassDisabler.h"
#include "wizard/MigrationResult.h"
#include "wizard/WizardSink.h"

// What the engine works with; the defaults are the program's own.
struct TarnwickEngineBindings
{
    TarnwickEngineBindings() : client(nullptr), monitorFactory(nullptr), droppedEntries(nullptr) {}

    // A client to use in place of starting the library and creating one; the engine takes
    // a reference of its own.
    device_file_access* client;
    DeviceMonitorFactory monitorFactory;
    // Entries the calling thread's last listing left out (get_dropped_entry_count).
    uint32_t (*droppedEntries)(device_file_access* client);
};

class TarnwickEngine : public device_file_access_notify
{
public:
    TarnwickEngine();
    explicit TarnwickEngine(const TarnwickEngineBindings& bindings);
    ~TarnwickEngine() override;

    // device_file_access_notify, on the client's thread.
    void on_close() override;
    bool get_password(vmo::VMOString pin, int32_t attempts_allowed, int32_t attempts_left,
                      vmo::VMOString* password) override;

    // Runs reset, then keeps the sink (not owned).
    bool setSink(CWizardSink* sink);
    MigrationResult startConnect(const wchar_t* deviceId);
    MigrationResult startBackup();
    MigrationResult startRestore();
    // Stores the password (null reads as empty) and wakes the waiting challenge.
    void setPassword(const wchar_t* password);
    void cancel();
    // Closes an ended worker's handle, deletes the backup folder (kept, and its path
    // logged, only after a restore that started and failed) and zeroes the counters.
    void reset();
    // Sets cancel, releases a password wait (the challenge gets no password), disconnects
    // the client, waits for the worker while dispatching this thread's messages, and
    // forgets the sink. Later starts fail with MIGRATION_BUSY.
    void shutdown();

    // For the wizard and for tests: the folder chosen for the backup (empty until chosen),
    // the device id of the connection, and the counters.
    std::wstring backupFolder() const { return m_backupFolder; }
    // The backup folder while it is kept (a restore started and did not finish), else
    // empty: the user must learn where the only full copy of the card is. Read it once the
    // step has ended.
    std::wstring keptBackupFolder() const { return m_keepBackup ? m_backupFolder : std::wstring(); }
    std::wstring deviceId() const { return m_deviceId; }
    int32_t backupTotal() const { return m_backupTotal; }
    int32_t backupCount() const { return m_backupCount; }
    int32_t restoreTotal() const { return m_restoreTotal; }
    int32_t restoreCount() const { return m_restoreCount; }
    // Waits up to ms for the worker to end; true when none runs.
    bool waitForWorker(DWORD ms);

private:
    enum WorkerKind { WORKER_CONNECT, WORKER_BACKUP, WORKER_RESTORE };
    struct WorkerStart
    {
        TarnwickEngine* engine;
        WorkerKind kind;
        std::wstring deviceId;
    };

    TarnwickEngine(const TarnwickEngine&) = delete;
    TarnwickEngine& operator=(const TarnwickEngine&) = delete;

    void construct(const TarnwickEngineBindings& bindings);
    MigrationResult startWorker(WorkerKind kind, const std::wstring& deviceId);
    static DWORD WINAPI workerMain(void* parameter);

    MigrationResult connectDevice(const std::wstring& deviceId);
    MigrationResult runBackup();
    MigrationResult runRestore();
    // Steps 1 to 3 shared by backup and restore: the connect task and the guard.
    bool reconnect(int phase, int task);

    int32_t countDeviceFiles();
    int32_t countDeviceEntry(const device_file_object& entry);
    MigrationResult backupSDCard();
    int backupDFObject(const device_file_object& entry, const vmo::VMOString& listedFrom);
    bool listedSafely(const char* prefix, const vmo::VMOString& path, std::vector<device_file_object>* entries,
                      int* code);
    std::wstring getBackupFolder();

    int32_t countLocalFiles(const std::wstring& folder);
    MigrationResult restoreSDCard();
    int restoreDirectory(const std::wstring& localFolder, const vmo::VMOString& deviceFolder);
    int restoreFile(const std::wstring& localPath, const vmo::VMOString& devicePath);

    bool postProgress(int phase, int task, CProgressUpdateDetails* details);
    // A step-begun or step-ended record to the sink (dropped when there is none).
    void postStepRecord(int phase, int task, int kind);
    void stepBegin(int phase, int task);
    void stepEnd(int phase, int task);
    bool updateProgress(int phase, int task, const wchar_t* text, int32_t position, int32_t range,
                        const wchar_t* subText = nullptr, int32_t subPosition = 0, int32_t subRange = 0);
    void stepDone(int phase, int result);
    bool hasSink();
    std::wstring loadString(UINT id);

    std::atomic<bool> m_cancel;
    HANDLE m_worker;
    HANDLE m_passwordEvent;
    std::wstring m_deviceId;
    std::wstring m_password;  // under m_passwordLock; wiped once handed over
    CriticalSection m_passwordLock;
    CWizardSink* m_sink;      // under m_sinkLock
    CriticalSection m_sinkLock;
    bool m_libraryStarted;
    device_file_access* m_client;
    std::wstring m_backupFolder;
    int32_t m_backupTotal;
    int32_t m_backupCount;
    int32_t m_restoreTotal;
    int32_t m_restoreCount;
    int32_t m_backupStored;     // files the last successful backup holds
    std::atomic<bool> m_closing;
    bool m_keepBackup;          // a restore started and failed: the backup is the only copy
    DeviceMonitorFactory m_monitorFactory;
    uint32_t (*m_droppedEntries)(device_file_access*);
};
