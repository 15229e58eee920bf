// Owner of one reference to a COM interface pointer.
#pragma once
#include <windows.h>
#include <unknwn.h>

namespace vmo {

template <class I>
class ComHolder
{
public:
    ComHolder() : m_p(nullptr) {}
    // Takes its own reference on p.
    explicit ComHolder(I* p) : m_p(p) { if (m_p) m_p->AddRef(); }
    ComHolder(const ComHolder& other) : m_p(other.m_p) { if (m_p) m_p->AddRef(); }
    ComHolder(ComHolder&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~ComHolder() { reset(); }

    ComHolder& operator=(const ComHolder& other)
    {
        if (other.m_p) other.m_p->AddRef();
        I* old = m_p;
        m_p = other.m_p;
        if (old) old->Release();
        return *this;
    }
    ComHolder& operator=(ComHolder&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_p = other.m_p;
            other.m_p = nullptr;
        }
        return *this;
    }

    // Takes over the reference that p carries (an out-parameter just filled by COM).
    static ComHolder adopt(I* p) { ComHolder h; h.m_p = p; return h; }

    I* get() const { return m_p; }
    I* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // For a COM out-parameter: gives back what is held and hands out the empty slot.
    I** put() { reset(); return &m_p; }

    I* detach() { I* p = m_p; m_p = nullptr; return p; }
    void reset() { if (m_p) { I* p = m_p; m_p = nullptr; p->Release(); } }

    // Asks the held object for another interface; an empty holder when it has none.
    template <class J>
    ComHolder<J> query(REFIID iid) const
    {
        ComHolder<J> result;
        if (m_p) {
            void* pv = nullptr;
            if (SUCCEEDED(m_p->QueryInterface(iid, &pv)) && pv)
                result = ComHolder<J>::adopt(static_cast<J*>(pv));
        }
        return result;
    }

private:
    I* m_p;
};

} // namespace vmo
