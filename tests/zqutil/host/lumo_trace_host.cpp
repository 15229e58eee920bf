// Test host of LumoTraceFile.dll: loads the library (and, first, any other DLL asked for)
// and runs the commands of its command line in order:
//   preload <dll>                 load a DLL before the trace library (a KzSSLog stand-in)
//   reload                        unload the trace library and load it again
//   out <level> <format> <arg>    TraceOUT(level, format, arg)
//   out2 <level> <source> <format> <arg>   TraceOUT2(level, source, format, arg)
//   setcfg <section> <key> <value>  edit zqoptcfg.cfg beside the host, as a user would
//   write <event> <id> <count>    wait for the named event, then TraceOUT2 count numbered lines,
//                                 each sent again while the library reports it unwritten
//   view <event>                  until the named event is set, keep the log open for reading
//                                 with every sharing, as a viewer that follows it by name,
//                                 opening it anew every 10 ms
// The library is the LumoTraceFile.dll beside the host. "<null>" passes a null pointer and
// "\n" in an argument stands for a line feed. Each out/out2 result goes on a line of
// results.txt beside the host. Exit code 0, 2 for a bad command line or a missing DLL, or 3 when a
// numbered line could not be written in 100 attempts.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

typedef int(__cdecl* TraceOUT_t)(int level, const char* format, ...);
typedef int(__cdecl* TraceOUT2_t)(int level, const char* source, const char* format, ...);

std::string g_folder;
HMODULE g_library = nullptr;
TraceOUT_t g_out = nullptr;
TraceOUT2_t g_out2 = nullptr;

bool Load()
{
    g_library = LoadLibraryA((g_folder + "LumoTraceFile.dll").c_str());
    if (g_library == nullptr)
        return false;
    g_out = reinterpret_cast<TraceOUT_t>(reinterpret_cast<void*>(GetProcAddress(g_library, "TraceOUT")));
    g_out2 = reinterpret_cast<TraceOUT2_t>(reinterpret_cast<void*>(GetProcAddress(g_library, "TraceOUT2")));
    return g_out != nullptr && g_out2 != nullptr;
}

std::string Unescape(const char* arg)
{
    std::string s;
    for (const char* p = arg; *p; ++p) {
        if (p[0] == '\\' && p[1] == 'n') {
            s += '\n';
            ++p;
        } else {
            s += *p;
        }
    }
    return s;
}

struct Arg {
    std::string text;
    bool null;
    const char* get() const { return null ? nullptr : text.c_str(); }
};

Arg Take(const char* arg)
{
    if (strcmp(arg, "<null>") == 0)
        return {"", true};
    return {Unescape(arg), false};
}

void Result(int value)
{
    FILE* f = fopen((g_folder + "results.txt").c_str(), "ab");
    if (f != nullptr) {
        fprintf(f, "%d\n", value);
        fclose(f);
    }
}

} // namespace

int main(int argc, char** argv)
{
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return 2;
    g_folder.assign(self, strrchr(self, '\\') + 1);

    std::vector<const char*> a(argv + 1, argv + argc);
    size_t i = 0;
    auto need = [&](size_t count) { return i + count <= a.size(); };
    while (i < a.size()) {
        std::string cmd = a[i++];
        if (cmd == "preload" && need(1)) {
            if (LoadLibraryA(a[i++]) == nullptr)
                return 2;
            continue;
        }
        if (cmd == "setcfg" && need(3)) {
            WritePrivateProfileStringA(a[i], a[i + 1], a[i + 2], (g_folder + "zqoptcfg.cfg").c_str());
            i += 3;
            continue;
        }
        if (cmd == "view" && need(1)) {
            HANDLE stop = OpenEventA(SYNCHRONIZE, FALSE, a[i++]);
            if (stop == nullptr)
                return 2;
            const std::string log = g_folder + "KzTrace.log";
            HANDLE held = INVALID_HANDLE_VALUE;
            do {
                HANDLE next = CreateFileA(log.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
                if (next != INVALID_HANDLE_VALUE) {
                    if (held != INVALID_HANDLE_VALUE)
                        CloseHandle(held);
                    held = next;
                }
            } while (WaitForSingleObject(stop, 10) == WAIT_TIMEOUT);
            if (held != INVALID_HANDLE_VALUE)
                CloseHandle(held);
            CloseHandle(stop);
            continue;
        }
        if (g_library == nullptr && !Load())
            return 2;
        if (cmd == "reload") {
            FreeLibrary(g_library);
            if (!Load())
                return 2;
        } else if (cmd == "out" && need(3)) {
            int level = atoi(a[i]);
            Arg format = Take(a[i + 1]), arg = Take(a[i + 2]);
            i += 3;
            Result(g_out(level, format.get(), arg.get()));
        } else if (cmd == "out2" && need(4)) {
            int level = atoi(a[i]);
            Arg source = Take(a[i + 1]), format = Take(a[i + 2]), arg = Take(a[i + 3]);
            i += 4;
            Result(g_out2(level, source.get(), format.get(), arg.get()));
        } else if (cmd == "write" && need(3)) {
            HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, a[i]);
            int id = atoi(a[i + 1]);
            int count = atoi(a[i + 2]);
            i += 3;
            if (start == nullptr || WaitForSingleObject(start, 60000) != WAIT_OBJECT_0)
                return 2;
            CloseHandle(start);
            char source[16];
            snprintf(source, sizeof source, "P%d", id);
            // A line whose open ran out of retries (the log held too long by the others, as
            // under a loaded machine) comes back as an error and was not written: send it
            // again, as a caller that keeps every line would. A log that never opens ends it.
            for (int line = 0; line < count; ++line) {
                int attempts = 1;
                while (g_out2(0, source, "line %06d\n", line) != 0) {
                    if (++attempts > 100)
                        return 3;
                }
            }
        } else {
            fprintf(stderr, "lumo_trace_host: bad command '%s'\n", cmd.c_str());
            return 2;
        }
    }
    return 0;
}
