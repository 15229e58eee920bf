// Drives Trovana.exe end to end as a user would, over the simulated device manager and the
// stand-in device shell folder: makes a sample card and a PC folder, starts the file manager
// with a PIN, lists the card, copies a file each way, renames (a name that would leave its
// folder refused), makes a folder, deletes on both sides and exits; then checks the files
// and the exit code read from the process. Other scenarios check the exit codes of the
// close box and of a resource library without the dialog, a resource library's text, and
// the window closed while a device job runs, and PC files dropped on the device pane with
// the mouse, several in a row ("drops").
//
//   trovana_driver [--scenario run|close|closejob|notemplate|marked|wizard|realwizard|password|drops]
//                  [--mode ok|silent|garbage|download|upload|delete|question|message] [--work <folder>] [--shots <folder>]
//                  [--product <Product.dll to use>] [--interactive]
//
// "password" starts the file manager through the stand-in desktop application, which hands
// over the device password (or, in the other modes, fails to); the device asks for it.
// "closejob" closes the window while a copy of a large file (download, upload) or a folder
// delete (delete) runs on a slow device, or while the delete question (question) or the
// message of a failed copy (message) is up.
//
// Folders may be Unix paths (reached through drive Z:). Exit code 0 when every check passed.
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>
#include <shlobj.h>

#include <stdio.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "standins/devicemanager/SimHost.h"
#include "standins/deviceshell/DeviceShellHost.h"
#include "tests/support/WindowDriving.h"

namespace {

using windrive::EmptyBoxesOnScreen;
using windrive::Join;
using windrive::Narrow;
using windrive::SaveShot;
using windrive::Sha1Hex;
using windrive::TopWindow;
using windrive::WaitUntil;
using windrive::WindowsPath;


const int kDevicePane = 11006, kLocalPane = 11014, kCopyToPc = 11016, kCopyToDevice = 11017;
const int kLocalPath = 11044, kDevicePath = 11045;
const int kFileExit = 50001, kNewLocalFolder = 50004;
const wchar_t kChineseName[] = L"中文名称.txt";
// What a wait for the program may take: only a hang takes so long, however loaded the machine.
const int kHangMs = 120000;
// The window class of wine's drag loop.
const wchar_t kDragTrackerClass[] = L"WineDragDropTracker32";

struct Options
{
    std::wstring scenario = L"run";
    std::wstring work;
    std::wstring shots;
    std::wstring product;
    std::wstring mode = L"ok";
    bool interactive = false;
};

int g_failures = 0;
int g_shot = 0;

void Say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n");
    fflush(stdout);
}

void Check(bool ok, const char* what, const std::wstring& detail = std::wstring())
{
    if (ok) {
        Say("ok: %s", what);
        return;
    }
    ++g_failures;
    Say("FAILED: %s %s", what, Narrow(detail).c_str());
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WriteText(const std::wstring& path, const char* text)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr) != FALSE;
    CloseHandle(file);
    return ok;
}

void DeleteTree(const std::wstring& path)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Join(path, L"*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring full = Join(path, name);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                DeleteTree(full);
            else {
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

// ---- the program under test -----------------------------------------------------------

struct Program
{
    PROCESS_INFORMATION pi = PROCESS_INFORMATION();
    HWND dialog = nullptr;

    HWND Item(int id) const { return GetDlgItem(dialog, id); }

    // A list view's item texts (column 0), read through memory of the program's process.
    std::vector<std::wstring> Items(int id) const
    {
        std::vector<std::wstring> out;
        HWND list = Item(id);
        HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pi.dwProcessId);
        if (!list || !process)
            return out;
        const SIZE_T textChars = 520;
        BYTE* remote = static_cast<BYTE*>(
            VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + textChars * 2, MEM_COMMIT, PAGE_READWRITE));
        const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; remote && i < count; ++i) {
            LVITEMW item = LVITEMW();
            item.iSubItem = 0;
            item.cchTextMax = static_cast<int>(textChars);
            item.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(LVITEMW));
            WriteProcessMemory(process, remote, &item, sizeof(item), nullptr);
            const LRESULT n = SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(remote));
            std::vector<wchar_t> text(textChars + 1, 0);
            ReadProcessMemory(process, remote + sizeof(LVITEMW), text.data(), textChars * 2, nullptr);
            out.push_back(std::wstring(text.data(), n > 0 ? static_cast<size_t>(n) : 0));
        }
        if (remote)
            VirtualFreeEx(process, remote, 0, MEM_RELEASE);
        CloseHandle(process);
        return out;
    }

    int Find(int id, const std::wstring& name) const
    {
        std::vector<std::wstring> items = Items(id);
        for (size_t i = 0; i < items.size(); ++i)
            if (lstrcmpiW(items[i].c_str(), name.c_str()) == 0)
                return static_cast<int>(i);
        return -1;
    }

    bool Lists(int id, const std::wstring& name) const { return Find(id, name) >= 0; }

    // Selects only the named item.
    bool Select(int id, const std::wstring& name) const
    {
        const int index = Find(id, name);
        HWND list = Item(id);
        HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pi.dwProcessId);
        if (index < 0 || !process)
            return false;
        void* remote = VirtualAllocEx(process, nullptr, sizeof(LVITEMW), MEM_COMMIT, PAGE_READWRITE);
        LVITEMW item = LVITEMW();
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = 0;
        WriteProcessMemory(process, remote, &item, sizeof(item), nullptr);
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(remote));
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        WriteProcessMemory(process, remote, &item, sizeof(item), nullptr);
        SendMessageW(list, LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(remote));
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
        CloseHandle(process);
        return true;
    }

    // The screen rectangle of the item's label, read through memory of the program's process.
    bool LabelRect(int id, const std::wstring& name, RECT* out) const
    {
        const int index = Find(id, name);
        HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pi.dwProcessId);
        if (index < 0 || !process)
            return false;
        void* remote = VirtualAllocEx(process, nullptr, sizeof(RECT), MEM_COMMIT, PAGE_READWRITE);
        RECT r = RECT();
        r.left = LVIR_LABEL;
        bool ok = remote && WriteProcessMemory(process, remote, &r, sizeof(r), nullptr) &&
                  SendMessageW(Item(id), LVM_GETITEMRECT, index, reinterpret_cast<LPARAM>(remote)) &&
                  ReadProcessMemory(process, remote, &r, sizeof(r), nullptr);
        if (remote)
            VirtualFreeEx(process, remote, 0, MEM_RELEASE);
        CloseHandle(process);
        if (!ok)
            return false;
        MapWindowPoints(Item(id), nullptr, reinterpret_cast<POINT*>(&r), 2);
        *out = r;
        return true;
    }

    std::wstring Text(int id) const
    {
        // GetWindowText does not ask a window of another process for its text.
        wchar_t text[600] = L"";
        SendMessageW(Item(id), WM_GETTEXT, 600, reinterpret_cast<LPARAM>(text));
        return text;
    }

    // Types into a path box and presses Enter.
    void Type(int id, const std::wstring& text) const
    {
        SendMessageW(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        PostMessageW(Item(id), WM_KEYDOWN, VK_RETURN, 1);
    }

    void Key(int id, UINT key) const
    {
        PostMessageW(Item(id), WM_KEYDOWN, key, 1);
        PostMessageW(Item(id), WM_KEYUP, key, 0xC0000001);
    }

    void Click(int id) const { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Item(id))); }
    void Command(int id) const { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

    // Starts a label edit of the item and ends it with text; the edit, when asked for.
    bool Rename(int id, const std::wstring& name, const std::wstring& text, HWND* started = nullptr) const
    {
        const int index = Find(id, name);
        if (index < 0)
            return false;
        SetForegroundWindow(dialog);
        HWND edit = reinterpret_cast<HWND>(SendMessageW(Item(id), LVM_EDITLABELW, index, 0));
        if (!edit)
            return false;
        SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 1);
        if (started)
            *started = edit;
        return true;
    }
};

