// Owner of one reference to a COM interface: taken when constructed or assigned from a
// pointer or another holder, given back when destroyed, reset or reassigned.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <utility>

namespace vmo {

template <class I>
class ComPtr {
public:
    ComPtr() : m_p(nullptr) {}
    ComPtr(I* p) : m_p(p)  // takes a reference of its own
    {
        if (m_p)
            m_p->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
    ComPtr(ComPtr&& other) noexcept : m_p(other.Detach()) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other)
    {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(I* p)
    {
        ComPtr(p).Swap(*this);
        return *this;
    }

    I* Get() const { return m_p; }
    I* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // Releases the reference held.
    void Reset()
    {
        I* p = m_p;
        m_p = nullptr;
        if (p)
            p->Release();
    }
    // Takes over a reference the caller owned (an out-parameter just filled by COM).
    void Attach(I* p)
    {
        Reset();
        m_p = p;
    }
    // Hands the reference to the caller.
    I* Detach()
    {
        I* p = m_p;
        m_p = nullptr;
        return p;
    }
    // For an out-parameter: releases what is held and gives the slot to fill.
    I** Receive()
    {
        Reset();
        return &m_p;
    }
    // The same slot for a void** out-parameter (QueryInterface and its kin).
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
    // A new reference for an out-parameter of the caller's.
    HRESULT CopyTo(I** out) const
    {
        if (!out)
            return E_POINTER;
        *out = m_p;
        if (m_p)
            m_p->AddRef();
        return S_OK;
    }
    // Asks the object for another interface; out (which may be this holder) gets the result
    // and is empty on failure.
    template <class U>
    HRESULT QueryInterface(REFIID iid, ComPtr<U>& out) const
    {
        U* result = nullptr;
        HRESULT hr = m_p ? m_p->QueryInterface(iid, reinterpret_cast<void**>(&result)) : E_POINTER;
        if (FAILED(hr))
            result = nullptr;
        out.Attach(result);
        return hr;
    }
    void Swap(ComPtr& other) { std::swap(m_p, other.m_p); }

private:
    I* m_p;
};

}  // namespace vmo
