// The monitor's dispatch event sink: advised on the manager's connection point for
// _IVMODeviceManagerEvents; Invoke hands the three events to the owner's handlers.
#include "device/DeviceMonitorImpl.h"

#include <ocidl.h>
#include <olectl.h>

#include <new>

#include "common/AtlException.h"

namespace devmon {

HRESULT DispEventSink::FindPoint(IUnknown* source, ComPtr<IConnectionPoint>& point)
{
    if (!source)
        return E_POINTER;
    ComPtr<IConnectionPointContainer> container;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, container.ReceiveVoid());
    if (FAILED(hr))
        return hr;
    // A successful QueryInterface that left the pointer null is refused before the call through
    // it.
    if (!container)
        return E_NOINTERFACE;
    hr = container->FindConnectionPoint(DIID__IVMODeviceManagerEvents, point.Receive());
    if (SUCCEEDED(hr) && !point)
        hr = CONNECT_E_NOCONNECTION;
    return hr;
}

// The sink holds one connection at a time, as there is room for one cookie. Cookie and flag change
// together, and only after the point has accepted, so a failed call leaves the sink free to try
// again.
HRESULT DispEventSink::Advise(IUnknown* source)
{
    if (m_advised)
        return CONNECT_E_ADVISELIMIT;
    ComPtr<IConnectionPoint> point;
    HRESULT hr = FindPoint(source, point);
    if (FAILED(hr))
        return hr;
    DWORD cookie = 0;
    hr = point->Advise(static_cast<IDispatch*>(this), &cookie);
    if (SUCCEEDED(hr)) {
        m_cookie = cookie;
        m_advised = true;
    }
    return hr;
}

// A cookie has meaning only for the point that issued it, so source must be the object given to
// Advise. A failure keeps both cookie and flag, and the call can be repeated; with no connection
// the answer is S_FALSE.
HRESULT DispEventSink::Unadvise(IUnknown* source)
{
    if (!m_advised)
        return S_FALSE;
    ComPtr<IConnectionPoint> point;
    HRESULT hr = FindPoint(source, point);
    if (FAILED(hr))
        return hr;
    hr = point->Unadvise(m_cookie);
    if (SUCCEEDED(hr)) {
        m_cookie = 0;
        m_advised = false;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE DispEventSink::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    // Events of a dispinterface are called through IDispatch, so the three ids share one pointer.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__IVMODeviceManagerEvents) {
        *out = static_cast<IDispatch*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// Zero tells callers that there is no type information, in line with the E_NOTIMPL from
// GetTypeInfo.
HRESULT STDMETHODCALLTYPE DispEventSink::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DispEventSink::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE DispEventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE DispEventSink::Invoke(DISPID id, REFIID iid, LCID, WORD, DISPPARAMS* params,
                                                VARIANT* result, EXCEPINFO*, UINT* badArgument)
{
    if (iid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    // This test stands before the argument checks, so an unhandled event succeeds whatever
    // arguments it carries.
    if (id != VMO_DISPID_DEVICE_ARRIVED && id != VMO_DISPID_DEVICE_REMOVED && id != VMO_DISPID_QUERY)
        return S_OK;  // an event this sink does not handle
    if (!params || params->cArgs != 1 || !params->rgvarg)
        return DISP_E_BADPARAMCOUNT;
    if (params->cNamedArgs != 0)
        return DISP_E_NONAMEDARGS;

    VARIANT argument;
    VariantInit(&argument);
    // Converting into a local variant leaves the source's argument untouched and accepts other
    // types that coerce to a long, such as VT_I2 or the string "5".
    HRESULT hr = VariantChangeType(&argument, &params->rgvarg[0], 0, VT_I4);
    if (FAILED(hr)) {
        // The position within rgvarg; with one argument it can only be 0.
        if (badArgument)
            *badArgument = 0;
        return DISP_E_TYPEMISMATCH;
    }
    long value = argument.lVal;
    VariantClear(&argument);

    // Nothing may be thrown back into the event source.
    try {
        if (id == VMO_DISPID_DEVICE_ARRIVED)
            hr = OnDeviceArrivedEvent(value);
        else if (id == VMO_DISPID_DEVICE_REMOVED)
            hr = OnDeviceRemovedEvent(value);
        else
            hr = OnQueryEvent(value);
    } catch (const ATL::CAtlException& e) {
        hr = e.m_hr;
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_FAIL;
    }

    // The handler's answer goes back both ways, for sources that read either.
    if (result) {
        // The caller's result is an output that may hold garbage, so it is initialised and not
        // cleared.
        VariantInit(result);
        result->vt = VT_ERROR;
        result->scode = hr;
    }
    return hr;
}

} // namespace devmon