// The pictures copy the screen: a window that reaches past its edge is moved onto it, and
// one larger than the screen is a failure of the pictures.
void FitOnScreen(HWND window)
{
    RECT r = RECT();
    GetWindowRect(window, &r);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    Say("window %ldx%ld at %ld,%ld on a screen of %dx%d", r.right - r.left, r.bottom - r.top, r.left, r.top, screenWidth,
        screenHeight);
    Check(r.right - r.left <= screenWidth && r.bottom - r.top <= screenHeight, "the window fits on the screen");
    int x = r.left, y = r.top;
    if (r.right > screenWidth)
        x = screenWidth - (r.right - r.left);
    if (r.bottom > screenHeight)
        y = screenHeight - (r.bottom - r.top);
    x = x < 0 ? 0 : x;
    y = y < 0 ? 0 : y;
    if (x != r.left || y != r.top) {
        Say("the window reaches past the screen's edge: moved to %d,%d for the pictures", x, y);
        SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void Shot(const Options& o, HWND window, const wchar_t* name)
{
    if (o.shots.empty() || !window)
        return;
    // The window as its user sees it: in front, its title bar active.
    SetForegroundWindow(window);
    if (!WaitUntil([&] { return GetForegroundWindow() == window; }, 3000))
        Say("note: the window pictured is not in front");
    Sleep(300);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(200);
    wchar_t file[128];
    _snwprintf(file, 127, L"trovana-%02d-%s.bmp", ++g_shot, name);
    file[127] = 0;
    if (SaveShot(window, Join(o.shots, file)))
        Say("picture: %s", Narrow(file).c_str());
}

std::wstring ProgramFolder()
{
    wchar_t self[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder = self;
    folder.erase(folder.find_last_of(L'\\') + 1);
    return folder;
}

bool Start(Program& program, const std::wstring& folder, const std::wstring& arguments,
           const std::wstring& current = std::wstring())
{
    std::wstring commandLine = L"\"" + Join(folder, L"Trovana.exe") + L"\" " + arguments;
    STARTUPINFOW si = STARTUPINFOW();
    si.cb = sizeof(si);
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        current.empty() ? folder.c_str() : current.c_str(), &si, &program.pi)) {
        Say("FAILED: Trovana.exe could not be started (%lu)", GetLastError());
        return false;
    }
    Say("started: %s", Narrow(commandLine).c_str());
    return true;
}

DWORD Finish(Program& program, int ms)
{
    if (WaitForSingleObject(program.pi.hProcess, ms) != WAIT_OBJECT_0) {
        Say("the program did not end: stopped");
        TerminateProcess(program.pi.hProcess, 99);
        WaitForSingleObject(program.pi.hProcess, 5000);
    }
    DWORD code = 0;
    GetExitCodeProcess(program.pi.hProcess, &code);
    CloseHandle(program.pi.hThread);
    CloseHandle(program.pi.hProcess);
    program.pi = PROCESS_INFORMATION();
    Say("exit code: %ld", static_cast<long>(code));
    return code;
}

// A copy of the program beside a resource library of the test's choice (none when empty).
std::wstring ProgramCopy(const std::wstring& work, const std::wstring& product)
{
    std::wstring folder = Join(work, L"program");
    CreateDirectoryW(folder.c_str(), nullptr);
    CopyFileW(Join(ProgramFolder(), L"Trovana.exe").c_str(), Join(folder, L"Trovana.exe").c_str(), FALSE);
    DeleteFileW(Join(folder, L"Product.dll").c_str());
    if (!product.empty())
        CopyFileW(product.c_str(), Join(folder, L"Product.dll").c_str(), FALSE);
    return folder;
}

// Answers the program's confirmation question (a box with Yes) with Yes.
bool Confirm(const Program& program)
{
    HWND box = TopWindow(program.pi.dwProcessId, L"#32770", nullptr, kHangMs,
                         [&](HWND w) { return w != program.dialog && GetDlgItem(w, IDYES) != nullptr; });
    if (!box)
        return false;
    SendMessageW(GetDlgItem(box, IDYES), BM_CLICK, 0, 0);
    return true;
}

// Runs a program of this folder to its end; its exit code, or -1.
long RunBeside(const std::wstring& commandLine, PROCESS_INFORMATION* keep = nullptr)
{
    STARTUPINFOW si = STARTUPINFOW();
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = PROCESS_INFORMATION();
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, ProgramFolder().c_str(), &si, &pi))
        return -1;
    if (keep) {
        *keep = pi;
        return 0;
    }
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = static_cast<DWORD>(-1);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<long>(code);
}

// The program reads its settings as the 32-bit program it ships as (the registry's 32-bit
// view); the stand-in's registration writes the native view only.
bool RegisterVirtualFolder32()
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zeltronic\\Quillon\\Trovana", 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring name = VMO_DEVICE_SHELL_DISPLAY_NAME;
    const bool ok = RegSetValueExW(key, L"virtual_folder", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                                   static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// ---- the window closed during a device job ---------------------------------------------

bool WriteBytes(const std::wstring& path, size_t size)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::vector<char> block(65536);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>('a' + i % 26);
    bool ok = true;
    for (size_t done = 0; ok && done < size; done += block.size()) {
        DWORD written = 0;
        const DWORD n = static_cast<DWORD>(size - done < block.size() ? size - done : block.size());
        ok = WriteFile(file, block.data(), n, &written, nullptr) && written == n;
    }
    CloseHandle(file);
    return ok;
}

