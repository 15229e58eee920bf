#include "standins/deviceshell/Transfer.h"

#include <objbase.h>

#include <thread>

#include "common/KeptQuit.h"
#include "device/DeviceFileAccessImpl.h"
#include "device/DftpListing.h"
#include "standins/deviceshell/FolderTexts.h"
#include "standins/deviceshell/Module.h"

namespace deviceshell {

namespace {

const UINT WM_JOB_ASK = WM_APP + 10;
const UINT_PTR JOB_TIMER = 1;
// How often the progress view is brought up to date.
const UINT JOB_REFRESH_MS = 100;

const wchar_t JOB_CLASS[] = L"VmoDeviceShellJob";

std::atomic<bool> g_jobRunning{false};
// The job that runs, and the thread that waits for it (EndJobOver).
std::mutex g_jobLock;
Job* g_job = nullptr;
DWORD g_jobThread = 0;

// HRESULT_FROM_WIN32 as a constant, for case labels.
constexpr HRESULT Win32(DWORD code)
{
    return static_cast<HRESULT>((code & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000);
}

} // namespace

// The job's message-only window on the waiting thread: its timer and the worker's
// questions reach it through any message loop that thread runs, a box's included.
class JobWindow
{
public:
    static HWND Create(Job* job)
    {
        static std::once_flag registered;
        std::call_once(registered, [] {
            WNDCLASSW wc = {};
            wc.lpfnWndProc = Proc;
            wc.hInstance = ModuleInstance();
            wc.lpszClassName = JOB_CLASS;
            RegisterClassW(&wc);
        });
        HWND window = CreateWindowExW(0, JOB_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ModuleInstance(), nullptr);
        if (window)
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(job));
        return window;
    }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        Job* job = reinterpret_cast<Job*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (job && message == WM_TIMER && wParam == JOB_TIMER) {
            job->Refresh();
            return 0;
        }
        if (job && message == WM_JOB_ASK) {
            job->Answer();
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

Job::Job(JobKind kind, bool ui, device_file_access* link)
    : m_kind(kind), m_ui(ui), m_link(link), m_answered(false, false)
{
}

Job::~Job() {}

void Job::AddTotal(ULONGLONG bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_total += bytes;
}

void Job::Begin(const std::wstring& item)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_item = item;
    m_itemDone = 0;
}

void Job::Advance(ULONGLONG bytesOfItem)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_itemDone = bytesOfItem;
}

void Job::Finish(ULONGLONG bytesOfItem)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_done += bytesOfItem;
    m_itemDone = 0;
}

void Job::BeginTransfer(ULONGLONG size)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_transferring = true;
    m_transferSize = size;
}

void Job::EndTransfer()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_transferring = false;
}

void Job::End()
{
    m_cancelled = true;
    m_ending = true;
    // Whatever it was to show has nobody to see it: the question over the view goes with it.
    if (m_view) {
        m_view->Close();
        m_view = nullptr;
    }
}

void Job::CutIfEnded()
{
    if (!m_ending || !m_link)
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A file whose bytes have all arrived is left to finish: its temporary is then
        // removed as on Cancel, where a cut could leave it whole under that name.
        if (m_cut || !m_transferring || m_itemDone >= m_transferSize)
            return;
        m_cut = true;
    }
    // From the loop (after each message, the refresh timer's included), not from inside
    // the message that ended the job: this wait dispatches messages.
    m_link->disconnect();
}

ReplaceChoice Job::AskReplace(const std::wstring& item, const std::wstring& folder)
{
    if (m_cancelled)
        return CANCEL_COPY;
    if (!m_ui) {
        Fail(item, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
        return SKIP_ITEM;
    }
    if (m_haveForAll)
        return m_forAll;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_question = ReplaceQuestion(item, folder, m_kind);
    }
    if (!m_window || !PostMessageW(m_window, WM_JOB_ASK, 0, 0) || m_answered.Wait(-1) != 1) {
        // Nobody to ask: the item in the way stays.
        Fail(item, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
        return SKIP_ITEM;
    }
    const ReplaceChoice choice = m_answer;
    if (choice == CANCEL_COPY) {
        m_cancelled = true;
    } else if (m_answerForAll) {
        m_haveForAll = true;
        m_forAll = choice;
    }
    return choice;
}

void Job::Answer()
{
    if (m_ending) {
        m_answer = CANCEL_COPY;
        m_answered.Set();
        return;
    }
    std::wstring question;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        question = m_question;
    }
    // Over the progress window, so that neither hides the other.
    if (m_view)
        m_view->Show();
    HWND owner = m_view && m_view->Window() ? m_view->Window() : m_owner;
    bool forAll = false;
    m_answer = CurrentPrompts()->AskReplace(owner, question.c_str(), m_clashes > 1, &forAll);
    // Ended while it was asked (the owner let the connection go): whatever came back,
    // nothing more is done.
    if (m_ending)
        m_answer = CANCEL_COPY;
    m_answerForAll = forAll && !m_ending;
    if (m_owner && m_ui)
        EnableWindow(m_owner, FALSE);  // whatever the box did to its owner, the copy still runs
    m_answered.Set();
}

