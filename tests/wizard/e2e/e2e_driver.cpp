// Drives TarnwickWizard.exe end to end against the simulated device manager, as a user
// would: makes a sample media card, starts the wizard over an owner window of its own,
// picks the device, backs up, exchanges the card, restores, reads the final page and
// closes; then checks the new card against the old one, the backup folder, the owner and
// the exit code, and prints the outcome. Failure scenarios end on the final page with
// the texts they must show. Optionally saves a picture of each page.
//
//   wizard_e2e_driver [--scenario ok|readfault|writefault|cancel|password]
//                     [--work <folder>] [--shots <folder>] [--tag <name>]
//                     [--language <id>] [--files <n>] [--large-mb <n>]
//                     [--link-rate <bytes per second>]
//
// Folders may be given as Unix paths (they are reached through drive Z:). Exit code 0
// when every check passed.
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "standins/devicemanager/SimHost.h"
#include "standins/devicemanager/TransferGate.h"
#include "tests/support/WindowDriving.h"
#include "tests/wizard/e2e/SampleCard.h"
#include "wizard/resources/resource.h"

namespace {

using e2ecard::CardDifferences;
using e2ecard::DeleteTree;
using e2ecard::ListTree;
using e2ecard::MakeSampleCard;
using e2ecard::TreeEntry;
using windrive::EmptyBoxesShown;
using windrive::Join;
using windrive::Narrow;
using windrive::SaveShot;
using windrive::Sha1Hex;
using windrive::TopWindow;
using windrive::WaitUntil;
using windrive::WindowsPath;


const int kCancelledExit = 3;  // an interactive run the person cancelled
// The limit of a wait for what must come: only a hang reaches it, however busy the machine.
const int kHangMs = 60000;
const size_t kDifferencesShown = 5;  // the rest of a broken migration only adds lines
const int kBackButton = 0x3023;
const int kNextButton = 0x3024;
const int kFinishButton = 0x3025;
const uint32_t kPin = 0x1234;
const wchar_t kCardPath[] = L"/SDCard/";  // the device's paths of the card's items begin so

struct Options
{
    std::wstring scenario = L"ok";
    std::wstring work;
    std::wstring shots;
    std::wstring tag = L"en";
    std::wstring language;
    int files = 300;
    int largeMb = 8;
    int linkRate = 0;  // the simulated link's speed; 0: unlimited
    bool interactive = false;
};

int g_failures = 0;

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
    if (ok)
        return;
    ++g_failures;
    Say("FAILED: %s %s", what, Narrow(detail).c_str());
}

// ---- the simulated device --------------------------------------------------------------

// The simulated card holds 1 GiB, as a real one of its kind, or the sample's data with room
// to spare when that is more: the new card must take all of the old one.
uint64_t CardSize(uint64_t dataBytes)
{
    const uint64_t kCard = 1ull << 30, kRoom = 64ull << 20;
    return dataBytes + kRoom > kCard ? dataBytes + kRoom : kCard;
}

bool WriteSimConfig(const std::wstring& path, const std::wstring& slot, uint64_t dataBytes, const Options& o,
                    const std::wstring& gate)
{
    std::wstring text = L"[manager]\r\nsupportusb=1\r\n[device1]\r\npin=0x1234\r\n"
                        L"guid={6B1D2C9E-0D7A-4B8C-9E51-2A64F0C3D701}\r\nconnector=2\r\ncard_name=SDCard\r\n"
                        L"card_folder=" + slot + L"\r\ntotal_size=" + std::to_wstring(CardSize(dataBytes)) + L"\r\n";
    if (o.scenario == L"readfault")
        text += L"fault_GET=500,12\r\n";
    if (o.scenario == L"writefault")
        text += L"fault_PUT=507,9\r\n";
    if (o.scenario == L"cancel")
        text += L"link_rate=1000000\r\n";
    else if (o.linkRate > 0)
        text += L"link_rate=" + std::to_wstring(o.linkRate) + L"\r\n";
    if (o.scenario == L"password")
        text += L"password_sha1=" + Sha1Hex("right password") + L"\r\ntries=3\r\n";
    if (!gate.empty())
        text += L"transfer_gate=" + gate + L"\r\n";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // UTF-16 with its mark, so that the profile functions read the folder's accents.
    std::wstring withMark = L"\xFEFF" + text;
    DWORD written = 0;
    bool ok = WriteFile(file, withMark.data(), static_cast<DWORD>(withMark.size() * sizeof(wchar_t)), &written,
                        nullptr) != FALSE;
    CloseHandle(file);
    return ok;
}

