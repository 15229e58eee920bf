// The peer program (ipc_peer.cpp) as a child process that never outlives its test.
#pragma once

#include <windows.h>

#include <string>

namespace ipctest {

class PeerProcess
{
public:
    PeerProcess() = default;
    ~PeerProcess()
    {
        if (m_process) {
            TerminateProcess(m_process, 99);
            WaitForSingleObject(m_process, 5000);
            CloseHandle(m_process);
        }
    }

    // Starts the peer program beside this test program with the given arguments.
    bool Start(const std::string& arguments)
    {
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring exe(path, length);
        exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"desktoplink_peer.exe";
        std::wstring command = L"\"" + exe + L"\" " + std::wstring(arguments.begin(), arguments.end());
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        if (!CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return false;
        CloseHandle(info.hThread);
        m_process = info.hProcess;
        return true;
    }

    // The exit code, or -1 when the peer is still running after timeoutMs.
    int WaitExit(DWORD timeoutMs)
    {
        if (!m_process || WaitForSingleObject(m_process, timeoutMs) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        return static_cast<int>(code);
    }

private:
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    HANDLE m_process = nullptr;
};

}  // namespace ipctest
