/*
 * A count in a named file mapping, shared between processes, decides how many transfers go
 * through. One side calls Create and sets the count with Allow; the other calls Open and takes one
 * off with each Pass. With nothing mapped, Pass lets everything through.
 */
#include "standins/devicemanager/TransferGate.h"

namespace sim {

TransferGate::~TransferGate()
{
    if (m_count)
        UnmapViewOfFile(const_cast<LONG*>(m_count));
    if (m_mapping)
        CloseHandle(m_mapping);
}

bool TransferGate::Create(const std::wstring& name)
{
    if (m_mapping)
        return false;
    m_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG), name.c_str());
    if (m_mapping)
        m_count = static_cast<volatile LONG*>(MapViewOfFile(m_mapping, FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
    if (!m_count)
        return false;
    Allow(kOpen);
    return true;
}

bool TransferGate::Open(const std::wstring& name)
{
    if (m_mapping || name.empty())
        return false;
    m_mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str());
    if (m_mapping)
        m_count = static_cast<volatile LONG*>(MapViewOfFile(m_mapping, FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
    return m_count != nullptr;
}

void TransferGate::Allow(LONG transfers)
{
    if (m_count)
        InterlockedExchange(m_count, transfers < 0 ? kOpen : transfers);
}

bool TransferGate::Pass(const std::function<bool()>& stopped)
{
    if (!m_count)
        return true;
    for (;;) {
        LONG left = *m_count;
        // The swap succeeds only if the count is still the one read: with 1 left and two callers,
        // one makes it 0 and passes, the other loops and waits.
        if (left == kOpen || (left > 0 && InterlockedCompareExchange(m_count, left - 1, left) == left))
            return true;
        if (left == 0) {
            if (stopped())
                return false;
            Sleep(kPollMs);
        }
    }
}

} // namespace sim
