// A tree of 200 files (20 MB) copied to the PC and back through the main dialog's own
// commands (copy to the PC, copy to the device) over the stand-in device shell folder and the
// simulated device, beside the wizard's engine backing up and restoring the same tree and a
// CopyFileW of it. Prints MB/s and files/s of each, and the dialog's rates as a share of the
// engine's. Opens windows: run it with an X display.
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

}  // namespace

int main()
{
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
    CreateDirectoryW((card + L"\\back").c_str(), nullptr);
    SimDeviceSettings s;
    SimDefaultSettings(&s);
    s.pin = 0x1234;
    s.totalSize = 1ull << 34;
    lstrcpynW(s.cardFolder, card.c_str(), MAX_PATH);
    const long device = sim->AttachDevice(s);
    std::printf("tree: %d files of %u bytes in %d folders (%.1f MB)\n", kFiles, static_cast<unsigned>(kFileSize),
                kFolders, kBytes / (1024.0 * 1024.0));

    double engineBackup = 0, engineRestore = 0;
    EngineRun(sim, device, card, empty, &engineBackup, &engineRestore);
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
        type(IDC_LOCAL_PATH_BOX, pc);
        panetest::PumpUntil([&] { return lists(L"t00"); }, 10000);
        SelectTree(dialog.DevicePane().m_hWnd);
        start = bench::Seconds();
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_COPY_TO_PC, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, IDC_COPY_TO_PC)));
        panetest::PumpUntil([&] { return CountFiles(pc) == kFiles; }, 600000);
        Report("dialog: copy to the PC", bench::Seconds() - start, engineBackup);

        type(IDC_DEVICE_PATH_BOX, L"/SDCard/back");
        panetest::Pump(500);
        dialog.LocalPane().Refresh();
        SelectTree(dialog.LocalPane().m_hWnd);
        start = bench::Seconds();
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_COPY_TO_DEVICE, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, IDC_COPY_TO_DEVICE)));
        panetest::PumpUntil([&] { return CountFiles(card + L"\\back") == kFiles; }, 600000);
        Report("dialog: copy to the device", bench::Seconds() - start, engineRestore);
        SendMessageW(window, WM_COMMAND, ID_FILE_EXIT, 0);
    }
    sim->Reset();
    deleteDirectoryTree(root.c_str(), true);
    OleUninitialize();
    return 0;
}
