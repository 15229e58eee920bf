// A copy or delete of the device folder runs on a worker thread of its own while the
// thread that invoked the verb keeps its windows alive: it dispatches their messages,
// shows the job's progress, asks the worker's questions and returns when the work ends.
// Only one job runs in the process at a time: the device client serves one request at a
// time, and a second job started from inside the first one's message loop would mix its
// requests into the first one's.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/EventHandle.h"
#include "standins/deviceshell/DeviceRequest.h"
#include "standins/deviceshell/DeviceShellPrompts.h"

class device_file_access;

namespace deviceshell {

// The prompts in use: a test's, or the folder's own boxes.
Prompts* CurrentPrompts();

enum JobKind
{
    JOB_COPY_TO_DEVICE,
    JOB_COPY_TO_PC,
    JOB_DELETE,
    JOB_COPY_ON_DEVICE,
    JOB_MOVE_ON_DEVICE
};

// Reasons of the folder's own for items a paste cannot take.
const HRESULT E_PASTE_SAME_FOLDER = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0201);
const HRESULT E_PASTE_INTO_ITSELF = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0202);
// Its path on the device would pass what the device lists (DFTP_MAX_FULL_PATH).
const HRESULT E_DEVICE_PATH_TOO_LONG = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0203);
// Its own path fits, but one of what it holds would pass what the device lists.
const HRESULT E_DEVICE_PATH_INSIDE_TOO_LONG = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0206);
// A file in the way fits, but no temporary name fits beside it for the replace.
const HRESULT E_NO_ROOM_FOR_TEMPORARY = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0207);
// A folder the copy made was taken away again, since nothing in it could be copied.
const HRESULT E_FOLDER_NOTHING_COPIED = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0204);
// The same, but the device would not take it away.
const HRESULT E_FOLDER_LEFT_EMPTY = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0205);

// Whose refusal a reason tells: the same platform code (access denied, disk full) means
// another thing on the card than on the PC.
enum Side
{
    SIDE_DEVICE,
    SIDE_PC,
    SIDE_PC_READING  // the PC's, refusing to let its item be read (not written)
};

// The side a reason comes from when the place that failed does not say: what only the
// device answers, and "not found" (a PC item that is gone is told where it is looked
// for), is the device's; what only the PC's file system says is the PC's; the other
// refusals of a file system come from the side the job writes to.
Side SideOf(JobKind kind, HRESULT reason);

// One item that was not done, and why.
struct JobFailure
{
    std::wstring item;
    HRESULT reason;
    std::wstring detail;  // when not empty, said in place of the reason's text
    Side side = SIDE_DEVICE;
    bool uncertain = false;  // its request was cut off: the device may have done it
};

class Job
{
public:
    // ui false: no window, no question (an item in the way is kept and counts as a failure).
    // link: the client the work goes through (see EndJobOver).
    Job(JobKind kind, bool ui, device_file_access* link);
    ~Job();

    JobKind kind() const { return m_kind; }
    bool ui() const { return m_ui; }
    bool cancelled() const { return m_cancelled; }
    // Ended by EndJobOver: cancelled, and nothing more is shown.
    bool ending() const { return m_ending; }

    // Progress, from the worker: bytes of the whole job, the item under way and its bytes.
    void AddTotal(ULONGLONG bytes);
    void Begin(const std::wstring& item);
    void Advance(ULONGLONG bytesOfItem);
    void Finish(ULONGLONG bytesOfItem);
    // From the worker, around the bytes of one file on the link (size of them): a job that
    // ends meanwhile cuts them off with the link rather than wait for the rest.
    void BeginTransfer(ULONGLONG size);
    void EndTransfer();

    // How many items are in the way, known before the first question: "for all" is offered
    // only when there are several.
    void SetClashCount(size_t count) { m_clashes = count; }
    // From the worker: the item (shown as given) lies in the way in folder. Waits for the
    // answer, or gives the earlier "for all" one. CANCEL_COPY also cancels the job.
    ReplaceChoice AskReplace(const std::wstring& item, const std::wstring& folder);

