// The trace library's back end: the log writer with its settings file and the function
// table that "KzSSLog.dll" may fill (ZqLog.cpp, ZqTable.cpp, ZqSettings.cpp), the rotation
// of the log (ZqRotation.cpp) and the verbosity gate of the exports (ZqTraceGate.cpp).
// All text is narrow, in the ANSI code page.
//
// Every line opens, appends to and closes the log, so processes and threads share it; the
// only lock between processes is the rotation mutex. The settings and the table are fixed
// by the first logging call of the process (InitErrorLog).
#pragma once

#include <windows.h>

#include <cstdarg>

#include "zqutil/KzSSLogApi.h"

namespace zq {

// The logging library's table: every logging operation goes through it. The first fifteen
// entries start as this library's own code, the last seven empty (the caller then runs its
// own local code).
struct KzSSLogTable {
    KzSSLog_Error_t Error;
    KzSSLog_Error_L_t Error_L;
    KzSSLog_Error_S_t Error_S;
    KzSSLog_Error_SL_t Error_SL;
    KzSSLog_ErrorLogDelete_t ErrorLogDelete;
    KzSSLog_MusicalBackups_t MusicalBackups;
    KzSSLog_Trace0_t Trace0;
    KzSSLog_Trace00_t Trace00;
    KzSSLog_Trace1_t Trace1;
    KzSSLog_BackupLogFile_t BackupLogFile;
    KzSSLog_SetProfileID_t SetProfileID;
    KzSSLog_GetProfileID_t GetProfileID;
    KzSSLog_SetLogFileName_t SetLogFileName;
    KzSSLog_SetLogFilePath_t SetLogFilePath;
    KzSSLog_GetLogFilePath_t GetLogFilePath;
    KzSSLog_GetConfigFile_t GetConfigFile;
    KzSSLog_SetConfigFile_t SetConfigFile;
    KzSSLog_SetConfigFileWithPath_t SetConfigFileWithPath;
    KzSSLog_GetConfigInt_t GetConfigInt;
    KzSSLog_SetConfigInt_t SetConfigInt;
    KzSSLog_GetConfigString_t GetConfigString;
    KzSSLog_SetConfigString_t SetConfigString;
};
KzSSLogTable& LogTable();

// Start and binding.
void InitErrorLog();
bool BindKzSSLog();
void DefaultLogFileName();

// Settings in force after InitErrorLog.
int LogSizeLimit();
int LogBackupCount();
int LogRotationCount();

// Log file name.
const char* LocalGetLogFilePath();
void LocalSetLogFileName(const char* fileName);
void LocalSetLogFilePath(const char* path);

// Opening and writing.
struct ZqOpenError {
    DWORD code;
    const char* sourceFile;
    int line;
};
int OpenErrorLog(HANDLE* handle);
int ZQ_OPEN(const char* path, int mode, ZqOpenError* error, HANDLE* handle, const char* sourceFile, int line);
int WriteString(const char* text, HANDLE handle);
void CloseLog(HANDLE handle, const char* sourceFile, int line);

// The own writers (write only at verbosity 740 or more).
int LocalTrace0(const char* text);
int LocalTrace00(const char* text);
int LocalTrace1(const char* sourceFile, int line, const char* text);
int LocalError(const char* sourceFile, int line, int a, int b);
int LocalError_L(const char* sourceFile, int line, long a, long b);
int LocalError_S(const char* sourceFile, int line, const char* text, int a);
int LocalError_SL(const char* sourceFile, int line, const char* text, long a, int b);

// Forwarding operations: InitErrorLog, then the table's entry.
int Error(const char* sourceFile, int line, int a, int b);
int Error_L(const char* sourceFile, int line, long a, long b);
int Error_S(const char* sourceFile, int line, const char* text, int a);
int Error_SL(const char* sourceFile, int line, const char* text, long a, int b);
int ErrorLogDelete();
int MusicalBackups(const char* path, int count);
int Trace0(const char* text);
int Trace00(const char* text);
int Trace1(const char* sourceFile, int line, const char* text);
int BackupLogFile();
void SetProfileID(const char* id);
const char* GetProfileID();
void SetLogFileName(const char* fileName);
void SetLogFilePath(const char* path);
const char* GetLogFilePath();

// Settings file.
const char* GetConfigFile();
void SetConfigFile(const char* fileName);
void SetConfigFileWithPath(const char* path);
int GetConfigInt(const char* section, const char* key, int defaultValue);
int GetConfigString(const char* section, const char* key, const char* defaultValue, char* out, int size);
void SetConfigInt(const char* section, const char* key, int value);
void SetConfigString(const char* section, const char* key, const char* text);
void SetBoundLogFolder(const char* path);

// Rotation.
constexpr int ZQ_MAX_BACKUPS = 16;
constexpr const char* ZQ_ROTATION_MUTEX = "<Kaska MusicalBackupsToControlLogFileSize Mutex>";
// Any local process can hold the mutex name: a writer waits this long, then writes unrotated.
constexpr DWORD ZQ_ROTATION_WAIT_MS = 1000;
int ControlLogFileSize(const char* path);
int LocalMusicalBackups(const char* path, int count);
int LocalErrorLogDelete();
int EmptyDirectory(const char* folder);

// The verbosity gate and trace helpers of the exports.
constexpr int TRACE_EXPORT_MINIMUM = 5;
constexpr int TRACE_WRITER_MINIMUM = 740;
int GetTranslatorLogVerbosity();
void SetTranslatorLogVerbosity(int value);
int TraceIfVerbose(int minimum, const char* format, ...);
int RawTraceIfVerbose(int minimum, const char* format, ...);
bool ReadTraceSwitches();
int TraceDetailPrintf(const char* format, ...);
int TraceLogPrintf(const char* format, ...);
int SendTraceCopyData(HWND window, DWORD tag, const char* data, int length);
// What both exports do: shape the line with its source and pass it through the gate.
int TraceSourceMessage(const char* source, const char* format, va_list args);

// Test programs only: forget the start, the table, the caches and the counters, and use
// these names (null: the defaults).
void ResetForTests(const char* logPath, const char* configPath);

} // namespace zq
