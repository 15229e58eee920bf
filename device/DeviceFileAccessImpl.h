// The device-access client: one connection to the file service of one device over a
// device-manager channel, with a worker thread of its own that reads every message the
// device sends, and the file commands that run on their callers' threads.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "common/CriticalSection.h"
#include "common/EventHandle.h"
#include "common/VMOString.h"
#include "device/DeviceFileAccess.h"
#include "device/DeviceManager.h"
#include "device/DftpListing.h"
#include "device/DftpMessages.h"
#include "device/ThreadEx.h"

// How the worker obtains the device manager. Called on the worker, inside the
// multithreaded apartment.
class device_manager_factory
{
public:
    virtual ~device_manager_factory() {}
    // A running manager with one reference for the caller, or the failure.
    virtual HRESULT create_manager(IDeviceManager** manager) = 0;
};

// The class with every server context, put into the running state, as IDeviceManager.
device_manager_factory* default_device_manager_factory();

// Waits of the client in milliseconds; INFINITE waits without limit.
struct device_file_access_timeouts
{
    DWORD list_ms = 15000;
    DWORD stat_ms = 30000;
    DWORD get_stream_ms = 30000;
    DWORD get_file_ms = 15000;
    DWORD put_minimum_ms = 60000;  // an upload's response wait is never shorter
    DWORD move_ms = INFINITE;
    DWORD copy_ms = INFINITE;
    DWORD mkdir_ms = 30000;
    DWORD delete_ms = 30000;
    DWORD read_ms = 60000;         // each packet of a message; an upload's wait for the device
};

// As create_device_file_access, with the manager's factory (not owned; it must outlive
// the client) and the waits given.
device_file_access* create_device_file_access(device_file_access_notify* notify, device_manager_factory* factory,
                                              const device_file_access_timeouts& timeouts);

// Entries the calling thread's last list_directory of this client left out because their
// full path is too long for the local side: a caller that copies a tree must fail rather
// than lose them. 0 for any other implementation.
uint32_t get_dropped_entry_count(device_file_access* client);

// The system's error code of the calling thread's last DFA_LOCAL_FILE from a download or
// an upload of this client (a full disk is ERROR_DISK_FULL); 0 after one without it, and
// for any other implementation.
DWORD get_local_file_error(device_file_access* client);

// True while the calling thread is inside a command of a device-access client (it holds
// the client's request lock, as an open read stream does): a command of that client on
// another thread waits until this one ends, so this thread must not wait for such a command.
bool inside_device_request();

// The response wait of an upload (see put_file): minimum_ms when the channel confirmed the
// delivery of every packet or the file is small, else the expected time left.
DWORD upload_response_timeout(bool acknowledged, uint64_t size, uint64_t elapsed_seconds, DWORD minimum_ms);

// The process-wide global interface table of initialize_device_file_access, or null.
IGlobalInterfaceTable* device_access_git();

class device_file_access_impl : public device_file_access, public ThreadEx, public IChannelEventsEx
{
public:
    device_file_access_impl(device_file_access_notify* notify, device_manager_factory* factory,
                            const device_file_access_timeouts& timeouts);
    ~device_file_access_impl() override;

    // Shared by both faces.
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

    bool is_connected() override;
    device_file_access_error connect(vmo::VMOString pin, int32_t unused) override;
    void disconnect() override;
    device_file_access_error get_file_stat(vmo::VMOString path, device_file_object& entry) override;
    device_file_access_error put_file(vmo::VMOString local_path, vmo::VMOString device_path,
                                      device_file_progress* progress) override;
    device_file_access_error get_file(vmo::VMOString device_path, device_rfstream** stream) override;
    device_file_access_error get_file(vmo::VMOString device_path, vmo::VMOString local_path,
                                      device_file_progress* progress) override;
    device_file_access_error move_file(vmo::VMOString source, vmo::VMOString destination) override;
    device_file_access_error copy_file(vmo::VMOString source, vmo::VMOString destination) override;
    device_file_access_error list_directory(vmo::VMOString path, std::vector<device_file_object>* entries) override;
    int32_t register_change_notification(vmo::VMOString directory, device_change_listener* listener) override;
    int32_t revoke_change_notification(device_change_cookie cookie) override;
    device_file_access_error create_directory(vmo::VMOString path) override;
    device_file_access_error delete_file(vmo::VMOString path) override;
    device_file_access_last_error get_last_error() override;
    HRESULT get_last_hresult() override;

