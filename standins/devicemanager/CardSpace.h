// The bytes the files of a card folder hold (partial uploads included), as a running
// figure: a walk of the folder measures it when it is not known, and then every change the
// file service makes moves it, so that a request's free space costs the same on a full card
// as on an empty one. A test that changes a card folder itself says so (CardChanged of
// ISimulatedDeviceManager), and the next request that needs the figure measures again.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace sim {

class CardSpace
{
public:
    explicit CardSpace(const std::wstring& folder) : m_folder(folder) {}

    // Bytes of every file below the folder.
    ULONGLONG Used();
    // Runs a change of the folder's files, which answers the bytes it added (negative when
    // it freed some). A walk never falls between the change and the figure's update, so it
    // neither counts the change twice nor misses it.
    void Change(const std::function<LONGLONG()>& change);
    // The folder changed behind the service's back: measure again when next asked.
    void Forget();

private:
    std::mutex m_lock;
    const std::wstring m_folder;
    bool m_known = false;
    ULONGLONG m_used = 0;
};

// The one figure of the folder, shared by every device and channel that uses it.
std::shared_ptr<CardSpace> CardSpaceOf(const std::wstring& folder);
void ForgetCardSpace(const std::wstring& folder);
void ForgetAllCardSpaces();

// Bytes of a file, 0 when it is missing or a folder.
ULONGLONG FileBytes(const std::wstring& path);

} // namespace sim