void Job::Refresh()
{
    if (!m_view)
        return;
    std::wstring item;
    ULONGLONG done, total;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        item = m_item;
        done = m_done + m_itemDone;
        total = m_total;
    }
    m_view->Update(item.c_str(), done < total ? done : total, total);
    TakeCancel();
}

void Job::TakeCancel()
{
    if (m_view && m_view->Cancelled())
        m_cancelled = true;
}

void Job::Fail(const std::wstring& item, HRESULT reason, const std::wstring& detail, bool uncertain)
{
    Record(JobFailure{item, reason, detail, SideOf(m_kind, reason), uncertain});
}

void Job::Fail(Side side, const std::wstring& item, HRESULT reason, const std::wstring& detail)
{
    Record(JobFailure{item, reason, detail, side});
}

void Job::Fail(const std::wstring& item, const Outcome& outcome, const std::wstring& detail)
{
    const Side side = !outcome.pcs ? SideOf(m_kind, outcome.reason)
                                   : m_kind == JOB_COPY_TO_DEVICE ? SIDE_PC_READING : SIDE_PC;
    if (!outcome.cutOff()) {
        Record(JobFailure{item, outcome.reason, detail, side});
        return;
    }
    Record(JobFailure{item, outcome.reason, detail.empty() ? CutOffText(m_kind, false) : detail, side, true});
}

void Job::Record(const JobFailure& failure)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_failures.push_back(failure);
    if (SUCCEEDED(m_result))
        m_result = failure.reason;
}

HRESULT Job::result() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // What a cut-off transfer answered is no failure of the job: it was cancelled.
    if (m_ending)
        return HRESULT_FROM_WIN32(ERROR_CANCELLED);
    if (FAILED(m_result))
        return m_result;
    return m_cancelled ? HRESULT_FROM_WIN32(ERROR_CANCELLED) : S_OK;
}

std::vector<JobFailure> Job::failures() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_failures;
}

void FailNotTried(Job& job, const std::wstring& item)
{
    job.Fail(item, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED), NotTriedText());
}

bool JobRunning()
{
    return g_jobRunning;
}

bool JobRefused()
{
    return g_jobRunning || inside_device_request();
}

bool EndJobOver(device_file_access* link)
{
    Job* job = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_jobLock);
        if (!g_job || (link && g_job->m_link != link) || g_jobThread != GetCurrentThreadId())
            return false;
        job = g_job;
    }
    // Whatever the link's state: the caller lets go of it of its own accord, and a job that
    // the link's end stops as well ends as the caller's close, telling nothing.
    // The job waits in a loop below this call on this thread: it outlives the call.
    if (!job->ending())
        job->End();
    return true;
}

