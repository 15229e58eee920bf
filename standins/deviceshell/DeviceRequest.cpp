/*
 * Classifies a device request's failure by comparing the link's state before and after the call.
 */
#include "standins/deviceshell/DeviceRequest.h"

#include "standins/deviceshell/DeviceConnection.h"

namespace deviceshell {

Outcome Request(Connection* c, const std::function<device_file_access_error()>& request)
{
    const bool linked = c->connected();
    const device_file_access_error e = request();
    Outcome outcome;
    if (e == DFA_OK)
        return outcome;
    outcome.reason = c->ResultOf(e);
    outcome.pcs = e == DFA_LOCAL_FILE;
    // A local file error counts as refused even if the link dropped during the request.
    outcome.end = linked && !c->connected() && !outcome.pcs ? REQUEST_CUT_OFF : REQUEST_REFUSED;
    return outcome;
}

} // namespace deviceshell
