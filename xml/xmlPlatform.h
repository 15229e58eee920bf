// Internal to the XML layer: text and values crossing to the platform and back, the mapping
// of platform results, and the call shapes that most operations share.
#pragma once

#include "xml/vmoXML.h"
#include "common/ComPtr.h"

#include <oleauto.h>

namespace vmoXML {
namespace detail {

// Platform classes and the interface missing from the toolchain's import libraries.
extern const CLSID CLSID_DOMDocument40;
extern const CLSID CLSID_DOMDocument30;
extern const IID IID_IXMLDOMDocument2;

// S_OK, S_FALSE and E_INVALIDARG keep their meaning; every other code is a failure.
inline xmlResult mapResult(HRESULT hr)
{
    if (hr == S_OK) return xmlOk;
    if (hr == S_FALSE) return xmlFalse;
    if (hr == E_INVALIDARG) return xmlInvalidArg;
    return xmlFailed;
}

// Allocation of the platform strings handed out by the layer; replaceable so tests can make
// it fail.
typedef BSTR(WINAPI* BstrAllocator)(const OLECHAR* text);
BstrAllocator setBstrAllocator(BstrAllocator allocator);
BSTR allocBstr(const OLECHAR* text);  // throws ATL::CAtlException(E_OUTOFMEMORY)

// Owner of one platform string argument. A null text gives a null BSTR.
class BstrArg
{
public:
    explicit BstrArg(const vmo::VMOString& text) : m_b(allocBstr(text.GetWide())) {}
    explicit BstrArg(const wchar_t* text) : m_b(allocBstr(text)) {}
    ~BstrArg() { SysFreeString(m_b); }
    BSTR get() const { return m_b; }

private:
    BstrArg(const BstrArg&) = delete;
    BstrArg& operator=(const BstrArg&) = delete;
    BSTR m_b;
};

// Owner of one VARIANT, cleared on every path.
class VariantHolder
{
public:
    VariantHolder() { VariantInit(&m_v); }
    ~VariantHolder() { VariantClear(&m_v); }
    VARIANT* get() { return &m_v; }
    VARIANT& operator*() { return m_v; }

    // A text argument as VT_BSTR; when it cannot be allocated the VARIANT reads
    // VT_ERROR/E_OUTOFMEMORY and the exception leaves.
    static void text(VARIANT& v, const wchar_t* text);
    void setText(const wchar_t* text) { VariantClear(&m_v); VariantHolder::text(m_v, text); }
    void setInt(long value) { VariantClear(&m_v); V_VT(&m_v) = VT_I4; V_I4(&m_v) = value; }
    // Holds one platform reference on node (which may be empty).
    void setDispatch(IXMLDOMNode* node)
    {
        VariantClear(&m_v);
        V_VT(&m_v) = VT_DISPATCH;
        V_DISPATCH(&m_v) = node;
        if (node) node->AddRef();
    }

private:
    VariantHolder(const VariantHolder&) = delete;
    VariantHolder& operator=(const VariantHolder&) = delete;
    VARIANT m_v;
};

// Result shapes. Each calls the platform once, maps its result and writes the
// out-parameter on S_OK only; whatever the platform handed back is freed on every path.
// Owner of one platform string handed back by a call.
class BstrResult
{
public:
    BstrResult() : m_b(nullptr) {}
    ~BstrResult() { SysFreeString(m_b); }
    BSTR* put() { return &m_b; }
    BSTR get() const { return m_b; }

private:
    BstrResult(const BstrResult&) = delete;
    BstrResult& operator=(const BstrResult&) = delete;
    BSTR m_b;
};

template <class Call>
xmlResult textResult(vmo::VMOString& out, Call call)
{
    BstrResult b;
    HRESULT hr = call(b.put());
    if (hr == S_OK)
        out = static_cast<const wchar_t*>(b.get());
    return mapResult(hr);
}

xmlResult variantText(const VARIANT& v, HRESULT hr, vmo::VMOString& out);
xmlResult variantInt(const VARIANT& v, HRESULT hr, long* out);

template <class Call>
xmlResult variantTextResult(vmo::VMOString& out, Call call)
{
    VariantHolder v;
    HRESULT hr = call(v.get());
    return variantText(*v, hr, out);
}

template <class Call>
xmlResult variantIntResult(long* out, Call call)
{
    VariantHolder v;
    HRESULT hr = call(v.get());
    return variantInt(*v, hr, out);
}

template <class Call>
xmlResult boolResult(bool* out, Call call)
{
    VARIANT_BOOL b = VARIANT_FALSE;
    HRESULT hr = call(&b);
    if (hr == S_OK && out)
        *out = (b == VARIANT_TRUE);
    return mapResult(hr);
}

// Wraps the platform object of a call in a new object of class Impl. Success without an
// object is reported as xmlFalse and never wrapped.
template <class Impl, class Out, class Call>
xmlResult objectResult(Out** out, Call call)
{
    typedef typename Impl::platform_type Raw;
    Raw* raw = nullptr;
    HRESULT hr = call(&raw);
    vmo::ComPtr<Raw> held;
    held.Attach(raw);
    if (hr != S_OK)
        return mapResult(hr);
    if (!held)
        return xmlFalse;
    Impl* made = new Impl(held.Get());
    *out = made;
    return xmlOk;
}

// A new document object over a platform document just made, set up for untrusted input.
qi_ptr<xmlDocument> adoptPlatformDocument(IXMLDOMDocument2* document);

// The platform node of a borrowed argument, with one platform reference for the call.
inline vmo::ComPtr<IXMLDOMNode> platformNode(xmlNode* node)
{
    return vmo::ComPtr<IXMLDOMNode>(node ? node->innerNode() : nullptr);
}

} // namespace detail
} // namespace vmoXML
