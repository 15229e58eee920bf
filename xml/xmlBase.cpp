// The reference-counted base of every object, and the passing of values to the platform.
#include "xml/xmlPlatform.h"

namespace vmoXML {

namespace {
// Counts references and live objects, and carries strings and variants between the layer and the
// platform. The base constructor raises one shared counter and the destructor lowers it, while
// each object guards its own reference count with its own lock. Platform strings are made through
// one replaceable function pointer, whose null result for non-null text becomes an exception.
volatile LONG g_liveObjects = 0;
} // namespace

ptr_base::ptr_base() : m_refs(1)
{
    InterlockedIncrement(&g_liveObjects);
}

ptr_base::~ptr_base()
{
    InterlockedDecrement(&g_liveObjects);
}

void ptr_base::addRef()
{
    CriticalSectionGuard guard(m_lock);
    ++m_refs;
}

void ptr_base::release()
{
    bool last;
    {
        CriticalSectionGuard guard(m_lock);
        last = (--m_refs == 0);
    }
    // Runs after the guard's block has closed: the lock is a member of the object, so deleting
    // inside the block would leave the guard unlocking a destroyed lock.
    if (last)
        delete this;
}

namespace detail {

long liveObjectCount()
{
    return InterlockedCompareExchange(&g_liveObjects, 0, 0);
}

const CLSID CLSID_DOMDocument40 = {0x88d969c0, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
const CLSID CLSID_DOMDocument30 = {0xf5078f32, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};
const IID IID_IXMLDOMDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

namespace {
BstrAllocator g_allocBstr = &SysAllocString;
} // namespace

BstrAllocator setBstrAllocator(BstrAllocator allocator)
{
    BstrAllocator previous = g_allocBstr;
    g_allocBstr = allocator ? allocator : &SysAllocString;
    return previous;
}

BSTR allocBstr(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    BSTR b = g_allocBstr(text);
    if (!b)
        throw ATL::CAtlException(E_OUTOFMEMORY);
    return b;
}

void VariantHolder::text(VARIANT& v, const wchar_t* text)
{
    // Set before allocBstr, which may throw: v then holds an error code and not a string pointer
    // that clearing would free.
    V_VT(&v) = VT_ERROR;
    V_ERROR(&v) = E_OUTOFMEMORY;
    BSTR b = allocBstr(text);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = b;
}

xmlResult variantText(const VARIANT& v, HRESULT hr, vmo::VMOString& out)
{
    if (hr != S_OK)
        return mapResult(hr);
    if (V_VT(&v) != VT_BSTR)
        return xmlInvalidArg;
    out = static_cast<const wchar_t*>(V_BSTR(&v));
    return xmlOk;
}

xmlResult variantInt(const VARIANT& v, HRESULT hr, long* out)
{
    if (hr != S_OK)
        return mapResult(hr);
    // Narrower integers widen to long, so a VT_UI1 of 200 gives 200; a string variant gives
    // xmlInvalidArg and leaves *out alone.
    switch (V_VT(&v)) {
    case VT_I4: *out = V_I4(&v); return xmlOk;
    case VT_I2: *out = V_I2(&v); return xmlOk;
    case VT_UI1: *out = V_UI1(&v); return xmlOk;
    default: return xmlInvalidArg;
    }
}

} // namespace detail
} // namespace vmoXML