// The names in a folder, hidden ones included, each with its size.
std::vector<std::pair<std::wstring, ULONGLONG>> Entries(const std::wstring& folder)
{
    std::vector<std::pair<std::wstring, ULONGLONG>> out;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Join(folder, L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return out;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            out.push_back({name, (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow});
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return out;
}

std::wstring NameList(const std::vector<std::pair<std::wstring, ULONGLONG>>& entries)
{
    std::wstring text;
    for (const auto& e : entries)
        text += e.first + L";";
    return text;
}

// Bytes written into a file whose name starts with start and ends with end.
bool Growing(const std::wstring& folder, const std::wstring& start, const std::wstring& end)
{
    for (const auto& e : Entries(folder))
        if (e.second > 0 && e.first.size() > start.size() + end.size() && e.first.compare(0, start.size(), start) == 0 &&
            e.first.compare(e.first.size() - end.size(), end.size(), end) == 0)
            return true;
    return false;
}

bool IsProgressWindow(HWND window)
{
    wchar_t name[64] = L"";
    GetClassNameW(GetDlgItem(window, 202), name, 64);
    return lstrcmpiW(name, L"msctls_progress32") == 0;
}

struct SeenWindows
{
    DWORD process;
    HWND dialog;
    std::vector<std::wstring> boxes;  // "caption: text" of each visible window but the two
};

BOOL CALLBACK OnProgramWindow(HWND window, LPARAM param)
{
    SeenWindows* seen = reinterpret_cast<SeenWindows*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != seen->process || !IsWindowVisible(window) || window == seen->dialog || IsProgressWindow(window))
        return TRUE;
    wchar_t caption[256] = L"", text[1024] = L"";
    SendMessageTimeoutW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(caption), SMTO_ABORTIFHUNG, 1000, nullptr);
    SendMessageTimeoutW(GetDlgItem(window, 0xFFFF), WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        1000, nullptr);
    seen->boxes.push_back(std::wstring(caption) + L": " + text);
    return TRUE;
}

// Closes the window (its close box: WM_CLOSE) while a device job runs, or while a box of
// the device folder waits for its answer (the delete question: "question"; the message of a
// copy that failed: "message"): the job ends at once and shows nothing more, no box is left
// without its window, the program ends within a few seconds, and neither side keeps part of
// a file.
void CloseDuringJob(const Options& o, const std::wstring& card, const std::wstring& pc)
{
    const bool download = o.mode == L"download", upload = o.mode == L"upload";
    const bool question = o.mode == L"question", message = o.mode == L"message";
    const std::wstring tree = Join(card, L"tree");
    const size_t treeFiles = 200;
    const auto cardBefore = Entries(card);
    const auto pcBefore = Entries(pc);
    Program program;
    if (!Start(program, ProgramFolder(), L"/pin 0x1234"))
        return;
    program.dialog = TopWindow(program.pi.dwProcessId, L"TrovanaMainDialog", nullptr, kHangMs);
    Check(program.dialog && WaitUntil([&] { return program.Lists(kDevicePane, L"SDCard"); }, kHangMs),
          "the device pane lists the card");
    program.Type(kDevicePath, L"/SDCard");
    Check(WaitUntil([&] { return program.Lists(kDevicePane, L"notes.txt"); }, kHangMs), "the card's items are listed");
    program.Type(kLocalPath, pc);
    Check(WaitUntil([&] { return program.Lists(kLocalPane, L"frompc.txt"); }, kHangMs), "the PC folder is listed");

    // The job, until its first bytes (or first deleted file) are seen and its progress shows.
    std::function<bool()> underWay;
    HWND box = nullptr;
    const auto boxUp = [&](const wchar_t* caption, int button) {
        return [&, caption, button] {
            box = FindWindowW(L"#32770", caption);
            DWORD process = 0;
            GetWindowThreadProcessId(box, &process);
            return box && process == program.pi.dwProcessId && IsWindowVisible(box) && GetDlgItem(box, button);
        };
    };
    if (question) {
        program.Select(kDevicePane, L"tree");
        program.Key(kDevicePane, VK_DELETE);
        underWay = boxUp(L"Delete from the device", IDYES);
    } else if (message) {
        // A name the device cannot carry: the copy ends with its message.
        program.Select(kLocalPane, kChineseName);
        program.Click(kCopyToDevice);
        underWay = boxUp(L"Copy to the device", IDOK);
    } else if (download) {
        program.Select(kDevicePane, L"big3.bin");
        program.Click(kCopyToPc);
        underWay = [&] { return Growing(pc, L"big3.bin.", L".part"); };
    } else if (upload) {
        program.Select(kLocalPane, L"big3.bin");
        program.Click(kCopyToDevice);
        underWay = [&] { return Growing(card, L".dftp-", L".part"); };
    } else {
        program.Select(kDevicePane, L"tree");
        program.Key(kDevicePane, VK_DELETE);
        Check(Confirm(program), "the device folder asked to confirm the delete");
        underWay = [&] { return Entries(tree).size() < treeFiles; };
    }
    if (question || message) {
        Check(WaitUntil(underWay, kHangMs), "the device folder's box is up");
    } else {
        Check(WaitUntil(underWay, kHangMs), "the job is under way");
        HWND progress = TopWindow(program.pi.dwProcessId, L"#32770", nullptr, kHangMs, IsProgressWindow);
        Check(progress != nullptr, "the job shows its progress");
    }
    Shot(o, GetDesktopWindow(), (L"closejob-" + o.mode + L"-running").c_str());

    PostMessageW(program.dialog, WM_CLOSE, 0, 0);
    const DWORD closed = GetTickCount();
    SeenWindows seen = {program.pi.dwProcessId, program.dialog, {}};
    bool hidden = false;
    const bool ended = WaitUntil([&] {
        const bool before = seen.boxes.empty();
        // A box that was up before the close counts once the close has hidden the window.
        if ((question || message) && IsWindowVisible(program.dialog))
            return false;
        if ((question || message) && !hidden) {
            // What the screen shows once the close has hidden the window.
            hidden = true;
            Shot(o, GetDesktopWindow(), (L"closejob-" + o.mode + L"-closed").c_str());
        }
        EnumWindows(OnProgramWindow, reinterpret_cast<LPARAM>(&seen));
        if (before && !seen.boxes.empty() && !o.shots.empty()) {
            // What the screen shows then: the box left alone.
            Sleep(300);
            SaveShot(GetDesktopWindow(), Join(o.shots, L"closejob-" + o.mode + L"-box.bmp"));
        }
        return WaitForSingleObject(program.pi.hProcess, 0) == WAIT_OBJECT_0;
    }, kHangMs);
    Say("%s %lu ms after the close", ended ? "ended" : "still running", static_cast<unsigned long>(GetTickCount() - closed));
    Check(seen.boxes.empty(), "no box shows once the window is closed", seen.boxes.empty() ? L"" : seen.boxes[0]);
    Check(ended, "the program ends after the close");
    if (!ended)
        Shot(o, GetDesktopWindow(), (L"closejob-" + o.mode + L"-after").c_str());
    Check(Finish(program, 1000) == 2, "the close box ends with 2");

    // Nothing half-written on either side: each folder holds what it held.
    const auto cardAfter = Entries(card), pcAfter = Entries(pc);
    if (download || upload || question || message) {
        Check(NameList(cardAfter) == NameList(cardBefore), "the card holds what it held", NameList(cardAfter));
        Check(NameList(pcAfter) == NameList(pcBefore), "the PC folder holds what it held", NameList(pcAfter));
        if (question)
            Check(Entries(tree).size() == treeFiles, "nothing was deleted", std::to_wstring(Entries(tree).size()));
    } else {
        const size_t left = Entries(tree).size();
        Check(left > 0 && left < treeFiles, "the delete stopped part of the way",
              std::to_wstring(left) + L" of " + std::to_wstring(treeFiles) + L" files left");
    }
}

