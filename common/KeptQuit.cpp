/*
 * Keeps a quit's exit code; Repost clears the flag before posting, so the destructor posts nothing
 * twice.
 */
#include "common/KeptQuit.h"

bool KeptQuit::Take(const MSG& msg)
{
    if (msg.message != WM_QUIT)
        return false;
    m_taken = true;
    m_code = msg.wParam;
    return true;
}

void KeptQuit::Repost()
{
    if (!m_taken)
        return;
    m_taken = false;
    PostQuitMessage(static_cast<int>(m_code));
}