    // The first failure is the job's result. Without a side, the reason's is SideOf's. An
    // uncertain one is an item that may have been done: a delete counts it neither as
    // deleted nor as not deleted.
    void Fail(const std::wstring& item, HRESULT reason, const std::wstring& detail = std::wstring(),
              bool uncertain = false);
    void Fail(Side side, const std::wstring& item, HRESULT reason, const std::wstring& detail = std::wstring());
    // A request that was not done: refused, with its side's reason (the PC's when its file
    // failed), or cut off, an item that may have been done (said by detail, else in the
    // job's words for it).
    void Fail(const std::wstring& item, const Outcome& outcome, const std::wstring& detail = std::wstring());
    HRESULT result() const;
    std::vector<JobFailure> failures() const;

    // A delete counts every item that went, for its closing message and its change notice.
    void CountDeleted() { ++m_deleted; }
    size_t deleted() const { return m_deleted; }

private:
    friend HRESULT RunJob(HWND owner, Job& job, const std::function<void(Job&)>& work);
    friend bool EndJobOver(device_file_access* link);
    friend class JobWindow;
    void Record(const JobFailure& failure);
    void Refresh();
    // Takes a Cancel pressed in the progress view over to the worker.
    void TakeCancel();
    void Answer();
    // On the waiting thread: the job stops as on Cancel and its progress view (with a
    // question over it) goes at once; the loop cuts a file on its way (CutIfEnded).
    void End();
    void CutIfEnded();

    const JobKind m_kind;
    const bool m_ui;
    device_file_access* const m_link;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_ending{false};
    std::atomic<size_t> m_deleted{0};
    size_t m_clashes = 0;
    bool m_haveForAll = false;
    ReplaceChoice m_forAll = SKIP_ITEM;

    HWND m_owner = nullptr;
    HWND m_window = nullptr;
    ProgressView* m_view = nullptr;

    mutable std::mutex m_lock;
    std::wstring m_item;
    ULONGLONG m_total = 0, m_done = 0, m_itemDone = 0;
    std::vector<JobFailure> m_failures;
    HRESULT m_result = S_OK;
    // The file on the link: under way, its size, and whether the link was cut for it.
    bool m_transferring = false;
    ULONGLONG m_transferSize = 0;
    bool m_cut = false;

    // The question handed to the waiting thread.
    std::wstring m_question;
    ReplaceChoice m_answer = CANCEL_COPY;
    bool m_answerForAll = false;
    EventHandle m_answered;
};

// Runs work(job) on a worker thread and waits as said above; its result is the job's.
// With job.ui() the owner window is disabled meanwhile (it keeps painting), a progress
// view is shown, and one message at the end names what was not done. While another job
// runs, or when asked for inside a device request of the calling thread (a message
// dispatched while the request waits): ERROR_BUSY, with a message when job.ui().
HRESULT RunJob(HWND owner, Job& job, const std::function<void(Job&)>& work);

// Ends the job that runs over link in a loop of the calling thread: its connection was let
// go of from a message that loop dispatched, of its owner's own accord (the program is
// closing), not in answer to the link's end (the caller decides which). The job stops as
// on Cancel, a file on its way is cut off with the link (the device drops an upload it did
// not get whole; a download's temporary is removed), what was not done is not told, and the
// link is stopped once the job has ended. False when there is no such job, or its work has
// ended (its closing message may be up: that goes with EndBoxes). A null link: whatever
// link the job runs over (its connection was let go of already, in answer to the link's
// end, and now its owner closes).
bool EndJobOver(device_file_access* link);

// Ends at once every box of the folder's own that is up on the calling thread (a question,
// a message, the question of an item in the way), as its No or Cancel: the program that
// owns them let the folder go of its own accord (its window is closing). A question so
// ended answers as declined, whatever its box returned.
void EndBoxes();
// A message box of the folder's own that EndBoxes reaches (the Prompts seam does not
// replace it); MessageBoxW's result, IDCANCEL when EndBoxes ended it.
int FolderMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);

// Names an item that a job did not try because the link to the device had gone.
void FailNotTried(Job& job, const std::wstring& item);

// True while a job runs in the process.
bool JobRunning();
// True when RunJob on the calling thread would refuse a job now.
bool JobRefused();

} // namespace deviceshell