    uint32_t dropped_entry_count();
    DWORD local_file_error();

    // IChannelEventsEx
    HRESULT STDMETHODCALLTYPE Reserved4() override;
    HRESULT STDMETHODCALLTYPE OnChallenge(LONG attemptsLeft, BYTE* digest) override;
    HRESULT STDMETHODCALLTYPE OnDataAvailable() override;
    HRESULT STDMETHODCALLTYPE OnClose() override;
    HRESULT STDMETHODCALLTYPE OnChallengeEx(LONG attemptsAllowed, LONG attemptsLeft, BYTE* digest) override;
    HRESULT STDMETHODCALLTYPE Reserved9(LONG value) override;

    // Holds a Win32 critical section of the client (the send lock) for its lifetime.
    class lock_access
    {
    public:
        explicit lock_access(CRITICAL_SECTION& section) : m_section(&section) { EnterCriticalSection(m_section); }
        ~lock_access() { unlock(); }
        void unlock()
        {
            if (m_section) {
                LeaveCriticalSection(m_section);
                m_section = nullptr;
            }
        }

    private:
        lock_access(const lock_access&) = delete;
        lock_access& operator=(const lock_access&) = delete;
        CRITICAL_SECTION* m_section;
    };

    // The request lock, held by commands. A command that the thread holding it starts again
    // is refused (DFA_BUSY): it comes from a message dispatched by a wait of the first
    // command, or from a callback, and would send its request into the middle of the first
    // one's. Only the client's own steps of a command (nested_step) take the lock again.
    class request_access
    {
    public:
        explicit request_access(device_file_access_impl* client) : m_client(client), m_held(client->enter_request()) {}
        ~request_access()
        {
            if (m_held)
                m_client->leave_request();
        }
        bool refused() const { return !m_held; }
        // Hands the held lock to whoever calls unlock_request later.
        void keep() { m_held = false; }

    private:
        request_access(const request_access&) = delete;
        request_access& operator=(const request_access&) = delete;
        device_file_access_impl* m_client;
        bool m_held;
    };

    // Used by the read stream.
    device_file_access_error _read(void* destination, uint32_t count);
    // The same with a channel the caller holds (a body's many packets need no lookup each).
    device_file_access_error _read(void* destination, uint32_t count, IChannel* channel);
    void body_consumed() { m_bodyConsumed.Set(); }
    void unlock_request() { leave_request(); }

protected:
    void Run() override;

private:
    class byte_source : public dftp_byte_source
    {
    public:
        explicit byte_source(device_file_access_impl* client) : m_client(client) {}
        device_file_access_error read_bytes(void* destination, uint32_t count) override
        {
            return m_client->_read(destination, count);
        }

    private:
        device_file_access_impl* m_client;
    };

    class root_attributes : public dftp_attribute_source
    {
    public:
        explicit root_attributes(device_file_access_impl* client) : m_client(client) {}
        bool root_attribute_bits(const vmo::VMOString& full_path, uint32_t* bits) override;

    private:
        device_file_access_impl* m_client;
    };

    // Marks the next command of the thread that holds the request lock as a step of the
    // command under way, not a command started from inside it.
    class nested_step
    {
    public:
        explicit nested_step(device_file_access_impl* client) : m_client(client) { m_client->m_nestedStep = true; }
        ~nested_step() { m_client->m_nestedStep = false; }

    private:
        nested_step(const nested_step&) = delete;
        nested_step& operator=(const nested_step&) = delete;
        device_file_access_impl* m_client;
    };

    // False when the calling thread holds the request lock already, outside a nested step.
    bool enter_request();
    void leave_request();

    struct thread_error
    {
        int64_t time;
        uint32_t status;
        uint32_t details;
    };

    // Connection and worker.
    device_file_access_error _connect_device();
    device_file_access_error _process_new_data();
    device_file_access_error _read_response(const std::string& status_line, dftp_response* response);
    device_file_access_error _handle_update(const std::string& line);
    device_file_access_error _read_line(std::string* line);
    device_file_access_error _send_request(const std::string& text);
    device_file_access_error _send_ok();
    device_file_access_error _write_packet(const std::string& packet);
    device_file_access_error _wait_response(DWORD timeoutMs, dftp_response* response);
    void _record_last_error(const dftp_response& response);
    void _internal_disconnect();
    void set_failure(device_file_access_error code);
    device_file_access_error failure_or(device_file_access_error fallback);
    // The channel for the calling thread with one reference, or null.
    IChannel* take_channel();
    bool unread_bytes();
    void trace(const wchar_t* format, ...);

