// A tree of 200 files (20 MB) copied to the PC and back through the main dialog's own
// commands (copy to the PC, copy to the device) over the stand-in device shell folder and the
// simulated device, beside the wizard's engine backing up and restoring the same tree and a
// CopyFileW of it. Prints MB/s and files/s of each, and the dialog's rates as a share of the
// engine's; each is the fastest of a few runs, as the machine may be shared. Opens windows:
// run it with an X display.
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "PaneHost.h"
#include "bench/BenchSupport.h"
#include "bench/wizard/BenchFiles.h"
#include "bench/wizard/StepSink.h"
#include "dual_pane/TrovanaHelpers.h"
#include "dual_pane/app/MainDlg.h"
#include "standins/devicemanager/SimControl.h"
#include "standins/devicemanager/SimHost.h"
#include "standins/deviceshell/DeviceShellHost.h"
#include "tests/wizard/engine/folder_walk.h"
#include "wizard/LocalPath.h"
#include "wizard/TarnwickEngine.h"

namespace {

const int kFolders = 10;
const int kFilesPerFolder = 20;
const size_t kFileSize = 100 * 1024;
const double kBytes = static_cast<double>(kFolders) * kFilesPerFolder * kFileSize;
const int kFiles = kFolders * kFilesPerFolder;
// Runs of each timed part; the fastest counts.
const int kRuns = 3;

std::wstring TreeName(int i)
{
    wchar_t name[8];
    _snwprintf(name, 8, L"t%02d", i);
    return name;
}

void MakeTree(const std::wstring& root)
{
    for (int f = 0; f < kFolders; ++f) {
        const std::wstring folder = root + L"\\" + TreeName(f);
        CreateDirectoryW(folder.c_str(), nullptr);
        for (int i = 0; i < kFilesPerFolder; ++i)
            bench::WriteFileOf(folder + L"\\file" + std::to_wstring(i) + L".bin", kFileSize,
                               static_cast<char>('a' + (f * 31 + i) % 26));
    }
}

int CountFiles(const std::wstring& root)
{
    int files = 0;
    for (int f = 0; f < kFolders; ++f) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((root + L"\\" + TreeName(f) + L"\\*.bin").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            continue;
        do {
            ++files;
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    return files;
}

void Report(const char* what, double seconds, double baseline)
{
    const double mbps = kBytes / (1024.0 * 1024.0) / seconds;
    std::printf("%-34s %7.3f s %8.2f MB/s %8.1f files/s", what, seconds, mbps, kFiles / seconds);
    if (baseline > 0)
        std::printf("   %.2f of the engine", baseline / seconds);
    std::printf("\n");
}

// The engine's backup and restore of card, on a thread of its own (the engine's apartment).
void EngineRun(ISimulatedDeviceManager* sim, long device, const std::wstring& card, const std::wstring& empty,
               double* backup, double* restore)
{
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            StepSink sink;
            TarnwickEngine engine;
            engine.setSink(&sink);
            engine.startConnect(L"0x1234");
            sink.Wait();
            double start = bench::Seconds();
            engine.startBackup();
            sink.Wait();
            *backup = bench::Seconds() - start;
            SimDeviceSettings s;
            sim->GetDeviceSettings(device, &s);
            lstrcpynW(s.cardFolder, empty.c_str(), MAX_PATH);
            sim->SetDeviceSettings(device, s);
            engine.startConnect(L"0x1234");
            sink.Wait();
            start = bench::Seconds();
            engine.startRestore();
            sink.Wait();
            *restore = bench::Seconds() - start;
            engine.shutdown();
            sim->GetDeviceSettings(device, &s);
            lstrcpynW(s.cardFolder, card.c_str(), MAX_PATH);
            sim->SetDeviceSettings(device, s);
        }
        CoUninitialize();
    });
    worker.join();
}

void SelectTree(HWND list)
{
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED);
    const int count = ListView_GetItemCount(list);
    for (int i = 0; i < count; ++i) {
        const std::wstring text = panetest::ItemText(list, i);
        if (text.size() == 3 && text[0] == L't')
            ListView_SetItemState(list, i, LVIS_SELECTED, LVIS_SELECTED);
    }
}

// Under wine on a display without a window manager (the virtual display of the demos and
// the tests), closing a window that wine hands to a window manager waits 2 s for one to
// answer: the progress window's close alone would add 2 s to each copy. This program's
// windows are left unmanaged, as the demos leave theirs. Wine reads the setting when the
// process starts: when it was not there yet, the program runs again in a new process.
enum WindowSetting
{
    NOT_WINE,
    UNMANAGED,
    START_AGAIN
};

WindowSetting UnmanagedWindowsUnderWine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version"))
        return NOT_WINE;
    wchar_t exe[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const wchar_t* name = wcsrchr(exe, L'\\') ? wcsrchr(exe, L'\\') + 1 : exe;
    const std::wstring key = std::wstring(L"Software\\Wine\\AppDefaults\\") + name + L"\\X11 Driver";
    HKEY settings = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                        &settings, nullptr) != ERROR_SUCCESS)
        return NOT_WINE;
    wchar_t value[8] = L"";
    DWORD size = sizeof(value) - sizeof(wchar_t);
    const bool already = RegQueryValueExW(settings, L"Managed", nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                                          &size) == ERROR_SUCCESS &&
                         (value[0] == L'N' || value[0] == L'n');
    const bool set = already || RegSetValueExW(settings, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"N"),
                                               2 * sizeof(wchar_t)) == ERROR_SUCCESS;
    RegCloseKey(settings);
    if (!set)
        return NOT_WINE;
    return already ? UNMANAGED : START_AGAIN;
}

