// A program with the wizard's process objects in their place, for the objects test:
//   logger_exit_probe idle            never starts the logger
//   logger_exit_probe log <file>      starts it, prints, arms a timer, returns without a stop
//   logger_exit_probe newhandler      exit code 0 when an allocation failure says "bad allocation"
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <string>

#include "common/DebugLogger.h"
#include "common/ProcessObjects.h"
#include "common/Timer.h"

static ThrowingNewHandlerScope g_newHandler;
static WizardProcessObjects g_processObjects;

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring mode = argc > 1 ? argv[1] : L"";
    int result = 0;
    if (mode == L"log" && argc > 2) {
        // Every level reaches the file, so the timer thread's lines would be seen.
        DebugLogSettings settings;
        settings.fileLevel = 15;
        settings.sizeLimit = 2000000;
        lstrcpynW(settings.logFilePath, argv[2], DebugLogSettings::kLogFilePathSize);
        if (!DebugLogStart(settings))
            result = 2;
        DebugLogPrint(4, L"level four reaches the file");
        for (int i = 0; i < 50; ++i)
            DebugLogPrint(1, L"exit probe %d", i);
        static Timer timer;
        timer.Arm(60000);
    } else if (mode == L"newhandler") {
        result = 3;
        try {
            void* p = ::operator new(static_cast<size_t>(-1) / 2);
            ::operator delete(p);
        } catch (const std::bad_alloc& e) {
            result = strcmp(e.what(), "bad allocation") == 0 ? 0 : 4;
        }
    } else if (mode != L"idle") {
        result = 1;
    }
    LocalFree(argv);
    return result;
}