HRESULT RunJob(HWND owner, Job& job, const std::function<void(Job&)>& work)
{
    // Asked for from a message that a device request of this thread dispatched while it
    // waits: the worker would wait for that request, and the request for the job.
    const bool insideRequest = inside_device_request();
    bool idle = false;
    if (insideRequest || !g_jobRunning.compare_exchange_strong(idle, true)) {
        if (job.ui())
            CurrentPrompts()->ShowMessage(owner, JobCaption(job.kind()), BusyText(insideRequest).c_str());
        return HRESULT_FROM_WIN32(ERROR_BUSY);
    }
    struct Running
    {
        explicit Running(Job* job)
        {
            std::lock_guard<std::mutex> guard(g_jobLock);
            g_job = job;
            g_jobThread = GetCurrentThreadId();
        }
        // Its work has ended: nothing is left for EndJobOver to end, though no other job
        // may start before it has returned.
        void WorkDone()
        {
            std::lock_guard<std::mutex> guard(g_jobLock);
            g_job = nullptr;
            g_jobThread = 0;
        }
        ~Running()
        {
            WorkDone();
            g_jobRunning = false;
        }
    } running(&job);

    EventHandle done(true, false);
    if (!done.GetHandle())
        return HRESULT_FROM_WIN32(GetLastError());
    job.m_owner = owner;
    job.m_window = JobWindow::Create(&job);
    if (!job.m_window)
        return HRESULT_FROM_WIN32(GetLastError());
    const bool disabled = job.ui() && owner && IsWindowEnabled(owner);
    if (disabled)
        EnableWindow(owner, FALSE);
    if (job.ui())
        job.m_view = CurrentPrompts()->StartProgress(owner, JobCaption(job.kind()));
    SetTimer(job.m_window, JOB_TIMER, JOB_REFRESH_MS, nullptr);

    std::thread worker([&] {
        // The device client reaches its channel through the global interface table.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        work(job);
        if (SUCCEEDED(com))
            CoUninitialize();
        done.Set();
    });

    KeptQuit quit;
    for (;;) {
        HANDLE handle = done.GetHandle();
        const DWORD r = MsgWaitForMultipleObjectsEx(1, &handle, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (r == WAIT_OBJECT_0)
            break;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (quit.Take(msg)) {
                // Kept for the caller's loop once the work has stopped.
                job.m_cancelled = true;
                continue;
            }
            HWND dialog = job.m_view ? job.m_view->Window() : nullptr;
            if (!dialog || !IsDialogMessageW(dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // A Cancel pressed by this message reaches the worker now, not at the next refresh.
            job.TakeCancel();
            job.CutIfEnded();
        }
        if (r == WAIT_FAILED)
            Sleep(10);
    }
    worker.join();

    KillTimer(job.m_window, JOB_TIMER);
    DestroyWindow(job.m_window);
    job.m_window = nullptr;
    if (job.m_view) {
        job.m_view->Close();
        job.m_view = nullptr;
    }
    if (disabled)
        EnableWindow(owner, TRUE);
    // Let go of from here on, the connection stops the client itself, and the closing
    // message goes with the folder's other boxes (EndBoxes).
    running.WorkDone();
    if (job.ui() && !job.ending()) {
        const std::wstring report = FailureReport(job.kind(), job.failures(), job.deleted(), job.cancelled());
        if (!report.empty())
            CurrentPrompts()->ShowMessage(owner, JobCaption(job.kind()), report.c_str());
    }
    // Let go of while the job ran: the link closes now that the job has cleaned up.
    if (job.ending() && job.m_link)
        job.m_link->disconnect();
    // After the closing message, whose box would end at once on it.
    quit.Repost();
    return job.result();
}

Side SideOf(JobKind kind, HRESULT reason)
{
    switch (reason) {
    case Win32(ERROR_NO_UNICODE_TRANSLATION):
    case Win32(ERROR_FILE_TOO_LARGE):
    case Win32(ERROR_DEVICE_NOT_CONNECTED):
    case Win32(ERROR_TIMEOUT):
    case Win32(ERROR_FILE_NOT_FOUND):
    case Win32(ERROR_PATH_NOT_FOUND):
    case Win32(ERROR_DIR_NOT_EMPTY):
    case Win32(ERROR_BAD_PATHNAME):
    case Win32(ERROR_WRITE_FAULT):
    case E_INVALIDARG:
    case E_FAIL:
    case E_PASTE_SAME_FOLDER:
    case E_PASTE_INTO_ITSELF:
    case E_DEVICE_PATH_TOO_LONG:
    case E_DEVICE_PATH_INSIDE_TOO_LONG:
    case E_NO_ROOM_FOR_TEMPORARY:
    case E_FOLDER_NOTHING_COPIED:
    case E_FOLDER_LEFT_EMPTY: return SIDE_DEVICE;
    case Win32(ERROR_OPEN_FAILED):
    case Win32(ERROR_FILENAME_EXCED_RANGE):
    case Win32(ERROR_HANDLE_DISK_FULL):
    case Win32(ERROR_WRITE_PROTECT):
    case Win32(ERROR_SHARING_VIOLATION):
    case Win32(ERROR_LOCK_VIOLATION): return SIDE_PC;
    default: return kind == JOB_COPY_TO_PC ? SIDE_PC : SIDE_DEVICE;
    }
}

} // namespace deviceshell