// Runs this program again with its command line and gives its exit code.
int RunAgain()
{
    wchar_t exe[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring line = GetCommandLineW();
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(exe, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::printf("the benchmark could not start again\n");
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

}  // namespace

int main()
{
    const WindowSetting windows = UnmanagedWindowsUnderWine();
    if (windows == START_AGAIN)
        return RunAgain();
    OleInitialize(nullptr);
    trovana::FetchShellAllocator();
    if (FAILED(RegisterSimulatedDeviceManager()) || FAILED(RegisterDeviceShell())) {
        std::printf("the simulated device or the device shell folder cannot be registered\n");
        return 1;
    }
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zeltronic\\Quillon\\Trovana", 0, nullptr, 0,
                    KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr);
    const std::wstring name = VMO_DEVICE_SHELL_DISPLAY_NAME;
    RegSetValueExW(key, L"virtual_folder", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                   static_cast<DWORD>((name.size() + 1) * 2));
    RegCloseKey(key);
    ISimulatedDeviceManager* sim = SimulatedDeviceManager();
    sim->Reset();

    const std::wstring root = panetest::ScratchFolder(L"trovana-copy-bench");
    const std::wstring card = root + L"\\card", pc = root + L"\\pc", empty = root + L"\\empty", copy = root + L"\\copy";
    CreateDirectoryW(card.c_str(), nullptr);
    CreateDirectoryW(pc.c_str(), nullptr);
    CreateDirectoryW(empty.c_str(), nullptr);
    MakeTree(card);
    for (int run = 0; run < kRuns; ++run)
        CreateDirectoryW((card + L"\\back" + std::to_wstring(run)).c_str(), nullptr);
    SimDeviceSettings s;
    SimDefaultSettings(&s);
    s.pin = 0x1234;
    s.totalSize = 1ull << 34;
    lstrcpynW(s.cardFolder, card.c_str(), MAX_PATH);
    const long device = sim->AttachDevice(s);
    std::printf("tree: %d files of %u bytes in %d folders (%.1f MB)\n", kFiles, static_cast<unsigned>(kFileSize),
                kFolders, kBytes / (1024.0 * 1024.0));
    if (windows == UNMANAGED)
        std::printf("wine: windows unmanaged (no wait for a window manager when one closes)\n");

    double engineBackup = 1e9, engineRestore = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        // Restored onto a card of its own each time.
        const std::wstring blank = empty + L"\\" + std::to_wstring(run);
        CreateDirectoryW(blank.c_str(), nullptr);
        double backup = 0, restore = 0;
        EngineRun(sim, device, card, blank, &backup, &restore);
        engineBackup = backup < engineBackup ? backup : engineBackup;
        engineRestore = restore < engineRestore ? restore : engineRestore;
    }
    Report("engine backup (device to PC)", engineBackup, 0);
    Report("engine restore (PC to device)", engineRestore, 0);

    double start = bench::Seconds();
    bench::CopyTree(card, copy);
    Report("CopyFileW of the tree", bench::Seconds() - start, 0);

    {
        trovana::CMainDlg dialog("0x1234", std::string());
        HWND window = dialog.Create(nullptr);
        auto lists = [&](const wchar_t* item) {
            HWND list = dialog.DevicePane().m_hWnd;
            for (int i = 0; list && i < ListView_GetItemCount(list); ++i)
                if (panetest::ItemText(list, i) == item)
                    return true;
            return false;
        };
        auto type = [&](int id, const std::wstring& text) {
            SetDlgItemTextW(window, id, text.c_str());
            SendMessageW(window, trovana::WM_PATH_TYPED, reinterpret_cast<WPARAM>(GetDlgItem(window, id)), 0);
        };
        if (!window || !panetest::PumpUntil([&] { return lists(L"SDCard"); }, 15000)) {
            std::printf("the dialog did not list the card\n");
            return 1;
        }
        type(IDC_DEVICE_PATH_BOX, L"/SDCard");
        panetest::PumpUntil([&] { return lists(L"t00"); }, 10000);
        // Each run copies into a folder of its own, so that nothing is in the way.
        double toPc = 1e9, toDevice = 1e9;
        for (int run = 0; run < kRuns; ++run) {
            const std::wstring into = pc + L"\\" + std::to_wstring(run);
            CreateDirectoryW(into.c_str(), nullptr);
            type(IDC_LOCAL_PATH_BOX, into);
            panetest::Pump(200);
            SelectTree(dialog.DevicePane().m_hWnd);
            start = bench::Seconds();
            SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_COPY_TO_PC, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(window, IDC_COPY_TO_PC)));
            panetest::PumpUntil([&] { return CountFiles(into) == kFiles; }, 600000);
            const double took = bench::Seconds() - start;
            toPc = took < toPc ? took : toPc;
        }
        Report("dialog: copy to the PC", toPc, engineBackup);

        type(IDC_LOCAL_PATH_BOX, pc + L"\\0");
        for (int run = 0; run < kRuns; ++run) {
            const std::wstring into = L"back" + std::to_wstring(run);
            type(IDC_DEVICE_PATH_BOX, L"/SDCard/" + into);
            panetest::Pump(500);
            dialog.LocalPane().Refresh();
            SelectTree(dialog.LocalPane().m_hWnd);
            start = bench::Seconds();
            SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_COPY_TO_DEVICE, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(window, IDC_COPY_TO_DEVICE)));
            panetest::PumpUntil([&] { return CountFiles(card + L"\\" + into) == kFiles; }, 600000);
            const double took = bench::Seconds() - start;
            toDevice = took < toDevice ? took : toDevice;
        }
        Report("dialog: copy to the device", toDevice, engineRestore);
        SendMessageW(window, WM_COMMAND, ID_FILE_EXIT, 0);
    }
    sim->Reset();
    deleteDirectoryTree(root.c_str(), true);
    OleUninitialize();
    return 0;
}
