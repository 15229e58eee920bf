// What one request to the device came to, the same for every verb of the folder: done;
// refused, with the device's or the PC's reason; or cut off with the link, when the device
// may have done it or not. Verbs tell their failures from these (Job::Fail), so that no
// message can take a request cut off for one that was refused.
#pragma once

#include <windows.h>

#include <functional>

#include "device/DeviceFileAccess.h"

namespace deviceshell {

class Connection;

enum RequestEnd
{
    REQUEST_DONE,
    REQUEST_REFUSED,
    REQUEST_CUT_OFF
};

struct Outcome
{
    RequestEnd end = REQUEST_DONE;
    HRESULT reason = S_OK;  // why it was refused or cut off
    bool pcs = false;       // the PC's own file failed (the reason is the PC's)

    bool done() const { return end == REQUEST_DONE; }
    bool refused() const { return end == REQUEST_REFUSED; }
    bool cutOff() const { return end == REQUEST_CUT_OFF; }
    // Refused because an item of that name is there (MOVE, COPY and MKDIR never replace).
    bool clash() const { return refused() && reason == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS); }
    // Refused as an item the device does not have: a delete of it has nothing to do.
    bool notFound() const { return refused() && reason == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }
};

// Runs one request of the connection's client. A request that fails while the link ends
// under it is cut off; one made after the link had ended is refused (nothing was sent).
Outcome Request(Connection* c, const std::function<device_file_access_error()>& request);

// A request of one item whose failure is the first reason kept: failure keeps it.
inline Outcome Kept(const Outcome& outcome, HRESULT* failure)
{
    if (!outcome.done() && SUCCEEDED(*failure))
        *failure = outcome.reason;
    return outcome;
}

} // namespace deviceshell
