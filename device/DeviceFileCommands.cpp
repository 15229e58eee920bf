// The client's file commands, the read stream over a GET body, the download into a local
// file and the paced upload.
#include "device/DeviceFileAccessImpl.h"

#include <mmsystem.h>
#include <stdio.h>
#include <time.h>

#include <new>

#include "device/DevicePath.h"
#include "device/FileFlusher.h"

namespace {

// Piece size for draining a stream and for downloads. kFlushEvery has to stay a multiple of it
// (0x400000 / 0x4000 = 256 pieces), because _stream_to_file() finds its flush points by a
// remainder of exactly zero.
const uint32_t kPiece = 0x4000;
// Downloads this large are written back to the disk as they come, every so many bytes,
// so that the flush at their end does not wait for the whole file.
const uint32_t kFlushAhead = 0x800000;
const uint32_t kFlushEvery = 0x400000;
// An upload pauses while this much or more is still queued in the channel; pacing_wait() lets it
// go on once the count is below 1 MiB.
const ULONG kMaxPendingBytes = 0x100000;
// Both the wait between two looks at the queue and the unit in which pacing_wait() adds up its
// time-out.
const DWORD kPacingStepMs = 50;

// The system timer at 1 ms for the lifetime of the object.
class timer_resolution
{
public:
    // Each successful timeBeginPeriod() must be matched by a timeEndPeriod() with the same value,
    // so the outcome is remembered and a refused request is not undone.
    timer_resolution() : m_raised(timeBeginPeriod(1) == TIMERR_NOERROR) {}
    ~timer_resolution()
    {
        if (m_raised)
            timeEndPeriod(1);
    }

private:
    bool m_raised;
};

// Owner of one local file handle.
class local_file
{
public:
    local_file() : m_handle(INVALID_HANDLE_VALUE) {}
    ~local_file() { close(); }
    bool open_read(const vmo::VMOString& path)
    {
        // Others may go on reading the file but cannot open it for writing while it is being sent,
        // which helps the size announced to the device stay true.
        m_handle = CreateFileW(path.GetWide(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        return m_handle != INVALID_HANDLE_VALUE;
    }
    bool open_write(const vmo::VMOString& path)
    {
        // No sharing at all while the download runs. CREATE_ALWAYS empties a file that already
        // exists, so this is called only after the arguments have been checked.
        m_handle = CreateFileW(path.GetWide(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        return m_handle != INVALID_HANDLE_VALUE;
    }
    HANDLE get() const { return m_handle; }
    // False when the data could not be flushed or the handle not closed.
    bool close(bool flush = false)
    {
        // A handle never opened or already closed counts as success, so the destructor can follow
        // an explicit close() without harm.
        if (m_handle == INVALID_HANDLE_VALUE)
            return true;
        bool ok = true;
        if (flush && !FlushFileBuffers(m_handle))
            ok = false;
        // The handle is closed even when the flush failed; the result stays false in that case.
        if (!CloseHandle(m_handle))
            ok = false;
        m_handle = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    local_file(const local_file&) = delete;
    local_file& operator=(const local_file&) = delete;
    HANDLE m_handle;
};

// The path's escaped wire form; false when the path has none that stands for it exactly.
bool exact_escape(const vmo::VMOString& path, std::string* escaped)
{
    bool exact = true;
    *escaped = escape_path(path, &exact);
    return exact;
}

bool local_path_given(const vmo::VMOString& path)
{
    // A path of nothing but blanks counts as not given.
    return trim_blanks(path).GetLength() != 0;
}

// Traces the command's entry and exit.
class command_frame
{
public:
    // Only the pointer is kept, so the name must outlive the frame; the commands here pass string
    // literals.
    command_frame(const wchar_t* name) : m_name(name)
    {
        trace_line(L"Enter: %s", name);
    }
    ~command_frame() { trace_line(L"Exit: %s", m_name); }

private:
    static void trace_line(const wchar_t* format, const wchar_t* name)
    {
        wchar_t buffer[256];
        _snwprintf(buffer, 255, L"[%d:0x%X]", static_cast<int>(GetTickCount()),
                   static_cast<unsigned>(GetCurrentThreadId()));
        buffer[255] = 0;
        const size_t used = wcslen(buffer);
        _snwprintf(buffer + used, 250 - used, format, name);
        // The text is cut at 250 characters, which leaves room in the 256 for the line feed and
        // the closing zero that wcscat() adds.
        buffer[250] = 0;
        wcscat(buffer, L"\n");
        OutputDebugStringW(buffer);
    }
    const wchar_t* m_name;
};

} // namespace

// ---- the request lock ----------------------------------------------------------------

namespace {

// Request locks of any client that the thread holds, counted once per taking.
thread_local unsigned t_requestsHeld = 0;

} // namespace

// True while the calling thread holds the request lock of any client, not of one in particular.
// That includes the time between a successful get_file() and the end of its stream, since the
// stream keeps the lock.
bool inside_device_request()
{
    return t_requestsHeld != 0;
}

// Takes the request lock, waiting while another thread has it. A thread that already has it is
// refused instead, so a command called from a progress callback or with a stream still open
// returns DFA_BUSY rather than mixing its request into the running one. The exception is a step
// announced through nested_step.
bool device_file_access_impl::enter_request()
{
    const DWORD self = GetCurrentThreadId();
    // Only the owner can find its own id here, so m_nestedStep is looked at only by the thread
    // that holds the lock.
    if (m_requestOwner.load() == self && !m_nestedStep)
        return false;
    EnterCriticalSection(&m_requestLock);
    m_requestOwner = self;
    ++m_requestDepth;
    // The permission is used up by this one entry: a further command called from inside the nested
    // one is refused again.
    m_nestedStep = false;
    ++t_requestsHeld;
    return true;
}

// Must run on the thread that entered, because both the critical section and t_requestsHeld belong
// to that thread. A stream therefore has to be read to its end or deleted on the thread that
// opened it.
void device_file_access_impl::leave_request()
{
    --t_requestsHeld;
    // The owner is cleared while the lock is still held; done after LeaveCriticalSection(), it
    // could wipe out the id of the next owner. After a nested step the depth is still above zero
    // and the owner stays.
    if (--m_requestDepth == 0)
        m_requestOwner = 0;
    LeaveCriticalSection(&m_requestLock);
}

// ---- the read stream ---------------------------------------------------------------

class device_rfstream_impl : public device_file_access::device_rfstream
{
public:
    // The client's request lock is held by the calling thread and passes to the stream.
    device_rfstream_impl(uint32_t length, device_file_access_impl* client)
        : m_length(length), m_position(0), m_finished(false), m_client(client)
    {
        // The stream may outlive the caller's own reference to the client, so it holds one until
        // its destructor ends.
        m_client->AddRef();
    }

    // A stream dropped half way still has body bytes waiting in the connection. They are read and
    // thrown away, so that the next command's answer is not mistaken for the rest of this one.
    // read() ends the loop by setting m_finished with the last piece, or by failing.
    ~device_rfstream_impl() override
    {
        BYTE* scrap = new (std::nothrow) BYTE[kPiece];
        while (!m_finished && scrap) {
            uint32_t got = 0;
            if (read(scrap, kPiece, &got) != DFA_OK)
                break;
        }
        delete[] scrap;
        // Does nothing when read() has already finished. After a failed read this is where the
        // request lock is given back.
        finish();
        // Has to come last: finish() still uses the client, and this may be its final reference.
        m_client->Release();
    }

    uint32_t length() override { return m_length; }
    uint32_t position() override { return m_position; }

    // Hands out up to count bytes and finishes with the last one, so the request lock is released
    // as soon as the body is complete and not only when the stream is deleted. DFA_OK with *got at
    // 0 for a non-zero count marks the end.
    device_file_access_error read(void* buffer, uint32_t count, uint32_t* got) override
    {
        if (got)
            *got = 0;
        if (m_finished)
            return DFA_OK;
        if (m_position < m_length) {
            // Never reads past the body: with a length of 10 and a position of 8, a count of 5
            // becomes 2. Comparing with the remainder also avoids an overflow of position plus
            // count.
            if (count > m_length - m_position)
                count = m_length - m_position;
            if (count && !buffer)
                return DFA_INVALID_ARGUMENT;
            const device_file_access_error result = m_client->_read(buffer, count);
            if (result != DFA_OK) {
                // The position in the connection is no longer known after a failed read.
                // m_finished stays false, so later calls try and fail again instead of looking
                // like a normal end.
                m_client->disconnect();
                return result;
            }
            if (got)
                *got = count;
            m_position += count;
            if (m_position < m_length)
                return DFA_OK;
        }
        // Reached with the last byte, and at once by the first read of an empty body.
        finish();
        return DFA_OK;
    }

private:
    void finish()
    {
        if (m_finished)
            return;
        // Set before the calls below so that the body is reported and the lock released exactly
        // once, whether read() or the destructor gets here first.
        m_finished = true;
        m_client->body_consumed();
        m_client->unlock_request();
    }

    uint32_t m_length;
    uint32_t m_position;
    bool m_finished;
    device_file_access_impl* m_client;
};

// ---- shared steps ------------------------------------------------------------------

device_file_access_error device_file_access_impl::discard_body(uint32_t length)
{
    BYTE scrap[1024];
    while (length > 0) {
        // A length of 2500 is read as 1024, 1024 and 452 bytes.
        const uint32_t n = length < sizeof(scrap) ? length : static_cast<uint32_t>(sizeof(scrap));
        const device_file_access_error result = _read(scrap, n);
        if (result != DFA_OK)
            return result;
        length -= n;
    }
    // Signalled only after the whole length has been read; a failed read returns earlier and
    // leaves the disconnect to the caller.
    m_bodyConsumed.Set();
    return DFA_OK;
}

// Waits for the answer to a request already sent. On DFA_OK the status is 200 and the body, if
// there is one, is still unread: the caller must consume it or disconnect. On DFA_REQUEST_FAILED
// the answer has been recorded as the last error and its body is drained.
device_file_access_error device_file_access_impl::finish_wait(DWORD timeoutMs, dftp_response* response)
{
    device_file_access_error result = _wait_response(timeoutMs, response);
    if (result != DFA_OK) {
        disconnect();
        return result;
    }
    if (response->status != 200) {
        // A refusal should carry no body; one that does is drained so that the worker
        // does not wait for it while the next command waits for the worker.
        if (response->content_length != 0 && discard_body(response->content_length) != DFA_OK)
            disconnect();
        _record_last_error(*response);
        return DFA_REQUEST_FAILED;
    }
    return DFA_OK;
}

// Sends a request without a body and waits for its answer, with the same duties for the caller as
// finish_wait(). put_file() does not use it, because its file data has to go out between the
// request and the wait.
device_file_access_error device_file_access_impl::request_and_wait(const char* verb, const std::string& escaped,
                                                                   const std::string& headers, DWORD timeoutMs,
                                                                   dftp_response* response)
{
    const device_file_access_error result = _send_request(build_dftp_request(verb, escaped, headers));
    if (result == DFA_BUSY)
        return result;  // too long to send: nothing went out, the connection stands
    if (result != DFA_OK) {
        // The connection has ended (the worker or the close may still be finishing): the
        // worker is waited for, so that the caller finds the client unconnected and can
        // connect again at once.
        disconnect();
        return result;
    }
    return finish_wait(timeoutMs, response);
}

// Reads a whole listing into memory and adds a closing zero, so that the parser can treat it as a
// string. Each failure disconnects, since some or all of the body would otherwise remain in the
// connection.
device_file_access_error device_file_access_impl::read_listing_body(const dftp_response& response,
                                                                    std::vector<char>* body)
{
    const std::string& type = response.content_type;
    // The type must be these eight characters in upper or lower case; one with parameters, such as
    // "text/xml; charset=utf-8", is longer and is refused.
    const bool xml = type.size() == 8 && _strnicmp(type.c_str(), "text/xml", 8) == 0;
    // The upper limit is checked before the allocation below, so the device's announced length
    // cannot ask for any amount of memory.
    if (!xml || response.content_length == 0 || response.content_length > DFTP_MAX_LISTING) {
        disconnect();
        return DFA_BAD_RESPONSE;
    }
    try {
        body->assign(static_cast<size_t>(response.content_length) + 1, '\0');
    } catch (const std::bad_alloc&) {
        disconnect();
        return DFA_OUT_OF_MEMORY;
    }
    const device_file_access_error result = _read(&(*body)[0], response.content_length);
    if (result != DFA_OK) {
        disconnect();
        return result;
    }
    (*body)[response.content_length] = 0;
    // The body is marked as consumed before it is parsed, because parsing a listing may itself
    // send a STAT through root_attribute_bits().
    m_bodyConsumed.Set();
    return DFA_OK;
}

// Carries out commands that are answered by a status alone. The caller must already hold the
// request lock.
device_file_access_error device_file_access_impl::simple_command(const char* name, const char* verb,
                                                                 const vmo::VMOString& path,
                                                                 const std::string& headers, DWORD timeoutMs)
{
    std::string escaped;
    if (!exact_escape(path, &escaped))
        return DFA_INVALID_ARGUMENT;
    dftp_response response;
    const device_file_access_error result = request_and_wait(verb, escaped, headers, timeoutMs, &response);
    if (result != DFA_OK)
        return result;
    // Success with a body does not belong to these commands. Nobody would read it, so the
    // connection is ended rather than left out of step.
    if (response.content_length != 0) {
        disconnect();
        return DFA_BAD_RESPONSE;
    }
    return DFA_OK;
}

// ---- listing and describing ----------------------------------------------------------

bool device_file_access_impl::root_attributes::root_attribute_bits(const vmo::VMOString& full_path, uint32_t* bits)
{
    const std::wstring key = wide_of(full_path);
    // A cached path is answered without a request, so listing the same folder again does not cost
    // another STAT.
    std::map<std::wstring, uint32_t>::const_iterator cached = m_client->m_rootAttributes.find(key);
    if (cached != m_client->m_rootAttributes.end()) {
        *bits = cached->second;
        return true;
    }
    device_file_object entry;
    // Called while list_directory() is parsing, so this thread already holds the request lock and
    // get_file_stat() would be refused without the announced step.
    nested_step step(m_client);
    if (m_client->get_file_stat(full_path, entry) != DFA_OK)
        return false;
    // Only a successful answer is remembered; after a failure the next call asks the device again.
    m_client->m_rootAttributes[key] = entry.flags;
    *bits = entry.flags;
    return true;
}

device_file_access_error device_file_access_impl::list_directory(vmo::VMOString path,
                                                                 std::vector<device_file_object>* entries)
{
    command_frame frame(L"list_directory");
    request_access request(this);
    if (request.refused())
        return DFA_BUSY;
    if (!entries)
        return DFA_INVALID_ARGUMENT;
    std::string escaped;
    if (!exact_escape(path, &escaped))
        return DFA_INVALID_ARGUMENT;
    // Reset before the request, so that a listing that fails does not leave the count of an
    // earlier one.
    set_dropped(0);
    dftp_response response;
    device_file_access_error result = request_and_wait("LIST ", escaped, std::string(), m_timeouts.list_ms, &response);
    if (result != DFA_OK)
        return result;
    std::vector<char> body;
    result = read_listing_body(response, &body);
    if (result != DFA_OK)
        return result;

    dftp_listing_request listing;
    listing.text = &body[0];
    listing.folder = path;
    listing.stat_answer = false;
    // Lets the parser fetch attribute bits through root_attribute_bits(). This is possible only
    // now that the listing's own body is fully read.
    listing.attributes = &m_rootSource;
    uint32_t dropped = 0;
    result = read_dftp_listing(listing, entries, &dropped);
    // A listing that cannot be parsed ends the connection even though its body was read
    // completely.
    if (result != DFA_OK) {
        disconnect();
        return result;
    }
    set_dropped(dropped);
    return DFA_OK;
}

device_file_access_error device_file_access_impl::get_file_stat(vmo::VMOString path, device_file_object& entry)
{
    command_frame frame(L"get_file_stat");
    request_access request(this);
    if (request.refused())
        return DFA_BUSY;
    std::string escaped;
    if (!exact_escape(path, &escaped))
        return DFA_INVALID_ARGUMENT;

    const std::wstring text = wide_of(path);
    vmo::VMOString parent(L"/");
    // Finds the folder part, slash included, passing over a slash at the very end: "/a/b/" gives
    // "/a/", and "/a" gives "/". The root itself and a path without a slash keep "/". The test
    // before the decrement lets the unsigned index end at 0.
    for (size_t i = text.size(); i-- > 0;) {
        if (text[i] == L'/' && (i + 1 != text.size() || i == 0)) {
            const std::wstring head = text.substr(0, i + 1);
            parent.SetWide(head.c_str(), static_cast<int>(head.size()));
            break;
        }
    }

    dftp_response response;
    device_file_access_error result = request_and_wait("STAT ", escaped, std::string(), m_timeouts.stat_ms, &response);
    if (result != DFA_OK)
        return result;
    std::vector<char> body;
    result = read_listing_body(response, &body);
    if (result != DFA_OK)
        return result;

    std::string wrapped;
    try {
        // The answer to STAT is put inside a list element so that the parser used for LIST can
        // read it too. Appending body as a string relies on the zero added by read_listing_body().
        wrapped = "<list>";
        wrapped += &body[0];
        wrapped += "</list>";
    } catch (const std::bad_alloc&) {
        disconnect();
        return DFA_OUT_OF_MEMORY;
    }
    dftp_listing_request listing;
    listing.text = wrapped.c_str();
    listing.folder = parent;
    listing.stat_answer = true;
    std::vector<device_file_object> found;
    result = read_dftp_listing(listing, &found, nullptr);
    // One path must give exactly one entry; none or several is a bad response. Lack of memory is
    // passed on as itself.
    if (result != DFA_OK || found.size() != 1) {
        disconnect();
        return result == DFA_OUT_OF_MEMORY ? result : DFA_BAD_RESPONSE;
    }
    // Written only on success, so the caller's entry is untouched by any failure.
    entry = found[0];
    return DFA_OK;
}

// ---- reading files -------------------------------------------------------------------

device_file_access_error device_file_access_impl::get_file(vmo::VMOString device_path, device_rfstream** stream)
{
    command_frame frame(L"get_file");
    request_access request(this);
    if (request.refused())
        return DFA_BUSY;
    if (!stream)
        return DFA_INVALID_ARGUMENT;
    *stream = nullptr;
    if (!is_valid_device_path(device_path))
        return DFA_INVALID_ARGUMENT;
    std::string escaped;
    if (!exact_escape(device_path, &escaped))
        return DFA_INVALID_ARGUMENT;
    dftp_response response;
    device_file_access_error result =
        request_and_wait("GET ", escaped, std::string(), m_timeouts.get_stream_ms, &response);
    if (result != DFA_OK)
        return result;
    // From here the stream holds its own client reference and is responsible for the unread body.
    // If it cannot be created, nobody would read that body, hence the disconnect; the request lock
    // is then released on return as usual.
    device_rfstream_impl* created = new (std::nothrow) device_rfstream_impl(response.content_length, this);
    if (!created) {
        disconnect();
        return DFA_OUT_OF_MEMORY;
    }
    // The stream keeps the request lock until its body is read.
    request.keep();
    *stream = created;
    return DFA_OK;
}

device_file_access_error device_file_access_impl::get_file(vmo::VMOString device_path, vmo::VMOString local_path,
                                                           device_file_progress* progress)
{
    command_frame frame(L"get_file");
    request_access request(this);
    if (request.refused())
        return DFA_BUSY;
    if (!is_valid_device_path(device_path) || !local_path_given(local_path))
        return DFA_INVALID_ARGUMENT;
    std::string escaped;
    if (!exact_escape(device_path, &escaped))
        return DFA_INVALID_ARGUMENT;
    set_local_file_error(0);
    local_file file;
    // Opened before the device is asked, so that an unusable local path fails without starting a
    // transfer that would have to be drained.
    if (!file.open_write(local_path)) {
        set_local_file_error(GetLastError());
        return DFA_LOCAL_FILE;
    }
    dftp_response response;
    device_file_access_error result =
        request_and_wait("GET ", escaped, std::string(), m_timeouts.get_file_ms, &response);
    if (result != DFA_OK)
        return result;
    DWORD localError = 0;
    result = _stream_to_file(file.get(), response.content_length, progress, &localError);
    // Only these two results mean that the whole body was read. After any other the rest is still
    // in the connection, which has to be closed.
    if (result != DFA_OK && result != DFA_LOCAL_FILE) {
        disconnect();
        return result;
    }
    // The whole body has been read, whether or not the file took it: the connection is in
    // step for the next command.
    m_bodyConsumed.Set();
    // Success only once the bytes are on the disk.
    if (result == DFA_OK && !file.close(true)) {
        localError = GetLastError();
        result = DFA_LOCAL_FILE;
    }
    // DFA_LOCAL_FILE always comes with a non-zero code, since 0 from get_local_file_error() stands
    // for no error.
    if (result == DFA_LOCAL_FILE)
        set_local_file_error(localError ? localError : ERROR_WRITE_FAULT);
    return result;
}

// Copies exactly length body bytes into the file. DFA_LOCAL_FILE means that the file failed but
// the body was still read to its end; other errors stop at once and leave the body incomplete.
// get_file() relies on this difference to decide whether to disconnect.
device_file_access_error device_file_access_impl::_stream_to_file(HANDLE file, uint32_t length,
                                                                  device_file_progress* progress, DWORD* local_error)
{
    *local_error = 0;
    // This reference is owned here and released on each way out; one channel serves the whole
    // body.
    IChannel* channel = take_channel();
    if (!channel) {
        trace(L"[_stream_to_file] Error acquring channel");
        return DFA_CHANNEL_ERROR;
    }
    std::vector<BYTE> buffer;
    try {
        buffer.resize(kPiece);
    } catch (const std::bad_alloc&) {
        channel->Release();
        return DFA_OUT_OF_MEMORY;
    }
    uint32_t done = 0;
    device_file_access_error result = DFA_OK;
    file_flusher flusher(file);
    // A 10 MiB file passes this limit and asks for a flush after 4 MiB and 8 MiB; a 6 MiB file is
    // flushed only when get_file() closes it.
    const bool flushAhead = length >= kFlushAhead;
    while (done < length) {
        // The last piece is whatever remains: 40000 bytes arrive as 16384, 16384 and 7232.
        const uint32_t piece = length - done < kPiece ? length - done : kPiece;
        const device_file_access_error read = _read(&buffer[0], piece, channel);
        if (read != DFA_OK) {
            trace(L"[_stream_to_file] Error calling _read. [%X]", static_cast<unsigned>(read));
            result = failure_or(read);
            break;
        }
        done += piece;
        // Once the file has refused a piece the rest of the body is read and dropped, as a
        // read stream dropped half way is drained: the device cannot be stopped mid-body
        // other than by closing the connection. The progress goes on meanwhile.
        if (result != DFA_LOCAL_FILE) {
            DWORD written = 0;
            const BOOL wrote = WriteFile(file, &buffer[0], piece, &written, nullptr);
            if (!wrote || written != piece) {
                // A short write without an error is a full disk.
                *local_error = wrote ? ERROR_DISK_FULL : GetLastError();
                trace(L"[_stream_to_file] Error writing to file. [%lu]", static_cast<unsigned long>(*local_error));
                result = DFA_LOCAL_FILE;
            } else if (flushAhead && done % kFlushEvery == 0) {
                flusher.request();
            }
        }
        if (progress)
            progress->on_progress(done, length);
    }
    channel->Release();
    DWORD flushError = 0;
    // The flusher works on the caller's handle, so it is finished before get_file() can close the
    // file. Its error counts only when nothing failed earlier, so the first cause is the one
    // reported.
    if (!flusher.finish(&flushError) && result == DFA_OK) {
        trace(L"[_stream_to_file] Error writing to file. [%lu]", static_cast<unsigned long>(flushError));
        *local_error = flushError;
        result = DFA_LOCAL_FILE;
    }
    if (result != DFA_OK)
        return result;
    if (done != length) {
        trace(L"[_stream_to_file] State Error. CP: %d TL:%d", static_cast<int>(done), static_cast<int>(length));
        return DFA_CHANNEL_ERROR;
    }
    return DFA_OK;
}

// ---- writing files -------------------------------------------------------------------

device_file_access_error device_file_access_impl::put_file(vmo::VMOString local_path, vmo::VMOString device_path,
                                                           device_file_progress* progress)
{
    command_frame frame(L"put_file");
    request_access request(this);
    if (request.refused())
        return DFA_BUSY;
    if (!local_path_given(local_path) || !is_valid_device_path(device_path))
        return DFA_INVALID_ARGUMENT;
    std::string escaped;
    if (!exact_escape(device_path, &escaped))
        return DFA_INVALID_ARGUMENT;
    set_local_file_error(0);
    local_file file;
    LARGE_INTEGER large = {};
    // If the file cannot be opened, the size is not asked for, and GetLastError() still belongs to
    // the step that failed.
    if (!file.open_read(local_path) || !GetFileSizeEx(file.get(), &large)) {
        set_local_file_error(GetLastError());
        return DFA_LOCAL_FILE;
    }
    // Sizes travel in 32 bits: a larger file would be announced and sent cut short.
    if (static_cast<ULONGLONG>(large.QuadPart) > 0xFFFFFFFFull)
        return DFA_FILE_TOO_LARGE;
    const uint32_t size = static_cast<uint32_t>(large.QuadPart);

    const vmo::VMOString card = top_level_of(device_path);
    if (card.GetLength() < 2)
        return DFA_INVALID_ARGUMENT;
    std::vector<device_file_object> roots;
    device_file_access_error result;
    {
        // The request lock is already held for the upload; the announced step lets
        // list_directory() enter once more instead of being refused. The root listing supplies the
        // free space and size limit checked below.
        nested_step step(this);
        result = list_directory(L"/", &roots);
    }
    if (result != DFA_OK) {
        disconnect();
        return result;
    }
    // Points into roots, which must not change while it is in use. It stays null when the device
    // does not list the path's top level.
    const device_file_object* root = nullptr;
    for (const device_file_object& entry : roots)
        if (entry.full_path.Compare(card) == 0) {
            root = &entry;
            break;
        }
    if (!root)
        return DFA_INVALID_ARGUMENT;
    // Checked before anything is sent, because a PUT that has begun must deliver all its announced
    // bytes or end in a disconnect. A file that fits exactly is accepted.
    if (root->free_size < size)
        return DFA_NO_SPACE;
    // A max_file_size of 0 means that the device gives no limit.
    if (root->max_file_size != 0 && root->max_file_size < size)
        return DFA_FILE_TOO_LARGE;

    char number[128];
    const int formatted = _snprintf(number, sizeof(number), "%u", size);
    if (formatted < 0 || formatted >= static_cast<int>(sizeof(number)))
        return DFA_BUSY;
    const std::string text = build_dftp_request("PUT ", escaped, dftp_header_line("Content-length", number));

    // Held from the request to the last byte of the file, so that nothing else sent under this
    // lock can get between the header and its body.
    lock_access send(m_sendLock);
    result = _send_request(text);
    if (result != DFA_OK) {
        send.unlock();
        disconnect();
        return result;
    }
    const int64_t start = static_cast<int64_t>(_time64(nullptr));
    bool acknowledged = false;
    result = _send_stream(file.get(), size, progress, &acknowledged);
    // The device was promised size bytes. After a partial body it would take the next request for
    // file data, so the connection cannot be kept.
    if (result != DFA_OK) {
        send.unlock();
        disconnect();
        return result;
    }
    send.unlock();
    // Released before the wait, which can be long, so that the local file is free again as soon as
    // its data has been sent.
    file.close();
    const int64_t now = static_cast<int64_t>(_time64(nullptr));
    // The times are whole seconds of the system clock, which can be set back during the upload; a
    // negative difference counts as 0 instead of turning into a huge unsigned value.
    const uint64_t elapsed = now > start ? static_cast<uint64_t>(now - start) : 0;
    dftp_response response;
    result = finish_wait(upload_response_timeout(acknowledged, size, elapsed, m_timeouts.put_minimum_ms), &response);
    if (size > 1024) {
        const int64_t seconds = static_cast<int64_t>(_time64(nullptr)) - start;
        trace(L"File send complete.  Total Time: %d sec Transfer Rate: %.2f KB ps", static_cast<int>(seconds),
              static_cast<double>(size / 1024) / static_cast<double>(seconds));
    }
    if (result != DFA_OK)
        return result;
    if (response.content_length != 0) {
        disconnect();
        return DFA_BAD_RESPONSE;
    }
    return DFA_OK;
}

// Waits until the queue has room, or with until_empty until no packet is left. DFA_OK alone does
// not prove that: when GetPending() fails the wait ends with DFA_OK too, and only *emptied tells
// that the condition was met.
device_file_access_error device_file_access_impl::pacing_wait(IChannelQueue* queue, uint32_t written, uint32_t size,
                                                              device_file_progress* progress, bool until_empty,
                                                              bool* emptied)
{
    if (emptied)
        *emptied = false;
    uint32_t tries = 0;
    ULONG packets = 0;
    ULONG bytes = 0;
    while (SUCCEEDED(queue->GetPending(&packets, &bytes))) {
        // Progress counts what has left the queue: 3 MiB written with 1 MiB pending is reported as
        // 2 MiB. The comparison keeps the unsigned difference from wrapping when more is pending
        // than was written.
        if (progress)
            progress->on_progress(bytes < written ? written - bytes : 0, size);
        if (until_empty ? packets == 0 : bytes < kMaxPendingBytes) {
            if (emptied)
                *emptied = true;
            return DFA_OK;
        }
        // A queue that no longer drains because the channel closed must not hold the
        // upload for the whole time-out: the step waits on the stop event, not in a sleep.
        if (m_stopEvent.Wait(kPacingStepMs) == 1 || !m_connected) {
            trace(L"[_send_stream] Channel closed while packets were pending.");
            return failure_or(DFA_CLOSED);
        }
        ++tries;
        // With read_ms at 30000, 600 tries make exactly 30000 and are still allowed; try 601 gives
        // up. The tries start again at 0 with each call, so the limit applies to one pause and not
        // to the whole upload.
        if (static_cast<uint64_t>(tries) * kPacingStepMs > m_timeouts.read_ms) {
            trace(L"[_send_stream] Error timeout. ND: %d TD: %d", static_cast<int>(tries),
                  static_cast<int>(tries * kPacingStepMs));
            return DFA_CHANNEL_ERROR;
        }
    }
    return DFA_OK;
}

// Sends the file in pieces of at most m_sendSize and slows down when the channel's queue fills up.
// It fills the client's m_send buffer, so the caller must hold m_sendLock throughout.
// *acknowledged becomes true only when the queue was seen empty after the last piece.
device_file_access_error device_file_access_impl::_send_stream(HANDLE file, uint32_t size,
                                                               device_file_progress* progress, bool* acknowledged)
{
    *acknowledged = false;
    IChannel* channel = take_channel();
    if (!channel) {
        trace(L"[_send_stream] Error acquring channel");
        return failure_or(DFA_CHANNEL_ERROR);
    }
    IChannelQueue* queue = nullptr;
    // The queue interface is optional. Without it the file is sent without pauses and
    // *acknowledged stays false, so upload_response_timeout() allows time for data that may still
    // be on its way.
    if (FAILED(channel->QueryInterface(IID_IChannelQueue, reinterpret_cast<void**>(&queue))))
        queue = nullptr;

    device_file_access_error result = DFA_OK;
    {
        // Raised for the whole transfer, so that the 50 ms checks and waits are not stretched by a
        // coarse system timer. Its block ends before the channel is released.
        timer_resolution resolution;
        DWORD lastCheck = timeGetTime();
        uint32_t sent = 0;
        while (sent < size) {
            const uint32_t piece = size - sent < m_sendSize ? size - sent : m_sendSize;
            DWORD got = 0;
            const BOOL read = ReadFile(file, &m_send[0], piece, &got, nullptr);
            if (!read || got != piece) {
                // A file that got shorter since its size was taken reads short without an error.
                set_local_file_error(read ? ERROR_HANDLE_EOF : GetLastError());
                trace(L"[_send_stream] Error accessing file");
                result = DFA_LOCAL_FILE;
                break;
            }
            // Looks at the queue at most every 50 ms rather than for each packet. The unsigned
            // difference remains right when timeGetTime() wraps around to 0.
            if (queue && timeGetTime() - lastCheck > 49) {
                result = pacing_wait(queue, sent, size, progress, false, nullptr);
                if (result != DFA_OK)
                    break;
                // Taken after the wait, so that time spent pausing does not bring on the next
                // check at once.
                lastCheck = timeGetTime();
            }
            const HRESULT hr = channel->WritePacket(&m_send[0], piece);
            if (FAILED(hr)) {
                trace(L"[_send_stream] Write Packet Error. %X", static_cast<unsigned>(hr));
                result = failure_or(DFA_CHANNEL_ERROR);
                break;
            }
            sent += piece;
        }
        if (result == DFA_OK && sent != size) {
            trace(L"[_send_stream] position error. CP: %d T: %d", static_cast<int>(sent), static_cast<int>(size));
            result = DFA_CHANNEL_ERROR;
        }
        // All bytes are handed over but may still be queued; this waits for the last packet to
        // leave, reporting progress meanwhile.
        if (result == DFA_OK && queue)
            result = pacing_wait(queue, sent, size, progress, true, acknowledged);
    }
    if (queue)
        queue->Release();
    channel->Release();
    return result;
}

// ---- the other commands --------------------------------------------------------------

device_file_access_error device_file_access_impl::move_or_copy(const char* name, const char* verb,
                                                               const vmo::VMOString& source,
                                                               const vmo::VMOString& destination, DWORD timeoutMs)
{
    // Both paths are checked before anything is sent, and the caller must already hold the request
    // lock.
    if (!is_valid_device_path(source) || !is_valid_device_path(destination))
        return DFA_INVALID_ARGUMENT;
    std::string original;
    if (!exact_escape(source, &original))
        return DFA_INVALID_ARGUMENT;
    // The request line names the destination; the source travels escaped in a header. Swapping the
    // two would reverse the operation.
    return simple_command(name, verb, destination, dftp_header_line("Original-filename", original), timeoutMs);
}

device_file_access_error device_file_access_impl::move_file(vmo::VMOString source, vmo::VMOString destination)
{
    command_frame frame(L"move_file");
    request_access request(this);
    if (request.refused())
        return DFA_BUSY;
    return move_or_copy("move_file", "MOVE ", source, destination, m_timeouts.move_ms);
}

device_file_access_error device_file_access_impl::copy_file(vmo::VMOString source, vmo::VMOString destination)
{
    command_frame frame(L"copy_file");
    request_access request(this);
    if (request.refused())
        return DFA_BUSY;
    return move_or_copy("copy_file", "COPY ", source, destination, m_timeouts.copy_ms);
}

device_file_access_error device_file_access_impl::create_directory(vmo::VMOString path)
{
    command_frame frame(L"create_directory");
    request_access request(this);
    if (request.refused())
        return DFA_BUSY;
    if (!is_valid_device_path(path))
        return DFA_INVALID_ARGUMENT;
    vmo::VMOString folder(path);
    const int length = folder.GetLength();
    // MKDIR is sent with a path that ends in a slash: "/a/b" becomes "/a/b/", and one that already
    // has it is left alone. The length test keeps the index from becoming -1.
    if (length == 0 || folder[length - 1] != L'/')
        folder += L"/";
    return simple_command("create_directory", "MKDIR ", folder, std::string(), m_timeouts.mkdir_ms);
}

device_file_access_error device_file_access_impl::delete_file(vmo::VMOString path)
{
    command_frame frame(L"delete_file");
    request_access request(this);
    if (request.refused())
        return DFA_BUSY;
    // Refused here, an invalid path costs no request and leaves the connection as it was.
    if (!is_valid_device_path(path))
        return DFA_INVALID_ARGUMENT;
    return simple_command("delete_file", "DELETE ", path, std::string(), m_timeouts.delete_ms);
}
