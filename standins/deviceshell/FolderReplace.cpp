#include "standins/deviceshell/FolderReplace.h"

#include "device/DevicePath.h"
#include "standins/deviceshell/FolderTexts.h"

namespace deviceshell {

namespace {

// Temporaries chosen again when an item took the name since the plan.
const int CLASH_TRIES = 8;

// A temporary beside a device target, within the paths the device lists: one left by a
// broken link can then still be seen and removed. Empty when no name fits there.
std::wstring DeviceTemporary(const std::wstring& target, const FolderNames* names)
{
    const std::wstring folder = ParentOf(target);
    const size_t used = folder.size() + 1;
    const size_t room = used < static_cast<size_t>(DFTP_MAX_FULL_PATH) - 1 ? DFTP_MAX_FULL_PATH - 1 - used : 0;
    const std::wstring name = TemporaryName(NameOf(target), room < LOCAL_NAME_MAX ? room : LOCAL_NAME_MAX, names);
    return name.empty() ? name : JoinPath(folder, name);
}

// Where a file is after a request that would move it from one place to another.
Outcome Moved(unsigned* at, unsigned from, unsigned to, const Outcome& outcome)
{
    if (outcome.done())
        *at = to;
    else if (outcome.cutOff())
        *at = from | to;
    return outcome;
}

Outcome MoveOnDevice(Connection* c, const std::wstring& from, const std::wstring& to)
{
    return Request(c, [&] { return c->client()->move_file(V(from), V(to)); });
}

// A request that makes an item under a temporary name beside target: when an item took
// that name since the plan (MOVE and COPY never replace), another name is chosen and the
// request made again; temporary is the name it was made under.
Outcome ToTemporary(const std::wstring& target, std::wstring* temporary,
                    const std::function<Outcome(const std::wstring&)>& request)
{
    Outcome outcome = request(*temporary);
    for (int i = 0; i < CLASH_TRIES && outcome.clash(); ++i) {
        const std::wstring other = DeviceTemporary(target, nullptr);
        if (other.empty())
            break;
        *temporary = other;
        outcome = request(*temporary);
    }
    return outcome;
}

// Takes the new file's temporary away; one the device does not find was never made.
Outcome RemoveNew(Connection* c, const std::wstring& temporary, Leftover* left)
{
    Outcome outcome = Request(c, [&] { return c->client()->delete_file(V(temporary)); });
    if (outcome.notFound())
        outcome = Outcome();
    Moved(&left->newAt, AT_TEMPORARY, NOT_HERE, outcome);
    return outcome;
}

// Puts the file waiting under its temporary name in its target's place (the steps are
// PlaceOnDevice's). left says where each file may be; the result is the failing step's.
HRESULT PutInPlace(Connection* c, ReplaceNames* names, const Step& step, Leftover* left)
{
    HRESULT hr = S_OK;
    const std::wstring& temporary = names->temporary;
    if (!step.inTheWay) {
        Moved(&left->newAt, AT_TEMPORARY, AT_NAME, Kept(MoveOnDevice(c, temporary, step.target), &hr));
        return hr;
    }
    const Outcome asideMove = ToTemporary(step.target, &names->aside, [&](const std::wstring& aside) {
        return MoveOnDevice(c, step.target, aside);
    });
    const std::wstring& aside = names->aside;
    if (!Moved(&left->oldAt, AT_NAME, AT_TEMPORARY, Kept(asideMove, &hr)).done())
        return hr;
    if (!Moved(&left->newAt, AT_TEMPORARY, AT_NAME, Kept(MoveOnDevice(c, temporary, step.target), &hr)).done()) {
        if (left->newAt == AT_TEMPORARY)
            Moved(&left->oldAt, AT_TEMPORARY, AT_NAME, Kept(MoveOnDevice(c, aside, step.target), &hr));
        return hr;
    }
    const Outcome deleted = Moved(&left->oldAt, AT_TEMPORARY, NOT_HERE,
                                  Kept(Request(c, [&] { return c->client()->delete_file(V(aside)); }), &hr));
    if (deleted.done())
        return S_OK;
    if (deleted.refused() &&
        Moved(&left->newAt, AT_NAME, AT_TEMPORARY, Kept(MoveOnDevice(c, step.target, temporary), &hr)).done())
        Moved(&left->oldAt, AT_TEMPORARY, AT_NAME, Kept(MoveOnDevice(c, aside, step.target), &hr));
    return hr;
}

// A replace that left a file where it should not be: its reason, and where each file is,
// or may be after a lost link. Told here (S_FALSE), as nothing more is deleted.
HRESULT FailLeavingFiles(Job& job, const Step& step, HRESULT reason, const Leftover& left, const ReplaceNames& names)
{
    job.Fail(step.shown, reason,
             ReasonText(reason, SideOf(job.kind(), reason)) +
                 LeftoverText(left, step.inTheWay, NameOf(names.aside), NameOf(names.temporary)));
    return S_FALSE;
}

} // namespace

HRESULT NameTemporaries(const std::wstring& target, bool replaces, const FolderNames* names, ReplaceNames* out)
{
    out->temporary = DeviceTemporary(target, names);
    if (!replaces) {
        if (out->temporary.empty())
            out->temporary = JoinPath(ParentOf(target), TemporaryName(NameOf(target), LOCAL_NAME_MAX, names));
        return S_OK;
    }
    out->aside = DeviceTemporary(target, names);
    return out->temporary.empty() || out->aside.empty() ? E_NO_ROOM_FOR_TEMPORARY : S_OK;
}

HRESULT PlaceOnDevice(Connection* c, const Step& step, Job& job,
                      const std::function<device_file_access_error(const std::wstring& temporary)>& bring)
{
    ReplaceNames names = step.names;
    Leftover left;
    const Outcome brought = ToTemporary(step.target, &names.temporary, [&](const std::wstring& temporary) {
        return Request(c, [&] { return bring(temporary); });
    });
    if (!brought.done()) {
        // The PC's file may have failed while it was read; what the device took may be there.
        const HRESULT hr = brought.pcs ? FailOnPc(job, step, brought.reason) : brought.reason;
        left.newAt = AT_TEMPORARY | NOT_HERE;
        left.partial = true;
        RemoveNew(c, names.temporary, &left);
        return left.clean() || hr == S_FALSE ? hr : FailLeavingFiles(job, step, hr, left, names);
    }
    if (job.cancelled()) {
        const Outcome removed = RemoveNew(c, names.temporary, &left);
        return left.clean() ? S_FALSE : FailLeavingFiles(job, step, removed.reason, left, names);
    }
    const HRESULT hr = PutInPlace(c, &names, step, &left);
    if (SUCCEEDED(hr))
        return S_OK;
    // With the old file out of its place the new one is not deleted either.
    if (left.oldAt == AT_NAME && left.newAt == AT_TEMPORARY)
        RemoveNew(c, names.temporary, &left);
    return left.clean() ? hr : FailLeavingFiles(job, step, hr, left, names);
}

HRESULT MoveReplacing(Connection* c, const Step& step, Job& job)
{
    ReplaceNames names = step.names;
    Leftover left;
    left.newAt = NOT_HERE;
    HRESULT hr = S_OK;
    const Outcome moved = ToTemporary(step.target, &names.temporary, [&](const std::wstring& temporary) {
        return MoveOnDevice(c, step.source, temporary);
    });
    if (Moved(&left.newAt, NOT_HERE, AT_TEMPORARY, Kept(moved, &hr)).done())
        hr = PutInPlace(c, &names, step, &left);
    if (SUCCEEDED(hr))
        return S_OK;
    // Back where it came from, whatever became of the old file.
    if (left.newAt == AT_TEMPORARY)
        Moved(&left.newAt, AT_TEMPORARY, NOT_HERE, MoveOnDevice(c, names.temporary, step.source));
    return left.clean() ? hr : FailLeavingFiles(job, step, hr, left, names);
}

} // namespace deviceshell