// ---- the wizard's windows, from outside ------------------------------------------------

class Sheet
{
public:
    HWND window = nullptr;

    HWND Page() const { return reinterpret_cast<HWND>(SendMessageW(window, PSM_GETCURRENTPAGEHWND, 0, 0)); }
    int PageId() const
    {
        HWND page = Page();
        if (!page)
            return 0;
        LRESULT index = SendMessageW(window, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(page), 0);
        return index < 0 ? 0 : static_cast<int>(SendMessageW(window, PSM_INDEXTOID, static_cast<WPARAM>(index), 0));
    }
    bool WaitForPage(int id, int ms = kHangMs) const
    {
        return WaitUntil([&] { return IsWindow(window) && PageId() == id; }, ms);
    }
    bool Usable(int id) const
    {
        HWND button = GetDlgItem(window, id);
        return button && IsWindowVisible(button) && IsWindowEnabled(button);
    }
    std::wstring Text(int id) const
    {
        wchar_t text[2048] = L"";
        GetDlgItemTextW(Page(), id, text, 2048);
        return text;
    }
    void Press(int button) const { PostMessageW(window, PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0); }
};

BOOL CALLBACK OnPageText(HWND child, LPARAM param)
{
    // GetWindowText does not ask a window of another process for its text: the message does.
    wchar_t className[32] = L"", text[8] = L"";
    GetClassNameW(child, className, 32);
    SendMessageW(child, WM_GETTEXT, 8, reinterpret_cast<LPARAM>(text));
    if (IsWindowVisible(child) && text[0] &&
        (!lstrcmpiW(className, L"Static") || !lstrcmpiW(className, L"Edit") || !lstrcmpiW(className, L"Button")))
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
    return TRUE;
}

// Every text of the page and of the sheet's buttons as the screen shows it: a character
// drawn as an empty box has no font behind it.
void CheckNoEmptyBoxes(const Sheet& sheet, const wchar_t* name)
{
    std::vector<HWND> texts;
    EnumChildWindows(sheet.window, OnPageText, reinterpret_cast<LPARAM>(&texts));
    for (HWND text : texts) {
        const int boxes = EmptyBoxesShown(text);
        if (boxes) {
            wchar_t shown[256] = L"";
            SendMessageW(text, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(shown));
            Check(false, (std::string("every character drawn on the page \"") + Narrow(name) + "\"").c_str(),
                  std::to_wstring(boxes) + L" empty box(es) in \"" + shown + L"\"");
        }
    }
}

