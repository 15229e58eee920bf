// A scripted stand-in for the platform's DOM objects: one object answers every DOM
// interface the layer uses. The test chooses, per method, the result code, the object or
// text handed back and the VARIANT's type; the fake records each call with its arguments
// and counts its references.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// Declared ahead because FakeAnswer points at a FakeDom, while FakeDom keeps FakeAnswers by value
// and so needs that type complete first.
class FakeDom;

// What one method answers.
struct FakeAnswer
{
    // A fresh answer is a failure. The with... setters leave hr alone, so a test has to set it as
    // well before a scripted text or object counts as a success.
    HRESULT hr = E_NOTIMPL;
    // A plain pointer that owns nothing: the fake named here has to stay alive for as long as the
    // answer may be used.
    FakeDom* object = nullptr;   // handed out (with a reference) through an object out-parameter
    bool hasText = false;        // BSTR out: a copy of text when set, else a null BSTR
    std::wstring text;
    VARTYPE vt = VT_EMPTY;       // VARIANT out: VT_BSTR takes text, VT_I4/VT_I2/VT_UI1 number
    long number = 0;             // also written to long out-parameters
    VARIANT_BOOL flag = VARIANT_FALSE;

    // The setters return the same answer, so they chain, and each changes just its own fields. The
    // exception to watch is withVariant, which also writes number:
    // withNumber(5).withVariant(VT_I4) ends with number 0. The text given must not be null; for a
    // null BSTR leave withText out.
    FakeAnswer& withText(const wchar_t* t) { hasText = true; text = t; return *this; }
    FakeAnswer& withObject(FakeDom* o) { object = o; return *this; }
    FakeAnswer& withVariant(VARTYPE type, long n = 0) { vt = type; number = n; return *this; }
    FakeAnswer& withNumber(long n) { number = n; return *this; }
    FakeAnswer& withFlag(VARIANT_BOOL f) { flag = f; return *this; }
};

// One call as the fake received it.
struct FakeCall
{
    // The interface method's own name, such as "get_nodeName", spelled as it is for on() and
    // lastCall().
    std::string method;
    std::vector<std::wstring> texts;  // BSTR arguments in order ("<null>" for a null BSTR)
    // Nothing here releases these pointers, so they serve for comparing identity. A fake has a
    // separate IUnknown under each of its bases, so compare with a pointer that came through the
    // same interface.
    std::vector<IUnknown*> objects;   // interface arguments in order
    // VT_EMPTY is also the default, so a call without a VARIANT looks the same here as one that
    // passed an empty VARIANT.
    VARTYPE vt = VT_EMPTY;            // the VARIANT argument, when there is one
    std::wstring variantText;
    long variantNumber = 0;
    IUnknown* variantObject = nullptr;
    // A bool is kept in its platform form: put_async(VARIANT_TRUE) is recorded as -1, not 1.
    long number = 0;                  // the first integer or bool argument
};

