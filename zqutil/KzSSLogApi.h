// The 22 entry points of the optional logging library "KzSSLog.dll", in table order, with
// the arguments the trace library's own implementations take. Shared by the trace library
// and the test stand-ins of that library. Plain C calling convention.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*KzSSLog_Error_t)(const char* sourceFile, int line, int a, int b);
typedef int (*KzSSLog_Error_L_t)(const char* sourceFile, int line, long a, long b);
typedef int (*KzSSLog_Error_S_t)(const char* sourceFile, int line, const char* text, int a);
typedef int (*KzSSLog_Error_SL_t)(const char* sourceFile, int line, const char* text, long a, int b);
typedef int (*KzSSLog_ErrorLogDelete_t)(void);
typedef int (*KzSSLog_MusicalBackups_t)(const char* path, int count);
typedef int (*KzSSLog_Trace0_t)(const char* text);
typedef int (*KzSSLog_Trace00_t)(const char* text);
typedef int (*KzSSLog_Trace1_t)(const char* sourceFile, int line, const char* text);
typedef int (*KzSSLog_BackupLogFile_t)(void);
typedef void (*KzSSLog_SetProfileID_t)(const char* id);
typedef const char* (*KzSSLog_GetProfileID_t)(void);
typedef void (*KzSSLog_SetLogFileName_t)(const char* fileName);
typedef void (*KzSSLog_SetLogFilePath_t)(const char* path);
typedef const char* (*KzSSLog_GetLogFilePath_t)(void);
typedef const char* (*KzSSLog_GetConfigFile_t)(void);
typedef void (*KzSSLog_SetConfigFile_t)(const char* fileName);
typedef void (*KzSSLog_SetConfigFileWithPath_t)(const char* path);
typedef int (*KzSSLog_GetConfigInt_t)(const char* section, const char* key, int defaultValue);
typedef void (*KzSSLog_SetConfigInt_t)(const char* section, const char* key, int value);
typedef int (*KzSSLog_GetConfigString_t)(const char* section, const char* key,
                                         const char* defaultValue, char* out, int size);
typedef void (*KzSSLog_SetConfigString_t)(const char* section, const char* key, const char* text);

#ifdef __cplusplus
}
#endif
