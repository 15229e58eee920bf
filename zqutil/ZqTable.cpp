// The logging library's function table, its binding to an already loaded "KzSSLog.dll",
// the one-time start of the library and the forwarding operations.
#include "zqutil/ZqUtil.h"
#include "zqutil/ZqState.h"

#include <cstring>

namespace zq {
namespace state {
// An empty first character means no name yet: the start then calls DefaultLogFileName, and a name
// already in place is kept.
char logName[ZQ_NAME_SIZE];
// Stays empty until LocalGetConfigFile derives it from the log's path, so the log name has to be
// settled before any local settings read.
char configName[ZQ_NAME_SIZE];
int sizeLimit = ZQ_DEFAULT_SIZE_LIMIT;
// The count as configured, where 0 is valid: LocalErrorLogDelete passes it on, and
// LocalMusicalBackups then deletes the log instead of renaming it.
int backupCount = 0;
// The count for rotations triggered by size, kept at 1 or more so that the full log survives as a
// backup.
int rotationCount = 1;
std::atomic<int> thwarted{0};
} // namespace state

namespace {

// Stand in for operations without local code, so the forwarding functions can call these entries
// without a null check.
int OwnBackupLogFile() { return 0; }
void OwnSetProfileID(const char*) {}
const char* OwnGetProfileID() { return ""; }

// The initializers are positional and must follow the field order of KzSSLogTable. Swapping two
// entries of the same signature, such as LocalTrace0 and LocalTrace00, would still compile. The
// trailing nulls make the settings functions run their local code.
const KzSSLogTable kOwnTable = {
    LocalError,       LocalError_L,        LocalError_S,     LocalError_SL,
    LocalErrorLogDelete, LocalMusicalBackups, LocalTrace0,   LocalTrace00,
    LocalTrace1,      OwnBackupLogFile,    OwnSetProfileID,  OwnGetProfileID,
    LocalSetLogFileName, LocalSetLogFilePath, LocalGetLogFilePath,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// A mutable copy, so that binding can overwrite entries while kOwnTable stays intact for
// ResetForTests.
KzSSLogTable g_table = kOwnTable;

// The one-time start: other threads wait for it; the starting thread's own re-entries
// (the settings reads inside it) return at once.
SRWLOCK g_initLock = SRWLOCK_INIT;
// Stored with release and loaded with acquire: a thread that sees true without taking the lock
// also sees the finished table and settings.
std::atomic<bool> g_initDone{false};
// Thread id of the running start, or 0 when none runs; Windows gives no thread the id 0.
std::atomic<DWORD> g_initOwner{0};

// An export that is not found leaves the entry as it was, so a bound table can mix library
// functions with local ones or nulls.
template <typename T>
void Take(HMODULE module, const char* name, T& entry)
{
    FARPROC found = GetProcAddress(module, name);
    if (found != nullptr)
        entry = reinterpret_cast<T>(reinterpret_cast<void*>(found));
}

} // namespace

KzSSLogTable& LogTable() { return g_table; }

// True means the module was found, not that every export was; InitErrorLog then skips the settings
// file.
bool BindKzSSLog()
{
    // Only a library the host already loaded: never load it here.
    HMODULE module = GetModuleHandleA("KzSSLog.dll");
    if (module == nullptr)
        return false;
    KzSSLogTable& t = g_table;
    Take(module, "KzSSLog_Error", t.Error);
    Take(module, "KzSSLog_Error_L", t.Error_L);
    Take(module, "KzSSLog_Error_S", t.Error_S);
    Take(module, "KzSSLog_Error_SL", t.Error_SL);
    Take(module, "KzSSLog_ErrorLogDelete", t.ErrorLogDelete);
    Take(module, "KzSSLog_MusicalBackups", t.MusicalBackups);
    Take(module, "KzSSLog_Trace0", t.Trace0);
    Take(module, "KzSSLog_Trace00", t.Trace00);
    Take(module, "KzSSLog_Trace1", t.Trace1);
    Take(module, "KzSSLog_SetLogFileName", t.SetLogFileName);
    Take(module, "KzSSLog_SetLogFilePath", t.SetLogFilePath);
    Take(module, "KzSSLog_GetLogFilePath", t.GetLogFilePath);
    Take(module, "KzSSLog_BackupLogFile", t.BackupLogFile);
    Take(module, "KzSSLog_SetProfileID", t.SetProfileID);
    Take(module, "KzSSLog_GetProfileID", t.GetProfileID);
    Take(module, "KzSSLog_GetConfigFile", t.GetConfigFile);
    Take(module, "KzSSLog_SetConfigFile", t.SetConfigFile);
    Take(module, "KzSSLog_SetConfigFileWithPath", t.SetConfigFileWithPath);
    Take(module, "KzSSLog_GetConfigInt", t.GetConfigInt);
    Take(module, "KzSSLog_SetConfigInt", t.SetConfigInt);
    Take(module, "KzSSLog_GetConfigString", t.GetConfigString);
    Take(module, "KzSSLog_SetConfigString", t.SetConfigString);
    return true;
}

void InitErrorLog()
{
    if (g_initDone.load(std::memory_order_acquire))
        return;
    DWORD self = GetCurrentThreadId();
    // GetConfigInt below calls back into this function, and an SRW lock is not recursive: taking
    // it again on this thread would deadlock.
    if (g_initOwner.load(std::memory_order_acquire) == self)
        return;
    AcquireSRWLockExclusive(&g_initLock);
    // Checked again under the lock, because another thread may have finished the start during the
    // wait.
    if (!g_initDone.load(std::memory_order_relaxed)) {
        g_initOwner.store(self, std::memory_order_release);
        // Defaults first: a bound library or a failed read must never leave a limit of 0,
        // which would rotate the log away at every line.
        state::sizeLimit = ZQ_DEFAULT_SIZE_LIMIT;
        state::backupCount = 0;
        state::rotationCount = 1;
        if (!BindKzSSLog()) {
            // The name comes before the reads below, since the settings file is located beside the
            // log.
            if (state::logName[0] == '\0')
                DefaultLogFileName();
            state::sizeLimit = GetConfigInt("General", "ErrLogMaxSize", ZQ_DEFAULT_SIZE_LIMIT);
            state::backupCount = GetConfigInt("General", "ErrLogBackups", 0);
            // ErrLogBackups of 0 gives a rotation count of 1, while 3 gives 3.
            state::rotationCount = state::backupCount >= 1 ? state::backupCount : 1;
        }
        g_initOwner.store(0, std::memory_order_release);
        // Set last, once the values are final, because it opens the path that skips the lock.
        g_initDone.store(true, std::memory_order_release);
    }
    ReleaseSRWLockExclusive(&g_initLock);
}

int LogSizeLimit() { return state::sizeLimit; }
int LogBackupCount() { return state::backupCount; }
int LogRotationCount() { return state::rotationCount; }

int Error(const char* f, int l, int a, int b) { InitErrorLog(); return g_table.Error(f, l, a, b); }
int Error_L(const char* f, int l, long a, long b) { InitErrorLog(); return g_table.Error_L(f, l, a, b); }
int Error_S(const char* f, int l, const char* t, int a) { InitErrorLog(); return g_table.Error_S(f, l, t, a); }
int Error_SL(const char* f, int l, const char* t, long a, int b)
{
    InitErrorLog();
    return g_table.Error_SL(f, l, t, a, b);
}
int ErrorLogDelete() { InitErrorLog(); return g_table.ErrorLogDelete(); }
int MusicalBackups(const char* path, int count) { InitErrorLog(); return g_table.MusicalBackups(path, count); }
int Trace0(const char* text) { InitErrorLog(); return g_table.Trace0(text); }
int Trace00(const char* text) { InitErrorLog(); return g_table.Trace00(text); }
int Trace1(const char* f, int l, const char* t) { InitErrorLog(); return g_table.Trace1(f, l, t); }
int BackupLogFile() { InitErrorLog(); return g_table.BackupLogFile(); }
void SetProfileID(const char* id) { InitErrorLog(); g_table.SetProfileID(id); }
const char* GetProfileID() { InitErrorLog(); return g_table.GetProfileID(); }
void SetLogFileName(const char* name) { InitErrorLog(); g_table.SetLogFileName(name); }
void SetLogFilePath(const char* path) { InitErrorLog(); g_table.SetLogFilePath(path); }
const char* GetLogFilePath() { InitErrorLog(); return g_table.GetLogFilePath(); }

// Holds the start's lock so that no start runs during the reset. Clearing the done flag makes the
// next forwarded call start again, which binds anew if the library is loaded.
void ResetForTests(const char* logPath, const char* configPath)
{
    AcquireSRWLockExclusive(&g_initLock);
    g_table = kOwnTable;
    CopyBounded(state::logName, sizeof state::logName, logPath ? logPath : "");
    CopyBounded(state::configName, sizeof state::configName, configPath ? configPath : "");
    state::sizeLimit = ZQ_DEFAULT_SIZE_LIMIT;
    state::backupCount = 0;
    state::rotationCount = 1;
    state::thwarted.store(0);
    state::ResetTraceGate();
    g_initDone.store(false, std::memory_order_release);
    ReleaseSRWLockExclusive(&g_initLock);
}

} // namespace zq
