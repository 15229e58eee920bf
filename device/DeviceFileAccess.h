// Public face of the device-access client: the reference-counted interface through which
// the files of the device's media card are reached, the records it hands out, its result
// codes, the callbacks its owner implements, and the library's start, end and factory.
#pragma once

#include <windows.h>
#include <stdint.h>
#include <vector>

#include "common/VMOString.h"

// Kind and attribute bits of device_file_object::flags.
const uint32_t DFO_ROOT = 0x01;      // a top-level item of the device
const uint32_t DFO_FILE = 0x02;
const uint32_t DFO_DIRECTORY = 0x04;
const uint32_t DFO_NORMAL = 0x08;    // an attribute text with neither "R" nor "H"
const uint32_t DFO_READONLY = 0x10;
const uint32_t DFO_HIDDEN = 0x20;

// One entry of a device directory, copied by value.
class device_file_object
{
public:
    device_file_object();
    virtual ~device_file_object();
    device_file_object(const device_file_object&) = default;
    device_file_object& operator=(const device_file_object&) = default;

    vmo::VMOString name;        // no '/' in it
    vmo::VMOString parent;      // the folder the entry was listed from
    vmo::VMOString full_path;   // parent and name joined with one '/'
    vmo::VMOString date_text;   // local short date, blank, time without seconds; may be empty
    FILETIME last_modified;     // UTC; 0 when the device gave none
    uint64_t size;              // 0 for folders and card roots
    uint32_t flags;             // DFO_* bits
    uint64_t total_size;        // bytes of the card the entry lies on, 0 when unknown
    uint64_t free_size;         // free bytes of that card, 0 when unknown
    uint64_t max_file_size;     // largest file the card accepts, 0 for no limit
};

// Result of every file operation of the client.
enum device_file_access_error
{
    DFA_OK = 0,
    DFA_INVALID_ARGUMENT = 1,
    DFA_NO_MANAGER = 2,
    DFA_CHANNEL_REFUSED = 3,
    DFA_BAD_RESPONSE = 4,
    DFA_BAD_VERSION = 5,
    DFA_NO_DEVICE = 6,
    DFA_REQUEST_FAILED = 7,
    DFA_TIMEOUT = 8,
    DFA_CHANNEL_ERROR = 9,
    DFA_CLOSED = 10,
    DFA_BUSY = 11,
    DFA_OUT_OF_MEMORY = 12,
    // 13 is not used.
    DFA_LOCAL_FILE = 14,
    DFA_NO_SPACE = 15,
    DFA_FILE_TOO_LARGE = 16
};

// The calling thread's last refused request: its DFTP status and "Error-details" value.
struct device_file_access_last_error
{
    uint32_t status;
    uint32_t details;
};

// Progress of an upload or of a download into a local file.
class device_file_progress
{
public:
    virtual ~device_file_progress() {}
    virtual void on_progress(uint32_t bytes_done, uint32_t bytes_total) = 0;
};

// Told when the device reports a change of an item of the registered directory.
class device_change_listener
{
public:
    virtual ~device_change_listener() {}
    virtual void on_change() = 0;
};

// Implemented by the client's owner; called on the device manager's callback threads.
class device_file_access_notify
{
public:
    virtual ~device_file_access_notify() {}
    virtual void on_close() {}
    // True with a non-empty password answers the device's password challenge.
    virtual bool get_password(vmo::VMOString pin, int32_t attempts_allowed, int32_t attempts_left,
                              vmo::VMOString* password) = 0;
};

// Cookie of a change registration: the listener pointer, so pointer-sized.
typedef uintptr_t device_change_cookie;

class device_file_access
{
public:
    // Read stream over the body of one GET response. It keeps the client's request lock
    // until the body is read or the stream is destroyed: read and destroy it on the thread
    // that opened it.
    class device_rfstream
    {
    public:
        virtual ~device_rfstream() {}
        virtual uint32_t length() = 0;
        virtual uint32_t position() = 0;
        virtual device_file_access_error read(void* buffer, uint32_t count, uint32_t* got) = 0;
    };

    // Counted in the COM manner (the creator holds the first reference). STDMETHODCALLTYPE
    // lets one implementation share them with the client's IChannelEventsEx face.
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
    virtual ~device_file_access() {}

    virtual bool is_connected() = 0;
    virtual device_file_access_error connect(vmo::VMOString pin, int32_t unused) = 0;
    virtual void disconnect() = 0;
    virtual device_file_access_error get_file_stat(vmo::VMOString path, device_file_object& entry) = 0;
    virtual device_file_access_error put_file(vmo::VMOString local_path, vmo::VMOString device_path,
                                              device_file_progress* progress) = 0;
    virtual device_file_access_error get_file(vmo::VMOString device_path, device_rfstream** stream) = 0;
    virtual device_file_access_error get_file(vmo::VMOString device_path, vmo::VMOString local_path,
                                              device_file_progress* progress) = 0;
    virtual device_file_access_error move_file(vmo::VMOString source, vmo::VMOString destination) = 0;
    virtual device_file_access_error copy_file(vmo::VMOString source, vmo::VMOString destination) = 0;
    virtual device_file_access_error list_directory(vmo::VMOString path,
                                                    std::vector<device_file_object>* entries) = 0;
    virtual int32_t register_change_notification(vmo::VMOString directory,
                                                 device_change_listener* listener) = 0;
    // 0 when the registration was found and removed, 1 otherwise.
    virtual int32_t revoke_change_notification(device_change_cookie cookie) = 0;
    virtual device_file_access_error create_directory(vmo::VMOString path) = 0;
    virtual device_file_access_error delete_file(vmo::VMOString path) = 0;
    virtual device_file_access_last_error get_last_error() = 0;
    virtual HRESULT get_last_hresult() = 0;
};

// Creates the process-wide pointer to the global interface table unless it exists; true
// when it exists afterwards. Call on a thread with COM initialised.
bool initialize_device_file_access();
// Releases that pointer and clears it.
void uninitialize_device_file_access();
// A new client bound to notify (not owned), holding one reference for the caller; null
// when notify is null.
device_file_access* create_device_file_access(device_file_access_notify* notify);
