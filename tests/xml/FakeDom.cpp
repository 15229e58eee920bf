/*
 * Imitates MSXML's DOM objects for tests: one class answers for many interfaces, returns what the
 * test has prepared and remembers how it was called. A test builds a fake with create and sets
 * answers by method name through on. The DOM methods record their calls in m_calls and take their
 * out values and results from m_answers; the test reads the calls back with lastCall and
 * callCount. Lifetime follows COM reference counting, and liveCount tells how many fakes still
 * exist.
 */
#include "FakeDom.h"

#include <cstring>
#include <type_traits>

namespace {
// Raised in create and lowered in the destructor, so a count that does not return to its earlier
// value shows a reference leak.
volatile LONG g_liveFakes = 0;
}

// Gives IIDs the strict order a sorted container needs; it follows the bytes in memory and means
// nothing beyond that.
bool operator<(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

FakeDom* FakeDom::create(std::initializer_list<const IID*> interfaces)
{
    FakeDom* fake = new FakeDom;
    for (const IID* iid : interfaces)
        fake->m_interfaces.insert(*iid);
    InterlockedIncrement(&g_liveFakes);
    return fake;
}

FakeDom::~FakeDom()
{
    InterlockedDecrement(&g_liveFakes);
}

long FakeDom::liveCount()
{
    return g_liveFakes;
}

// Creates the answer when the method has none yet. That is a side effect: afterwards answer()
// finds an entry and returns its hr in place of E_NOTIMPL.
FakeAnswer& FakeDom::on(const std::string& method)
{
    return m_answers[method];
}

// Searches from the newest call back and gives null when no call of that name is recorded. The
// result points into m_calls, it is not a copy.
const FakeCall* FakeDom::lastCall(const std::string& method) const
{
    for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it)
        if (it->method == method)
            return &*it;
    return nullptr;
}

int FakeDom::callCount(const std::string& method) const
{
    int n = 0;
    for (const FakeCall& c : m_calls)
        n += (c.method == method);
    return n;
}

FakeCall& FakeDom::record(const char* method)
{
    m_calls.emplace_back();
    m_calls.back().method = method;
    return m_calls.back();
}

HRESULT FakeDom::answer(const char* method)
{
    auto it = m_answers.find(method);
    return it == m_answers.end() ? E_NOTIMPL : it->second.hr;
}

// Marks a null BSTR, so a test can tell it from an empty string.
std::wstring FakeDom::textOf(BSTR b)
{
    return b ? std::wstring(b) : std::wstring(L"<null>");
}

void FakeDom::recordVariant(FakeCall& call, const VARIANT& v)
{
    call.vt = V_VT(&v);
    switch (V_VT(&v)) {
    case VT_BSTR: call.variantText = textOf(V_BSTR(&v)); break;
    case VT_I4: call.variantNumber = V_I4(&v); break;
    case VT_BOOL: call.variantNumber = V_BOOL(&v); break;
    case VT_DISPATCH: call.variantObject = V_DISPATCH(&v); break;
    default: break;
    }
}

void* FakeDom::interfaceFor(REFIID iid)
{
    // These three are granted whatever create was given, and all share one pointer. COM identity
    // needs this: asking for IUnknown must give the same address each time.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IXMLDOMNode))
        return node();
    // Lets a test have a query refused by leaving the IID out of create. An IID that was passed
    // but has no branch below is refused as well.
    if (!m_interfaces.count(iid))
        return nullptr;
    if (IsEqualIID(iid, IID_IXMLDOMElement)) return as<IXMLDOMElement>();
    if (IsEqualIID(iid, IID_IXMLDOMAttribute)) return as<IXMLDOMAttribute>();
    if (IsEqualIID(iid, IID_IXMLDOMText)) return as<IXMLDOMText>();
    if (IsEqualIID(iid, IID_IXMLDOMCDATASection)) return as<IXMLDOMCDATASection>();
    if (IsEqualIID(iid, IID_IXMLDOMComment)) return as<IXMLDOMComment>();
    if (IsEqualIID(iid, IID_IXMLDOMProcessingInstruction)) return as<IXMLDOMProcessingInstruction>();
    if (IsEqualIID(iid, IID_IXMLDOMEntity)) return as<IXMLDOMEntity>();
    if (IsEqualIID(iid, IID_IXMLDOMEntityReference)) return as<IXMLDOMEntityReference>();
    if (IsEqualIID(iid, IID_IXMLDOMDocumentType)) return as<IXMLDOMDocumentType>();
    if (IsEqualIID(iid, IID_IXMLDOMDocumentFragment)) return as<IXMLDOMDocumentFragment>();
    if (IsEqualIID(iid, IID_IXMLDOMDocument)) return as<IXMLDOMDocument>();
    if (IsEqualIID(iid, IID_IXMLDOMNodeList)) return as<IXMLDOMNodeList>();
    if (IsEqualIID(iid, IID_IXMLDOMNamedNodeMap)) return as<IXMLDOMNamedNodeMap>();
    if (IsEqualIID(iid, IID_IXMLDOMParseError)) return as<IXMLDOMParseError>();
    return nullptr;
}

