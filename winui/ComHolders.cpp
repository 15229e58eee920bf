/*
 * Implements how the BSTR and VARIANT owners allocate, copy, move and release. ComBstr gets its
 * text from one helper that throws on failure and changes owner through Attach and Detach. Both
 * copy assignments build the new value before releasing the old, so a throw leaves the target as
 * it was. Moves hand over the raw value and leave the source empty, so one owner frees it.
 */
#include "winui/ComHolders.h"

namespace winui {

namespace {

BSTR AllocOrThrow(const wchar_t* text, UINT length)
{
    // Only a null text gives a null BSTR, whatever the length; an empty text gives an allocated
    // one of length 0.
    if (!text)
        return nullptr;
    BSTR str = ::SysAllocStringLen(text, length);
    if (!str)
        throw CAtlException(E_OUTOFMEMORY);
    return str;
}

}  // namespace

ComBstr::ComBstr(const wchar_t* text)
    : m_str(AllocOrThrow(text, text ? static_cast<UINT>(wcslen(text)) : 0))
{
}

ComBstr::ComBstr(const wchar_t* text, UINT length) : m_str(AllocOrThrow(text, length)) {}

ComBstr::ComBstr(const ComBstr& other) : m_str(other.Copy()) {}

ComBstr& ComBstr::operator=(const ComBstr& other)
{
    if (this != &other)
        Attach(other.Copy());
    return *this;
}

ComBstr& ComBstr::operator=(ComBstr&& other) noexcept
{
    if (this != &other)
        Attach(other.Detach());
    return *this;
}

void ComBstr::Reset()
{
    BSTR str = m_str;
    m_str = nullptr;
    ::SysFreeString(str);
}

void ComBstr::Attach(BSTR str)
{
    // Attaching the pointer already held must not free it, or m_str would dangle.
    if (str != m_str)
        Reset();
    m_str = str;
}

BSTR ComBstr::Detach()
{
    BSTR str = m_str;
    m_str = nullptr;
    return str;
}

BSTR* ComBstr::Receive()
{
    Reset();
    return &m_str;
}

BSTR ComBstr::Copy() const
{
    // SysStringLen counts embedded null characters, where wcslen would cut the copy at the first
    // one.
    return m_str ? AllocOrThrow(m_str, ::SysStringLen(m_str)) : nullptr;
}

ComVariant::ComVariant(const wchar_t* text)
{
    ::VariantInit(&m_v);
    if (!text) {
        m_v.vt = VT_BSTR;
        m_v.bstrVal = nullptr;
        return;
    }
    BSTR str = ::SysAllocString(text);
    if (!str) {
        // What was being built is left as the error it met.
        m_v.vt = VT_ERROR;
        m_v.scode = E_OUTOFMEMORY;
        throw CAtlException(E_OUTOFMEMORY);
    }
    m_v.vt = VT_BSTR;
    m_v.bstrVal = str;
}

ComVariant::ComVariant(LONG value)
{
    ::VariantInit(&m_v);
    m_v.vt = VT_I4;
    m_v.lVal = value;
}

ComVariant::ComVariant(bool value)
{
    ::VariantInit(&m_v);
    m_v.vt = VT_BOOL;
    m_v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

ComVariant::ComVariant(IDispatch* dispatch)
{
    ::VariantInit(&m_v);
    m_v.vt = VT_DISPATCH;
    m_v.pdispVal = dispatch;
    // Clear releases this pointer through VariantClear, so the holder needs a reference of its
    // own.
    if (dispatch)
        dispatch->AddRef();
}

ComVariant::ComVariant(const ComVariant& other)
{
    ::VariantInit(&m_v);
    HRESULT hr = ::VariantCopy(&m_v, const_cast<VARIANT*>(&other.m_v));
    if (FAILED(hr))
        throw CAtlException(hr);
}

ComVariant::ComVariant(ComVariant&& other) noexcept
{
    // The source is re-initialised and not cleared: clearing would free what this object now
    // holds.
    m_v = other.m_v;
    ::VariantInit(&other.m_v);
}

ComVariant& ComVariant::operator=(const ComVariant& other)
{
    if (this != &other) {
        ComVariant copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ComVariant& ComVariant::operator=(ComVariant&& other) noexcept
{
    if (this != &other) {
        Clear();
        m_v = other.m_v;
        ::VariantInit(&other.m_v);
    }
    return *this;
}

void ComVariant::Clear()
{
    ::VariantClear(&m_v);
    m_v.vt = VT_EMPTY;
}

void ComVariant::Detach(VARIANT* out)
{
    *out = m_v;
    ::VariantInit(&m_v);
}

VARIANT* ComVariant::Receive()
{
    Clear();
    return &m_v;
}

}  // namespace winui
