// Owners of COM values: ComPtr<I> holds one reference to an interface, ComBstr owns one
// BSTR, ComVariant owns one VARIANT. Each frees what it holds when destroyed, reassigned
// or handed a new out-parameter (Receive). A BSTR that cannot be allocated for a text that
// is not null throws CAtlException with E_OUTOFMEMORY; a null text gives a null BSTR.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include <utility>

#include "common/AtlException.h"
#include "common/ComPtr.h"

namespace winui {

using ATL::CAtlException;

// The interface holder is the common one; the name stays here for the window layer's callers.
using vmo::ComPtr;

class ComBstr {
public:
    ComBstr() : m_str(nullptr) {}
    explicit ComBstr(const wchar_t* text);
    ComBstr(const wchar_t* text, UINT length);  // length characters of text
    ComBstr(const ComBstr& other);
    ComBstr(ComBstr&& other) noexcept : m_str(other.Detach()) {}
    ~ComBstr() { Reset(); }
    ComBstr& operator=(const ComBstr& other);
    ComBstr& operator=(ComBstr&& other) noexcept;

    BSTR Get() const { return m_str; }
    operator BSTR() const { return m_str; }
    UINT Length() const { return m_str ? ::SysStringLen(m_str) : 0; }

    void Reset();
    // Takes over a BSTR the caller owned.
    void Attach(BSTR str);
    // Hands the BSTR to the caller, who frees it with SysFreeString.
    BSTR Detach();
    // For an out-parameter: frees what is held and gives the slot to fill.
    BSTR* Receive();
    // A new copy for the caller (null for a null BSTR); throws when it cannot be allocated.
    BSTR Copy() const;

private:
    BSTR m_str;
};

class ComVariant {
public:
    ComVariant() { ::VariantInit(&m_v); }
    explicit ComVariant(const wchar_t* text);  // VT_BSTR (a null text gives a null BSTR)
    explicit ComVariant(LONG value);            // VT_I4
    explicit ComVariant(bool value);            // VT_BOOL
    explicit ComVariant(IDispatch* dispatch);   // VT_DISPATCH, with a reference of its own
    ComVariant(const ComVariant& other);
    ComVariant(ComVariant&& other) noexcept;
    ~ComVariant() { Clear(); }
    ComVariant& operator=(const ComVariant& other);
    ComVariant& operator=(ComVariant&& other) noexcept;

    const VARIANT& Get() const { return m_v; }
    VARTYPE Type() const { return m_v.vt; }

    // Frees the value (VariantClear) and leaves VT_EMPTY.
    void Clear();
    // Moves the value into the caller's VARIANT, which must hold nothing to free.
    void Detach(VARIANT* out);
    // For an out-parameter: clears the value and gives the VARIANT to fill.
    VARIANT* Receive();

private:
    VARIANT m_v;
};

}  // namespace winui
