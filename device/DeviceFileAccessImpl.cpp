// The client's connection: the worker that finds the device and reads every message,
// the channel callbacks, the response hand-off, notices, listeners and the last errors.
#include "device/DeviceFileAccessImpl.h"

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <new>

#include "common/StringUtilities.h"
#include "device/DevicePath.h"
#include "device/Sha1.h"

namespace {

// Bound for the per-thread maps at the end of this code, which would otherwise grow with the
// number of calling threads.
const size_t kMaxThreadErrors = 20;

// The wanted PIN: "0x" (lower-case x) and hexadecimal digits, else decimal digits; read
// up to the first character that is not a digit of the base, saturating at 32 bits.
uint32_t parse_pin(const std::wstring& text)
{
    const bool hex = text.size() >= 2 && text[0] == L'0' && text[1] == L'x';
    uint64_t value = 0;
    for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        int digit = -1;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (hex && c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else if (hex && c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        // Without the prefix "12ab" gives 12, and a text that starts with no digit gives 0, which
        // _connect_device refuses.
        if (digit < 0)
            break;
        // "0x1F" goes from 1 to 1 * 16 + 15 = 31. Saturating inside the loop keeps the value
        // within 32 bits, so the next step cannot overflow the 64-bit one.
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        if (value > 0xFFFFFFFFull)
            value = 0xFFFFFFFFull;
    }
    return static_cast<uint32_t>(value);
}

bool pin_of(VARIANT& value, uint32_t* pin)
{
    // These four types keep their 32 bits in the same place of the union, so they are read without
    // conversion; a signed -1 comes out as 0xFFFFFFFF.
    switch (value.vt) {
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        *pin = value.ulVal;
        return true;
    default: {
        VARIANT converted;
        VariantInit(&converted);
        // Converts into a second VARIANT, so the caller's value stays as it is and remains the
        // caller's to clear. On failure the pin is left untouched.
        if (FAILED(VariantChangeType(&converted, &value, 0, VT_UI4)))
            return false;
        *pin = converted.ulVal;
        VariantClear(&converted);
        return true;
    }
    }
}

// Clearing the pointer makes a later release of the same variable do nothing, which lets the error
// paths below release without keeping track.
template <class T>
void release(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

} // namespace

device_file_access_impl::device_file_access_impl(device_file_access_notify* notify, device_manager_factory* factory,
                                                 const device_file_access_timeouts& timeouts)
    : m_notify(notify),
      m_factory(factory),
      m_timeouts(timeouts),
      m_refs(1),
      m_channel(nullptr),
      m_channelCookie(0),
      m_managerCookie(0),
      m_pending(0),
      m_dataEvent(true, false),
      m_lastHresult(S_OK),
      m_requestOwner(0),
      m_requestDepth(0),
      m_nestedStep(false),
      m_connectDone(true, false),
      m_responseReady(true, false),
      m_bodyConsumed(true, false),
      m_readPosition(0),
      m_fill(0),
      m_sendSize(0),
      m_lastStatus(0),
      m_lastDetails(0),
      m_connected(0),
      m_failure(0),
      m_source(this),
      m_rootSource(this)
{
    InitializeCriticalSection(&m_requestLock);
    InitializeCriticalSection(&m_sendLock);
}

device_file_access_impl::~device_file_access_impl()
{
    // The worker runs code of this object: it must be gone before the members go. When
    // the last reference is dropped on the worker itself, nobody can wait for it.
    DetachIfCurrent();
    ThreadEx::Stop(INFINITE);
    release(m_channel);
    DeleteCriticalSection(&m_sendLock);
    DeleteCriticalSection(&m_requestLock);
}

ULONG device_file_access_impl::AddRef()
{
    CriticalSectionGuard guard(m_refLock);
    return static_cast<ULONG>(++m_refs);
}

ULONG device_file_access_impl::Release()
{
    LONG left;
    {
        // The count is copied under the lock and the guard ends before the delete, because the
        // lock is a member of the object that goes away. After the delete only the local copy is
        // used.
        CriticalSectionGuard guard(m_refLock);
        left = --m_refs;
    }
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

HRESULT device_file_access_impl::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    // One and the same pointer answers for IUnknown and both event interfaces, as COM identity
    // requires of IUnknown.
    if (iid == IID_IUnknown || iid == IID_IChannelEvents || iid == IID_IChannelEventsEx) {
        *out = static_cast<IChannelEventsEx*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

void device_file_access_impl::trace(const wchar_t* format, ...)
{
    wchar_t buffer[2048];
    int used = _snwprintf(buffer, 2048, L"[%d:0x%X]", static_cast<int>(GetTickCount()),
                          static_cast<unsigned>(GetCurrentThreadId()));
    if (used < 0)
        used = 0;
    va_list args;
    va_start(args, format);
    // Two units are held back for the line feed and the terminator: after a prefix of 20 units the
    // text may take 2048 - 20 - 2 = 2026.
    int written = _vsnwprintf(buffer + used, static_cast<size_t>(2048 - used - 2), format, args);
    va_end(args);
    // A negative result means the text was cut and fills its room. The ending is written by hand
    // in either case, since a cut text has no terminator.
    if (written < 0)
        written = 2048 - used - 2;
    buffer[used + written] = L'\n';
    buffer[used + written + 1] = 0;
    OutputDebugStringW(buffer);
}

void device_file_access_impl::set_failure(device_file_access_error code)
{
    // The first failure wins, because the exchange happens only while the value is 0. When OnClose
    // has recorded DFA_CLOSED, the read error that follows from it cannot hide the cause.
    InterlockedCompareExchange(&m_failure, static_cast<LONG>(code), 0);
}

device_file_access_error device_file_access_impl::failure_or(device_file_access_error fallback)
{
    // Read once into a local, so that the test and the result agree even if another thread records
    // a failure meanwhile.
    const LONG failure = m_failure;
    return failure ? static_cast<device_file_access_error>(failure) : fallback;
}

bool device_file_access_impl::is_connected()
{
    return m_connected != 0;
}

HRESULT device_file_access_impl::get_last_hresult()
{
    return m_lastHresult;
}

IChannel* device_file_access_impl::take_channel()
{
    // The worker uses the pointer it opened itself; other threads get one for their own apartment
    // through the global interface table. Either way the caller receives a reference and must
    // release it.
    if (m_channel && GetCurrentThreadId() == GetThreadId()) {
        m_channel->AddRef();
        return m_channel;
    }
    IGlobalInterfaceTable* table = device_access_git();
    // Held over the fetch as well, so _internal_disconnect cannot revoke the cookie between its
    // being read and its being used.
    CriticalSectionGuard guard(m_channelLock);
    const DWORD cookie = m_channelCookie;
    if (!cookie || !table)
        return nullptr;
    IChannel* channel = nullptr;
    if (FAILED(table->GetInterfaceFromGlobal(cookie, IID_IChannel, reinterpret_cast<void**>(&channel))))
        return nullptr;
    return channel;
}

// ---- connect and the worker --------------------------------------------------------

device_file_access_error device_file_access_impl::connect(vmo::VMOString pin, int32_t)
{
    // One caller at a time, and never beside a command: the check below and the worker's
    // start would otherwise race a second connect, and a new channel's buffers would be
    // swapped under a read stream that still reads the old one's.
    request_access request(this);
    if (request.refused())
        return DFA_BUSY;
    // A worker whose connection has ended (its stop is set, the client says unconnected) is
    // only finishing: it is waited for, not taken for a connection under way.
    if (IsRunning() && m_stopEvent.IsSet() && !m_connected)
        ThreadEx::Stop(INFINITE);
    if (IsRunning() || m_connected || m_channelCookie)
        return DFA_BUSY;
    ThreadEx::Stop(INFINITE);
    // Reset before the worker starts: a signal left from the previous connection would end the
    // wait below at once. The failure goes back to 0 because set_failure writes only over 0.
    m_connectDone.Reset();
    m_failure = 0;
    m_lastHresult = S_OK;
    m_channelCookie = 0;
    {
        CriticalSectionGuard guard(m_pinLock);
        m_pin = pin;
    }
    if (!Start())
        return DFA_BUSY;
    // A worker that ends without signalling must not hang the caller.
    HANDLE handles[2] = {m_connectDone.GetHandle(), GetThreadHandle()};
    PumpingWait(2, handles, INFINITE);
    // Either handle may have ended the wait, so the state decides and not the wait's result. A
    // connection that was made but has already failed counts as a failure.
    if (m_connected && IsRunning() && m_failure == 0)
        return DFA_OK;
    // Waits for the worker's clean-up, so the failure read afterwards is final and the client can
    // connect again.
    ThreadEx::Stop(INFINITE);
    return failure_or(DFA_CHANNEL_ERROR);
}

void device_file_access_impl::disconnect()
{
    trace(L"disconnect\n");
    if (GetCurrentThreadId() == GetThreadId()) {
        // On the worker (a listener): it leaves its loop when this call returns.
        SignalStop();
        return;
    }
    ThreadEx::Stop(INFINITE);
}

void device_file_access_impl::Run()
{
    // The result is kept because CoUninitialize may balance only a call that succeeded.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IDeviceManager* manager = nullptr;
    IGlobalInterfaceTable* table = device_access_git();
    m_managerCookie = 0;
    // A failure here does not return. The cookie stays 0, which makes _connect_device answer
    // DFA_NO_MANAGER, and the clean-up at the end then serves every outcome; m_lastHresult keeps
    // the reason.
    HRESULT hr = m_factory->create_manager(&manager);
    if (FAILED(hr) || !manager) {
        m_lastHresult = FAILED(hr) ? hr : E_FAIL;
        manager = nullptr;
    } else {
        hr = table ? table->RegisterInterfaceInGlobal(manager, IID_IDeviceManager, &m_managerCookie) : E_FAIL;
        if (FAILED(hr)) {
            m_lastHresult = hr;
            m_managerCookie = 0;
            release(manager);
        }
    }

    const device_file_access_error result = _connect_device();
    if (result != DFA_OK) {
        // The failure is recorded before the event is set, because connect looks at it as soon as
        // it wakes.
        set_failure(result);
        m_connectDone.Set();
    } else {
        m_failure = 0;
        // Set before the event for the same reason: connect would otherwise wake and find the
        // client unconnected.
        m_connected = 1;
        m_connectDone.Set();
        // The order fixes the wait's results: 1 is stop and 2 is data. The branch for unread bytes
        // below produces the same numbers without waiting.
        HANDLE handles[2] = {m_stopEvent.GetHandle(), m_dataEvent.GetHandle()};
        for (;;) {
            // Bytes left after a message are the start of the next one: the data event
            // will not announce them again.
            int wait;
            if (unread_bytes())
                wait = m_stopEvent.IsSet() ? 1 : 2;
            else
                wait = PumpingWait(2, handles, INFINITE);
            if (wait == 2) {
                const device_file_access_error processed = _process_new_data();
                if (processed != DFA_OK) {
                    // Sampled once, for both the decision and the trace. A read that fails because
                    // the client is being stopped is no failure of the connection and is not
                    // recorded as one.
                    const bool stopped = m_stopEvent.IsSet();
                    if (!stopped)
                        set_failure(processed);
                    trace(L"_process_new_data failed: %d Stop State: %s", static_cast<int>(processed),
                          stopped ? L"true" : L"false");
                    break;
                }
                continue;
            }
            trace(L"WaitMultiple default. %x", wait);
            break;
        }
        // A command waiting for a response learns at once why the connection ended.
        m_stopEvent.Set();
    }

    // Reached with and without a connection. The channel and the manager are released before
    // CoUninitialize, since COM pointers must not be used after it.
    _internal_disconnect();
    if (m_managerCookie && table)
        table->RevokeInterfaceFromGlobal(m_managerCookie);
    m_managerCookie = 0;
    release(manager);
    if (SUCCEEDED(init))
        CoUninitialize();
}

bool device_file_access_impl::unread_bytes()
{
    return m_readPosition < m_fill;
}

device_file_access_error device_file_access_impl::_connect_device()
{
    IGlobalInterfaceTable* table = device_access_git();
    IDeviceManager* manager = nullptr;
    if (!table || !m_managerCookie ||
        FAILED(table->GetInterfaceFromGlobal(m_managerCookie, IID_IDeviceManager, reinterpret_cast<void**>(&manager))) ||
        !manager) {
        // Keeps the more exact code that Run may have stored when it could not create or register
        // the manager.
        if (m_lastHresult == S_OK)
            m_lastHresult = E_FAIL;
        return DFA_NO_MANAGER;
    }

    IDevices* devices = nullptr;
    long count = 0;
    HRESULT hr = manager->get_Devices(&devices);
    // A call that reports success but gives no collection is turned into E_POINTER, so one failure
    // test covers both cases.
    if (SUCCEEDED(hr) && devices)
        hr = devices->get_Count(&count);
    else if (SUCCEEDED(hr))
        hr = E_POINTER;
    release(manager);
    if (FAILED(hr)) {
        m_lastHresult = hr;
        release(devices);
        return DFA_NO_MANAGER;
    }
    if (count <= 0) {
        release(devices);
        return DFA_NO_DEVICE;
    }

    std::wstring pinText;
    {
        CriticalSectionGuard guard(m_pinLock);
        pinText = wide_of(m_pin);
    }
    const uint32_t wanted = parse_pin(pinText);
    // An empty text asks for the first usable device, but a text that reads as 0, such as "0" or
    // "abc", is an error and must not be taken for that wish.
    if (!pinText.empty() && wanted == 0) {
        release(devices);
        return DFA_INVALID_ARGUMENT;
    }

    IDevice* found = nullptr;
    uint32_t foundPin = 0;
    // Ends at the first match. The chosen device keeps its reference in found; the others are
    // released inside the loop.
    for (long i = 0; i < count && !found; ++i) {
        IDevice* device = nullptr;
        IDeviceProperties* properties = nullptr;
        IDeviceProperty* property = nullptr;
        VARIANT key;
        VARIANT value;
        VariantInit(&key);
        VariantInit(&value);
        uint32_t pin = 0;
        bool have = false;
        // Each step depends on the one before. If one fails, have stays false and the device is
        // passed over; the clean-up below copes with whatever was obtained so far.
        if (SUCCEEDED(devices->get_Item(i, &device)) && device &&
            SUCCEEDED(device->get_Properties(&properties)) && properties) {
            key.vt = VT_BSTR;
            key.bstrVal = SysAllocString(L"QBPIN");
            if (key.bstrVal && SUCCEEDED(properties->get_Item(key, &property)) && property &&
                SUCCEEDED(property->get_Value(&value)))
                have = pin_of(value, &pin);
        }
        // Also frees the BSTR placed in key.
        VariantClear(&key);
        VariantClear(&value);
        release(property);
        release(properties);
        // With no PIN wanted, the first device that reports a PIN other than 0 is taken.
        if (have && ((wanted == 0 && pin != 0) || (wanted != 0 && pin == wanted))) {
            found = device;
            foundPin = pin;
        } else {
            release(device);
        }
    }
    release(devices);
    if (!found)
        return DFA_NO_DEVICE;

    {
        vmo::VMOString text;
        // A PIN with one of its top three bits set is written in hexadecimal, others in decimal:
        // 0x2100000A becomes "2100000A", while 0x1FFFFFFF becomes "536870911". The text replaces
        // m_pin, which OnChallengeEx later hands to the password callback.
        if (foundPin & 0xE0000000u)
            text.Format(L"%X", foundPin);
        else
            text.Format(L"%d", static_cast<int>(foundPin));
        CriticalSectionGuard guard(m_pinLock);
        m_pin = text;
    }

    IChannel* channel = nullptr;
    BSTR name = SysAllocString(VMO_DFTP_CHANNEL_NAME);
    // This object is passed as the channel's event sink, so notices of data, closing and
    // challenges arrive at the callbacks further down.
    hr = name ? found->OpenChannel(name, static_cast<IChannelEventsEx*>(this), &channel) : E_OUTOFMEMORY;
    SysFreeString(name);
    release(found);
    if (FAILED(hr) || !channel) {
        m_lastHresult = FAILED(hr) ? hr : E_POINTER;
        release(channel);
        // A refused channel has its own result; other failures share one, with the exact code left
        // in m_lastHresult.
        return hr == VMO_E_CHANNEL_REFUSED ? DFA_CHANNEL_REFUSED : DFA_CHANNEL_ERROR;
    }

    USHORT sendSize = 0;
    USHORT receiveSize = 0;
    hr = channel->GetPacketSizes(&sendSize, &receiveSize);
    // A size of 0 would leave every read empty and every upload without progress.
    if (SUCCEEDED(hr) && (sendSize == 0 || receiveSize == 0))
        hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
        // Fresh vectors are swapped in so that the buffers have exactly the sizes of this channel.
        // Running out of memory becomes an HRESULT and takes the common failure path, which
        // releases the channel.
        try {
            std::vector<BYTE>(receiveSize).swap(m_receive);
            std::vector<BYTE>(sendSize).swap(m_send);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    if (SUCCEEDED(hr)) {
        m_sendSize = sendSize;
        // Bytes left from an earlier connection must not be read as the start of this one.
        m_readPosition = 0;
        m_fill = 0;
        {
            CriticalSectionGuard guard(m_pendingLock);
            m_pending = 0;
            m_dataEvent.Reset();
        }
        DWORD cookie = 0;
        CriticalSectionGuard guard(m_channelLock);
        // Registered last: other threads reach the channel only through a cookie other than 0, so
        // none can write before the send size and the buffers are in place.
        hr = table->RegisterInterfaceInGlobal(channel, IID_IChannel, &cookie);
        if (SUCCEEDED(hr))
            m_channelCookie = cookie;
    }
    if (FAILED(hr)) {
        m_lastHresult = hr;
        release(channel);
        return DFA_CHANNEL_ERROR;
    }
    // The worker keeps the reference OpenChannel returned; _internal_disconnect releases it.
    m_channel = channel;
    return DFA_OK;
}

void device_file_access_impl::_internal_disconnect()
{
    trace(L"_internal_disconnect\n");
    m_connected = 0;
    IGlobalInterfaceTable* table = device_access_git();
    {
        CriticalSectionGuard guard(m_channelLock);
        const DWORD cookie = m_channelCookie;
        // Zeroed and revoked under one lock, so take_channel on another thread either finishes
        // first with a reference of its own or finds 0 and returns null.
        m_channelCookie = 0;
        if (cookie && table)
            table->RevokeInterfaceFromGlobal(cookie);
    }
    // Whoever fetched the channel before the revoke holds a reference of its own.
    release(m_channel);
}

// ---- reading ---------------------------------------------------------------------

device_file_access_error device_file_access_impl::_read(void* destination, uint32_t count)
{
    return _read(destination, count, nullptr);
}

// Delivers exactly count bytes or an error, taking as many packets as needed and keeping the
// surplus for the next call. A caller may pass a channel it already holds, which spares the fetch
// through the interface table for each packet.
device_file_access_error device_file_access_impl::_read(void* destination, uint32_t count, IChannel* held)
{
    BYTE* out = static_cast<BYTE*>(destination);
    while (count > 0) {
        if (m_readPosition < m_fill) {
            // With 10 bytes wanted and 4 left, these 4 are copied; from a next packet of 16 the
            // missing 6 follow, leaving position 6 and fill 16, which unread_bytes reports to Run.
            const uint32_t n = (m_fill - m_readPosition < count) ? m_fill - m_readPosition : count;
            memcpy(out, &m_receive[m_readPosition], n);
            m_readPosition += n;
            out += n;
            count -= n;
            continue;
        }
        // Emptied before the wait, so that a read which fails below leaves no old bytes counted as
        // unread.
        m_readPosition = 0;
        m_fill = 0;
        // A packet already announced is taken at once: the wait, even on a set event,
        // costs a round trip to the wine server (a kernel call on Windows) per packet.
        bool announced;
        {
            CriticalSectionGuard guard(m_pendingLock);
            announced = m_pending > 0;
        }
        if (!announced) {
            HANDLE handles[2] = {m_dataEvent.GetHandle(), m_stopEvent.GetHandle()};
            // The time-out applies to each wait for a packet and not to the whole read. Result 2
            // is the stop event and ends the read as a channel error.
            const int wait = PumpingWait(2, handles, m_timeouts.read_ms);
            if (wait == 0)
                return DFA_TIMEOUT;
            if (wait != 1)
                return DFA_CHANNEL_ERROR;
        }
        IChannel* channel = held;
        // The extra reference balances the Release after ReadPacket, which serves a held and a
        // fetched channel alike.
        if (channel)
            channel->AddRef();
        else
            channel = take_channel();
        if (!channel || m_receive.empty()) {
            release(channel);
            return DFA_CHANNEL_ERROR;
        }
        const ULONG size = static_cast<ULONG>(m_receive.size());
        ULONG got = 0;
        const HRESULT hr = channel->ReadPacket(&m_receive[0], size, &got);
        channel->Release();
        // A count beyond the buffer would have us hand out bytes nobody wrote.
        if (FAILED(hr) || got == 0 || got > size)
            return DFA_CHANNEL_ERROR;
        {
            // The same lock as in OnDataAvailable, so count and event change together. With two
            // packets announced, taking one leaves the count at 1 and the event set; taking the
            // second resets it.
            CriticalSectionGuard guard(m_pendingLock);
            if (m_pending > 0)
                --m_pending;
            if (m_pending == 0)
                m_dataEvent.Reset();
        }
        m_fill = got;
    }
    return DFA_OK;
}

device_file_access_error device_file_access_impl::_read_line(std::string* line)
{
    return read_dftp_line(m_source, line);
}

device_file_access_error device_file_access_impl::_read_response(const std::string& status_line,
                                                                 dftp_response* response)
{
    // Cleared first and filled only after the headers have been read, so a response that cannot be
    // parsed leaves zeros and not the values of the one before.
    m_lastStatus = 0;
    m_lastDetails = 0;
    uint32_t status = 0;
    device_file_access_error result = parse_dftp_status_line(status_line, &status);
    if (result != DFA_OK)
        return result;
    response->status = status;
    result = read_dftp_headers(m_source, response);
    if (result != DFA_OK)
        return result;
    m_lastStatus = response->status;
    m_lastDetails = response->error_details;
    return DFA_OK;
}

// Handles one message per call, chosen by its first line. An error returned from here makes Run
// leave its loop and close the connection.
device_file_access_error device_file_access_impl::_process_new_data()
{
    std::string line;
    device_file_access_error result = _read_line(&line);
    if (result != DFA_OK) {
        trace(L"[_process_new_data] _read_line failed. %x", static_cast<unsigned>(result));
        return result;
    }
    switch (classify_dftp_line(line)) {
    case DFTP_LINE_RESPONSE: {
        dftp_response response;
        result = _read_response(line, &response);
        if (result != DFA_OK) {
            trace(L"[_process_new_data] _read_response failed. %x", static_cast<unsigned>(result));
            return result;
        }
        {
            // The response is stored and m_bodyConsumed reset before m_responseReady is set. The
            // command may wake and read the whole body at once; a reset after that would wipe out
            // its signal and leave the worker waiting.
            CriticalSectionGuard guard(m_responseLock);
            m_response = response;
            if (response.content_length != 0)
                m_bodyConsumed.Reset();
        }
        m_responseReady.Set();
        if (response.content_length != 0) {
            // The command reads the body on its own thread.
            HANDLE handles[2] = {m_stopEvent.GetHandle(), m_bodyConsumed.GetHandle()};
            // While the body is being read the command's thread owns the receive buffer and its
            // position, which have no lock, so the worker must not read until one of the two
            // events is set.
            PumpingWait(2, handles, INFINITE);
        }
        return DFA_OK;
    }
    case DFTP_LINE_NOTICE:
        result = _handle_update(line);
        if (result != DFA_OK)
            trace(L"[_process_new_data] _handle_update failed. %x", static_cast<unsigned>(result));
        return result;
    default:
        // A stray empty line ends itself.
        return line.empty() ? DFA_OK : skip_dftp_lines(m_source);
    }
}

device_file_access_error device_file_access_impl::_handle_update(const std::string& line)
{
    std::string escaped;
    if (parse_dftp_notice_line(line, &escaped) != DFA_OK)
        return DFA_BAD_RESPONSE;
    const vmo::VMOString path = unescape_path(escaped);
    if (path.GetLength() == 0)
        return DFA_BAD_RESPONSE;
    vmo::VMOString parent;
    vmo::VMOString name;
    split_device_path(path, &parent, &name);

    // The rest of the notice is read off before anything else, so that the next line taken from
    // the channel begins a new message.
    device_file_access_error result = skip_dftp_lines(m_source);
    if (result != DFA_OK)
        return result;
    // The outcome is held until the listeners have been called, so they hear of the change even
    // when the acknowledgement could not be sent.
    result = _send_ok();
    if (parent.GetLength() == 0)
        return DFA_OK;

    // Lower-cased as in register_change_notification, so the folder is matched without regard to
    // case.
    const std::wstring key = ToLowerWide(wide_of(parent));
    // Held while the listeners run, so a revoke on another thread returns only after a running
    // on_change has ended.
    CriticalSectionGuard guard(m_listenerLock);
    std::map<std::wstring, std::vector<device_change_listener*> >::iterator it = m_listeners.find(key);
    if (it != m_listeners.end()) {
        for (device_change_listener* listener : it->second)
            listener->on_change();
    }
    return result;
}

// ---- writing and the hand-off ------------------------------------------------------

device_file_access_error device_file_access_impl::_write_packet(const std::string& packet)
{
    // Without a channel the send size is not known either: report why there is none.
    IChannel* channel = take_channel();
    if (!channel)
        return failure_or(DFA_CHANNEL_ERROR);
    // A packet above the channel's send size is refused whole; it is not split.
    if (packet.size() > m_sendSize) {
        channel->Release();
        return DFA_BUSY;
    }
    const HRESULT hr = channel->WritePacket(reinterpret_cast<const BYTE*>(packet.data()),
                                            static_cast<ULONG>(packet.size()));
    channel->Release();
    // A failure recorded by now, for instance by a close during the write, outranks the write's
    // own result, even a success.
    if (m_failure != 0)
        return failure_or(DFA_CHANNEL_ERROR);
    return FAILED(hr) ? DFA_CHANNEL_ERROR : DFA_OK;
}

device_file_access_error device_file_access_impl::_send_request(const std::string& text)
{
    lock_access send(m_sendLock);
    // Reset before the write, because the answer may arrive before WritePacket returns and a later
    // reset would lose it.
    m_responseReady.Reset();
    if (text.empty())
        return DFA_BUSY;
    return _write_packet(text + "\r\n");
}

device_file_access_error device_file_access_impl::_send_ok()
{
    // Shares the lock with _send_request, so the worker's acknowledgement cannot fall into the
    // middle of a command's write. m_responseReady is left alone here, as a command may be waiting
    // for it.
    lock_access send(m_sendLock);
    return _write_packet(DFTP_ACKNOWLEDGEMENT);
}

device_file_access_error device_file_access_impl::_wait_response(DWORD timeoutMs, dftp_response* response)
{
    // A window's thread keeps painting and answering while the device takes its time; a
    // request that a dispatched message starts meanwhile is refused (request_access).
    HANDLE handles[2] = {m_stopEvent.GetHandle(), m_responseReady.GetHandle()};
    const int wait = PumpingWait(2, handles, timeoutMs);
    switch (wait) {
    case 2: {
        // Copied under the lock, since the worker replaces m_response when the next one arrives.
        CriticalSectionGuard guard(m_responseLock);
        *response = m_response;
        return DFA_OK;
    }
    case 1:
        // The connection ended while the command waited: the recorded reason is returned, or
        // DFA_CLOSED when there is none.
        return failure_or(DFA_CLOSED);
    case 0: {
        IChannel* channel = take_channel();
        if (channel) {
            ULONG state = 0;
            // The poll's outcome does not change the result, which stays a time-out.
            channel->Poll(&state);
            channel->Release();
        }
        return DFA_TIMEOUT;
    }
    default:
        return DFA_BUSY;
    }
}

// ---- channel callbacks -------------------------------------------------------------

HRESULT device_file_access_impl::Reserved4()
{
    return S_OK;
}

HRESULT device_file_access_impl::Reserved9(LONG)
{
    return E_NOTIMPL;
}

HRESULT device_file_access_impl::OnDataAvailable()
{
    // The event stays set while the count is above 0, so only the first packet of a run
    // needs to set it. It is set under the lock: set outside, it could land after the
    // reader has taken that packet and reset the event, and wake the worker to an empty
    // channel, whose read then waits out the read time-out.
    CriticalSectionGuard guard(m_pendingLock);
    if (m_pending++ == 0)
        m_dataEvent.Set();
    return S_OK;
}

HRESULT device_file_access_impl::OnClose()
{
    trace(L"OnClose\n");
    // Tested before the stop event is set further down. A close that follows our own stop is
    // expected and is not recorded as a failure.
    if (!m_stopEvent.IsSet())
        set_failure(DFA_CLOSED);
    if (m_notify)
        m_notify->on_close();
    m_stopEvent.Set();
    trace(L"E OnClose\n");
    return S_OK;
}

HRESULT device_file_access_impl::OnChallenge(LONG attemptsLeft, BYTE* digest)
{
    // The plain challenge does not say how many attempts are allowed, so 0 is passed for that
    // number.
    return OnChallengeEx(0, attemptsLeft, digest);
}

HRESULT device_file_access_impl::OnChallengeEx(LONG attemptsAllowed, LONG attemptsLeft, BYTE* digest)
{
    if (!m_notify)
        return E_FAIL;
    vmo::VMOString pin;
    {
        // The PIN is copied, so that the lock is not held while the owner is asked for the
        // password, which may take long.
        CriticalSectionGuard guard(m_pinLock);
        pin = m_pin;
    }
    vmo::VMOString password;
    if (!m_notify->get_password(pin, attemptsAllowed, attemptsLeft, &password) || password.GetLength() == 0)
        return E_FAIL;
    if (!digest)
        return E_POINTER;

    const wchar_t* wide = password.GetWide();
    const int length = password.GetLength();
    // The first call measures and the second converts. The length is passed explicitly, so no
    // terminator is converted and none enters the hash. Characters outside ASCII depend on the
    // machine's ANSI code page.
    const int needed = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return E_FAIL;
    std::vector<char> narrow;
    // An exception must not leave a COM callback, so running out of memory becomes a failed
    // challenge.
    try {
        narrow.resize(static_cast<size_t>(needed));
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    const int written = WideCharToMultiByte(CP_ACP, 0, wide, length, &narrow[0], needed, nullptr, nullptr);
    uint8_t hash[20];
    if (written > 0)
        sha1_digest(&narrow[0], static_cast<size_t>(written), hash);
    // Wiped before the result is tested, so the converted password is cleared on failure too.
    // SecureZeroMemory is used because a plain memset of a dying buffer may be optimised away.
    SecureZeroMemory(&narrow[0], narrow.size());
    if (written <= 0)
        return E_FAIL;
    // The caller's buffer must have room for the 20 bytes of a SHA-1 digest.
    memcpy(digest, hash, sizeof(hash));
    SecureZeroMemory(hash, sizeof(hash));
    return S_OK;
}

// ---- listeners and last errors -----------------------------------------------------

int32_t device_file_access_impl::register_change_notification(vmo::VMOString directory,
                                                               device_change_listener* listener)
{
    trace(L"register_change_notification: %s %IX", directory.GetWide() ? directory.GetWide() : L"",
          reinterpret_cast<ULONG_PTR>(listener));
    CriticalSectionGuard guard(m_listenerLock);
    const std::wstring key = ToLowerWide(wide_of(directory));
    // Two maps are kept in step: folder to listeners for _handle_update, and listener to folder
    // for a revoke, whose cookie is just the listener pointer.
    m_listeners[key].push_back(listener);
    m_listenerDirectories[listener] = key;
    return 0;
}

int32_t device_file_access_impl::revoke_change_notification(device_change_cookie cookie)
{
    CriticalSectionGuard guard(m_listenerLock);
    trace(L"revoke_change_notification: %IX", static_cast<ULONG_PTR>(cookie));
    device_change_listener* listener = reinterpret_cast<device_change_listener*>(cookie);
    std::map<device_change_listener*, std::wstring>::iterator found = m_listenerDirectories.find(listener);
    if (found == m_listenerDirectories.end())
        return 1;
    // Copied out, because erasing the entry on the next line destroys the string.
    const std::wstring directory = found->second;
    m_listenerDirectories.erase(found);
    std::map<std::wstring, std::vector<device_change_listener*> >::iterator list = m_listeners.find(directory);
    if (list == m_listeners.end())
        return 1;
    for (std::vector<device_change_listener*>::iterator it = list->second.begin(); it != list->second.end(); ++it) {
        if (*it == listener) {
            // The erase invalidates the iterator, which is harmless because the function returns
            // without advancing it. A folder left without listeners loses its entry.
            list->second.erase(it);
            if (list->second.empty())
                m_listeners.erase(list);
            return 0;
        }
    }
    return 1;
}

void device_file_access_impl::_record_last_error(const dftp_response& response)
{
    CriticalSectionGuard guard(m_lastErrorLock);
    thread_error entry;
    entry.time = static_cast<int64_t>(_time64(nullptr));
    entry.status = response.status;
    entry.details = response.error_details;
    // A thread's newer error replaces its older one, so the map holds one entry per thread.
    m_lastErrors[GetCurrentThreadId()] = entry;
    if (m_lastErrors.size() > kMaxThreadErrors) {
        // The map is ordered by thread id: the first of the oldest is the smallest id.
        std::map<DWORD, thread_error>::iterator oldest = m_lastErrors.begin();
        for (std::map<DWORD, thread_error>::iterator it = m_lastErrors.begin(); it != m_lastErrors.end(); ++it)
            if (it->second.time < oldest->second.time)
                oldest = it;
        m_lastErrors.erase(oldest);
    }
}

device_file_access_last_error device_file_access_impl::get_last_error()
{
    // A thread with no entry gets status 0 and details 0.
    CriticalSectionGuard guard(m_lastErrorLock);
    device_file_access_last_error result = {0, 0};
    std::map<DWORD, thread_error>::const_iterator it = m_lastErrors.find(GetCurrentThreadId());
    if (it != m_lastErrors.end()) {
        result.status = it->second.status;
        result.details = it->second.details;
    }
    return result;
}

namespace {

// Values kept per calling thread under the lock, for the last kMaxThreadErrors threads; 0
// is kept as none.
void set_thread_value(CriticalSection& lock, std::map<DWORD, uint32_t>* values, uint32_t value)
{
    CriticalSectionGuard guard(lock);
    const DWORD thread = GetCurrentThreadId();
    // Storing 0 removes the entry, which reads back the same, because thread_value answers 0 for a
    // thread that has none. Such threads then take no room in the map.
    if (value == 0) {
        values->erase(thread);
        return;
    }
    (*values)[thread] = value;
    // The lowest thread id makes room, unless it belongs to the value just stored; then the next
    // one goes. If the calling thread is 4 and the map starts with 4, 8 and 12, the entry of 8 is
    // dropped.
    if (values->size() > kMaxThreadErrors)
        values->erase(values->begin() == values->find(thread) ? ++values->begin() : values->begin());
}

uint32_t thread_value(CriticalSection& lock, const std::map<DWORD, uint32_t>& values)
{
    CriticalSectionGuard guard(lock);
    std::map<DWORD, uint32_t>::const_iterator it = values.find(GetCurrentThreadId());
    return it == values.end() ? 0 : it->second;
}

} // namespace

// This count and the local file error below use the lock of the last errors but have maps of their
// own, so storing one leaves the others unchanged.
void device_file_access_impl::set_dropped(uint32_t count) { set_thread_value(m_lastErrorLock, &m_dropped, count); }

uint32_t device_file_access_impl::dropped_entry_count() { return thread_value(m_lastErrorLock, m_dropped); }

void device_file_access_impl::set_local_file_error(DWORD error)
{
    set_thread_value(m_lastErrorLock, &m_localErrors, error);
}

DWORD device_file_access_impl::local_file_error() { return thread_value(m_lastErrorLock, m_localErrors); }
