/*
 * Gives processes a common block of memory found by name and copies bytes in and out of it. Create
 * gets the mapping, maps a view and checks its extent before the members are filled, so a failed
 * call leaves the object as it was. Write and Read clip to the size given to Create and take no
 * lock, so the two ends must agree on their turns by other means.
 */
#include "desktoplink/SharedMemory.h"

#include <cstring>

const char kSharedMemoryMutexName[] = "05609B51-E92F-4dfe-B3BF-7EA6130B1D23";

CSharedMemory::CSharedMemory() : m_view(nullptr), m_size(0), m_mapping(nullptr), m_mutex(nullptr), m_created(false) {}

CSharedMemory::~CSharedMemory()
{
    Close();
}

bool CSharedMemory::Create(size_t size, const char* name, const void* initial, size_t initialLength)
{
    if (m_mapping || !name || size == 0)
        return false;
    // Owned only when this call makes the mutex; the peer opens it without waiting, as
    // the other end of the link does.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, kSharedMemoryMutexName);
    if (!mutex)
        return false;
    // Widened first because size_t may have 32 bits, where a shift by 32 is undefined.
    const ULONGLONG size64 = size;
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                        static_cast<DWORD>(size64 >> 32), static_cast<DWORD>(size64), name);
    // GetLastError is read straight after the call, since another platform call in between could
    // replace the code.
    const bool created = mapping && ::GetLastError() != ERROR_ALREADY_EXISTS;
    if (!mapping) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        return false;
    }
    // Length 0 maps the whole object, so RegionSize below shows how far an existing mapping
    // reaches. It counts whole pages: with 4096-byte pages a 5000-byte mapping shows 8192.
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    // A mapping made by someone else may be smaller than ours: we would write past it.
    MEMORY_BASIC_INFORMATION region = {};
    if (!view || VirtualQuery(view, &region, sizeof region) != sizeof region || region.RegionSize < size) {
        if (view)
            UnmapViewOfFile(view);
        CloseHandle(mapping);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        return false;
    }
    m_view = view;
    m_size = size;
    m_mapping = mapping;
    m_mutex = mutex;
    m_created = created;
    if (created && initial && initialLength > 0)
        std::memcpy(m_view, initial, initialLength < size ? initialLength : size);
    ReleaseMutex(mutex);  // fails (not owned) when the mutex already existed
    return true;
}

bool CSharedMemory::Close()
{
    m_size = 0;
    // Clearing what has been closed makes a second Close, such as the destructor's, do nothing.
    if (m_mutex) {
        CloseHandle(m_mutex);
        m_mutex = nullptr;
    }
    if (m_view) {
        UnmapViewOfFile(m_view);
        m_view = nullptr;
    }
    if (m_mapping) {
        CloseHandle(m_mapping);
        m_mapping = nullptr;
    }
    m_created = false;
    return true;
}

bool CSharedMemory::Write(const void* data, size_t count, size_t& written, size_t offset)
{
    written = 0;
    if (!m_view || offset >= m_size)
        return false;
    // offset is below m_size here, so the subtraction cannot wrap: size 100, offset 90 and count
    // 20 copy 10 bytes.
    written = count < m_size - offset ? count : m_size - offset;
    std::memcpy(static_cast<unsigned char*>(m_view) + offset, data, written);
    return true;
}

bool CSharedMemory::Read(void* data, size_t count, size_t& read, size_t offset)
{
    read = 0;
    if (!m_view || offset >= m_size)
        return false;
    read = count < m_size - offset ? count : m_size - offset;
    std::memcpy(data, static_cast<unsigned char*>(m_view) + offset, read);
    return true;
}
