// Reference counting, identity and free-threaded marshaling shared by every object of the
// simulated device manager. Each object aggregates the free-threaded marshaler, so its
// pointers pass through the global interface table between apartments unchanged and all
// its operations run directly on the caller's thread.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <new>

namespace sim {

// Live objects and server locks.
extern volatile LONG g_liveObjects;
extern volatile LONG g_serverLocks;
extern HINSTANCE g_module;

class ComBase
{
public:
    ComBase() : m_refs(1), m_ftm(nullptr) { InterlockedIncrement(&g_liveObjects); }
    virtual ~ComBase()
    {
        if (m_ftm)
            m_ftm->Release();
        InterlockedDecrement(&g_liveObjects);
    }
    ComBase(const ComBase&) = delete;
    ComBase& operator=(const ComBase&) = delete;

    // The interface pointer for iid, or null. IID_IUnknown must give the identity.
    virtual void* Find(REFIID iid) = 0;

    HRESULT InitMarshaler()
    {
        return CoCreateFreeThreadedMarshaler(static_cast<IUnknown*>(Find(IID_IUnknown)), &m_ftm);
    }

    HRESULT Query(REFIID iid, void** out)
    {
        if (!out)
            return E_POINTER;
        *out = Find(iid);
        if (*out) {
            Ref();
            return S_OK;
        }
        if (iid == IID_IMarshal && m_ftm)
            return m_ftm->QueryInterface(iid, out);
        return E_NOINTERFACE;
    }
    ULONG Ref() { return (ULONG)InterlockedIncrement(&m_refs); }
    ULONG Unref()
    {
        LONG left = InterlockedDecrement(&m_refs);
        if (left == 0)
            delete this;
        return (ULONG)left;
    }

private:
    volatile LONG m_refs;
    IUnknown* m_ftm;
};

// Makes an object with one reference and its marshaler; null when either fails.
template <class T, class... A>
T* Make(A&&... args)
{
    T* object = new (std::nothrow) T(static_cast<A&&>(args)...);
    if (object && FAILED(object->InitMarshaler())) {
        object->Unref();
        return nullptr;
    }
    return object;
}

} // namespace sim

#define SIM_IUNKNOWN()                                                                  \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Query(iid, out); } \
    ULONG STDMETHODCALLTYPE AddRef() override { return Ref(); }                         \
    ULONG STDMETHODCALLTYPE Release() override { return Unref(); }

// The dispatch-style faces offer no type information and no late binding.
#define SIM_NO_DISPATCH()                                                               \
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override                    \
    {                                                                                   \
        if (!count)                                                                     \
            return E_POINTER;                                                           \
        *count = 0;                                                                     \
        return S_OK;                                                                    \
    }                                                                                   \
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; } \
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override \
    {                                                                                   \
        return E_NOTIMPL;                                                               \
    }                                                                                   \
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, \
                                     EXCEPINFO*, UINT*) override                        \
    {                                                                                   \
        return E_NOTIMPL;                                                               \
    }
