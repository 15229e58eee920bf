/*
 * Tracks how full the log queue is with two flags that outlast each step. Step compares the
 * remaining records with the limit and returns a notice only when a flag changes; Text and Level
 * turn that notice into a diagnostic line.
 */
#include "common/LogQueueLimit.h"

namespace vmo {

LogQueueLimit::Notice LogQueueLimit::Step(long limit, unsigned long remaining)
{
    if (limit <= 0)
        return kNoNotice;
    unsigned long m = static_cast<unsigned long>(limit);
    Notice notice = kNoNotice;
    // With a limit of 100, 101 starts dropping, 76 to 100 warns and 49 or fewer resets. From 50 to
    // 75 nothing changes, so dropping does not flicker around one threshold.
    if (remaining > m) {
        if (!dropping_)
            notice = kExceeded;
        dropping_ = true;
    } else if (remaining > (3 * m) / 4) {
        if (!warned_)
            notice = kWarning;
        warned_ = true;
    } else if (remaining < m / 2) {
        // After a mere warning the flags are cleared without a notice.
        if (dropping_)
            notice = kReEnabled;
        warned_ = false;
        dropping_ = false;
    }
    return notice;
}

const char* LogQueueLimit::Text(Notice notice)
{
    switch (notice) {
    case kExceeded:
        return "[DIAG] EVENT=DebugLog_Max_Event_Queue_Exceeded, EVENTMSG=\"Dropping messages except for log file\"";
    case kWarning:
        return "[DIAG] EVENT=DebugLog_Max_Event_Queue_Threshold_Warning, EVENTMSG=\"Event queue has exceeded 75%\"";
    case kReEnabled:
        return "[DIAG] EVENT=DebugLog_Max_Event_Queue_Threshold_Enabled, EVENTMSG=\"Event queue has dropped below 50%, re-enabling all logging.\"";
    default:
        return "";
    }
}

int LogQueueLimit::Level(Notice notice)
{
    return notice == kExceeded ? 0 : 1;
}

}  // namespace vmo