HRESULT STDMETHODCALLTYPE FakeDom::QueryInterface(REFIID iid, void** out)
{
    // Failed queries are recorded too, and *out is null after them; a reference is added just on
    // success.
    record("QueryInterface");
    void* p = interfaceFor(iid);
    *out = p;
    if (!p)
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE FakeDom::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_refs));
}

ULONG STDMETHODCALLTYPE FakeDom::Release()
{
    // The new count is kept in a local because m_refs is gone once the object deletes itself.
    LONG n = InterlockedDecrement(&m_refs);
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

// Without hasText the caller gets a null BSTR, not an empty one. The text is handed out even when
// hr is a failure, and the caller owns it.
HRESULT FakeDom::textOut(const char* method, BSTR* out)
{
    record(method);
    const FakeAnswer& a = on(method);
    *out = a.hasText ? SysAllocString(a.text.c_str()) : nullptr;
    return a.hr;
}

HRESULT FakeDom::variantOut(const char* method, VARIANT* out)
{
    record(method);
    const FakeAnswer& a = on(method);
    VariantInit(out);
    V_VT(out) = a.vt;
    switch (a.vt) {
    case VT_BSTR: V_BSTR(out) = SysAllocString(a.text.c_str()); break;
    case VT_I4: V_I4(out) = a.number; break;
    // The conversion keeps the low bits: number 70000 arrives as 4464 in a VT_I2, and 300 as 44 in
    // a VT_UI1.
    case VT_I2: V_I2(out) = static_cast<SHORT>(a.number); break;
    case VT_UI1: V_UI1(out) = static_cast<BYTE>(a.number); break;
    case VT_BOOL: V_BOOL(out) = a.flag; break;
    default: break;
    }
    return a.hr;
}

HRESULT FakeDom::boolOut(const char* method, VARIANT_BOOL* out)
{
    record(method);
    const FakeAnswer& a = on(method);
    *out = a.flag;
    return a.hr;
}

HRESULT FakeDom::longOut(const char* method, long* out)
{
    record(method);
    const FakeAnswer& a = on(method);
    *out = a.number;
    return a.hr;
}

// Callers that have recorded the call with its arguments pass recordCall as false; a second entry
// would double callCount and make lastCall return one without arguments.
template <class T>
HRESULT FakeDom::objectOut(const char* method, T** out, bool recordCall)
{
    if (recordCall)
        record(method);
    const FakeAnswer& a = on(method);
    T* p = nullptr;
    if (a.object) {
        // Several of the interfaces derive from IXMLDOMNode, so a plain cast to it would be
        // ambiguous; node() settles on one base. if constexpr keeps that cast from being compiled
        // for IXMLDOMNode.
        if constexpr (std::is_same<T, IXMLDOMNode>::value)
            p = a.object->node();
        else
            p = static_cast<T*>(a.object);
        p->AddRef();
    }
    *out = p;
    return a.hr;
}

HRESULT STDMETHODCALLTYPE FakeDom::get_nodeType(DOMNodeType* out)
{
    record("get_nodeType");
    const FakeAnswer& a = on("get_nodeType");
    *out = static_cast<DOMNodeType>(a.number);
    return a.hr;
}

HRESULT STDMETHODCALLTYPE FakeDom::insertBefore(IXMLDOMNode* child, VARIANT ref, IXMLDOMNode** out)
{
    FakeCall& c = record("insertBefore");
    c.objects.push_back(child);
    recordVariant(c, ref);
    return objectOut("insertBefore", out, false);
}

HRESULT STDMETHODCALLTYPE FakeDom::replaceChild(IXMLDOMNode* child, IXMLDOMNode* old, IXMLDOMNode** out)
{
    FakeCall& c = record("replaceChild");
    c.objects.push_back(child);
    c.objects.push_back(old);
    return objectOut("replaceChild", out, false);
}

HRESULT STDMETHODCALLTYPE FakeDom::removeChild(IXMLDOMNode* child, IXMLDOMNode** out)
{
    record("removeChild").objects.push_back(child);
    return objectOut("removeChild", out, false);
}

HRESULT STDMETHODCALLTYPE FakeDom::appendChild(IXMLDOMNode* child, IXMLDOMNode** out)
{
    record("appendChild").objects.push_back(child);
    return objectOut("appendChild", out, false);
}

HRESULT STDMETHODCALLTYPE FakeDom::putref_documentElement(IXMLDOMElement* element)
{
    record("putref_documentElement").objects.push_back(element);
    return answer("putref_documentElement");
}

HRESULT STDMETHODCALLTYPE FakeDom::createProcessingInstruction(BSTR target, BSTR data,
                                                               IXMLDOMProcessingInstruction** out)
{
    FakeCall& c = record("createProcessingInstruction");
    c.texts.push_back(textOf(target));
    c.texts.push_back(textOf(data));
    return objectOut("createProcessingInstruction", out, false);
}

HRESULT STDMETHODCALLTYPE FakeDom::createNode(VARIANT type, BSTR name, BSTR uri, IXMLDOMNode** out)
{
    FakeCall& c = record("createNode");
    recordVariant(c, type);
    c.texts.push_back(textOf(name));
    c.texts.push_back(textOf(uri));
    return objectOut("createNode", out, false);
}

HRESULT STDMETHODCALLTYPE FakeDom::load(VARIANT source, VARIANT_BOOL* ok)
{
    recordVariant(record("load"), source);
    *ok = on("load").flag;
    // on has just made sure of an entry, so E_NOTIMPL does not come from a missing one here. The
    // flag and hr are set separately, so a test can have the call succeed while ok reports
    // failure.
    return answer("load");
}

HRESULT STDMETHODCALLTYPE FakeDom::loadXML(BSTR text, VARIANT_BOOL* ok)
{
    record("loadXML").texts.push_back(textOf(text));
    *ok = on("loadXML").flag;
    return answer("loadXML");
}

HRESULT STDMETHODCALLTYPE FakeDom::setProperty(BSTR name, VARIANT value)
{
    FakeCall& c = record("setProperty");
    c.texts.push_back(textOf(name));
    recordVariant(c, value);
    return answer("setProperty");
}

HRESULT STDMETHODCALLTYPE FakeDom::getAttribute(BSTR name, VARIANT* out)
{
    HRESULT hr = variantOut("getAttribute", out);
    // variantOut has already recorded the call, so the name goes into that newest entry; another
    // recorded call in between would take it instead.
    m_calls.back().texts.push_back(textOf(name));
    return hr;
}

HRESULT STDMETHODCALLTYPE FakeDom::setAttribute(BSTR name, VARIANT value)
{
    FakeCall& c = record("setAttribute");
    c.texts.push_back(textOf(name));
    recordVariant(c, value);
    return answer("setAttribute");
}

HRESULT STDMETHODCALLTYPE FakeDom::substringData(long offset, long count, BSTR* out)
{
    HRESULT hr = textOut("substringData", out);
    // The offset is kept; count is not recorded.
    m_calls.back().number = offset;
    return hr;
}

HRESULT STDMETHODCALLTYPE FakeDom::insertData(long offset, BSTR data)
{
    FakeCall& c = record("insertData");
    c.number = offset;
    c.texts.push_back(textOf(data));
    return answer("insertData");
}

HRESULT STDMETHODCALLTYPE FakeDom::deleteData(long offset, long count)
{
    record("deleteData").number = offset;
    return answer("deleteData");
}

HRESULT STDMETHODCALLTYPE FakeDom::replaceData(long offset, long count, BSTR data)
{
    FakeCall& c = record("replaceData");
    c.number = offset;
    c.texts.push_back(textOf(data));
    return answer("replaceData");
}

HRESULT STDMETHODCALLTYPE FakeDom::splitText(long offset, IXMLDOMText** out)
{
    record("splitText").number = offset;
    return objectOut("splitText", out, false);
}

HRESULT STDMETHODCALLTYPE FakeDom::get_item(long index, IXMLDOMNode** out)
{
    record("get_item").number = index;
    return objectOut("get_item", out, false);
}

HRESULT STDMETHODCALLTYPE FakeDom::setNamedItem(IXMLDOMNode* item, IXMLDOMNode** out)
{
    record("setNamedItem").objects.push_back(item);
    return objectOut("setNamedItem", out, false);
}

HRESULT STDMETHODCALLTYPE FakeDom::removeQualifiedItem(BSTR name, BSTR uri, IXMLDOMNode** out)
{
    FakeCall& c = record("removeQualifiedItem");
    // The name comes before the uri in texts, the same order as in createNode.
    c.texts.push_back(textOf(name));
    c.texts.push_back(textOf(uri));
    return objectOut("removeQualifiedItem", out, false);
}
