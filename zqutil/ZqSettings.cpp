// The settings file "zqoptcfg.cfg" beside the log, in the private-profile format. A key
// that is missing or empty is written back with its default when read.
#include "zqutil/ZqState.h"
#include "zqutil/ZqUtil.h"

#include <cstdio>
#include <cstring>

namespace zq {
namespace {

// Settings values are read as text of at most 63 characters.
constexpr DWORD CONFIG_VALUE_SIZE = 64;

const char* LocalGetConfigFile()
{
    if (state::configName[0] == '\0')
        BesideFile(state::configName, sizeof state::configName, GetLogFilePath(), ZQ_CONFIG_FILE);
    return state::configName;
}

// The settings file, or null when it has no name (one that did not fit): a profile call
// with an empty name would go to a file of the Windows folder.
const char* ConfigPath()
{
    const char* path = GetConfigFile();
    return (path != nullptr && path[0] != '\0') ? path : nullptr;
}

const char* Text(const char* text) { return text ? text : ""; }

} // namespace

const char* GetConfigFile()
{
    InitErrorLog();
    if (LogTable().GetConfigFile)
        return LogTable().GetConfigFile();
    return LocalGetConfigFile();
}

void SetConfigFile(const char* fileName)
{
    InitErrorLog();
    if (LogTable().SetConfigFile) {
        LogTable().SetConfigFile(fileName);
        return;
    }
    if (fileName == nullptr)
        return;
    char name[ZQ_NAME_SIZE];
    if (BesideFile(name, sizeof name, GetLogFilePath(), fileName))
        CopyBounded(state::configName, sizeof state::configName, name);
}

void SetConfigFileWithPath(const char* path)
{
    InitErrorLog();
    if (LogTable().SetConfigFileWithPath) {
        LogTable().SetConfigFileWithPath(path);
        return;
    }
    if (path == nullptr)
        return;
    // Cut to 259 characters, as the name's buffer holds.
    size_t n = strnlen(path, ZQ_NAME_SIZE - 1);
    memcpy(state::configName, path, n);
    state::configName[n] = '\0';
}

int GetConfigInt(const char* section, const char* key, int defaultValue)
{
    InitErrorLog();
    if (LogTable().GetConfigInt)
        return LogTable().GetConfigInt(section, key, defaultValue);
    const char* path = ConfigPath();
    if (path == nullptr)
        return defaultValue;
    char value[CONFIG_VALUE_SIZE];
    DWORD n = GetPrivateProfileStringA(section, key, "", value, sizeof value, path);
    if (n == 0) {
        SetConfigInt(section, key, defaultValue);
        return defaultValue;
    }
    return ParseConfigInt(value);
}

int GetConfigString(const char* section, const char* key, const char* defaultValue, char* out, int size)
{
    InitErrorLog();
    if (LogTable().GetConfigString)
        return LogTable().GetConfigString(section, key, defaultValue, out, size);
    if (out == nullptr || size <= 0)
        return 0;
    const char* path = ConfigPath();
    DWORD n = path ? GetPrivateProfileStringA(section, key, "", out, static_cast<DWORD>(size), path) : 0;
    if (n == 0) {
        SetConfigString(section, key, defaultValue);
        size_t len = strnlen(Text(defaultValue), static_cast<size_t>(size) - 1);
        memcpy(out, Text(defaultValue), len);
        out[len] = '\0';
    }
    return static_cast<int>(strlen(out));
}

void SetConfigInt(const char* section, const char* key, int value)
{
    InitErrorLog();
    if (LogTable().SetConfigInt) {
        LogTable().SetConfigInt(section, key, value);
        return;
    }
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    SetConfigString(section, key, text);
}

void SetConfigString(const char* section, const char* key, const char* text)
{
    InitErrorLog();
    if (LogTable().SetConfigString) {
        LogTable().SetConfigString(section, key, text);
        return;
    }
    const char* path = ConfigPath();
    if (path != nullptr && section != nullptr && key != nullptr)
        WritePrivateProfileStringA(section, key, Text(text), path);  // failure: defaults stay in use
}

void SetBoundLogFolder(const char* path)
{
    if (path == nullptr)
        return;
    KzSSLogTable& t = LogTable();
    if (t.GetConfigFile == nullptr)
        BindKzSSLog();
    InitErrorLog();
    if (t.GetConfigFile == nullptr)
        return;
    char folder[ZQ_NAME_SIZE];
    if (!FolderOf(folder, sizeof folder, t.GetConfigFile()))
        folder[0] = '\0';
    char name[ZQ_NAME_SIZE];
    if (strcmp(folder, path) != 0 && t.SetConfigFileWithPath != nullptr &&
        BesideFile(name, sizeof name, path, ZQ_CONFIG_FILE))
        t.SetConfigFileWithPath(name);
    if (t.SetLogFilePath != nullptr && BesideFile(name, sizeof name, path, ZQ_LOG_FILE))
        t.SetLogFilePath(name);
}

} // namespace zq
