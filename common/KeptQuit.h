// A quit request (WM_QUIT) that a nested message loop takes off the queue belongs to the
// loop outside it: the nested loop keeps it and posts it again when it ends. Posted again
// at once, it would come straight back to the nested loop.
#pragma once

#include <windows.h>

class KeptQuit
{
public:
    KeptQuit() = default;
    // Posts a quit still kept.
    ~KeptQuit() { Repost(); }

    // True when msg is a quit request, which is then kept (the last one's exit code).
    bool Take(const MSG& msg);
    bool Taken() const { return m_taken; }
    // Posts the kept quit request again, once; nothing when none was taken.
    void Repost();

private:
    KeptQuit(const KeptQuit&) = delete;
    KeptQuit& operator=(const KeptQuit&) = delete;

    bool m_taken = false;
    WPARAM m_code = 0;
};
