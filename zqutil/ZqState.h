// Process-wide values of the trace library, shared by its source files only.
#pragma once

#include <atomic>

#include "zqutil/TraceText.h"

namespace zq {
namespace state {

extern char logName[ZQ_NAME_SIZE];
extern char configName[ZQ_NAME_SIZE];
extern int sizeLimit;
extern int backupCount;
extern int rotationCount;
extern std::atomic<int> thwarted;

// Parts of the library with caches of their own clear them here (ResetForTests).
void ResetTraceGate();

} // namespace state

constexpr int ZQ_DEFAULT_SIZE_LIMIT = 500000;
constexpr const char* ZQ_LOG_FILE = "KzTrace.log";
constexpr const char* ZQ_CONFIG_FILE = "zqoptcfg.cfg";

} // namespace zq
