// The exception thrown when a COM resource cannot be had (a string that cannot be
// allocated, above all): it carries the failing HRESULT, as callers of COM code expect.
// The XML layer, the device monitor and the window layer all throw this one type.
#pragma once
#include <windows.h>

#include <exception>

namespace ATL {

class CAtlException : public std::exception
{
public:
    explicit CAtlException(HRESULT hr = E_FAIL) : m_hr(hr) {}
    operator HRESULT() const { return m_hr; }
    const char* what() const noexcept override { return "COM error"; }

    HRESULT m_hr;
};

} // namespace ATL