// ---- drops from the PC with the mouse ----------------------------------------------------

void MouseInput(DWORD flags, POINT at = POINT())
{
    INPUT in = INPUT();
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    if (flags & MOUSEEVENTF_ABSOLUTE) {
        in.mi.dx = MulDiv(at.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
        in.mi.dy = MulDiv(at.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    }
    SendInput(1, &in, sizeof(in));
}

void MouseTo(POINT at)
{
    MouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, at);
}

struct ProcessWindows
{
    DWORD process;
    std::vector<HWND> windows;
};

BOOL CALLBACK OnAnyProgramWindow(HWND window, LPARAM param)
{
    ProcessWindows* seen = reinterpret_cast<ProcessWindows*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == seen->process)
        seen->windows.push_back(window);
    return TRUE;
}

// The program's top-level windows, hidden ones included.
std::vector<HWND> ProgramWindows(const Program& program)
{
    ProcessWindows seen = {program.pi.dwProcessId, {}};
    EnumWindows(OnAnyProgramWindow, reinterpret_cast<LPARAM>(&seen));
    return seen.windows;
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[128] = L"";
    GetClassNameW(window, name, 128);
    return name;
}

// The drag source of the driver's own drags: drops when the left button is let go.
class HandDropSource : public IDropSource
{
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        *out = iid == IID_IUnknown || iid == IID_IDropSource ? static_cast<IDropSource*>(this) : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    // Lives on the stack for its one drag.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP QueryContinueDrag(BOOL escape, DWORD keys) override
    {
        if (escape)
            return DRAGDROP_S_CANCEL;
        return (keys & MK_LBUTTON) ? S_OK : DRAGDROP_S_DROP;
    }
    STDMETHODIMP GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

// The PC shell's data object of a file, as a file manager of the PC hands it to a drag.
IDataObject* PcFileData(const std::wstring& folder, const std::wstring& name)
{
    IShellFolder* desktop = nullptr;
    if (FAILED(SHGetDesktopFolder(&desktop)))
        return nullptr;
    IDataObject* data = nullptr;
    LPITEMIDLIST folderList = nullptr;
    std::wstring text = folder;
    if (SUCCEEDED(desktop->ParseDisplayName(nullptr, nullptr, &text[0], nullptr, &folderList, nullptr))) {
        IShellFolder* parent = nullptr;
        if (SUCCEEDED(desktop->BindToObject(folderList, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&parent)))) {
            LPITEMIDLIST item = nullptr;
            std::wstring itemName = name;
            if (SUCCEEDED(parent->ParseDisplayName(nullptr, nullptr, &itemName[0], nullptr, &item, nullptr))) {
                LPCITEMIDLIST items[1] = {item};
                parent->GetUIObjectOf(nullptr, 1, items, IID_IDataObject, nullptr, reinterpret_cast<void**>(&data));
                CoTaskMemFree(item);
            }
            parent->Release();
        }
        CoTaskMemFree(folderList);
    }
    desktop->Release();
    return data;
}

// The mouse pressed at from, as the system sees it.
void Press(POINT from)
{
    MouseTo(from);
    MouseInput(MOUSEEVENTF_LEFTDOWN);
    WaitUntil([] { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }, kHangMs);
}

// The pressed mouse moved in steps from from to to, as a hand drags.
void MoveTo(POINT from, POINT to)
{
    Sleep(150);
    const int kSteps = 12;
    for (int step = 1; step <= kSteps; ++step) {
        POINT at = {from.x + (to.x - from.x) * step / kSteps, from.y + (to.y - from.y) * step / kSteps};
        MouseTo(at);
        Sleep(40);
    }
    Sleep(150);
}

LRESULT CALLBACK SourceWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// A window of the driver's own where its drags start, as another program's would.
HWND MakeSourceWindow(const RECT& place)
{
    WNDCLASSW wc = WNDCLASSW();
    wc.lpfnWndProc = SourceWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    wc.lpszClassName = L"TrovanaDriverSource";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"drag source", WS_POPUP | WS_VISIBLE, place.left,
                                  place.top, place.right - place.left, place.bottom - place.top, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    return window;
}

