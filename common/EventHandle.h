// Owner of one platform event object (manual- or auto-reset, optionally named).
#pragma once

#include <windows.h>

class EventHandle
{
public:
    // Holds no event until Create or Open; the argument is ignored.
    explicit EventHandle(int unused);
    EventHandle(bool manualReset, bool initiallySet);
    // Creates the named event, or opens it when one of that name exists.
    EventHandle(const wchar_t* name, bool manualReset, bool initiallySet);
    ~EventHandle();

    bool Create(bool manualReset, bool initiallySet);
    bool Create(const wchar_t* name, bool manualReset, bool initiallySet);
    bool Open(const wchar_t* name);
    void Close();

    BOOL Set();
    BOOL Reset();
    // A zero-time wait: consumes the signal of an auto-reset event.
    bool IsSet();
    // timeout in ms; -1 waits without limit, other values are used as their low 32 bits.
    // Returns 1 when signalled (or abandoned), 0 on time-out, -1 on failure.
    int Wait(LONGLONG timeout);

    HANDLE GetHandle() const { return m_event; }

protected:
    HANDLE m_event;  // null while no event is held

private:
    EventHandle(const EventHandle&) = delete;
    EventHandle& operator=(const EventHandle&) = delete;
};
