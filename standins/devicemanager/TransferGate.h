// How many more file transfers (GET, PUT) a simulated device answers before it waits: a
// number in a named file mapping, so that a driver in another process (the device lives in
// the program it drives) can hold a transfer step while it pictures the step's page.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace sim {

class TransferGate
{
public:
    static const LONG kOpen = -1;  // no limit

    TransferGate() {}
    ~TransferGate();
    TransferGate(const TransferGate&) = delete;
    TransferGate& operator=(const TransferGate&) = delete;

    // The driver's side: makes the gate of that name, open.
    bool Create(const std::wstring& name);
    // The device's side: the gate a driver made; false when there is none of that name.
    bool Open(const std::wstring& name);

    // kOpen, or the transfers still let through.
    void Allow(LONG transfers);
    // Waits until the gate lets one more transfer through and counts it; false when
    // stopped() held first (every kPollMs it is asked again).
    bool Pass(const std::function<bool()>& stopped);

private:
    static const DWORD kPollMs = 10;  // a waiting transfer goes on this soon after the gate opens

    HANDLE m_mapping = nullptr;
    volatile LONG* m_count = nullptr;
};

} // namespace sim
