// The exception that the XML layer throws when it cannot allocate the text it must hand to
// the platform: it carries the failing HRESULT, like the one callers of COM code expect.
#pragma once
#include <windows.h>

namespace ATL {

class CAtlException
{
public:
    explicit CAtlException(HRESULT hr = E_FAIL) : m_hr(hr) {}
    operator HRESULT() const { return m_hr; }

    HRESULT m_hr;
};

} // namespace ATL