    // Commands.
    device_file_access_error finish_wait(DWORD timeoutMs, dftp_response* response);
    // Sends one request and waits for its answer; a refusal or a failure is settled as finish_wait does.
    device_file_access_error request_and_wait(const char* verb, const std::string& escaped,
                                              const std::string& headers, DWORD timeoutMs, dftp_response* response);
    device_file_access_error discard_body(uint32_t length);
    device_file_access_error read_listing_body(const dftp_response& response, std::vector<char>* body);
    device_file_access_error simple_command(const char* name, const char* verb, const vmo::VMOString& path,
                                            const std::string& headers, DWORD timeoutMs);
    device_file_access_error move_or_copy(const char* name, const char* verb, const vmo::VMOString& source,
                                          const vmo::VMOString& destination, DWORD timeoutMs);
    // A file that refuses a write gives DFA_LOCAL_FILE with the system's error in local_error,
    // after the rest of the body has been read and dropped.
    device_file_access_error _stream_to_file(HANDLE file, uint32_t length, device_file_progress* progress,
                                             DWORD* local_error);
    device_file_access_error _send_stream(HANDLE file, uint32_t size, device_file_progress* progress,
                                          bool* acknowledged);
    // DFA_OK once the queue has room (or is empty), DFA_CHANNEL_ERROR when it stays full
    // past the read time-out, the failure code or DFA_CLOSED as soon as the client stops.
    device_file_access_error pacing_wait(IChannelQueue* queue, uint32_t written, uint32_t size,
                                         device_file_progress* progress, bool until_empty, bool* emptied);
    void set_dropped(uint32_t count);
    void set_local_file_error(DWORD error);

    device_file_access_notify* m_notify;
    device_manager_factory* m_factory;
    const device_file_access_timeouts m_timeouts;

    volatile LONG m_refs;
    CriticalSection m_refLock;

    // Who owns which reference on the channel:
    // - m_channel is the worker's, from OpenChannel; only the worker uses it, and it
    //   releases it last, in _internal_disconnect, after revoking the table entry.
    // - The global interface table holds one while m_channelCookie is set.
    // - Every other thread gets one of its own from take_channel and releases it itself.
    // A fetch from the table and the revoke both run under m_channelLock: a fetch racing
    // the revoke would otherwise unmarshal an object the worker is freeing.
    IChannel* m_channel;
    volatile DWORD m_channelCookie;
    CriticalSection m_channelLock;
    DWORD m_managerCookie;

    LONG m_pending;
    CriticalSection m_pendingLock;
    EventHandle m_dataEvent;

    volatile HRESULT m_lastHresult;

    CRITICAL_SECTION m_requestLock;
    // The thread holding the request lock (0: none) and how many times it holds it; read by
    // any thread, which finds its own id there only while it holds the lock itself.
    std::atomic<DWORD> m_requestOwner;
    LONG m_requestDepth;  // under the request lock, as is the flag below
    bool m_nestedStep;
    CRITICAL_SECTION m_sendLock;

    EventHandle m_connectDone;

    CriticalSection m_responseLock;
    EventHandle m_responseReady;
    EventHandle m_bodyConsumed;
    dftp_response m_response;

    std::vector<BYTE> m_receive;
    uint32_t m_readPosition;
    uint32_t m_fill;
    std::vector<BYTE> m_send;
    uint32_t m_sendSize;

    uint32_t m_lastStatus;
    uint32_t m_lastDetails;

    volatile LONG m_connected;
    volatile LONG m_failure;

    vmo::VMOString m_pin;
    CriticalSection m_pinLock;

    std::map<DWORD, thread_error> m_lastErrors;
    CriticalSection m_lastErrorLock;

    std::map<std::wstring, std::vector<device_change_listener*> > m_listeners;
    std::map<device_change_listener*, std::wstring> m_listenerDirectories;
    CriticalSection m_listenerLock;

    std::map<std::wstring, uint32_t> m_rootAttributes;  // under the request lock

    std::map<DWORD, uint32_t> m_dropped;  // under m_lastErrorLock
    std::map<DWORD, uint32_t> m_localErrors;  // under m_lastErrorLock

    byte_source m_source;
    root_attributes m_rootSource;
};
