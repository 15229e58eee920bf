// Owners of user-interface handles: each frees its handle when destroyed or given another.
// Move-only, so a handle has exactly one owner.
#pragma once

#include <windows.h>

namespace winui {

template <class H, class Traits>
class UniqueHandle {
public:
    UniqueHandle() : m_h(nullptr) {}
    explicit UniqueHandle(H h) : m_h(h) {}
    UniqueHandle(UniqueHandle&& other) : m_h(other.Detach()) {}
    UniqueHandle& operator=(UniqueHandle&& other)
    {
        if (this != &other)
            Reset(other.Detach());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { Reset(); }

    H Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }
    // Frees the held handle and takes h.
    void Reset(H h = nullptr)
    {
        if (m_h && m_h != h)
            Traits::Free(m_h);
        m_h = h;
    }
    // Gives the handle away; the caller frees it.
    H Detach()
    {
        H h = m_h;
        m_h = nullptr;
        return h;
    }

private:
    H m_h;
};

struct IconTraits {
    static void Free(HICON h) { ::DestroyIcon(h); }
};
struct GdiObjectTraits {
    static void Free(HGDIOBJ h) { ::DeleteObject(h); }
};

using UniqueIcon = UniqueHandle<HICON, IconTraits>;
using UniqueBitmap = UniqueHandle<HBITMAP, GdiObjectTraits>;
using UniqueFont = UniqueHandle<HFONT, GdiObjectTraits>;

}  // namespace winui
