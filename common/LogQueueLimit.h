// The logger's queue limit: when the queue grows past its limit only the log file gets
// messages, until it falls below half. Pure state machine, one step per record taken.
#pragma once

namespace vmo {

class LogQueueLimit
{
public:
    enum Notice
    {
        kNoNotice,
        kExceeded,   // level 0: dropping starts
        kWarning,    // level 1: past three quarters
        kReEnabled,  // level 1: below half again, dropping ends
    };

    LogQueueLimit() : warned_(false), dropping_(false) {}

    // One record was taken and remaining are still queued; limit is the configured
    // maximum (0 or less: none). Returns the notice to write before that record.
    Notice Step(long limit, unsigned long remaining);

    bool Dropping() const { return dropping_; }

    // The diagnostic line of a notice and its level.
    static const char* Text(Notice notice);
    static int Level(Notice notice);

private:
    bool warned_;
    bool dropping_;
};

}  // namespace vmo
