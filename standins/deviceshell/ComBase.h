// A small base for the stand-in's COM objects: one reference count, QueryInterface from a
// list of interface ids that the object answers with the same pointer.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <initializer_list>

namespace deviceshell {

template <class Face>
class ComObject : public Face
{
public:
    virtual ~ComObject() {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || Answers(iid)) {
            *out = static_cast<Face*>(this);
            this->AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const long left = --m_refs;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

protected:
    virtual bool Answers(REFIID iid) = 0;

private:
    std::atomic<long> m_refs{1};
};

// Hands a new object out as the interface asked, or frees it.
template <class T>
HRESULT HandOut(T* object, REFIID iid, void** out)
{
    if (!object)
        return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

} // namespace deviceshell