// A picture of the page named, taken while that page shows: the page it names must be
// the current one before the picture and still after it.
int g_shot = 0;
void Shot(const Options& o, const Sheet& sheet, const wchar_t* name, int pageId)
{
    if (o.shots.empty())
        return;
    const std::wstring what = std::wstring(L"the picture \"") + name + L"\" shows its page";
    if (!sheet.WaitForPage(pageId, kHangMs)) {
        Check(false, (std::string("a picture of the page \"") + Narrow(name) + "\":").c_str(),
              L"none was taken, the page had gone before it could be pictured");
        return;
    }
    // The wizard as its user sees it: in front, its title bar active. The sheet becomes the
    // foreground window, but wine without a window manager leaves its caption drawn
    // inactive (the owner is in this process): the caption is told it is active.
    SetForegroundWindow(sheet.window);
    Check(WaitUntil([&] { return GetForegroundWindow() == sheet.window; }, kHangMs),
          Narrow(what + L" with the wizard in front").c_str());
    WINDOWINFO info = WINDOWINFO();
    info.cbSize = sizeof(info);
    if (GetWindowInfo(sheet.window, &info) && info.dwWindowStatus != WS_ACTIVECAPTION)
        SendMessageW(sheet.window, WM_NCACTIVATE, TRUE, 0);
    // The sheet and every control paint before the copy: the redraw is done when it returns.
    RedrawWindow(sheet.window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(100);  // the page's own late updates (a progress bar's step)
    CheckNoEmptyBoxes(sheet, name);
    wchar_t file[128];
    _snwprintf(file, 127, L"%s-%d-%s.bmp", o.tag.c_str(), ++g_shot, name);
    file[127] = 0;
    const bool saved = SaveShot(sheet.window, Join(o.shots, file));
    Check(sheet.PageId() == pageId, Narrow(what).c_str(),
          L"(the page changed while it was pictured: the picture may show the next one)");
    if (!saved)
        Say("note: no picture of %s", Narrow(name).c_str());
}

// The wizard's log files of this run, as text (UTF-16 or 8-bit files alike).
std::wstring ReadLogs(const std::wstring& folder)
{
    std::map<std::wstring, TreeEntry> tree;
    ListTree(folder, L"", &tree);
    std::wstring all;
    for (auto& entry : tree) {
        if (entry.second.folder)
            continue;
        HANDLE file = CreateFileW(Join(folder, entry.first).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        std::vector<char> bytes(static_cast<size_t>(entry.second.size));
        DWORD read = 0;
        if (!bytes.empty())
            ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
        CloseHandle(file);
        if (read >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
            all.append(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (read - 2) / 2);
        else
            for (DWORD i = 0; i < read; ++i)
                all += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
    }
    return all;
}

// ---- the run -----------------------------------------------------------------------------

struct Outcome
{
    int files = 0;
    uint64_t bytes = 0;
    double seconds = 0;
    double backupSeconds = 0;
};

const wchar_t kFailedTitle[] = L"Unable to complete the Tarnwick operation";

// The longest a copy step of the card may take before the wizard counts as stuck (and the
// wait for its page to name a file): ten minutes and what a slow copy needs for the card,
// 1 MiB/s (under half of a restore's speed on a busy machine here) and 20 ms a file.
int StepLimitMs(const Outcome& card)
{
    const uint64_t kBaseMs = 600000, kBytesPerMs = 1 << 10, kMsPerFile = 20;
    const uint64_t limit = kBaseMs + card.bytes / kBytesPerMs + static_cast<uint64_t>(card.files) * kMsPerFile;
    return static_cast<int>(limit > 0x7FFFFFFF ? 0x7FFFFFFF : limit);
}

// With pictures the device holds each transfer step at its gate while the step's page is
// pictured, so that the page cannot move on first: after the step's first file when the
// step copies one (the page then names the next file and its bar has moved), else before
// its first file (the page names it). Without pictures the gate stays open.
sim::TransferGate g_gate;

void HoldTransfers(const Options& o, bool copies)
{
    if (!o.shots.empty())
        g_gate.Allow(copies ? 1 : 0);
}

// The page names a file of the card (its line holds the caption of its layout until the
// step's first news) and, where the step copies one, its bar moved.
bool ProgressShown(const Sheet& sheet, bool copies)
{
    if (sheet.Text(IDC_PROGRESS_OVERALL_TEXT).compare(0, wcslen(kCardPath), kCardPath) != 0)
        return false;
    HWND bar = GetDlgItem(sheet.Page(), IDC_PROGRESS_OVERALL);
    return !copies || (bar && SendMessageW(bar, PBM_GETPOS, 0, 0) > 0);
}

// The progress page of a held step, pictured once it shows what it must; the step then goes on.
void PictureTransfer(const Options& o, const Sheet& sheet, const wchar_t* name, bool copies, int limitMs)
{
    if (o.shots.empty())
        return;
    WaitUntil(
        [&] {
            const int id = sheet.PageId();
            return id == IDD_CONFIRM || id == IDD_FINAL || ProgressShown(sheet, copies);
        },
        limitMs);
    if (sheet.PageId() == IDD_PROGRESS)
        Check(ProgressShown(sheet, copies),
              (std::string("the progress page \"") + Narrow(name) + "\" names the file being copied" +
               (copies ? " and its bar moved" : "")).c_str());
    Shot(o, sheet, name, IDD_PROGRESS);
    g_gate.Allow(sim::TransferGate::kOpen);
}

bool ExchangeCard();

// Steps the wizard from its welcome page to the final page; false when it got stuck.
bool Drive(const Options& o, Sheet& sheet, const std::wstring& slot, const std::wstring& oldCard, Outcome* outcome)
{
    bool english = o.language.empty() || o.language == L"0x0409" || o.language == L"1033";
    if (!sheet.WaitForPage(IDD_WELCOME, kHangMs))
        return false;
    Shot(o, sheet, L"welcome", IDD_WELCOME);
    sheet.Press(PSBTN_NEXT);
    if (!sheet.WaitForPage(IDD_PORT_SELECT))
        return false;
    Check(WaitUntil([&] { return sheet.Text(IDC_PORT_LIST) == L"USB-PIN: 1234"; }, kHangMs), "device listed",
          sheet.Text(IDC_PORT_LIST));
    Shot(o, sheet, L"port", IDD_PORT_SELECT);
    DWORD started = GetTickCount();
    // Every scenario but the failing first read copies files in its backup.
    const bool backupCopies = o.scenario != L"readfault";
    HoldTransfers(o, backupCopies);
    sheet.Press(PSBTN_NEXT);

    if (o.scenario == L"password") {
        const wchar_t* lines[] = {L"(1/3)", L"(2/3)", L"final chance"};
        for (const wchar_t* line : lines) {
            if (!sheet.WaitForPage(IDD_PASSWORD, kHangMs))
                return false;
            bool shown = WaitUntil([&] { return sheet.Text(IDC_PASSWORD_ATTEMPTS).find(line) != std::wstring::npos; },
                                   kHangMs);
            Check(!english || shown, "attempts line", sheet.Text(IDC_PASSWORD_ATTEMPTS));
            if (line[1] == L'1')
                Shot(o, sheet, L"password", IDD_PASSWORD);
            SetWindowTextW(GetDlgItem(sheet.Page(), IDC_PASSWORD_EDIT), L"wrong password");
            WaitUntil([&] { return sheet.Usable(kNextButton); }, kHangMs);
            sheet.Press(PSBTN_NEXT);
            WaitUntil([&] { return sheet.Text(IDC_PASSWORD_ATTEMPTS).find(line) == std::wstring::npos ||
                                   sheet.PageId() != IDD_PASSWORD; }, kHangMs);
        }
        return sheet.WaitForPage(IDD_FINAL, kHangMs);
    }

    if (!sheet.WaitForPage(IDD_PROGRESS))
        return sheet.WaitForPage(IDD_FINAL, 1000);
    PictureTransfer(o, sheet, L"backup", backupCopies, StepLimitMs(*outcome));
    if (o.scenario == L"cancel") {
        Sleep(500);
        Check(sheet.PageId() == IDD_PROGRESS, "still backing up when cancelled");
        sheet.Press(PSBTN_CANCEL);
        return sheet.WaitForPage(IDD_FINAL, kHangMs);
    }
    if (!WaitUntil([&] { int id = sheet.PageId(); return id == IDD_CONFIRM || id == IDD_FINAL; },
                   StepLimitMs(*outcome)))
        return false;
    if (sheet.PageId() == IDD_FINAL)
        return true;
    double backupSeconds = (GetTickCount() - started) / 1000.0;
    Shot(o, sheet, L"exchange", IDD_CONFIRM);

    // The card exchange: the old card leaves the slot, an empty one goes in.
    Check(ExchangeCard(), "card exchanged");
    sheet.Press(PSBTN_NEXT);
    if (!sheet.WaitForPage(IDD_PORT_SELECT))
        return false;
    WaitUntil([&] { return sheet.Usable(kNextButton); }, kHangMs);
    DWORD restoreStarted = GetTickCount();
    // A failing first write copies nothing.
    const bool restoreCopies = o.scenario != L"writefault";
    HoldTransfers(o, restoreCopies);
    sheet.Press(PSBTN_NEXT);
    if (!sheet.WaitForPage(IDD_PROGRESS))
        return sheet.WaitForPage(IDD_FINAL, 1000);
    PictureTransfer(o, sheet, L"restore", restoreCopies, StepLimitMs(*outcome));
    if (!sheet.WaitForPage(IDD_FINAL, StepLimitMs(*outcome)))
        return false;
    outcome->backupSeconds = backupSeconds;
    outcome->seconds = backupSeconds + (GetTickCount() - restoreStarted) / 1000.0;
    return true;
}

// With a person at the screen the owner window is the simulated device's card slot: its
// button takes the old card out and puts an empty one in.
const int kExchangeButton = 100;
std::wstring g_slot, g_oldCard;
bool g_exchanged = false;

bool ExchangeCard()
{
    if (g_exchanged)
        return true;
    bool moved = WaitUntil([&] { return MoveFileW(g_slot.c_str(), g_oldCard.c_str()) != FALSE; }, kHangMs);
    g_exchanged = moved && CreateDirectoryW(g_slot.c_str(), nullptr) != FALSE;
    return g_exchanged;
}

LRESULT CALLBACK OwnerProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_COMMAND && LOWORD(wp) == kExchangeButton) {
        bool done = ExchangeCard();
        SetWindowTextW(reinterpret_cast<HWND>(lp), done ? L"The new (empty) card is in the device"
                                                         : L"The card could not be exchanged");
        EnableWindow(reinterpret_cast<HWND>(lp), FALSE);
        return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

// What the wizard's exit code (its sheet's result) says.
const char* WizardResultMeaning(DWORD code)
{
    if (code == static_cast<DWORD>(-1))
        return "the wizard could not show its pages";
    if (code == 0)
        return "closed before its final page";
    if (code == 99)
        return "ended by this driver: it did not close";
    return "closed from its final page";
}

int Run(const Options& o)
{
    std::wstring work = o.work;
    if (work.empty()) {
        wchar_t temp[MAX_PATH + 1] = L"";
        GetTempPathW(MAX_PATH + 1, temp);
        work = Join(temp, L"TarnwickE2E-" + o.scenario + L"-" + o.tag);
    }
    DeleteTree(work);
    CreateDirectoryW(work.c_str(), nullptr);
    std::wstring slot = Join(work, L"card slot");
    std::wstring oldCard = Join(work, L"old card");
    std::wstring temp = Join(work, L"temp");
    g_slot = slot;
    g_oldCard = oldCard;
    CreateDirectoryW(temp.c_str(), nullptr);
    if (!MakeSampleCard(slot, o.files, o.largeMb)) {
        Say("FAILED: the sample card could not be made in %s", Narrow(slot).c_str());
        return 2;
    }
    std::map<std::wstring, TreeEntry> source;
    ListTree(slot, L"", &source);
    Outcome outcome;
    for (auto& entry : source) {
        if (!entry.second.folder) {
            ++outcome.files;
            outcome.bytes += entry.second.size;
        }
    }
    // The gate is made before the wizard, whose device opens it when it reads its settings.
    std::wstring gate;
    if (!o.shots.empty()) {
        gate = L"VmoWizardE2ETransferGate-" + std::to_wstring(GetCurrentProcessId());
        if (!g_gate.Create(gate)) {
            Say("FAILED: the simulated device's transfer gate could not be made (%lu)", GetLastError());
            return 2;
        }
    }
    std::wstring config = Join(work, L"device.ini");
    if (!WriteSimConfig(config, slot, outcome.bytes, o, gate) || FAILED(RegisterSimulatedDeviceManager())) {
        Say("FAILED: the simulated device manager could not be set up");
        return 2;
    }
    SetEnvironmentVariableW(L"VMO_DEVICEMANAGER_SIM_CONFIG", config.c_str());
    // Information lines reach the wizard's log file.
    HKEY logKey = nullptr;
    DWORD level = 4;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Zeltronic\\Quillon\\Manager", 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &logKey, nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(logKey, L"TarnwickLogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof(level));
        RegCloseKey(logKey);
    }
    SetEnvironmentVariableW(L"TMP", (temp + L"\\").c_str());
    SetEnvironmentVariableW(L"TEMP", (temp + L"\\").c_str());

    WNDCLASSW wc = WNDCLASSW();
    wc.lpfnWndProc = OwnerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TarnwickE2EOwner";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    RegisterClassW(&wc);
    HWND owner = CreateWindowW(L"TarnwickE2EOwner", L"Owner of the wizard", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100,
                               100, 700, 560, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // The device's own window stays usable while the wizard disables its owner.
    HWND device = nullptr;
    if (o.interactive) {
        device = CreateWindowW(L"TarnwickE2EOwner", L"Simulated Quillon device (PIN 0x1234)",
                               WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 820, 100, 440, 110, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
        CreateWindowW(L"BUTTON", L"Exchange the card (when the wizard asks for it)", WS_CHILD | WS_VISIBLE, 10, 10,
                      400, 30, device, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kExchangeButton)),
                      GetModuleHandleW(nullptr), nullptr);
    }

    wchar_t self[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder = self;
    folder.erase(folder.find_last_of(L'\\') + 1);
    wchar_t handle[32];
    _snwprintf(handle, 31, L"%IX", reinterpret_cast<UINT_PTR>(owner));
    handle[31] = 0;
    std::wstring commandLine = L"\"" + folder + L"TarnwickWizard.exe\" /parenthwnd " + handle;
    if (!o.language.empty())
        commandLine += L" /language " + o.language;
    STARTUPINFOW si = STARTUPINFOW();
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = PROCESS_INFORMATION();
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi)) {
        Say("FAILED: TarnwickWizard.exe could not be started (%lu)", GetLastError());
        return 2;
    }
    Say("wizard started: %s", Narrow(commandLine).c_str());

    std::atomic<bool> done(false);
    bool drove = false;
    bool ownerDisabled = false;
    Sheet sheet;
    std::wstring finalTitle, finalText;
    std::thread script([&] {
        sheet.window = TopWindow(pi.dwProcessId, L"#32770", nullptr, 60000,
                                 [](HWND window) { return GetDlgItem(window, kNextButton) != nullptr; });
        if (sheet.window && o.interactive) {
            ownerDisabled = !IsWindowEnabled(owner);
            // The final page's texts, read while it shows: the person closes it.
            while (WaitForSingleObject(pi.hProcess, 100) == WAIT_TIMEOUT) {
                if (IsWindow(sheet.window) && sheet.PageId() == IDD_FINAL) {
                    std::wstring title = sheet.Text(IDC_FINAL_TITLE), text = sheet.Text(IDC_FINAL_TEXT);
                    if (!title.empty() || !text.empty()) {
                        finalTitle = title;
                        finalText = text;
                    }
                }
            }
            drove = true;
        } else if (sheet.window) {
            ownerDisabled = !IsWindowEnabled(owner) && GetWindow(sheet.window, GW_OWNER) == owner;
            drove = Drive(o, sheet, slot, oldCard, &outcome);
            if (drove) {
                Sleep(300);
                finalTitle = sheet.Text(IDC_FINAL_TITLE);
                finalText = sheet.Text(IDC_FINAL_TEXT);
                Shot(o, sheet, L"final", IDD_FINAL);
                Check(!sheet.Usable(IDCANCEL), "no Cancel on the final page");
                sheet.Press(PSBTN_FINISH);
            }
        }
        if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0)
            TerminateProcess(pi.hProcess, 99);
        done = true;
        PostMessageW(owner, WM_NULL, 0, 0);
    });
    // The owner's thread keeps serving the messages the wizard sends it (enable, activate).
    MSG msg;
    while (!done && GetMessageW(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    script.join();
    DWORD exitCode = 0;
    GetExitCodeProcess(pi.hProcess, &exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    Check(sheet.window != nullptr, "the wizard's sheet appeared");
    Check(drove, "the wizard reached its final page");
    Check(ownerDisabled, "the owner is disabled while the wizard runs");
    Check(IsWindowEnabled(owner) != FALSE, "the owner is enabled again");
    Say("final page: \"%s\" / \"%s\"", Narrow(finalTitle).c_str(), Narrow(finalText).c_str());
    Say("the wizard's result: %ld (%s)", static_cast<long>(exitCode), WizardResultMeaning(exitCode));

    std::wstring logs = ReadLogs(Join(temp, L"TarnwickWizard"));
    size_t begin = logs.find(L"Begin of log.");
    Check(begin != std::wstring::npos, "\"Begin of log.\" in the wizard's log");
    Check(logs.find(L"TarnwickWizard.exe v1.0.0.1", begin == std::wstring::npos ? 0 : begin) != std::wstring::npos,
          "version line after it");
    Check(logs.find(L"End of log.") != std::wstring::npos, "\"End of log.\" in the wizard's log");

    std::wstring backup = Join(temp, L"SDCardBackup-0x1234");
    bool backupKept = GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES;
    bool english = o.language.empty() || o.language == L"0x0409" || o.language == L"1033";
    const bool cancelled = o.interactive && exitCode == 0;
    if (cancelled) {
        Say("the wizard was cancelled before its final page: nothing was migrated");
    } else if (o.interactive && !g_exchanged) {
        Check(false, "the card exchanged (the wizard ended without asking for the new card)");
    } else if (o.scenario == L"ok") {
        Check(o.interactive || (exitCode != 0 && exitCode != static_cast<DWORD>(-1)), "exit code of a finished sheet");
        if (english && !o.interactive)
            Check(finalTitle == L"The Tarnwick operation was successful", "success title", finalTitle);
        std::map<std::wstring, TreeEntry> old;
        ListTree(oldCard, L"", &old);
        Check(old.size() == source.size(), "the old card is unchanged");
        const std::vector<std::wstring> differences = CardDifferences(source, oldCard, slot);
        for (size_t i = 0; i < differences.size() && i < kDifferencesShown; ++i)
            Check(false, "the new card equals the old one byte for byte:", differences[i]);
        Check(!backupKept, "the backup folder is gone");
        // The outcome of the migration is the cards' alone; the other checks say their own.
        if (!differences.empty())
            Say("not migrated: the new card differs from the old one in %d item(s), the first: %s",
                static_cast<int>(differences.size()), Narrow(differences[0]).c_str());
        else if (o.interactive)
            Say("migrated %d files, %llu bytes", outcome.files, static_cast<unsigned long long>(outcome.bytes));
        else
            Say("migrated %d files, %llu bytes in %.1f s (backup %.1f s, restore %.1f s)", outcome.files,
                static_cast<unsigned long long>(outcome.bytes), outcome.seconds, outcome.backupSeconds,
                outcome.seconds - outcome.backupSeconds);
    } else {
        if (english) {
            if (o.scenario == L"cancel")
                Check(finalTitle == kFailedTitle && finalText.empty(), "cancelled texts", finalTitle + L" / " + finalText);
            else if (o.scenario == L"password")
                Check((finalTitle == kFailedTitle || finalTitle == L"Unable to connect to the device") &&
                          finalText.find(L"A fatal error") == 0,
                      "password failure texts", finalTitle);
            else
                Check(finalTitle == kFailedTitle && finalText.find(L"A fatal error") == 0, "failure texts", finalTitle);
        }
        // Only a restore that started and failed keeps the backup: it may be the only copy,
        // and the final page says where it is (in every language: the path is the same).
        Check(backupKept == (o.scenario == L"writefault"), "backup folder kept only after a failed restore");
        if (o.scenario == L"writefault")
            Check(finalText.find(backup) != std::wstring::npos, "the final page names the kept backup", finalText);
        Check(exitCode != 0 && exitCode != static_cast<DWORD>(-1), "exit code of a sheet closed on its last page");
    }
    DestroyWindow(owner);
    if (device)
        DestroyWindow(device);
    // A passed run leaves nothing behind; a failed one keeps its cards for a look.
    if (!g_failures && !o.interactive)
        DeleteTree(work);
    if (g_failures)
        Say("RESULT: %d check(s) failed (cards and log kept in %s)", g_failures, Narrow(work).c_str());
    else if (cancelled)
        Say("RESULT: cancelled (cards kept in %s)", Narrow(work).c_str());
    else
        Say("RESULT: all checks passed");
    return g_failures ? 1 : cancelled ? kCancelledExit : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::wstring key = argv[i], value = argv[i + 1];
        if (key == L"--scenario")
            o.scenario = value;
        else if (key == L"--work")
            o.work = WindowsPath(value);
        else if (key == L"--shots")
            o.shots = WindowsPath(value);
        else if (key == L"--tag")
            o.tag = value;
        else if (key == L"--language")
            o.language = value;
        else if (key == L"--files")
            o.files = _wtoi(value.c_str());
        else if (key == L"--interactive")
            o.interactive = value == L"1";
        else if (key == L"--large-mb")
            o.largeMb = _wtoi(value.c_str());
        else if (key == L"--link-rate")
            o.linkRate = _wtoi(value.c_str());
    }
    if (!o.shots.empty())
        CreateDirectoryW(o.shots.c_str(), nullptr);
    Say("scenario %s, %d files and one of %d MiB", Narrow(o.scenario).c_str(), o.files, o.largeMb);
    return Run(o);
}
