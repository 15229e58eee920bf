// The delete verb's walk: folders with everything below them, deepest first, with Cancel
// looked at before every request, and a closing message that says what went and what is left.
#include "standins/deviceshell/FolderOperations.h"

#include "device/DeviceFileAccessImpl.h"
#include "device/DevicePath.h"
#include "standins/deviceshell/FolderTexts.h"
#include "standins/deviceshell/Transfer.h"

namespace deviceshell {

namespace {

enum DeleteEnd
{
    DELETE_DONE,
    DELETE_REFUSED,
    DELETE_CANCELLED
};

// Deletes the item at path, a folder with everything below it, deepest first; shown is its
// path as the messages name it. Cancel is looked at before every request, so a cancelled
// delete stops at the next item. A refusal stops the walk of the tree where it happens:
// the refused item is reported and named in stoppedAt, and what follows it is not tried.
DeleteEnd DeleteTree(Connection* c, const std::wstring& path, const std::wstring& shown, bool folder, int depth,
                     Job& job, std::wstring* stoppedAt)
{
    const auto refuse = [&](const std::wstring& item, HRESULT reason) {
        job.Fail(item, reason);
        *stoppedAt = item;
        return DELETE_REFUSED;
    };
    if (job.cancelled())
        return DELETE_CANCELLED;
    job.Begin(shown);
    if (folder) {
        if (depth >= MAX_TREE_DEPTH)
            return refuse(shown, HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME));
        std::vector<device_file_object> entries;
        const device_file_access_error e = c->client()->list_directory(vmo::VMOString(path.c_str()), &entries);
        if (e != DFA_OK)
            return refuse(shown, c->ResultOf(e));
        for (const device_file_object& entry : entries) {
            const std::wstring child = shown + L"\\" + wide_of(entry.name);
            if (!is_safe_entry_name(entry.name))
                return refuse(child, HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
            const DeleteEnd end =
                DeleteTree(c, wide_of(entry.full_path), child, (entry.flags & DFO_DIRECTORY) != 0, depth + 1, job, stoppedAt);
            if (end != DELETE_DONE)
                return end;
        }
        if (job.cancelled())
            return DELETE_CANCELLED;
        job.Begin(shown);
    }
    const Outcome deleted = Request(c, [&] { return c->client()->delete_file(vmo::VMOString(path.c_str())); });
    if (deleted.done()) {
        job.CountDeleted();
        return DELETE_DONE;
    }
    // Cut off, it may have gone: told as such, counted neither way.
    job.Fail(shown, deleted);
    *stoppedAt = shown;
    return DELETE_REFUSED;
}

// Deletes one item the user chose; when not all of it went, says what is left of it.
void DeleteChosen(Connection* c, const ItemRef& item, Job& job)
{
    const std::wstring name = WideOf(item.item.name);
    if (item.item.flags & ITEM_CARD) {
        job.Fail(name, E_ACCESSDENIED);
        return;
    }
    const size_t before = job.deleted();
    std::wstring stoppedAt;
    const DeleteEnd end = DeleteTree(c, item.path, name, item.folder(), 0, job, &stoppedAt);
    const bool partly = job.deleted() > before;
    if (end == DELETE_CANCELLED) {
        job.Fail(name, HRESULT_FROM_WIN32(ERROR_CANCELLED), DeleteCancelledText(partly));
    } else if (end == DELETE_REFUSED && stoppedAt != name) {
        // The refused item has its own line above.
        job.Fail(name, HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY), DeleteStoppedText(partly, stoppedAt));
    }
}

} // namespace

HRESULT DeleteItems(Folder* f, const std::vector<ItemRef>& items, HWND owner, bool ui, bool* changed)
{
    if (changed)
        *changed = false;
    ConnectionRef c = f->connection();
    if (!c || !c->connected())
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    if (items.empty())
        return E_INVALIDARG;
    // A job that will be refused asks no question first.
    if (ui && !JobRefused()) {
        const std::wstring question = DeleteQuestion(items.size(), WideOf(items[0].item.name), items[0].folder());
        // Let go of while the question was up (its window closed): nothing is tried, or
        // told as not tried.
        if (!CurrentPrompts()->ConfirmDelete(owner, question.c_str()) || (c->closed() && !c->EndTold()))
            return HRESULT_FROM_WIN32(ERROR_CANCELLED);
    }
    Job job(JOB_DELETE, ui, c->client());
    const HRESULT hr = RunJob(owner, job, [&](Job& j) {
        for (const ItemRef& item : items) {
            if (c->connected())
                DeleteChosen(c.get(), item, j);
            else
                FailNotTried(j, WideOf(item.item.name));
        }
    });
    if (changed)
        *changed = job.deleted() > 0;
    return hr;
}

} // namespace deviceshell
