// A named buffer in the paging file, created under the link's fixed creation mutex.
// Opening an existing name is how an end reaches its peer's buffer, so the view is
// checked to span the whole size before anything is written into it.
#pragma once

#include <windows.h>

#include <cstddef>

// The same name in every process of the link.
extern const char kSharedMemoryMutexName[];  // "05609B51-E92F-4dfe-B3BF-7EA6130B1D23"

class CSharedMemory
{
public:
    CSharedMemory();
    virtual ~CSharedMemory();

    // Creates the mapping, or opens it when one of that name exists (IsCreated tells
    // which). initial is written only into a new mapping. False when a mapping is held,
    // the name is null, or an existing mapping is smaller than size.
    bool Create(size_t size, const char* name, const void* initial, size_t initialLength);
    bool Close();
    // Copy min(count, size - offset) bytes; false with 0 done when offset >= size.
    bool Write(const void* data, size_t count, size_t& written, size_t offset);
    bool Read(void* data, size_t count, size_t& read, size_t offset);
    bool IsCreated() const { return m_created; }
    bool IsOpen() const { return m_view != nullptr; }
    // The view, for the one 32-bit word the receiver reads in place.
    volatile unsigned char* View() const { return static_cast<volatile unsigned char*>(m_view); }

private:
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    void* m_view;
    size_t m_size;
    HANDLE m_mapping;
    HANDLE m_mutex;
    bool m_created;
};