void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The text of a box of the program other than its main window ("caption: text"), or empty.
std::wstring BoxShown(const Program& program, HWND* box = nullptr)
{
    for (HWND w : ProgramWindows(program)) {
        if (w == program.dialog || !IsWindowVisible(w) || ClassOf(w) != L"#32770" || IsProgressWindow(w))
            continue;
        wchar_t caption[256] = L"", text[1024] = L"";
        GetWindowTextW(w, caption, 256);
        SendMessageW(GetDlgItem(w, 0xFFFF), WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
        if (box)
            *box = w;
        return std::wstring(caption) + L": " + text;
    }
    return std::wstring();
}

// Drags PC files one at a time onto the device pane's free space with the mouse, as a user
// does: first from a window of another program (this driver's, holding the PC shell's data
// object), then from the local pane. Each drop copies its file, or a box says why not.
int DropsInARow(const Options& o, const std::wstring& card, const std::wstring& pc)
{
    // The driver's own drags need OLE on this thread.
    if (FAILED(OleInitialize(nullptr))) {
        Say("FAILED: OLE could not be started");
        return 2;
    }
    const int kDrops = 6;
    for (int i = 1; i <= 2 * kDrops; ++i)
        WriteText(Join(pc, L"drop" + std::to_wstring(i) + L".txt"), "dropped from the PC\r\n");
    Program program;
    if (!Start(program, ProgramFolder(), L"/pin 0x1234"))
        return 2;
    program.dialog = TopWindow(program.pi.dwProcessId, L"TrovanaMainDialog", nullptr, kHangMs);
    Check(program.dialog && WaitUntil([&] { return program.Lists(kDevicePane, L"SDCard"); }, kHangMs),
          "the device pane lists the card");
    if (!program.dialog)
        return 1;
    FitOnScreen(program.dialog);
    program.Type(kDevicePath, L"/SDCard");
    Check(WaitUntil([&] { return program.Lists(kDevicePane, L"notes.txt"); }, kHangMs), "the card's items are listed");
    program.Type(kLocalPath, pc);
    Check(WaitUntil([&] { return program.Lists(kLocalPane, L"drop1.txt"); }, kHangMs), "the PC folder is listed");
    RECT dialogRect = RECT();
    GetWindowRect(program.dialog, &dialogRect);
    const RECT sourcePlace = {dialogRect.left, dialogRect.bottom + 10, dialogRect.left + 200, dialogRect.bottom + 90};
    HWND source = MakeSourceWindow(sourcePlace);
    auto freeSpot = [&] {
        RECT free = RECT();
        GetClientRect(program.Item(kDevicePane), &free);
        POINT to = {free.right - 20, free.bottom - 20};
        ClientToScreen(program.Item(kDevicePane), &to);
        return to;
    };
    for (int i = 1; i <= 2 * kDrops; ++i) {
        const bool outside = i <= kDrops;
        const std::wstring name = L"drop" + std::to_wstring(i) + L".txt";
        bool dropped = false;
        if (outside) {
            IDataObject* data = PcFileData(pc, name);
            if (!data) {
                Check(false, "the PC shell hands over the file", name);
                continue;
            }
            SetForegroundWindow(source);
            Pump();
            const POINT from = {(sourcePlace.left + sourcePlace.right) / 2, (sourcePlace.top + sourcePlace.bottom) / 2};
            const POINT to = freeSpot();
            // Pressed before the drag starts, as a drag begins with a press; the drag's loop
            // then follows the hand.
            Press(from);
            // A drag source starts its drag from the press's own message, and the drag's loop
            // asks this thread's key state whether the button is still down: started before
            // the thread has seen its press, the drag ends at once without a target, and the
            // hand's moves and release reach the pane as a plain click.
            WaitUntil([] {
                Pump();
                return (GetKeyState(VK_LBUTTON) & 0x8000) != 0;
            }, kHangMs);
            std::thread hand([from, to] {
                MoveTo(from, to);
                MouseInput(MOUSEEVENTF_LEFTUP);
            });
            DWORD effect = DROPEFFECT_NONE;
            HandDropSource dropSource;
            const HRESULT hr = DoDragDrop(data, &dropSource, DROPEFFECT_COPY, &effect);
            hand.join();
            data->Release();
            dropped = hr == DRAGDROP_S_DROP && effect == DROPEFFECT_COPY;
            Say("drag %d from another program: %08lx, effect %lu", i, static_cast<unsigned long>(hr),
                static_cast<unsigned long>(effect));
        } else {
            RECT label = RECT();
            if (!program.LabelRect(kLocalPane, name, &label)) {
                Check(false, "the local pane shows the file to drag", name);
                continue;
            }
            SetForegroundWindow(program.dialog);
            WaitUntil([&] { return GetForegroundWindow() == program.dialog; }, 3000);
            const POINT from = {(label.left + label.right) / 2, (label.top + label.bottom) / 2};
            // The platform's drag loop runs in a window of its own while the button is down.
            auto dragging = [&] {
                for (HWND w : ProgramWindows(program))
                    if (ClassOf(w) == kDragTrackerClass)
                        return true;
                return false;
            };
            // The list takes a move of its own, past the drag threshold, for the start of a
            // drag; the drag's loop then follows the hand anywhere.
            const POINT past = {from.x + 30, from.y};
            Press(from);
            MoveTo(from, past);
            const bool started = WaitUntil(dragging, kHangMs);
            Check(started, "the drag from the local pane began", name);
            MoveTo(past, freeSpot());
            if (i == kDrops + 1 && !o.shots.empty())
                SaveShot(GetDesktopWindow(), Join(o.shots, L"drop-" + std::to_wstring(i) + L"-dragging.bmp"));
            MouseInput(MOUSEEVENTF_LEFTUP);
            // The drop runs inside the drag's loop: once that has ended, the copy has been done
            // or a box says why not.
            dropped = started && WaitUntil([&] { return !dragging() || !BoxShown(program).empty(); }, kHangMs) &&
                      (Exists(Join(card, name)) || !BoxShown(program).empty());
        }
        HWND box = nullptr;
        const std::wstring said = BoxShown(program, &box);
        if (box) {
            Shot(o, box, (L"drop-" + std::to_wstring(i) + L"-box").c_str());
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        Check(dropped && Exists(Join(card, name)), outside ? "a drop from another program copied the file"
                                                            : "a drop from the local pane copied the file",
              name + L" " + said);
        if (Exists(Join(card, name)))
            Check(WaitUntil([&] { return program.Lists(kDevicePane, name); }, kHangMs), "the device pane shows the drop",
                  name);
        if (i == 1 || i == kDrops + 1)
            Shot(o, program.dialog, (L"drop-" + std::to_wstring(i) + L"-done").c_str());
    }
    DestroyWindow(source);
    program.Command(kFileExit);
    Check(Finish(program, kHangMs) == 50001, "File > Exit ends with 50001");
    OleUninitialize();
    return 0;
}

int RunScript(const Options& o, const std::wstring& card, const std::wstring& pc)
{
    Program program;
    if (!Start(program, ProgramFolder(), L"/pin 0x1234"))
        return 2;
    program.dialog = TopWindow(program.pi.dwProcessId, L"TrovanaMainDialog", nullptr, kHangMs);
    Check(program.dialog != nullptr, "the main dialog appeared under its own class");
    if (!program.dialog) {
        Finish(program, 1000);
        return 1;
    }
    if (o.interactive) {
        Say("Trovana runs on the simulated device; close it to end.");
        Finish(program, INFINITE);
        return 0;
    }
    Check(WaitUntil([&] { return program.Lists(kDevicePane, L"SDCard"); }, kHangMs), "the device pane lists the card");
    FitOnScreen(program.dialog);
    Shot(o, program.dialog, L"connected");

    program.Type(kDevicePath, L"/SDCard");
    Check(WaitUntil([&] { return program.Lists(kDevicePane, L"notes.txt"); }, kHangMs), "the card's files are listed",
          program.Text(kDevicePath));
    program.Type(kLocalPath, pc);
    Check(WaitUntil([&] { return program.Lists(kLocalPane, L"frompc.txt"); }, kHangMs), "the local pane shows the PC folder",
          program.Text(kLocalPath));
    // A Chinese name as the screen shows it: in glyphs, not empty boxes.
    SetForegroundWindow(program.dialog);
    WaitUntil([&] { return GetForegroundWindow() == program.dialog; }, 3000);
    RedrawWindow(program.dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(300);
    RECT label = RECT();
    Check(program.LabelRect(kLocalPane, kChineseName, &label), "the local pane lists the Chinese name");
    const int boxes = EmptyBoxesOnScreen(label);
    Check(boxes == 0, "the local pane draws the Chinese name in glyphs",
          std::to_wstring(boxes) + L" empty box(es)");
    Shot(o, program.dialog, L"card-and-pc-folder");

    // Copy to the PC: the file appears in the folder and, through the change watch, in the pane.
    program.Select(kDevicePane, L"notes.txt");
    program.Click(kCopyToPc);
    Check(WaitUntil([&] { return Exists(Join(pc, L"notes.txt")); }, kHangMs), "copy to the PC wrote the file");
    Check(WaitUntil([&] { return program.Lists(kLocalPane, L"notes.txt"); }, kHangMs), "the local pane shows the copy");
    Shot(o, program.dialog, L"copied-to-pc");

    program.Select(kLocalPane, L"frompc.txt");
    program.Click(kCopyToDevice);
    Check(WaitUntil([&] { return Exists(Join(card, L"frompc.txt")); }, kHangMs), "copy to the device wrote the file");
    Check(WaitUntil([&] { return program.Lists(kDevicePane, L"frompc.txt"); }, kHangMs), "the device pane shows the copy");
    Shot(o, program.dialog, L"copied-to-device");

    // Renames: a name holding "..\" is refused on both sides, by the device folder with a
    // message that says why; a plain one is taken.
    HWND refusedEdit = nullptr;
    program.Rename(kDevicePane, L"frompc.txt", L"..\\escaped.txt", &refusedEdit);
    HWND refusal = TopWindow(program.pi.dwProcessId, L"#32770", L"Rename on the device", kHangMs);
    Check(refusal != nullptr, "the device folder says why it refused the rename");
    if (refusal) {
        wchar_t said[600] = L"";
        SendMessageW(GetDlgItem(refusal, 0xFFFF), WM_GETTEXT, 600, reinterpret_cast<LPARAM>(said));
        Check(wcsstr(said, L"frompc.txt") && wcsstr(said, L"cannot hold"), "the refusal names the item and the rule",
              said);
        Shot(o, refusal, L"device-rename-refused");
        SendMessageW(GetDlgItem(refusal, IDOK), BM_CLICK, 0, 0);
    }
    // The next rename starts once the refused one's edit has gone, as a user's would.
    Check(WaitUntil([&] { return !IsWindow(refusedEdit); }, kHangMs), "the device rename to ..\\ was handled");
    Check(Exists(Join(card, L"frompc.txt")) && !Exists(Join(card, L"..\\escaped.txt")), "device rename to ..\\ refused");
    program.Rename(kDevicePane, L"frompc.txt", L"renamed.txt");
    Check(WaitUntil([&] { return Exists(Join(card, L"renamed.txt")); }, kHangMs), "device rename done");
    Check(WaitUntil([&] { return program.Lists(kDevicePane, L"renamed.txt"); }, kHangMs), "the device pane shows the new name");
    // The edit goes once its end has been handled, the refusal with it.
    HWND edit = nullptr;
    Check(program.Rename(kLocalPane, L"notes.txt", L"..\\escaped.txt", &edit) &&
              WaitUntil([&] { return !IsWindow(edit); }, kHangMs),
          "the local rename to ..\\ was handled");
    Check(Exists(Join(pc, L"notes.txt")) && !Exists(Join(pc, L"..\\escaped.txt")), "local rename to ..\\ refused");
    program.Rename(kLocalPane, L"notes.txt", L"notes-pc.txt");
    Check(WaitUntil([&] { return Exists(Join(pc, L"notes-pc.txt")); }, kHangMs), "local rename done");
    Shot(o, program.dialog, L"renamed");

    // New local folder through its name prompt.
    program.Command(kNewLocalFolder);
    HWND prompt = TopWindow(program.pi.dwProcessId, L"#32770", L"New Folder", kHangMs);
    Check(prompt != nullptr, "the folder-name prompt appeared");
    if (prompt) {
        Shot(o, prompt, L"new-folder-prompt");
        SendMessageW(GetDlgItem(prompt, 11019), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"made by trovana"));
        SendMessageW(GetDlgItem(prompt, IDOK), BM_CLICK, 0, 0);
    }
    Check(WaitUntil([&] { return Exists(Join(pc, L"made by trovana")); }, kHangMs), "new local folder made");
    Check(WaitUntil([&] { return program.Lists(kLocalPane, L"made by trovana"); }, kHangMs), "the local pane shows it");

    // Deletes: each side asks first, the device's folder in its own box, the PC's through the
    // shell.
    program.Select(kDevicePane, L"renamed.txt");
    program.Key(kDevicePane, VK_DELETE);
    Check(Confirm(program), "the device folder asked to confirm the delete");
    Check(WaitUntil([&] { return !Exists(Join(card, L"renamed.txt")); }, kHangMs), "device delete done");
    Check(WaitUntil([&] { return !program.Lists(kDevicePane, L"renamed.txt"); }, kHangMs), "the device pane drops it");
    program.Select(kLocalPane, L"notes-pc.txt");
    program.Key(kLocalPane, VK_DELETE);
    Check(Confirm(program), "the shell asked to confirm the delete");
    Check(WaitUntil([&] { return !Exists(Join(pc, L"notes-pc.txt")); }, kHangMs), "local delete done");
    Shot(o, program.dialog, L"deleted");

    program.Command(kFileExit);
    const DWORD code = Finish(program, kHangMs);
    Check(code == 50001, "File > Exit ends with 50001");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--scenario" && i + 1 < argc)
            o.scenario = argv[++i];
        else if (a == L"--work" && i + 1 < argc)
            o.work = WindowsPath(argv[++i]);
        else if (a == L"--shots" && i + 1 < argc)
            o.shots = WindowsPath(argv[++i]);
        else if (a == L"--product" && i + 1 < argc)
            o.product = WindowsPath(argv[++i]);
        else if (a == L"--mode" && i + 1 < argc)
            o.mode = argv[++i];
        else if (a == L"--interactive")
            o.interactive = true;
    }
    if (o.work.empty()) {
        wchar_t temp[MAX_PATH] = L"";
        GetTempPathW(MAX_PATH, temp);
        o.work = Join(temp, L"trovana-e2e-" + o.scenario);
    }
    if (!o.product.empty() && o.product.find(L'\\') == std::wstring::npos)
        o.product = Join(ProgramFolder(), o.product);
    DeleteTree(o.work);
    CreateDirectoryW(o.work.c_str(), nullptr);
    if (!o.shots.empty())
        CreateDirectoryW(o.shots.c_str(), nullptr);
    const std::wstring card = Join(o.work, L"card");
    const std::wstring pc = Join(o.work, L"pc");
    CreateDirectoryW(card.c_str(), nullptr);
    CreateDirectoryW(Join(card, L"DCIM").c_str(), nullptr);
    CreateDirectoryW(pc.c_str(), nullptr);
    WriteText(Join(card, L"notes.txt"), "notes on the card\r\n");
    WriteText(Join(card, L"DCIM\\photo.bin"), "not really a photo");
    WriteText(Join(pc, L"frompc.txt"), "a file from the PC\r\n");
    WriteText(Join(pc, kChineseName), "a file with a Chinese name\r\n");

    // The device: attached only where the scenario needs it.
    const std::wstring config = Join(o.work, L"device.ini");
    std::wstring ini = L"[manager]\r\nsupportusb=1\r\n";
    const char* const kPassword = "card secret";
    if (o.scenario == L"run" || o.scenario == L"drops" || o.scenario == L"wizard" || o.scenario == L"realwizard")
        ini += L"[device1]\r\npin=0x1234\r\nconnector=2\r\ncard_folder=" + card + L"\r\n";
    else if (o.scenario == L"closejob")
        // A slow link for the copies, a slow device for the delete. The close waits for the
        // device to take what an upload has handed to the link already (up to 1 MiB): the
        // link is slow, but not so slow that this would pass the few seconds.
        ini += L"[device1]\r\npin=0x1234\r\nconnector=2\r\ncard_folder=" + card +
               (o.mode == L"delete" ? L"\r\ndelay_ms=100\r\n" : L"\r\nlink_rate=1048576\r\n");
    else if (o.scenario == L"password")
        ini += L"[device1]\r\npin=0x1234abcd\r\nconnector=2\r\ncard_folder=" + card +
               L"\r\npassword_sha1=" + Sha1Hex(kPassword) + L"\r\ntries=10\r\n";
    WriteText(config, Narrow(ini).c_str());
    SetEnvironmentVariableW(L"VMO_DEVICEMANAGER_SIM_CONFIG", config.c_str());
    if (FAILED(RegisterSimulatedDeviceManager()) || FAILED(RegisterDeviceShell()) ||
        !RegisterVirtualFolder32()) {
        Say("FAILED: the simulated device manager or the device shell folder could not be registered");
        return 2;
    }

    if (o.scenario == L"run") {
        if (RunScript(o, card, pc) != 0 && g_failures == 0)
            ++g_failures;
    } else if (o.scenario == L"drops") {
        if (DropsInARow(o, card, pc) != 0 && g_failures == 0)
            ++g_failures;
    } else if (o.scenario == L"realwizard") {
        // The Tools command with the wizard program itself: its sheet is owned by the file
        // manager, which waits, and the card comes back once the wizard is cancelled.
        const std::wstring folder = ProgramCopy(o.work, std::wstring());
        CopyFileW(Join(ProgramFolder(), L"TarnwickWizard.exe").c_str(), Join(folder, L"TarnwickWizard.exe").c_str(), FALSE);
        Program program;
        if (!Start(program, folder, L"/pin 0x1234"))
            return 2;
        program.dialog = TopWindow(program.pi.dwProcessId, L"TrovanaMainDialog", nullptr, kHangMs);
        Check(program.dialog && WaitUntil([&] { return program.Lists(kDevicePane, L"SDCard"); }, kHangMs),
              "the device pane lists the card");
        program.Command(50010);
        HWND sheet = nullptr;
        WaitUntil([&] {
            sheet = FindWindowExW(nullptr, nullptr, L"#32770", nullptr);
            for (; sheet; sheet = FindWindowExW(nullptr, sheet, L"#32770", nullptr))
                if (GetWindow(sheet, GW_OWNER) == program.dialog && IsWindowVisible(sheet))
                    return true;
            return false;
        }, kHangMs);
        Check(sheet != nullptr, "the wizard's sheet is owned by the file manager's window");
        Check(!IsWindowEnabled(program.dialog), "the file manager waits, disabled");
        Check(program.Text(kDevicePath) == L"No device connected", "the device path box while the wizard runs");
        Shot(o, sheet, L"real-wizard");
        if (sheet)
            PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        Check(WaitUntil([&] { return program.Lists(kDevicePane, L"SDCard") && IsWindowEnabled(program.dialog); }, kHangMs),
              "the card is listed again after the wizard");
        program.Command(kFileExit);
        Check(Finish(program, kHangMs) == 50001, "File > Exit ends with 50001");
    } else if (o.scenario == L"wizard") {
        // The Tools command with a stub wizard beside the program.
        const std::wstring folder = ProgramCopy(o.work, std::wstring());
        CopyFileW(Join(ProgramFolder(), L"stub_wizard.exe").c_str(), Join(folder, L"TarnwickWizard.exe").c_str(), FALSE);
        const std::wstring log = Join(o.work, L"wizard.txt");
        SetEnvironmentVariableW(L"VMO_STUB_WIZARD_LOG", log.c_str());
        Program program;
        if (!Start(program, folder, L"/pin 0x1234"))
            return 2;
        program.dialog = TopWindow(program.pi.dwProcessId, L"TrovanaMainDialog", nullptr, kHangMs);
        Check(program.dialog && WaitUntil([&] { return program.Lists(kDevicePane, L"SDCard"); }, kHangMs),
              "the device pane lists the card");
        program.Command(50010);
        Check(WaitUntil([&] { return !IsWindowEnabled(program.dialog); }, kHangMs), "the wizard disables its owner");
        Check(program.Items(kDevicePane).empty(), "the device pane is empty while the wizard runs");
        Check(program.Text(kDevicePath) == L"No device connected", "the device path box while the wizard runs",
              program.Text(kDevicePath));
        Shot(o, program.dialog, L"wizard-running");
        Check(WaitUntil([&] { return Exists(log); }, kHangMs), "the wizard ended");
        Check(WaitUntil([&] { return program.Lists(kDevicePane, L"SDCard") && IsWindowEnabled(program.dialog); }, kHangMs),
              "the card is listed again and the window enabled after the wizard");
        std::wstring record;
        HANDLE file = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            wchar_t buffer[2048] = L"";
            DWORD read = 0;
            ReadFile(file, buffer, sizeof(buffer) - 2, &read, nullptr);
            record.assign(buffer, read / sizeof(wchar_t));
            CloseHandle(file);
        }
        Say("wizard saw: %s", Narrow(record).c_str());
        const std::wstring expected = L"\"" + Join(folder, L"TarnwickWizard.exe") + L"\" /parentclass TrovanaMainDialog\n";
        Check(record.find(expected) == 0, "the wizard's command line", record);
        Check(record.find(L"\n" + folder + L"\n") != std::wstring::npos ||
                  record.find(L"\n" + folder.substr(0, folder.size() - 1) + L"\n") != std::wstring::npos,
              "the wizard runs in the program's folder");
        Check(record.find(L"owner found enabled") != std::wstring::npos, "the wizard found its owner by class");
        program.Command(kFileExit);
        Check(Finish(program, kHangMs) == 50001, "File > Exit ends with 50001");
    } else if (o.scenario == L"password") {
        // The desktop application starts the file manager and answers its one request.
        const std::wstring passwordFile = Join(o.work, L"password.txt");
        WriteText(passwordFile, (std::string(kPassword) + "\r\n").c_str());
        const std::wstring standin = L"\"" + Join(ProgramFolder(), L"DesktopAppStandin.exe") + L"\"";
        Check(RunBeside(standin + L" provision") == 0, "the desktop application's pre-shared value is provisioned");
        PROCESS_INFORMATION desktop = PROCESS_INFORMATION();
        if (RunBeside(standin + L" serve " + o.mode + L" \"" + passwordFile + L"\" \"" +
                          Join(ProgramFolder(), L"Trovana.exe") + L"\"",
                      &desktop) != 0)
            return 2;
        HWND window = nullptr;
        WaitUntil([&] { window = FindWindowW(L"TrovanaMainDialog", nullptr); return window && IsWindowVisible(window); }, kHangMs);
        Check(window != nullptr, "the desktop application started the file manager");
        Program program;
        program.dialog = window;
        GetWindowThreadProcessId(window, &program.pi.dwProcessId);
        if (o.mode == L"ok") {
            Check(WaitUntil([&] { return program.Lists(kDevicePane, L"SDCard"); }, kHangMs),
                  "the device took the password from the desktop application");
        } else {
            // No password: the device refuses the channel and the pane stays empty.
            Sleep(o.mode == L"silent" ? 20000 : 4000);
            Check(!program.Lists(kDevicePane, L"SDCard"), "no connection without the password");
            Check(program.Text(kDevicePath) == L"No device connected", "the device path box reads no device",
                  program.Text(kDevicePath));
        }
        Shot(o, window, (L"password-" + o.mode).c_str());
        PostMessageW(window, WM_COMMAND, kFileExit, 0);
        WaitForSingleObject(desktop.hProcess, 60000);
        DWORD code = static_cast<DWORD>(-1);
        GetExitCodeProcess(desktop.hProcess, &code);
        CloseHandle(desktop.hThread);
        CloseHandle(desktop.hProcess);
        Check(code == 0, "the desktop application gave its answer as its mode says");
    } else if (o.scenario == L"planted") {
        // A resource library in the current folder is not the program's.
        const std::wstring current = Join(o.work, L"current");
        CreateDirectoryW(current.c_str(), nullptr);
        CopyFileW(o.product.c_str(), Join(current, L"Product.dll").c_str(), FALSE);
        Program program;
        if (!Start(program, ProgramCopy(o.work, std::wstring()), L"", current))
            return 2;
        program.dialog = TopWindow(program.pi.dwProcessId, L"TrovanaMainDialog", nullptr, kHangMs);
        Check(program.dialog != nullptr, "the main dialog appeared");
        Check(program.Text(kDevicePath) == L"No device connected", "the program's own texts, not the planted library's",
              program.Text(kDevicePath));
        program.Command(kFileExit);
        Check(Finish(program, kHangMs) == 50001, "File > Exit ends with 50001");
    } else if (o.scenario == L"closejob") {
        // A file that takes forty seconds on the link, on the side it is copied from; a
        // folder whose delete takes twenty.
        if (o.mode == L"delete" || o.mode == L"question") {
            CreateDirectoryW(Join(card, L"tree").c_str(), nullptr);
            for (int i = 0; i < 200; ++i)
                WriteText(Join(card, L"tree\\file" + std::to_wstring(i) + L".txt"), "x");
        } else if (o.mode != L"message" && !WriteBytes(Join(o.mode == L"upload" ? pc : card, L"big3.bin"), 40 << 20)) {
            Say("FAILED: the large file could not be made");
            return 2;
        }
        CloseDuringJob(o, card, pc);
    } else if (o.scenario == L"close") {
        Program program;
        if (!Start(program, ProgramFolder(), L""))
            return 2;
        program.dialog = TopWindow(program.pi.dwProcessId, L"TrovanaMainDialog", nullptr, kHangMs);
        Check(program.dialog != nullptr, "the main dialog appeared");
        Shot(o, program.dialog, L"no-device");
        Check(program.Text(kDevicePath) == L"No device connected", "the device path box without a device",
              program.Text(kDevicePath));
        PostMessageW(program.dialog, WM_CLOSE, 0, 0);
        Check(Finish(program, kHangMs) == 2, "the close box ends with 2");
    } else if (o.scenario == L"notemplate") {
        Program program;
        if (!Start(program, ProgramCopy(o.work, o.product), L""))
            return 2;
        Check(static_cast<long>(Finish(program, kHangMs)) == -1, "a resource library without the dialog ends with -1");
    } else if (o.scenario == L"marked") {
        Program program;
        if (!Start(program, ProgramCopy(o.work, o.product), L"/PIN 0x99"))
            return 2;
        program.dialog = TopWindow(program.pi.dwProcessId, L"TrovanaMainDialog", nullptr, kHangMs);
        Check(program.dialog != nullptr, "the main dialog appeared from the resource library");
        Shot(o, program.dialog, L"resource-library");
        Check(program.Text(kDevicePath).find(L"[marked]") == 0, "the resource library's text shows",
              program.Text(kDevicePath));
        program.Command(kFileExit);
        Check(Finish(program, kHangMs) == 50001, "File > Exit ends with 50001");
    } else {
        Say("unknown scenario");
        return 2;
    }
    Say(g_failures ? "%d check(s) FAILED" : "all checks passed", g_failures);
    return g_failures ? 1 : 0;
}