// One body overrides the equally declared method of every base, so one script serves them all:
// on("get_length") answers for character data, node lists and attribute maps alike. Interfaces
// such as IXMLDOMText and IXMLDOMDocument come in through the ones derived from them. IUnknown and
// IXMLDOMNode are inherited many times over, so converting to them needs a named route.
class FakeDom : public IXMLDOMDocument2,
                public IXMLDOMElement,
                public IXMLDOMAttribute,
                public IXMLDOMCDATASection,
                public IXMLDOMComment,
                public IXMLDOMProcessingInstruction,
                public IXMLDOMEntity,
                public IXMLDOMEntityReference,
                public IXMLDOMDocumentType,
                public IXMLDOMDocumentFragment,
                public IXMLDOMNodeList,
                public IXMLDOMNamedNodeMap,
                public IXMLDOMParseError
{
public:
    // A new fake with one reference (the creator's), answering IUnknown, IDispatch,
    // IXMLDOMNode and the interfaces given.
    static FakeDom* create(std::initializer_list<const IID*> interfaces = {});
    // XmlTest::TearDown expects 0 here, so a reference left on a fake fails the very test that
    // left it.
    static long liveCount();

    // Gives the stored answer itself for editing, so settings add up over several statements and
    // stay until changed: after a new hr, the text set earlier is still there. The name is a plain
    // string that the compiler can't check against the interface.
    FakeAnswer& on(const std::string& method);
    const std::vector<FakeCall>& calls() const { return m_calls; }
    // The result points at a stored record, and records live in a vector that may move when it
    // grows. Read what is needed before the next call reaches the fake.
    const FakeCall* lastCall(const std::string& method) const;
    int callCount(const std::string& method) const;
    // Forgets the calls but keeps the scripted answers, so one script can serve several checks in
    // a row.
    void clearCalls() { m_calls.clear(); }
    // Reads the count without changing it. The creator's reference is included, so a fake wrapped
    // by one layer object shows 2.
    long refs() const { return m_refs; }

    // Goes through IXMLDOMElement because a direct cast to IXMLDOMNode would be ambiguous. No
    // reference is added for the caller.
    IXMLDOMNode* node() { return static_cast<IXMLDOMElement*>(this); }
    // A compile-time cast that neither looks at m_interfaces nor adds a reference. It therefore
    // works even for an interface that was not given to create(), which QueryInterface is meant to
    // refuse.
    template <class I> I* as() { return static_cast<I*>(this); }

    // IUnknown, IDispatch
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

// The macros turn the method name into the script key with #m, so the two can't drift apart:
// get_xml is scripted as on("get_xml"). The helper they call does the work for that kind of
// out-parameter.
#define FAKE_TEXT_OUT(m) HRESULT STDMETHODCALLTYPE m(BSTR* out) override { return textOut(#m, out); }
#define FAKE_VARIANT_OUT(m) HRESULT STDMETHODCALLTYPE m(VARIANT* out) override { return variantOut(#m, out); }
#define FAKE_OBJECT_OUT(m, T) HRESULT STDMETHODCALLTYPE m(T** out) override { return objectOut(#m, out); }
#define FAKE_BOOL_OUT(m) HRESULT STDMETHODCALLTYPE m(VARIANT_BOOL* out) override { return boolOut(#m, out); }
#define FAKE_LONG_OUT(m) HRESULT STDMETHODCALLTYPE m(long* out) override { return longOut(#m, out); }
// The comma operator makes sure the call is recorded before the answer is given. The text is
// copied into the record because the BSTR belongs to the caller, who may free it once the call
// returns.
#define FAKE_TEXT_IN(m) HRESULT STDMETHODCALLTYPE m(BSTR in) override { return record(#m).texts.push_back(textOf(in)), answer(#m); }
#define FAKE_VARIANT_IN(m) HRESULT STDMETHODCALLTYPE m(VARIANT in) override { return recordVariant(record(#m), in), answer(#m); }
#define FAKE_BOOL_IN(m) HRESULT STDMETHODCALLTYPE m(VARIANT_BOOL in) override { return record(#m).number = in, answer(#m); }
// Records the call here, together with its text, and passes false so that objectOut doesn't record
// it again. A second record would double callCount and leave lastCall with an entry that has no
// text.
#define FAKE_TEXT_IN_OBJECT_OUT(m, T) \
    HRESULT STDMETHODCALLTYPE m(BSTR in, T** out) override { record(#m).texts.push_back(textOf(in)); return objectOut(#m, out, false); }
// The result is fixed, so scripting such a method with on() has no effect. The call is still
// recorded by name, but its arguments are unnamed and dropped, and out-parameters stay as they
// were.
#define FAKE_UNUSED(m, ...) HRESULT STDMETHODCALLTYPE m(__VA_ARGS__) override { return record(#m), E_NOTIMPL; }

    // IXMLDOMNode
    FAKE_TEXT_OUT(get_nodeName)
    FAKE_VARIANT_OUT(get_nodeValue)
    FAKE_VARIANT_IN(put_nodeValue)
    HRESULT STDMETHODCALLTYPE get_nodeType(DOMNodeType* out) override;
    FAKE_OBJECT_OUT(get_parentNode, IXMLDOMNode)
    FAKE_OBJECT_OUT(get_childNodes, IXMLDOMNodeList)
    FAKE_OBJECT_OUT(get_firstChild, IXMLDOMNode)
    FAKE_OBJECT_OUT(get_lastChild, IXMLDOMNode)
    FAKE_OBJECT_OUT(get_previousSibling, IXMLDOMNode)
    FAKE_OBJECT_OUT(get_nextSibling, IXMLDOMNode)
    FAKE_OBJECT_OUT(get_attributes, IXMLDOMNamedNodeMap)
    HRESULT STDMETHODCALLTYPE insertBefore(IXMLDOMNode* child, VARIANT ref, IXMLDOMNode** out) override;
    // The methods that take child nodes are declared by hand, since none of the macros above
    // records an interface argument.
    HRESULT STDMETHODCALLTYPE replaceChild(IXMLDOMNode* child, IXMLDOMNode* old, IXMLDOMNode** out) override;
    HRESULT STDMETHODCALLTYPE removeChild(IXMLDOMNode* child, IXMLDOMNode** out) override;
    HRESULT STDMETHODCALLTYPE appendChild(IXMLDOMNode* child, IXMLDOMNode** out) override;
    FAKE_BOOL_OUT(hasChildNodes)
    FAKE_OBJECT_OUT(get_ownerDocument, IXMLDOMDocument)
    FAKE_UNUSED(cloneNode, VARIANT_BOOL, IXMLDOMNode**)
    FAKE_TEXT_OUT(get_nodeTypeString)
    FAKE_TEXT_OUT(get_text)
    FAKE_TEXT_IN(put_text)
    FAKE_BOOL_OUT(get_specified)
    FAKE_OBJECT_OUT(get_definition, IXMLDOMNode)
    FAKE_VARIANT_OUT(get_nodeTypedValue)
    FAKE_VARIANT_IN(put_nodeTypedValue)
    FAKE_VARIANT_OUT(get_dataType)
    FAKE_TEXT_IN(put_dataType)
    FAKE_TEXT_OUT(get_xml)
    FAKE_UNUSED(transformNode, IXMLDOMNode*, BSTR*)
    FAKE_TEXT_IN_OBJECT_OUT(selectNodes, IXMLDOMNodeList)
    FAKE_TEXT_IN_OBJECT_OUT(selectSingleNode, IXMLDOMNode)
    FAKE_BOOL_OUT(get_parsed)
    FAKE_TEXT_OUT(get_namespaceURI)
    FAKE_TEXT_OUT(get_prefix)
    FAKE_TEXT_OUT(get_baseName)
    FAKE_UNUSED(transformNodeToObject, IXMLDOMNode*, VARIANT)

    // IXMLDOMDocument, IXMLDOMDocument2
    FAKE_OBJECT_OUT(get_doctype, IXMLDOMDocumentType)
    FAKE_UNUSED(get_implementation, IXMLDOMImplementation**)
    FAKE_OBJECT_OUT(get_documentElement, IXMLDOMElement)
    HRESULT STDMETHODCALLTYPE putref_documentElement(IXMLDOMElement* element) override;
    // The text passed in is recorded but doesn't choose the result: whatever the tag name, the
    // object scripted for createElement is handed out.
    FAKE_TEXT_IN_OBJECT_OUT(createElement, IXMLDOMElement)
    FAKE_OBJECT_OUT(createDocumentFragment, IXMLDOMDocumentFragment)
    FAKE_TEXT_IN_OBJECT_OUT(createTextNode, IXMLDOMText)
    FAKE_TEXT_IN_OBJECT_OUT(createComment, IXMLDOMComment)
    FAKE_TEXT_IN_OBJECT_OUT(createCDATASection, IXMLDOMCDATASection)
    HRESULT STDMETHODCALLTYPE createProcessingInstruction(BSTR target, BSTR data,
                                                          IXMLDOMProcessingInstruction** out) override;
    FAKE_TEXT_IN_OBJECT_OUT(createAttribute, IXMLDOMAttribute)
    FAKE_TEXT_IN_OBJECT_OUT(createEntityReference, IXMLDOMEntityReference)
    FAKE_TEXT_IN_OBJECT_OUT(getElementsByTagName, IXMLDOMNodeList)
    HRESULT STDMETHODCALLTYPE createNode(VARIANT type, BSTR name, BSTR uri, IXMLDOMNode** out) override;
    FAKE_TEXT_IN_OBJECT_OUT(nodeFromID, IXMLDOMNode)
    HRESULT STDMETHODCALLTYPE load(VARIANT source, VARIANT_BOOL* ok) override;
    FAKE_LONG_OUT(get_readyState)
    FAKE_OBJECT_OUT(get_parseError, IXMLDOMParseError)
    FAKE_TEXT_OUT(get_url)
    FAKE_BOOL_OUT(get_async)
    FAKE_BOOL_IN(put_async)
    FAKE_UNUSED(abort)
    HRESULT STDMETHODCALLTYPE loadXML(BSTR text, VARIANT_BOOL* ok) override;
    FAKE_VARIANT_IN(save)
    FAKE_BOOL_OUT(get_validateOnParse)
    FAKE_BOOL_IN(put_validateOnParse)
    FAKE_BOOL_OUT(get_resolveExternals)
    FAKE_BOOL_IN(put_resolveExternals)
    FAKE_BOOL_OUT(get_preserveWhiteSpace)
    FAKE_BOOL_IN(put_preserveWhiteSpace)
    FAKE_UNUSED(put_onreadystatechange, VARIANT)
    FAKE_UNUSED(put_ondataavailable, VARIANT)
    FAKE_UNUSED(put_ontransformnode, VARIANT)
    FAKE_UNUSED(get_namespaces, IXMLDOMSchemaCollection**)
    FAKE_UNUSED(get_schemas, VARIANT*)
    FAKE_UNUSED(putref_schemas, VARIANT)
    FAKE_UNUSED(validate, IXMLDOMParseError**)
    HRESULT STDMETHODCALLTYPE setProperty(BSTR name, VARIANT value) override;
    FAKE_UNUSED(getProperty, BSTR, VARIANT*)

    // IXMLDOMElement
    FAKE_TEXT_OUT(get_tagName)
    HRESULT STDMETHODCALLTYPE getAttribute(BSTR name, VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE setAttribute(BSTR name, VARIANT value) override;
    FAKE_TEXT_IN(removeAttribute)
    FAKE_TEXT_IN_OBJECT_OUT(getAttributeNode, IXMLDOMAttribute)
    FAKE_UNUSED(setAttributeNode, IXMLDOMAttribute*, IXMLDOMAttribute**)
    FAKE_UNUSED(removeAttributeNode, IXMLDOMAttribute*, IXMLDOMAttribute**)
    FAKE_UNUSED(normalize)

    // IXMLDOMAttribute, IXMLDOMDocumentType, IXMLDOMEntity
    FAKE_TEXT_OUT(get_name)
    FAKE_VARIANT_OUT(get_value)
    FAKE_VARIANT_IN(put_value)
    FAKE_OBJECT_OUT(get_entities, IXMLDOMNamedNodeMap)
    FAKE_OBJECT_OUT(get_notations, IXMLDOMNamedNodeMap)
    FAKE_VARIANT_OUT(get_publicId)
    FAKE_VARIANT_OUT(get_systemId)
    FAKE_TEXT_OUT(get_notationName)

    // IXMLDOMCharacterData, IXMLDOMText, IXMLDOMProcessingInstruction
    FAKE_TEXT_OUT(get_data)
    FAKE_TEXT_IN(put_data)
    FAKE_LONG_OUT(get_length)
    HRESULT STDMETHODCALLTYPE substringData(long offset, long count, BSTR* out) override;
    FAKE_TEXT_IN(appendData)
    HRESULT STDMETHODCALLTYPE insertData(long offset, BSTR data) override;
    HRESULT STDMETHODCALLTYPE deleteData(long offset, long count) override;
    HRESULT STDMETHODCALLTYPE replaceData(long offset, long count, BSTR data) override;
    HRESULT STDMETHODCALLTYPE splitText(long offset, IXMLDOMText** out) override;
    FAKE_TEXT_OUT(get_target)

    // IXMLDOMNodeList, IXMLDOMNamedNodeMap
    HRESULT STDMETHODCALLTYPE get_item(long index, IXMLDOMNode** out) override;
    // The fake keeps no list position, so nextNode hands out the same object until the test
    // scripts another, and reset has nothing to rewind. A loop that waits for the end of the list
    // would not finish on an unchanged successful script.
    FAKE_OBJECT_OUT(nextNode, IXMLDOMNode)
    HRESULT STDMETHODCALLTYPE reset() override { return record("reset"), answer("reset"); }
    FAKE_UNUSED(get__newEnum, IUnknown**)
    FAKE_TEXT_IN_OBJECT_OUT(getNamedItem, IXMLDOMNode)
    HRESULT STDMETHODCALLTYPE setNamedItem(IXMLDOMNode* item, IXMLDOMNode** out) override;
    FAKE_TEXT_IN_OBJECT_OUT(removeNamedItem, IXMLDOMNode)
    FAKE_UNUSED(getQualifiedItem, BSTR, BSTR, IXMLDOMNode**)
    HRESULT STDMETHODCALLTYPE removeQualifiedItem(BSTR name, BSTR uri, IXMLDOMNode** out) override;

    // IXMLDOMParseError
    FAKE_LONG_OUT(get_errorCode)
    FAKE_TEXT_OUT(get_reason)
    FAKE_TEXT_OUT(get_srcText)
    FAKE_LONG_OUT(get_line)
    FAKE_LONG_OUT(get_linepos)
    FAKE_LONG_OUT(get_filepos)

#undef FAKE_TEXT_OUT
#undef FAKE_VARIANT_OUT
#undef FAKE_OBJECT_OUT
#undef FAKE_BOOL_OUT
#undef FAKE_LONG_OUT
#undef FAKE_TEXT_IN
#undef FAKE_VARIANT_IN
#undef FAKE_BOOL_IN
#undef FAKE_TEXT_IN_OBJECT_OUT
#undef FAKE_UNUSED

private:
    // Private like the destructor, so fakes come from create() alone and can't live on the stack
    // or be deleted by a test. Their life is ruled by the reference count.
    FakeDom() = default;
    virtual ~FakeDom();

    // Returns the new entry inside m_calls for the caller to fill in. The reference holds only
    // until the next call is recorded, as the vector may then move.
    FakeCall& record(const char* method);
    HRESULT answer(const char* method);
    // Keeps a null BSTR apart from an empty one, which COM code commonly treats as equal; tests
    // compare with "<null>" or "" to tell which of them was passed.
    static std::wstring textOf(BSTR b);
    static void recordVariant(FakeCall& call, const VARIANT& v);
    // Each base lies at its own place inside the object, so the pointer has to be adjusted to the
    // interface asked for. Cast it back to that interface and no other.
    void* interfaceFor(REFIID iid);

    HRESULT textOut(const char* method, BSTR* out);
    HRESULT variantOut(const char* method, VARIANT* out);
    HRESULT boolOut(const char* method, VARIANT_BOOL* out);
    // The number is written even when the scripted result is a failure; the value-form test of
    // length() depends on that.
    HRESULT longOut(const char* method, long* out);
    // Hands out the scripted object as T, with a reference.
    template <class T>
    HRESULT objectOut(const char* method, T** out, bool recordCall = true);

    // Starts at 1 for the creator, the reference that FakeRef gives back in its destructor.
    long m_refs = 1;
    std::set<GUID> m_interfaces;
    std::map<std::string, FakeAnswer> m_answers;
    std::vector<FakeCall> m_calls;
};

// GUID has no order of its own, and std::set<GUID> needs one. std::less finds this operator in the
// global namespace, where GUID lives. It has to be a strict ordering over the whole GUID, or two
// interfaces could count as one.
bool operator<(const GUID& a, const GUID& b);
